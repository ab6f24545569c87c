// The job items' composed images and the sources of their function icons.
#include <filesystem>
#include <fstream>

#include "menu_world.h"
#include "platform/foundation/files/file_system.h"
#include "utility/Vantle_Utility.h"

using namespace platform;
namespace fs = std::filesystem;

namespace agent_test {
namespace {

// One colour over the whole image lets a test tell from any single pixel which source an icon came
// from.
ImagePtr solidImage(QRgb rgb, int side = 16) {
    QImage pixels(side, side, QImage::Format_ARGB32);
    pixels.fill(rgb);
    return std::make_shared<Image>(std::move(pixels), std::string());
}

class MenuIcons : public MenuWorld {
protected:
    // The path at which defaultOSFolderIcnImage() makes its scratch folder, inside the test's own
    // temporary folder.
    std::string dummy() const { return temp.path() + "/tmp/KiVDummy"; }
};

// What the composed 37 x 16 image shows: the badge's 16 columns, the gap,
// and the icon's 16 columns from x = 21.
struct CompositionCase {
    const char* name;
    bool foa;
    std::int32_t btnStatus;
    bool withIcon;
    QRgb left, right;
};

// Only status 1 draws the badge, and the first-scan image wins over an icon that is passed in. The
// image has its full size even when nothing is drawn: 16 + 5 + 16 = 37 columns.
TEST_F(MenuIcons, ComposedImages) {
    auto agent = startAgent();
    const QRgb icon = 0xFF123456;
    const std::vector<CompositionCase> cases{
        {"button 1: badge and icon", false, 1, true, colour::kDeviceButton, icon},
        {"button 2: no badge", false, 2, true, colour::kClear, icon},
        {"button 4: no badge", false, 4, true, colour::kClear, icon},
        {"button 0: no badge", false, 0, true, colour::kClear, icon},
        {"button -1: no badge", false, -1, true, colour::kClear, icon},
        {"button 3: no badge", false, 3, true, colour::kClear, icon},
        {"FOA: the first-scan image instead of the icon", true, 1, true, colour::kDeviceButton, colour::kFirstScan},
        {"FOA without an icon", true, 2, false, colour::kClear, colour::kFirstScan},
        {"no icon: the badge alone", false, 1, false, colour::kDeviceButton, colour::kClear},
        {"nothing at all", false, 0, false, colour::kClear, colour::kClear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = std::make_shared<MenuItem>("job", MenuItem::Action{}, "");
        // Set to 1 so that the 0 expected below proves the call resets the state.
        item->setState(1);
        agent->setJobMenuImg(item.get(), c.foa, c.btnStatus, c.withIcon ? solidImage(icon) : nullptr);
        ASSERT_TRUE(item->image());
        const Image& image = *item->image();
        EXPECT_EQ(image.size(), (Size{37, 16}));
        EXPECT_TRUE(filled(image, 0, 0, 16, 16, c.left));
        EXPECT_TRUE(filled(image, 16, 0, 5, 16, colour::kClear));
        EXPECT_TRUE(filled(image, 21, 0, 16, 16, c.right));
        EXPECT_EQ(item->state(), 0);
    }
    agent->setJobMenuImg(nullptr, true, 1, nullptr);  // no item: nothing happens
}

// The icon is neither enlarged nor centred: 8 x 8 pixels fill columns 21 to 28 and rows 0 to 7 of
// the 16 x 16 area, and the rest of that area stays clear.
TEST_F(MenuIcons, AnIconSmallerThan16IsDrawnAtItsOwnSizeFromTheBottom) {
    auto agent = startAgent();
    auto item = std::make_shared<MenuItem>("job", MenuItem::Action{}, "");
    agent->setJobMenuImg(item.get(), false, 0, solidImage(0xFF0000AA, 8));
    const Image& image = *item->image();
    EXPECT_TRUE(filled(image, 21, 0, 8, 8, 0xFF0000AA));
    EXPECT_TRUE(filled(image, 21, 8, 16, 8, colour::kClear));
    EXPECT_TRUE(filled(image, 29, 0, 8, 8, colour::kClear));
}

// The function icon of each type and where it falls back to.
struct IconCase {
    const char* name;
    std::int32_t type;
    std::function<ObjectPtr(MenuIcons&)> appPath;
    QRgb expected;
    Size size;
};

// The type decides how the argument is read: as an application's name for 2, as a path for 3 and
// as an image file for 4; types 0 and 1 do without it. A value that is no string is treated like a
// missing one.
TEST_F(MenuIcons, FunctionIconsAndTheirFallbacks) {
    auto agent = startAgent();
    auto& ws = w().workspaceModel();
    const std::string mailApp = apps() + "/Mail.app";
    const std::string printApp = apps() + "/Printer.app";
    makeApplication(mailApp);
    makeApplication(printApp);
    // The application icons are 32 pixels wide, so a result of 16 x 16 shows that they were
    // scaled.
    ws.icons[mailApp] = solidImage(0xFF0A0B0C, 32);
    ws.icons[printApp] = solidImage(0xFF0D0E0F, 32);
    ws.applicationsByName["Printer"] = printApp;
    const std::string picture = writeImageFile("picture.png", 0xFF445566, 24);
    std::ofstream(temp.path() + "/notes.txt") << "not an image";

    const Size sixteen{16, 16};
    const auto str = [](std::string s) { return [s](MenuIcons&) { return makeString(s); }; };
    const auto none = [](MenuIcons&) { return ObjectPtr{}; };
    const auto number = [](MenuIcons&) { return makeInt(3); };
    const std::vector<IconCase> cases{
        {"0: the folder icon", 0, none, colour::kFolderIcon, sixteen},
        {"1: no mail application", 1, none, colour::kAttachToMail, sixteen},
        {"2: an application by name", 2, str("Printer"), 0xFF0D0E0F, sixteen},
        {"2: no application of that name", 2, str("Nowhere"), colour::kPrint, sixteen},
        {"2: a number, not a name", 2, number, colour::kPrint, sixteen},
        {"2: no name", 2, none, colour::kPrint, sixteen},
        {"3: an application by path", 3, str(printApp), 0xFF0D0E0F, sixteen},
        {"3: any file by path", 3, str(temp.path() + "/notes.txt"), colour::kFileIcon, sixteen},
        {"3: a path to nothing", 3, str(apps() + "/Gone.app"), colour::kOpenByApp, sixteen},
        {"3: a number, not a path", 3, number, colour::kOpenByApp, sixteen},
        {"4: an image file, made 16 x 16", 4, str(picture), 0xFF445566, sixteen},
        {"4: a path to nothing keeps general_16's own size", 4, str(temp.path() + "/none.png"), colour::kGeneral,
         Size{kGeneralSide, kGeneralSide}},
        {"4: a file that is no image", 4, str(temp.path() + "/notes.txt"), colour::kGeneral,
         Size{kGeneralSide, kGeneralSide}},
        {"4: a folder", 4, str(apps()), colour::kGeneral, Size{kGeneralSide, kGeneralSide}},
        {"4: no path", 4, none, colour::kGeneral, Size{kGeneralSide, kGeneralSide}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr icon = agent->createFuncItemIcon(c.type, c.appPath(*this));
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->size(), c.size);
        // The sources are of one colour, so the corner pixel tells whether the icon or the
        // fallback was used.
        EXPECT_EQ(pixelAt(*icon, 0, 0), c.expected);
    }

    // The image file changes: the next request shows the new one.
    writeImageFile("picture.png", 0xFF998877, 24);
    EXPECT_EQ(pixelAt(*agent->createFuncItemIcon(4, makeString(picture)), 0, 0), 0xFF998877U);

    ws.urlHandlers["mailto"] = mailApp;
    EXPECT_EQ(pixelAt(*agent->createFuncItemIcon(1, nullptr), 0, 0), 0xFF0A0B0CU);
    // A handler is registered but its bundle is not on disk, which counts as having no mail
    // application.
    ws.urlHandlers["mailto"] = apps() + "/Uninstalled.app";
    EXPECT_EQ(pixelAt(*agent->createFuncItemIcon(1, nullptr), 0, 0), colour::kAttachToMail);

    // A type outside 0 to 4 gives no icon, not a fallback, even though the path names a real
    // application.
    for (std::int32_t type : {5, -1, 1000})
        EXPECT_EQ(agent->createFuncItemIcon(type, makeString(printApp)), nullptr) << type;
}

TEST_F(MenuIcons, AMissingFallbackImageGivesNoIcon) {
    auto agent = startAgent();
    fs::remove(agentApp() + "/Contents/Resources/16pix_print_white.png");
    // The image may have been loaded by name during start-up; without clearing the cache it could
    // still be found after its file is gone.
    Image::clearNamedImageCache();
    EXPECT_EQ(agent->createFuncItemIcon(2, makeString("Nowhere")), nullptr);
}

// The function makes the folder, asks the workspace for its icon and removes it again. Whatever
// already has that name is used as it stands and removed too.
TEST_F(MenuIcons, TheFolderIconComesFromAScratchFolderThatIsRemovedAgain) {
    auto agent = startAgent();
    auto& ws = w().workspaceModel();
    const std::size_t before = ws.iconRequests.size();
    ASSERT_TRUE(Vantle_Utility::defaultOSFolderIcnImage());
    ASSERT_EQ(ws.iconRequests.size(), before + 1);
    EXPECT_EQ(ws.iconRequests.back(), dummy());
    // symlink_status does not follow links, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dummy())));

    // Left over as a file: its icon is taken, and it goes.
    std::ofstream(dummy()) << "left over";
    auto icon = Vantle_Utility::defaultOSFolderIcnImage();
    ASSERT_TRUE(icon);
    EXPECT_EQ(pixelAt(*icon, 0, 0), colour::kFileIcon);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dummy())));

