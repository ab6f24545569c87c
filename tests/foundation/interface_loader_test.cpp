/*
 * Loads an interface description from a temporary main bundle and checks the windows, objects and
 * connections built from it. The fixture registers factories by class name, and the loader calls
 * them as it meets those names in the XML. The factories and the Controller write to one shared
 * log, which shows the order of the steps. A FakePlatform stands in for the application and window
 * system, so the tests can see the delegate, the adopted windows and the result of the main loop.
 */
#include "platform/services/interface_loader.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "main_bundle_fixture.h"

namespace platform {
namespace {

// Records what the loader does to it, in order.
class Controller : public InterfaceObject, public ApplicationDelegate {
public:
    explicit Controller(std::vector<std::string>& log) : log_(log) { log_.push_back("init"); }
    void connectOutlet(const std::string& name, const WindowPtr& window) override {
        // Written only when the loader connects something, so an outlet whose target does not
        // exist leaves no entry.
        outlets[name] = window;
        log_.push_back("outlet " + name);
    }
    void awakeFromNib() override { log_.push_back("awake"); }
    ApplicationDelegate* asApplicationDelegate() override { return this; }

    std::map<std::string, WindowPtr> outlets;

private:
    // Belongs to the fixture, which declares it before its controller pointer and so destroys it
    // later.
    std::vector<std::string>& log_;
};

// Adds nothing to Window. Its type alone lets a dynamic_cast tell whether the registered factory
// made the window.
class PanelWindow : public Window {
public:
    using Window::Window;
};

// Mixes good entries with ones the loader must get past: an unknown view kind, a string among the
// views, unknown class names, a frame that is not four numbers and an outlet to a name that does
// not exist.
const char* const kInterface = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>Windows</key>
  <array>
    <dict>
      <key>Name</key><string>about</string>
      <key>Class</key><string>PanelWindow</string>
      <key>Title</key><string>About</string>
      <key>Frame</key><array><integer>10</integer><integer>20</integer><real>300.5</real><integer>200</integer></array>
      <key>Views</key>
      <array>
        <dict><key>Kind</key><string>ImageView</string><key>Tag</key><integer>600</integer>
              <key>Frame</key><array><integer>1</integer><integer>2</integer><integer>64</integer><integer>64</integer></array></dict>
        <dict><key>Kind</key><string>TextField</string><key>Tag</key><integer>601</integer></dict>
        <dict><key>Kind</key><string>Slider</string><key>Tag</key><integer>602</integer></dict>
        <string>not a view</string>
      </array>
    </dict>
    <dict>
      <key>Name</key><string>plain</string>
      <key>Class</key><string>UnknownWindow</string>
      <key>Frame</key><array><string>bad</string></array>
    </dict>
  </array>
  <key>Objects</key>
  <array>
    <dict><key>Name</key><string>refuses</string><key>Class</key><string>Refusing</string></dict>
    <dict><key>Name</key><string>unknown</string><key>Class</key><string>NoSuchClass</string></dict>
    <dict>
      <key>Name</key><string>controller</string>
      <key>Class</key><string>Controller</string>
      <key>Outlets</key>
      <dict>
        <key>aboutPanel</key><string>about</string>
        <key>missing</key><string>nowhere</string>
      </dict>
    </dict>
  </array>
  <key>ApplicationDelegate</key><string>controller</string>
</dict>
</plist>
)";

// Members are built in the order written, so the fake platform exists before the bundle and goes
// after it.
class InterfaceLoaderTest : public ::testing::Test {
protected:
    testing::FakePlatform platform;
    testing::MainBundle bundle{"<key>NSMainNibFile</key><string>MainMenu</string>\n"};
    std::vector<std::string> log;
    std::shared_ptr<Controller> controller;

