// The version panel: its texts and icon from the companion's bundle, its
// opening, and Command-W putting it away on a later pass of the loop.
#include <QImage>
#include <filesystem>

#include "agent_world.h"
#include "platform/foundation/files/bundle.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace agent_test {
namespace {

// Fixture for the version panel. A test usually builds a panel with makePanel, writes the bundle
// keys it needs, and then calls startWithPanel, so the files must be in place before the agent
// wakes and fills the panel.
class AboutPanel : public AgentWorld {
protected:
    // A panel laid out as the main interface file lays it out.
    static std::shared_ptr<Vantle_AboutWindow> makePanel(const std::vector<std::int32_t>& tags = {600, 601, 602, 603}) {
        // The origin (5, 5) and the width 280 matter to the opening tests: they tell a panel that
        // was moved from one that kept its place.
        auto panel = std::make_shared<Vantle_AboutWindow>("", Rect{5, 5, 280, 200});
        // Views are added in tag order, so with the default tags the view tagged 602 is the third
        // subview. Leaving a tag out gives a panel without that view.
        for (const auto tag : tags) {
            if (tag == 600)
                panel->contentView()->addSubview(std::make_shared<ImageView>(Rect{108, 120, 64, 64}, tag));
            else
                panel->contentView()->addSubview(std::make_shared<TextField>(Rect{10, 10, 260, 20}, tag));
        }
        return panel;
    }

    // The outlet has to be connected before awakeFromNib, because that call fills the labels and
    // the icon. The caller must keep the returned agent for as long as the panel is tested.
    std::shared_ptr<VantleCntlr> startWithPanel(const std::shared_ptr<Vantle_AboutWindow>& panel) {
        auto agent = startAgent();
        agent->connectOutlet("mVersionPanel", panel);
        agent->awakeFromNib();
        return agent;
    }

    // Replaces the whole Info.plist, so keys from an earlier case do not linger. The executable
    // and identifier are set last and win over the same keys passed in.
    void writeCompanionInfo(const std::map<std::string, std::string>& keys) {
        auto all = keys;
        all["CFBundleExecutable"] = "VantleScan";
        all["CFBundleIdentifier"] = "org.vantle.scan";
        writeInfoPlist(companionApp(), all);
    }

    // Gives null when no view has the tag or the view is not a text field. The text helper below
    // dereferences the result unchecked, so it may only be asked for tags the panel has.
    static TextField* label(Window& panel, std::int32_t tag) {
        return dynamic_cast<TextField*>(panel.contentView()->viewWithTag(tag));
    }
    static std::string text(Window& panel, std::int32_t tag) { return label(panel, tag)->stringValue(); }
    // Needs an ImageView tagged 600 in the panel; only a missing image, not a missing view, is
    // reported as "(none)".
    static std::string iconName(Window& panel) {
        const auto& image = dynamic_cast<ImageView*>(panel.contentView()->viewWithTag(600))->image();
        return image ? image->name() : "(none)";
    }