    // Left over as a folder with contents: the folder goes with them.
    fs::create_directories(dummy() + "/inner");
    std::ofstream(dummy() + "/inner/file") << "x";
    EXPECT_EQ(pixelAt(*Vantle_Utility::defaultOSFolderIcnImage(), 0, 0), colour::kFolderIcon);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dummy())));

    // A link by that name: the link goes, never what it points to.
    const std::string elsewhere = temp.path() + "/precious";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "/keep") << "keep";
    fs::create_directory_symlink(elsewhere, dummy());
    Vantle_Utility::defaultOSFolderIcnImage();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dummy())));
    // A removal that followed the link would have taken this file with it.
    EXPECT_TRUE(fs::exists(elsewhere + "/keep"));
}

TEST_F(MenuIcons, AScratchFolderThatCannotBeMadeFallsBack) {
    auto agent = startAgent();
    // The temporary folder is a file: nothing can be made below it.
    fs::remove_all(temp.path() + "/tmp");
    std::ofstream(temp.path() + "/tmp") << "in the way";
    EXPECT_EQ(Vantle_Utility::defaultOSFolderIcnImage(), nullptr);
    // Without the folder's icon, type 0 falls back to the save-as-file image.
    const ImagePtr icon = agent->createFuncItemIcon(0, nullptr);
    ASSERT_TRUE(icon);
    EXPECT_EQ(pixelAt(*icon, 0, 0), colour::kSaveAsFile);
    // The failed attempt must not remove the file that stood in its way.
    EXPECT_TRUE(fs::is_regular_file(temp.path() + "/tmp"));
}