    void SetUp() override {
        registerObjectClass("Controller", [this] {
            // Kept here as well so that a test can compare it with what the loader returns.
            controller = std::make_shared<Controller>(log);
            return controller;
        });
        // A known class whose factory gives null, unlike NoSuchClass, which has no factory at all.
        registerObjectClass("Refusing", [] { return std::shared_ptr<InterfaceObject>(); });
        registerWindowClass("PanelWindow", [this](std::string title, Rect frame) {
            log.push_back("window " + title);
            return std::make_shared<PanelWindow>(std::move(title), frame);
        });
    }
    // The registry outlives the fixture the factories point into.
    void TearDown() override {
        registerObjectClass("Controller", nullptr);
        registerObjectClass("Refusing", nullptr);
        registerWindowClass("PanelWindow", nullptr);
    }
};

TEST_F(InterfaceLoaderTest, BuildsWindowsObjectsAndConnections) {
    bundle.writeResource("MainMenu.interface", kInterface);
    LoadedInterface loaded;
    ASSERT_TRUE(loadMainInterface(loaded));

    ASSERT_EQ(loaded.windows.size(), 2u);
    const auto& about = loaded.windows[0];
    EXPECT_NE(dynamic_cast<PanelWindow*>(about.get()), nullptr);
    EXPECT_EQ(about->title(), "About");
    EXPECT_EQ(about->frame().width, 300.5);
    EXPECT_EQ(about->frame().y, 20);
    // Four entries are listed; the Slider and the bare string are dropped without failing the
    // load.
    EXPECT_EQ(about->contentView()->subviews().size(), 2u);
    auto* image = dynamic_cast<ImageView*>(about->contentView()->viewWithTag(600));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->frame().width, 64);
    // This view has no Frame key and is built all the same.
    EXPECT_NE(dynamic_cast<TextField*>(about->contentView()->viewWithTag(601)), nullptr);
    EXPECT_EQ(about->contentView()->viewWithTag(602), nullptr);

    const auto& plain = loaded.windows[1];
    // An unknown window class falls back to a plain Window, and its bad frame to an empty one.
    EXPECT_EQ(dynamic_cast<PanelWindow*>(plain.get()), nullptr);
    EXPECT_EQ(plain->frame().width, 0);

    // Of three objects, the refused one and the unknown one leave no null behind.
    ASSERT_EQ(loaded.objects.size(), 1u);
    EXPECT_EQ(loaded.objects[0], controller);
    EXPECT_EQ(controller->outlets.size(), 1u);
    EXPECT_EQ(controller->outlets["aboutPanel"], about);
    // Windows come before objects so that outlets have something to point to, and awakeFromNib
    // comes after the outlets so that it can use them.
    EXPECT_EQ(log, (std::vector<std::string>{"window About", "init", "outlet aboutPanel", "awake"}));
    EXPECT_EQ(platform.app.delegate(), controller.get());
    // The window system gets the same pointers in the same order.
    EXPECT_EQ(platform.windows.adopted, loaded.windows);
}

TEST_F(InterfaceLoaderTest, MissingOrDamagedFileFails) {
    LoadedInterface loaded;
    EXPECT_FALSE(loadMainInterface(loaded));
    // Cut off in the middle, so it does not parse. The next one is well formed but has an array at
    // the top where a dictionary is needed.
    bundle.writeResource("MainMenu.interface", "<plist><dict><key>Windows</key>");
    EXPECT_FALSE(loadMainInterface(loaded));
    bundle.writeResource("MainMenu.interface", "<plist><array/></plist>");
    EXPECT_FALSE(loadMainInterface(loaded));
    // A failed load ends with exit status 1, and no delegate is set.
    EXPECT_EQ(NSApplicationMain(0, nullptr), 1);
    EXPECT_EQ(platform.app.delegate(), nullptr);
}

TEST_F(InterfaceLoaderTest, ApplicationMainRunsTheLoopAfterLoading) {
    bundle.writeResource("MainMenu.interface", kInterface);
    // An unusual value, so the result can only have come from the fake main loop.
    platform.mainLoopResult = 3;
    EXPECT_EQ(NSApplicationMain(0, nullptr), 3);
    EXPECT_EQ(log.back(), "awake");
}

TEST(InterfaceLoader, NeedsAMainBundleWithTheKey) {
    testing::FakePlatform platform;
    LoadedInterface loaded;
    Bundle::setMainBundlePath(std::nullopt);
    EXPECT_FALSE(loadMainInterface(loaded));
    // The interface file is there this time, but Info.plist has no NSMainNibFile to name it.
    testing::MainBundle bundle;
    bundle.writeResource("MainMenu.interface", kInterface);
    EXPECT_FALSE(loadMainInterface(loaded));
}

}  // namespace
}  // namespace platform
