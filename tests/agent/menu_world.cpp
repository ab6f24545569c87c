/*
 * Gives the menu tests a desktop whose pictures and texts can be recognised. SetUp adds one-colour
 * images, job titles and two desktop icons to what AgentWorld prepared, and the settings writers
 * store a job list as an archive inside a property list. A test writes its settings, opens the
 * menu through the status item, then compares tags, titles and single pixels with what it wrote.
 */
#include "menu_world.h"

#include <filesystem>
#include <fstream>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/formats/typedstream.h"
#include "platform/foundation/ui/image.h"

namespace fs = std::filesystem;
using namespace platform;

namespace agent_test {

namespace {

ImagePtr solid(QRgb rgb, int side) {
    QImage pixels(side, side, QImage::Format_ARGB32);
    pixels.fill(rgb);
    return std::make_shared<Image>(std::move(pixels), std::string());
}

}  // namespace

void MenuWorld::SetUp() {
    // The base class goes first: the saves below need the Resources folder to exist, as neither
    // QImage::save nor ofstream creates folders.
    AgentWorld::SetUp();
    const std::string resources = agentApp() + "/Contents/Resources";
    const std::vector<std::pair<const char*, QRgb>> images{{"16pix_device_button_white", colour::kDeviceButton},
                                                           {"16pix_first_scan_white", colour::kFirstScan},
                                                           {"16pix_save_as_file_white", colour::kSaveAsFile},
                                                           {"16pix_attach_to_email_white", colour::kAttachToMail},
                                                           {"16pix_print_white", colour::kPrint},
                                                           {"16pix_open_by_app_white", colour::kOpenByApp}};
    for (const auto& [name, rgb] : images) {
        QImage pixels(16, 16, QImage::Format_ARGB32);
        pixels.fill(rgb);
        ASSERT_TRUE(pixels.save(QString::fromStdString(resources + "/" + name + ".png"), "PNG"));
    }
    QImage general(kGeneralSide, kGeneralSide, QImage::Format_ARGB32);
    general.fill(colour::kGeneral);
    ASSERT_TRUE(general.save(QString::fromStdString(resources + "/general_16.png"), "PNG"));

    // Append mode leaves entries already in the table in place. The temporary stream closes at the
    // end of the statement, so the titles are on disk before the bundle becomes the main one.
    std::ofstream(resources + "/en.lproj/Localizable.strings", std::ios::binary | std::ios::app)
        << "\"JobList_Def00\" = \"Quick Scan\";\n\"JobList_Def01\" = \"To File\";\n"
           "\"JobList_Def02\" = \"To Mail\";\n\"JobList_Def03_01\" = \"To Photos\";\n"
           "\"JobList_Def03_02\" = \"To Pictures\";\n";
    Bundle::setMainBundlePath(agentApp());

    w().workspaceModel().folderIcon = solid(colour::kFolderIcon, 32);
    w().workspaceModel().fileIcon = solid(colour::kFileIcon, 32);
}

// Accepts any object, so a test can also store settings that are no dictionary. An empty archive
// ends the helper before the file is opened, which leaves an earlier file as it was.
void MenuWorld::writeSettingsObject(const ObjectPtr& settings) {
    fs::create_directories(preferencesFolder());
    const auto archive = encodeTypedStream(settings);
    ASSERT_FALSE(archive.empty());
    const std::string xml = dataFromPropertyList(
        makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"ZK_AppSetting", makeData(archive)}}));
    std::ofstream(preferencesFolder() + "/org.vantle.scan.plist", std::ios::binary | std::ios::trunc) << xml;
}

// A null `jobs` leaves the job key out, while an empty list writes an empty array. `flags` is
// taken by value because the job array is appended to it.
void MenuWorld::writeSettings(const std::optional<std::vector<Job>>& jobs,
                              std::vector<std::pair<std::string, ObjectPtr>> flags) {
    if (jobs) {
        std::vector<ObjectPtr> entries;
        for (const Job& job : *jobs) {
            std::vector<std::pair<std::string, ObjectPtr>> keys;
            // Presence is tested, not the value: a btnState of 0 is written as 0, and an unset one
            // gives no key. A Job with just num = 4 becomes a dictionary with ZKMenu_Num alone.
            if (job.btnState) keys.emplace_back("ZKMenu_BtnState", makeInt(*job.btnState));
            if (job.funcType) keys.emplace_back("ZKMenu_FuncType", makeInt(*job.funcType));
            if (job.num) keys.emplace_back("ZKMenu_Num", makeInt(*job.num));
            if (job.path) keys.emplace_back("ZKMenu_FuncIcnsPath", job.path);
            if (job.title) keys.emplace_back("ZKMenu_TitleStr", job.title);
            entries.push_back(makeDictionary(std::move(keys)));
        }
        flags.emplace_back("ZK_JobMdlArray", makeArray(std::move(entries)));
    }
    writeSettingsObject(makeDictionary(std::move(flags)));
}

void MenuWorld::removeSettings() {
    // The error_code overload keeps a missing file from throwing, so this can be called before
    // anything was written.
    std::error_code ec;
    fs::remove(preferencesFolder() + "/org.vantle.scan.plist", ec);
}

// Null without a status item. The menu is fetched after openMenu returns, so one replaced during
// opening is the one handed back.
MenuPtr MenuWorld::openedMenu() {
    auto item = statusItem();
    if (!item) return nullptr;
    w().openMenu(item);
    return item->menu();
}

// One number per item in menu order, so indexes match those of titles(). A separator gives 0, the
// same as an item whose tag is 0.
std::vector<std::int32_t> MenuWorld::tags() {
    std::vector<std::int32_t> out;
    if (auto item = statusItem(); item && item->menu())
        for (const auto& i : item->menu()->itemArray()) out.push_back(i->isSeparatorItem() ? 0 : i->tag());
    return out;
}

std::vector<std::string> MenuWorld::titles() {
    std::vector<std::string> out;
    if (auto item = statusItem(); item && item->menu())
        for (const auto& i : item->menu()->itemArray()) out.push_back(i->isSeparatorItem() ? "-" : i->title());
    return out;
}

std::string MenuWorld::writeImageFile(const std::string& name, QRgb rgb, int side) {
    const std::string path = temp.path() + "/images/" + name;
    fs::create_directories(fs::path(path).parent_path());
    QImage pixels(side, side, QImage::Format_ARGB32);
    pixels.fill(rgb);
    // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(pixels.save(QString::fromStdString(path), "PNG"));
    return path;
}

void MenuWorld::makeApplication(const std::string& path) {
    writeInfoPlist(path, {{"CFBundleExecutable", "App"}});
}

QRgb pixelAt(const Image& image, int x, int y) {
    const QImage& pixels = image.pixels();
    // QImage counts rows from the top, so y is flipped: at height 16, y = 0 reads row 15, and y =
    // 16 gives row -1, which is outside. The value returned there equals none of the test colours,
    // kClear included.
    const int row = pixels.height() - 1 - y;
    if (x < 0 || row < 0 || x >= pixels.width() || row >= pixels.height()) return 0xDEADBEEF;
    return pixels.pixel(x, row);
}

// A rectangle that reaches outside the image fails for all the test colours. One with zero width
// or height passes without reading a pixel.
bool filled(const Image& image, int x, int y, int width, int height, QRgb rgb) {
    for (int dy = 0; dy < height; ++dy)
        for (int dx = 0; dx < width; ++dx)
            if (pixelAt(image, x + dx, y + dy) != rgb) return false;
    return true;
}

}  // namespace agent_test