TEST_F(MenuIcons, JobItemsInTheMenuCarryTheirComposedImages) {
    const std::string picture = writeImageFile("job.png", 0xFF778899);
    // The first value is the button status, the second the icon type, and -1 as the third marks
    // the first-scan job. The last job leaves the first two unset and takes over 1 and 9 from the
    // job before it, so it shows a badge but no icon, since 9 is not a known type.
    writeJobs({{1, 0, 1, nullptr, makeString("Badge and folder")},
               {2, 4, 2, makeString(picture), makeString("Own image")},
               {1, 9, -1, nullptr, makeString("FOA")},
               {{}, {}, 4, nullptr, makeString("Type 9 runs on")}});
    auto agent = startAgent();
    auto menu = openedMenu();
    ASSERT_EQ(menu->numberOfItems(), 10u);
    const struct {
        std::size_t position;
        QRgb left, right;
    } expected[] = {{5, colour::kDeviceButton, colour::kFolderIcon},
                    {7, colour::kClear, 0xFF778899},
                    {8, colour::kDeviceButton, colour::kFirstScan},
                    {9, colour::kDeviceButton, colour::kClear}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.position);
        const auto image = menu->itemAtIndex(e.position)->image();
        ASSERT_TRUE(image);
        EXPECT_TRUE(filled(*image, 0, 0, 16, 16, e.left));
        EXPECT_TRUE(filled(*image, 21, 0, 16, 16, e.right));
    }
}

