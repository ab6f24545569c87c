// Icons and applications as the desktop knows them: bundles, desktop
// entries, the default "mailto:" handler, the icon theme and MIME types.
// GIO reads the XDG folders once per process, so this program sets them up
// in main before anything else runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/host/desktop/file_icons.h"
#include "platform/host/host_services.h"
#include "platform/services/backends.h"
#include "platform/services/launch_services.h"
#include "platform/services/platform.h"
#include "support/temp_folder.h"
#include "tests/host/host_test_support.h"

namespace fs = std::filesystem;

namespace platform {

// Asks the workspace, Launch Services and FileIcons for applications and icons, and compares the
// answers with files the tests have just written. main makes one temporary root, points HOME and
// the XDG folders into it and only then creates the host platform; the helpers write bundles,
// desktop entries and pictures beneath that root. All tests share it, so what one writes is still
// there for the next, and each uses file names of its own. Icons are told apart by the colour of
// one pixel or compared with the theme's own picture.
testing::TempFolder* gRoot = nullptr;

namespace {

// Valid only once main has set gRoot, so it must not be used to initialise a global.
std::string root() {
    return gRoot->path();
}

// Writes a square of one colour, so that a single pixel is enough to recognise it later. Missing
// parent folders are created, and the path is returned for use in a desktop entry.
std::string writePng(const std::string& path, QRgb rgb, int side = 16) {
    fs::create_directories(fs::path(path).parent_path());
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(rgb);
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
}

// The id is the file name without ".desktop". `extra` is added to the same group, so it must
// consist of whole lines. The command "true" does nothing, and %u marks the entry as taking a URL.
std::string writeEntry(const std::string& id, const std::string& name, const std::string& icon,
                       const std::string& extra = "") {
    return gRoot->write("data/applications/" + id + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name +
                                                                    "\nExec=true %u\nIcon=" + icon + "\n" + extra);
}

// `path` must be absolute and lie under root(), because gRoot->write wants the part after it: with
// the root /tmp/r, /tmp/r/apps/A.app becomes apps/A.app. An empty iconKey leaves the key out,
// which makes a bundle without an icon of its own.
std::string makeBundle(const std::string& path, const std::string& iconKey) {
    gRoot->write(path.substr(root().size() + 1) + "/Contents/Info.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                 "<key>CFBundleExecutable</key><string>App</string>" +
                     (iconKey.empty() ? std::string() : "<key>CFBundleIconFile</key><string>" + iconKey + "</string>") +
                     "</dict></plist>\n");
    return path;
}

// Reads the middle of a 16 by 16 picture. A missing image gives a colour that no test uses, so the
// comparison fails instead of the program crashing.
QRgb centre(const ImagePtr& image) {
    return image ? image->pixels().pixel(8, 8) : 0xDEADBEEF;
}

// The picture the theme itself gives, to compare with. QImage's comparison can fail on format
// alone, so the result is brought to one fixed format.
QImage themeIcon(const char* name) {
    return QIcon::fromTheme(QString::fromLatin1(name))
        .pixmap(16, 16)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(DesktopIcons, TheDefaultMailHandlerIsItsDesktopEntry) {
    const std::string png = writePng(root() + "/art/mail.png", 0xFF2040C0);
    const std::string entry = writeEntry("mail-reader", "Mail Reader", png, "MimeType=x-scheme-handler/mailto;\n");
    gRoot->write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=mail-reader.desktop\n");

    URL app;
    ASSERT_EQ(LSGetApplicationForURL("mailto:", kLSRolesAll, &app), noErr);
    EXPECT_EQ(app.path, entry);
    // The scheme is matched without regard to case, and the address after it plays no part.
    EXPECT_EQ(sharedWorkspace().applicationForURL("MAILTO:someone@example.invalid"), entry);
    EXPECT_EQ(centre(sharedWorkspace().iconForFile(entry)), 0xFF2040C0u);

    // Another default: the next request sees it.
    const std::string other = writeEntry("other-mail", "Other Mail", png, "MimeType=x-scheme-handler/mailto;\n");
    // The old entry still claims the scheme; only the default has changed. The desktop notices the
    // rewritten file after a delay, hence the wait of up to ten seconds.
    gRoot->write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=other-mail.desktop\n");
    EXPECT_TRUE(
        host::testing::spinUntil([&] { return sharedWorkspace().applicationForURL("mailto:") == other; }, 10000));

    // A valid scheme without a handler and a string that is no URL give different errors.
    EXPECT_EQ(LSGetApplicationForURL("x-vantle-nobody:", kLSRolesAll, &app), kLSApplicationNotFoundErr);
    EXPECT_EQ(LSGetApplicationForURL("not a url", kLSRolesAll, &app), paramErr);
}

TEST(DesktopIcons, ApplicationsByNameAreBundlesFirstThenDesktopEntries) {
    const std::string entry = writeEntry("photo-viewer", "Photo Viewer", "folder");
    // The desktop's database hears of the new entry a moment later.
    EXPECT_TRUE(
        host::testing::spinUntil([&] { return sharedWorkspace().fullPathForApplication("photo-viewer").has_value(); }));
    // An entry is found by its id, with or without ".desktop", and by its displayed name.
    EXPECT_EQ(sharedWorkspace().fullPathForApplication("photo-viewer"), entry);
    EXPECT_EQ(sharedWorkspace().fullPathForApplication("photo-viewer.desktop"), entry);
    EXPECT_EQ(sharedWorkspace().fullPathForApplication("Photo Viewer"), entry);
    EXPECT_EQ(sharedWorkspace().fullPathForApplication("Nobody Here"), std::nullopt);

    // A bundle of the same name wins.
    const std::string bundle = makeBundle(root() + "/data/vantle/Applications/Photo Viewer.app", "");
    // The bundle lies in the user's folder for "/Applications", below XDG_DATA_HOME, and is found
    // at once, without the wait the desktop entry needed.
    EXPECT_EQ(sharedWorkspace().fullPathForApplication("Photo Viewer"), bundle);
    // A themed Icon key is the theme's icon.
    EXPECT_EQ(sharedWorkspace().iconForFile(entry)->pixels().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              themeIcon("folder"));
}

TEST(DesktopIcons, ABundleShowsItsOwnIconAndAChangeIsSeen) {
    const std::string bundle = makeBundle(root() + "/apps/Painter.app", "Painter.png");
    // Twice the side of the icon's nominal size: the image reports 16 by 16, and the 32-pixel
    // picture is kept as its dense version.
    const std::string icon = writePng(bundle + "/Contents/Resources/Painter.png", 0xFFC02020, 32);
    host::FileIcons icons;
    ImagePtr first = icons.iconForFile(bundle);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), (Size{16, 16}));
    EXPECT_EQ(centre(first), 0xFFC02020u);
    ASSERT_TRUE(first->densePixels());
    EXPECT_EQ(first->densePixels()->width(), 32);