    // The agent's own application icon.
    void giveAgentAnIcon() {
        // Sets the plist back to the agent's defaults plus this one key and reopens the main
        // bundle, so earlier overrides are lost.
        writeAgentInfo({{"CFBundleIconFile", "AppIcon"}});
        writeAgentImage("AppIcon", 0x336699);
    }
};

TEST_F(AboutPanel, TheTextsComeFromTheCompanionsBundle) {
    // Keys written to the companion's plist, and the strings expected under tags 601, 602 and 603.
    // The version needs both of its parts: "Version " and "2.4.1" give "Version 2.4.1", while
    // either one alone gives an empty label.
    struct Case {
        const char* what;
        std::map<std::string, std::string> keys;
        std::string name, version, notice;
    };
    const std::vector<Case> cases{
        {"every key",
         {{"CFBundleName", "Vantle Scan"},
          {"WQVersion", "Version "},
          {"CFBundleShortVersionString", "2.4.1"},
          {"NSHumanReadableCopyright", "(c) Vantle"}},
         "Vantle Scan",
         "Version 2.4.1",
         "(c) Vantle"},
        {"no short version", {{"WQVersion", "Version "}, {"NSHumanReadableCopyright", "(c)"}}, "", "", "(c)"},
        {"no version prefix", {{"CFBundleName", "Scan"}, {"CFBundleShortVersionString", "2.4.1"}}, "Scan", "", ""},
        {"nothing", {}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeCompanionInfo(c.keys);
        // A new panel for each case keeps the texts of the previous one from satisfying the
        // checks.
        auto panel = makePanel();
        auto agent = startWithPanel(panel);
        EXPECT_EQ(text(*panel, 601), c.name);
        EXPECT_EQ(text(*panel, 602), c.version);
        EXPECT_EQ(text(*panel, 603), c.notice);
    }
}

TEST_F(AboutPanel, FontsAndAlignment) {
    auto panel = makePanel();
    auto agent = startWithPanel(panel);
    EXPECT_EQ(label(*panel, 601)->font(), Font::boldSystemFontOfSize(Font::systemFontSize()));
    EXPECT_EQ(label(*panel, 602)->font(), Font::systemFontOfSize(Font::labelFontSize()));
    EXPECT_EQ(label(*panel, 603)->font(), Font::systemFontOfSize(Font::labelFontSize()));
    for (const std::int32_t tag : {601, 602, 603}) EXPECT_EQ(label(*panel, tag)->alignment(), 2) << tag;
}

TEST_F(AboutPanel, WithoutACompanionTheLabelsAreEmptyAndTheAgentsIconShows) {
    giveAgentAnIcon();
    // Only the link is removed. The companion's bundle is still on disk, so this shows that the
    // agent finds it through the alias.
    std::filesystem::remove(aliasPath());
    auto panel = makePanel();
    // With old text in the labels, the test can tell a label that was cleared from one that was
    // never touched.
    for (const std::int32_t tag : {601, 602, 603}) label(*panel, tag)->setStringValue("stale");
    auto agent = startWithPanel(panel);
    for (const std::int32_t tag : {601, 602, 603}) EXPECT_EQ(text(*panel, tag), "") << tag;
    EXPECT_EQ(iconName(*panel), "NSApplicationIcon");
}

TEST_F(AboutPanel, TheIconFallsBackToTheAgentsOwnAndOtherwiseStaysAsItWas) {
    struct Case {
        const char* what;
        // No value leaves CFBundleIconFile out of the companion's plist, while an empty string
        // writes the key with an empty value; both end at the agent's own icon.
        std::optional<std::string> companionIcon;
        bool agentIcon;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"an image of the companion's icon name", "ScanIcon", true, "ScanIcon"},
        {"an icon name the agent has no image for", "Missing", true, "NSApplicationIcon"},
        {"an empty icon name", "", true, "NSApplicationIcon"},
        {"no icon name", std::nullopt, true, "NSApplicationIcon"},
        {"no image at all", "Missing", false, "(before)"},
    };
    // The picture goes into the agent's resources, not the companion's: the companion supplies
    // only the name, and the image is looked up on the agent's side.
    writeAgentImage("ScanIcon", 0x00ff00);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Named images outlive a case. Without this, the application icon found in an earlier case
        // could still turn up in the last one, which expects none.
        Image::clearNamedImageCache();
        // AppIcon.png stays on disk once written. Rewriting the plist without CFBundleIconFile is
        // what takes the agent's icon away in the last case.
        if (c.agentIcon)
            giveAgentAnIcon();
        else
            writeAgentInfo();
        std::map<std::string, std::string> keys;
        if (c.companionIcon) keys["CFBundleIconFile"] = *c.companionIcon;
        writeCompanionInfo(keys);
        auto panel = makePanel();
        // A marker image set before the agent starts. If its name is still there afterwards, the
        // agent left the view alone.
        auto before = std::make_shared<Image>(QImage(1, 1, QImage::Format_ARGB32), "(before)");
        dynamic_cast<ImageView*>(panel->contentView()->viewWithTag(600))->setImage(before);
        auto agent = startWithPanel(panel);
        EXPECT_EQ(iconName(*panel), c.shown);
    }
}