// The first-scan item keeps the image object it got at start-up, while the icon of the mail item
// is looked up at each opening and so follows a change of the mail application.
TEST_F(MenuIcons, DefaultJobsKeepTheirStartUpImagesAndMakeFreshOnesForTheRest) {
    auto& ws = w().workspaceModel();
    const std::string mailApp = apps() + "/Mail.app";
    makeApplication(mailApp);
    ws.icons[mailApp] = solidImage(0xFF0A0B0C, 32);
    ws.urlHandlers["mailto"] = mailApp;
    auto agent = startAgent();
    // Taken before the menu is opened, so the comparison below is between the start-up image and
    // the one shown later.
    const auto foaImage = agent->mDefFoaMItem->image();
    auto menu = openedMenu();
    EXPECT_TRUE(filled(*foaImage, 0, 0, 16, 16, colour::kDeviceButton));
    EXPECT_TRUE(filled(*foaImage, 21, 0, 16, 16, colour::kFirstScan));
    // Compares the pointers: it must be the same object, not an equal copy.
    EXPECT_EQ(menu->itemAtIndex(5)->image(), foaImage);
    EXPECT_TRUE(filled(*menu->itemAtIndex(7)->image(), 21, 0, 16, 16, colour::kFolderIcon));
    EXPECT_TRUE(filled(*menu->itemAtIndex(8)->image(), 21, 0, 16, 16, 0xFF0A0B0C));
    EXPECT_TRUE(filled(*menu->itemAtIndex(8)->image(), 0, 0, 16, 16, colour::kClear));

    // The mail application changes: the next opening shows the new one.
    ws.urlHandlers.erase("mailto");
    // The handler is gone, so the new item shows the fallback image.
    menu = openedMenu();
    EXPECT_TRUE(filled(*menu->itemAtIndex(8)->image(), 21, 0, 16, 16, colour::kAttachToMail));
}

TEST_F(MenuIcons, ADefaultJobWithoutAStartUpIconIsNotHeld) {
    // No scratch folder and no save image: slots 1 and 3 get no icon.
    fs::remove(agentApp() + "/Contents/Resources/16pix_save_as_file_white.png");
    fs::remove_all(temp.path() + "/tmp");
    std::ofstream(temp.path() + "/tmp") << "in the way";
    auto agent = startAgent();
    EXPECT_EQ(agent->mDef01MItem, nullptr);
    EXPECT_EQ(agent->mDef0302MItem, nullptr);
    ASSERT_TRUE(agent->mDefFoaMItem);
    auto menu = openedMenu();
    // The menu is complete all the same: an item that is not held is made when the menu opens.
    EXPECT_EQ(tags(), (std::vector<std::int32_t>{101, 0, 102, 103, 0, 999, 0, 1001, 1002, 1003}));
    const auto first = menu->itemAtIndex(7);
    // Opening again refills the same menu object, and an item that is not held is made anew, so
    // position 7 now has a different one.
    openedMenu();
    EXPECT_NE(menu->itemAtIndex(7), first);
}

}  // namespace
}  // namespace agent_test