    // Asked again: the answer is kept, and each caller gets its own copy.
    first->setSize(Size{3, 3});
    const ImagePtr again = icons.iconForFile(bundle);
    // The second request was answered from what was kept, so the lookup count stays at 1, and the
    // size set on the first copy did not reach the kept one.
    EXPECT_EQ(icons.lookups(), 1u);
    EXPECT_EQ(again->size(), (Size{16, 16}));

    // The icon file changes: the next request sees it.
    writePng(icon, 0xFF20C020, 32);
    // The path and the picture's size are unchanged, only the colour differs, so neither of them
    // can be what tells FileIcons that the kept answer is stale.
    EXPECT_EQ(centre(icons.iconForFile(bundle)), 0xFF20C020u);
    EXPECT_EQ(icons.lookups(), 2u);

    // Without an icon of its own, the theme's application icon.
    const std::string plain = makeBundle(root() + "/apps/Plain.app", "");
    EXPECT_EQ(icons.iconForFile(plain)->pixels().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              themeIcon("application-x-executable"));
}

TEST(DesktopIcons, FoldersAndFilesShowTheThemesIcons) {
    host::FileIcons icons;
    // Without a folder icon in the theme the expected picture would be null, and the comparison
    // below would say nothing.
    ASSERT_FALSE(QIcon::fromTheme("folder").isNull()) << "an icon theme with a folder icon is installed";
    EXPECT_EQ(icons.iconForFile(gRoot->makeFolder("plain folder"))->pixels(), themeIcon("folder"));
    const std::string text = gRoot->write("notes.txt", "hello\n");
    // Themes differ in which of the two names they have, so the expected icon is text-plain where
    // there is one and the generic text icon otherwise.
    EXPECT_EQ(icons.iconForFile(text)->pixels(),
              themeIcon("text-plain").isNull() ? themeIcon("text-x-generic") : themeIcon("text-plain"));
    EXPECT_EQ(icons.iconForFile(root() + "/nothing here"), nullptr);

    // A FIFO is not opened: the answer comes at once.
    const std::string fifo = root() + "/pipe";
    // Opening a FIFO for reading waits for a writer, and none ever comes, so looking into the file
    // to find its type would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(icons.iconForFile(fifo));
}

// The theme the desktop names, installed only in ~/.icons, which Qt's own
// search paths may lack: found once that folder is searched, and kept.
TEST(DesktopIcons, ANamedThemeInTheHomeIconsFolderIsKept) {
    // The search paths and the theme name are global to the process; both are put back at the end
    // so that other tests see the installed theme.
    const QStringList searched = QIcon::themeSearchPaths();
    const QString named = QIcon::themeName();
    const QString userIcons = QDir::homePath() + QStringLiteral("/.icons");
    const std::string own = userIcons.toStdString() + "/Own";
    // This comes before the index file because it creates the theme's folder, which std::ofstream
    // would not do.
    writePng(own + "/16x16/places/folder.png", qRgb(200, 0, 0));
    std::ofstream(own + "/index.theme") << "[Icon Theme]\nName=Own\nDirectories=16x16/places\n\n"
                                           "[16x16/places]\nSize=16\nContext=Places\nType=Fixed\n";
    // Takes ~/.icons out on purpose, to start from a state in which Qt cannot find the theme
    // "Own".
    QStringList without = searched;
    without.removeAll(userIcons);
    QIcon::setThemeSearchPaths(without);
    QIcon::setThemeName(QStringLiteral("Own"));

    host::FileIcons icons;
    EXPECT_EQ(QIcon::themeName(), QStringLiteral("Own"));
    // This red exists only in the theme under ~/.icons, so getting it shows that the folder was
    // searched after all.
    EXPECT_EQ(centre(icons.iconForFile(gRoot->makeFolder("own theme's folder"))), qRgb(200, 0, 0));

    QIcon::setThemeSearchPaths(searched);
    QIcon::setThemeName(named);
}

}  // namespace
}  // namespace platform

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Declared before the host platform, so it is destroyed after it and the folders last as long
    // as the platform does.
    platform::testing::TempFolder root;
    platform::gRoot = &root;
    setenv("HOME", (root.path() + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root.path() + "/config").c_str(), 1);
    // The real system folders stay readable, since the tests need the installed icon theme and
    // MIME types.
    setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
    // The folders exist before the platform is made; the tests add entries and the list of
    // defaults later, while it runs.
    fs::create_directories(root.path() + "/data/applications");
    fs::create_directories(root.path() + "/config");
    auto host = platform::makeHostPlatform(argc, argv);
    platform::install(host.get());
    const int status = RUN_ALL_TESTS();
    // Uninstalled before `host` is destroyed at the end of main, so no installed pointer is left
    // to a dead platform.
    platform::install(nullptr);
    return status;
}