TEST_F(AboutPanel, AMissingViewSkipsOnlyItsOwnStep) {
    writeCompanionInfo({{"CFBundleName", "Scan"}, {"NSHumanReadableCopyright", "(c)"}});
    giveAgentAnIcon();
    // The labels 601 and 602 are missing, so the steps for the name and the version find no view;
    // the notice and the icon must still be filled in.
    auto panel = makePanel({600, 603});
    auto agent = startWithPanel(panel);
    EXPECT_EQ(text(*panel, 603), "(c)");
    EXPECT_EQ(iconName(*panel), "NSApplicationIcon");

    auto none = startAgent();
    none->awakeFromNib();  // no panel connected: nothing to fill
    none->openVersionPanel();
    // The first agent never opened its panel, so the single activation comes from this call: the
    // application is activated even when there is no panel to show.
    EXPECT_EQ(w().app().activations, 1);
}

TEST_F(AboutPanel, ItemInViewFromTag) {
    auto panel = makePanel();
    View* content = panel->contentView();
    EXPECT_EQ(Vantle_Utility::itemInViewFromTag(nullptr, 600), nullptr);
    EXPECT_EQ(Vantle_Utility::itemInViewFromTag(content, 604), nullptr);
    // Subviews follow the order of makePanel's tags: 600 at index 0, 601 at 1 and 602 at 2.
    EXPECT_EQ(Vantle_Utility::itemInViewFromTag(content, 602), content->subviews()[2].get());
    EXPECT_EQ(Vantle_Utility::itemInViewFromTag(content, 0), content);  // the view itself
}

TEST_F(AboutPanel, OpeningCentresAHiddenPanelAndBringsItFrontAndKey) {
    auto panel = makePanel();
    auto agent = startWithPanel(panel);
    agent->openVersionPanel();
    EXPECT_EQ(w().app().activations, 1);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_EQ(panel->orderFrontCount(), 2);  // made key and front, then front regardless
    // The model's screen is 1280 wide, so a panel 280 wide is centred at x = 500. For y the test
    // only asks that the panel has left its starting value of 5.
    EXPECT_DOUBLE_EQ(panel->frame().x, (1280.0 - 280) / 2);
    EXPECT_NE(panel->frame().y, 5);
}

TEST_F(AboutPanel, TheVersionItemOpensThePanelWhileTheCompanionIsNotRunning) {
    auto panel = makePanel();
    auto agent = startWithPanel(panel);
    // Nothing in this test marks the companion as running, so the version item, tag 102, opens the
    // agent's own panel instead of passing the request on.
    ASSERT_TRUE(w().chooseMenuItem(statusItem(), 102));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_EQ(w().app().activations, 1);
}

TEST_F(AboutPanel, OpeningAVisiblePanelKeepsItsPlace) {
    auto panel = makePanel();
    auto agent = startWithPanel(panel);
    panel->orderFrontRegardless();  // on screen where it was, not key
    agent->openVersionPanel();
    EXPECT_DOUBLE_EQ(panel->frame().x, 5);
    EXPECT_DOUBLE_EQ(panel->frame().y, 5);
    EXPECT_TRUE(panel->isKeyWindow());
    // One from the orderFrontRegardless above and two from openVersionPanel, which makes the panel
    // key and front and then orders it front again.
    EXPECT_EQ(panel->orderFrontCount(), 3);
}

// The key is answered at once, but the panel leaves the screen only on a later pass of the loop.
// Adding Option still counts as Command-W, whereas the upper-case "W" that comes with Shift does
// not.
TEST_F(AboutPanel, CommandWPutsThePanelAwayAndNothingElseDoes) {
    constexpr std::uint64_t command = 0x100000, shift = 0x20000, option = 0x80000;
    struct Case {
        const char* what;
        KeyEvent key;
        // baseHandles is what the base class answers when it is offered the key; handled is what
        // performKeyEquivalent must return.
        bool baseHandles, handled;
    };
    const std::vector<Case> cases{
        {"Command-W", {10, "w", command}, false, true},
        {"Command-Option-W", {10, "w", command | option}, false, true},
        {"Shift-Command-W", {10, "W", command | shift}, false, false},
        {"key up", {11, "w", command}, false, false},
        {"W without Command", {10, "w", 0}, false, false},
        {"no characters", {10, "", command}, false, false},
        {"another letter", {10, "q", command}, false, false},
        {"the base class handles it", {10, "w", command}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto panel = makePanel();
        int offered = 0;
        // Stands in for the base class's own handling and counts how often it is asked. The count
        // must be one in each case, also for keys the panel then ignores.
        panel->setKeyEquivalentResponder([&](const KeyEvent&) {
            ++offered;
            return c.baseHandles;
        });
        panel->makeKeyAndOrderFront();
        EXPECT_EQ(panel->performKeyEquivalent(c.key), c.handled);
        EXPECT_EQ(offered, 1);
        EXPECT_TRUE(panel->isVisible());  // never while the key is handled
        // Moves the model's loop on so that an order-out deferred by the key press gets its turn.
        w().advance(1);
        // The panel goes away only if it handled the key itself. Plain Command-W gives !(true &&
        // !false), so it is hidden; when the base class took the key, !(true && !true) leaves it
        // visible.
        EXPECT_EQ(panel->isVisible(), !(c.handled && !c.baseHandles));
    }
}

TEST_F(AboutPanel, TheDeferredOrderOutRunsInEachMode) {
    for (const auto mode : {RunLoopMode::Default, RunLoopMode::ModalPanel, RunLoopMode::EventTracking}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto panel = makePanel();
        panel->makeKeyAndOrderFront();
        // Holds the loop in this mode until the end of the iteration. An order-out scheduled for
        // the default mode alone would not run in the other two, and the panel would stay up.
        RunLoop::ModeScope scope(w().runLoop(), mode);
        ASSERT_TRUE(panel->performKeyEquivalent(KeyEvent{10, "w", 0x100000}));
        EXPECT_TRUE(panel->isVisible());
        w().runDue();
        EXPECT_FALSE(panel->isVisible());
    }
}

TEST_F(AboutPanel, TheMainInterfaceFileMakesThePanelAndConnectsIt) {
    // Both keys go into one call, because a second writeAgentInfo would start from the defaults
    // again and drop the first. The interface file is then copied under the name given here.
    writeAgentInfo({{"NSMainNibFile", "MainMenu"}, {"CFBundleIconFile", "AppIcon"}});
    writeAgentImage("AppIcon", 0x336699);
    std::filesystem::copy_file(std::string(VANTLE_RESOURCES_DIR) + "/MainMenu.interface",
                               agentApp() + "/Contents/Resources/MainMenu.interface");
    registerAgentClasses();
    LoadedInterface loaded;
    ASSERT_TRUE(loadMainInterface(loaded));

    // The agent is the only object in the loaded list; the panel is reached through the agent's
    // mVersionPanel.
    ASSERT_EQ(loaded.objects.size(), 1u);
    auto agent = std::dynamic_pointer_cast<VantleCntlr>(loaded.objects[0]);
    ASSERT_TRUE(agent);
    EXPECT_EQ(w().app().delegate(), agent.get());
    ASSERT_TRUE(agent->mVersionPanel);
    auto& panel = *agent->mVersionPanel;
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.title().empty());
    EXPECT_GE(panel.frame().width, 200);
    EXPECT_GE(panel.frame().height, 150);
    // Filled once loaded: this world's companion has no name.
    EXPECT_EQ(text(panel, 601), "");
    EXPECT_EQ(iconName(panel), "NSApplicationIcon");
    for (const std::int32_t tag : {601, 602, 603}) {
        const auto* view = label(panel, tag);
        ASSERT_TRUE(view) << tag;
        const Rect& f = view->frame();
        // Each label has to lie wholly within the panel's size. A label at x = 10 with width 260,
        // for example, ends at 270 and fits a panel 280 wide.
        EXPECT_TRUE(f.x >= 0 && f.y >= 0 && f.x + f.width <= panel.frame().width &&
                    f.y + f.height <= panel.frame().height)
            << tag;
    }
    // NSApp goes through the installed backend, so this reaches the same model application that
    // w().app() returns. The agent is its delegate and is still held here.
    NSApp().terminate(nullptr);
    EXPECT_TRUE(w().app().terminated);
}

}  // namespace
}  // namespace agent_test
