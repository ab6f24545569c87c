// The status menu: its layout, the default jobs, and which items are enabled.
#include <filesystem>

#include "menu_world.h"
#include "platform/foundation/files/file_system.h"

using namespace platform;
namespace fs = std::filesystem;

namespace agent_test {
namespace {

using Tags = std::vector<std::int32_t>;
// The tags of the menu before any job, with 0 for a separator. These five entries put the first
// job at position 5, which the tests below rely on when they skip ahead.
const Tags kFixed{101, 0, 102, 103, 0};

// Gives the tags of a whole menu. The separator among the jobs is not added here, so the caller
// must list it as a 0 in its place.
Tags fixedThen(Tags jobs) {
    Tags all = kFixed;
    all.insert(all.end(), jobs.begin(), jobs.end());
    return all;
}

class StatusMenu : public MenuWorld {};

TEST_F(StatusMenu, StartsWithTheFixedItemsOnly) {
    auto agent = startAgent();
    EXPECT_EQ(tags(), kFixed);
    // titles() shows a separator as "-", which keeps it apart from an item whose title is empty.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Quit", "-", "About", "Open Scan", "-"}));
    for (const auto& item : statusItem()->menu()->itemArray()) {
        if (item->isSeparatorItem()) continue;
        EXPECT_EQ(item->image(), agent->mDammyImage);
        EXPECT_TRUE(item->hasAction());
        EXPECT_EQ(item->keyEquivalent(), "");
    }
    EXPECT_FALSE(statusItem()->menu()->autoenablesItems());
}

TEST_F(StatusMenu, JobItemsFollowTheJobList) {
    struct Case {
        const char* name;
        std::vector<Job> jobs;
        // The tags cover the whole menu, while jobTitles holds only what follows the five fixed
        // items.
        Tags tags;
        std::vector<std::string> jobTitles;
    };
    // A job's tag is 1000 plus its number, so number 4 gives 1004; number -1 is the exception with
    // 999. The separator follows the first job alone, and only when a second job exists: three
    // jobs give 1001, 0, 1002, 1003.
    const std::vector<Case> cases{
        {"one job: no separator", {{1, 0, 4, nullptr, makeString("Alpha")}}, fixedThen({1004}), {"Alpha"}},
        {"two jobs: separator between them",
         {{1, 0, 4, nullptr, makeString("Alpha")}, {2, 3, 7, nullptr, makeString("Beta")}},
         fixedThen({1004, 0, 1007}),
         {"Alpha", "-", "Beta"}},
        {"three jobs",
         {{{}, {}, 1, nullptr, makeString("A")},
          {{}, {}, 2, nullptr, makeString("B")},
          {{}, {}, 3, nullptr, makeString("C")}},
         fixedThen({1001, 0, 1002, 1003}),
         {"A", "-", "B", "C"}},
        {"the FOA job takes its title from the table and tag 999",
         {{1, 0, -1, nullptr, makeString("Whatever it says")}},
         fixedThen({999}),
         {"Quick Scan"}},
        {"numbers run on: a job without one takes the one before",
         {{{}, {}, 5, nullptr, makeString("A")}, {{}, {}, {}, nullptr, makeString("B")}},
         fixedThen({1005, 0, 1005}),
         {"A", "-", "B"}},
        {"a first job without a number is job 0", {{{}, {}, {}, nullptr, nullptr}}, fixedThen({1000}), {""}},
        {"a title that is no string shows empty", {{{}, {}, 2, nullptr, makeInt(12)}}, fixedThen({1002}), {""}},
        {"an empty job list: no jobs and no separator", {}, kFixed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeJobs(c.jobs);
        // Each case needs an agent of its own, so that no job list or running number is left over
        // from the case before.
        auto agent = startAgent();
        openedMenu();
        EXPECT_EQ(tags(), c.tags);
        const auto all = titles();
        EXPECT_EQ(std::vector<std::string>(all.begin() + 5, all.end()), c.jobTitles);
    }
}

TEST_F(StatusMenu, SettingsWithoutAJobListShowNoJobs) {
    // The null pointer stands for a missing key; the other two are values of a type that is no
    // list. All three must leave just the fixed items.
    for (const ObjectPtr& jobs : {ObjectPtr{}, makeInt(3), makeString("jobs")}) {
        // This entry keeps the dictionary from being empty when the job list is left out. Settings
        // without a job list show no jobs, whereas having no settings at all brings the default
        // jobs.
        std::vector<std::pair<std::string, ObjectPtr>> keys{{"ZK_IsModal", makeBool(false)}};
        if (jobs) keys.emplace_back("ZK_JobMdlArray", jobs);
        writeSettingsObject(makeDictionary(std::move(keys)));
        auto agent = startAgent();
        openedMenu();
        EXPECT_EQ(tags(), kFixed);
    }
}

TEST_F(StatusMenu, JobsThatAreNoDictionariesAreLeftOut) {
    // Only the dictionary between the string and the number becomes an item. It then counts as the
    // first and only job, which is why no separator is expected although the list has three
    // entries.
    writeSettingsObject(makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{
        {"ZK_JobMdlArray", makeArray({makeString("junk"),
                                      makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{
                                          {"ZKMenu_Num", makeInt(3)}, {"ZKMenu_TitleStr", makeString("Real")}}),
                                      makeInt(9)})}}));
    auto agent = startAgent();
    openedMenu();
    EXPECT_EQ(tags(), fixedThen({1003}));
}

TEST_F(StatusMenu, NoSettingsGiveTheDefaultJobs) {
    const std::string photos = apps() + "/iPhoto.app";
    makeApplication(photos);
    for (bool withPhotos : {true, false}) {
        SCOPED_TRACE(withPhotos ? "iPhoto installed" : "no iPhoto");
        // Both rounds share one world, so the entry of the round before has to go before the next
        // agent starts.
        w().workspaceModel().applicationsByName.clear();
        if (withPhotos) w().workspaceModel().applicationsByName["iPhoto"] = photos;
        auto agent = startAgent();
        openedMenu();
        EXPECT_EQ(tags(), fixedThen({999, 0, 1001, 1002, 1003}));
        const auto all = titles();
        EXPECT_EQ(std::vector<std::string>(all.begin() + 5, all.end()),
                  (std::vector<std::string>{"Quick Scan", "-", "To File", "To Mail",
                                            withPhotos ? "To Photos" : "To Pictures"}));
        const auto menu = statusItem()->menu();
        // Counted from zero, position 5 is the job tagged 999, 6 the separator, and 7, 8 and 9 are
        // the jobs tagged 1001, 1002 and 1003.
        EXPECT_EQ(menu->itemAtIndex(5), agent->mDefFoaMItem);
        EXPECT_EQ(menu->itemAtIndex(7), agent->mDef01MItem);
        EXPECT_EQ(menu->itemAtIndex(9), withPhotos ? agent->mDef0301MItem : agent->mDef0302MItem);
        // The "To Photos" item is held only if the application was found at start-up. The "To
        // Pictures" item is held in both rounds, even when the menu does not show it.
        EXPECT_EQ(agent->mDef0301MItem != nullptr, withPhotos);
        ASSERT_TRUE(agent->mDef0302MItem);
        // The mail job is never held: each opening makes it anew.
        const auto mail = menu->itemAtIndex(8);
        openedMenu();
        EXPECT_NE(menu->itemAtIndex(8), mail);
        EXPECT_EQ(menu->itemAtIndex(5), agent->mDefFoaMItem);
    }
}

TEST_F(StatusMenu, ThePhotoApplicationComingAndGoing) {
    const std::string photos = apps() + "/iPhoto.app";
    makeApplication(photos);
    auto& byName = w().workspaceModel().applicationsByName;

    // Present at start-up, gone later: its held item goes for good, a fresh
    // "To Pictures" item stands in once, then the held one is reused.
    byName["iPhoto"] = photos;
    auto agent = startAgent();
    // This copy is needed for the comparison after the first opening, as the agent's own member is
    // cleared later in the test.
    const auto held0301 = agent->mDef0301MItem;
    ASSERT_TRUE(held0301);
    openedMenu();
    EXPECT_EQ(statusItem()->menu()->itemAtIndex(9), held0301);
    byName.clear();
    openedMenu();
    EXPECT_EQ(agent->mDef0301MItem, nullptr);
    auto last = statusItem()->menu()->itemAtIndex(9);
    EXPECT_EQ(last->title(), "To Pictures");
    EXPECT_EQ(last->tag(), 1003);
    EXPECT_NE(last, agent->mDef0302MItem);
    openedMenu();
    EXPECT_EQ(statusItem()->menu()->itemAtIndex(9), agent->mDef0302MItem);

    // Installed after start-up: a fresh item at each opening, nothing held.
    byName["iPhoto"] = photos;
    openedMenu();
    last = statusItem()->menu()->itemAtIndex(9);
    EXPECT_EQ(last->title(), "To Photos");
    // Opening again without changing anything shows that the item is made anew each time, unlike
    // one held since start-up.
    openedMenu();
    EXPECT_NE(statusItem()->menu()->itemAtIndex(9), last);
    EXPECT_EQ(agent->mDef0301MItem, nullptr);
}

TEST_F(StatusMenu, OpeningTwiceGivesTheSameMenu) {
    writeJobs({{1, 0, 1, nullptr, makeString("A")}, {2, 3, 2, nullptr, makeString("B")}});
    auto agent = startAgent();
    openedMenu();
    const auto first = titles();
    const auto firstTags = tags();
    // The second opening has to replace the jobs of the first. If it only added to them, the tags
    // 1001, 0, 1002 would appear twice.
    openedMenu();
    EXPECT_EQ(titles(), first);
    EXPECT_EQ(tags(), firstTags);
}

TEST_F(StatusMenu, EveryItemGetsTheMenuBarFontOverItsTitle) {
    writeJobs({{1, 0, 1, nullptr, makeString("A")}});
    auto agent = startAgent();
    openedMenu();
    for (const auto& item : statusItem()->menu()->itemArray()) {
        // Separators are not skipped here: they too must carry an attributed title whose text
        // equals their plain one.
        ASSERT_TRUE(item->attributedTitle());
        EXPECT_EQ(item->attributedTitle()->text, item->title());
        // Size 0 asks for the default size of the menu bar font.
        EXPECT_EQ(item->attributedTitle()->font, Font::menuBarFontOfSize(0));
    }
}

// Which items may be chosen: 'e' enabled, 'd' disabled, by position.
struct EnabledCase {
    const char* name;
    bool running;
    std::int64_t appState;
    bool modal;
    // The value put into mConnectErr. Only 0 lets jobs be chosen; the negative and the positive
    // value tried below both disable them.
    std::int32_t connect;
    // One letter for each item, separators included: five fixed items and two jobs with a
    // separator between them make eight.
    std::string states;
};

TEST_F(StatusMenu, EnabledStates) {
    // Positions: quit, separator, version, launch, separator, job, separator, job.
    const std::vector<EnabledCase> cases{
        {"idle, not running", false, 0, false, 0, "eeeeeeee"},
        {"not running: the state does not matter", false, 77, false, 0, "eeeeeeee"},
        {"running, state 0", true, 0, false, 0, "eeeeeeee"},
        {"running, state 306", true, 306, false, 0, "eeeeeeee"},
        {"running, another state", true, 77, false, 0, "ddeedddd"},
        {"modal", false, 0, true, 0, "ddeedddd"},
        {"modal while running", true, 0, true, 0, "ddeedddd"},
        {"no scanner: jobs disabled", false, 0, false, -1, "eeeedddd"},
        {"a scanner condition: jobs disabled", false, 0, false, 9, "eeeedddd"},
        {"modal and no scanner", false, 0, true, -1, "ddeedddd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(std::vector<Job>{{1, 0, 1, nullptr, makeString("A")}, {1, 0, 2, nullptr, makeString("B")}},
                      {{"ZK_IsModal", makeBool(c.modal)}, {"ZK_AppState", makeInt(c.appState)}});
        auto agent = startAgent();
        if (c.running) {
            // The peer accepts the request and leaves the reply untouched, so the modal flag and
            // the state can only come from the settings written above.
            w().bus().addPeer("org.vantle.scan", [](const AppleEvent&, AppleEvent&) {});
            agent->mOpenAppStatus = 1;
        }
        // Set by hand after start-up, which would otherwise have left its own finding here; no
        // scanner has to be set up for the cases with 0.
        agent->mConnectErr = c.connect;
        openedMenu();
        std::string states;
        for (const auto& item : statusItem()->menu()->itemArray()) states += item->isEnabled() ? 'e' : 'd';
        EXPECT_EQ(states, c.states);
        // Also runs for cases that added no peer. Without it, a later case that is meant to be
        // without a companion would still find one on the bus.
        w().bus().removePeer("org.vantle.scan");
    }
}

TEST_F(StatusMenu, TheRunningCompanionIsAskedBeforeTheFileIsRead) {
    writeJobs({{1, 0, 1, nullptr, makeString("Old")}});
    auto agent = startAgent();
    agent->mOpenAppStatus = 1;
    // Counts the requests: one opening of the menu must send exactly one.
    int asked = 0;
    w().bus().addPeer("org.vantle.scan", [&](const AppleEvent& event, AppleEvent&) {
        ASSERT_TRUE(event.event);
        EXPECT_EQ(fourCCString(event.event->eventID), "Data");
        ++asked;
        // The companion saves its settings before it answers.
        writeJobs({{1, 0, 1, nullptr, makeString("New")}, {1, 0, 2, nullptr, makeString("Newer")}});
    });
    openedMenu();
    EXPECT_EQ(asked, 1);
    // Position 5 is the first place after the fixed items. "Old" there would mean that the file
    // was read before the companion had saved it.
    EXPECT_EQ(titles().at(5), "New");
    EXPECT_EQ(tags(), fixedThen({1001, 0, 1002}));
}

TEST_F(StatusMenu, WithoutATargetDescriptorTheRunningCompanionsMenuHasNoJobs) {
    writeJobs({{1, 0, 1, nullptr, makeString("A")}});
    auto agent = startAgent();
    agent->mOpenAppStatus = 1;
    // A marker. The file written below says that nothing is modal, so reading it would turn this
    // into 0; the 1 checked at the end shows that the file was left alone.
    agent->mModalFlag = 1;
    // Without this descriptor there is nobody to address, although mOpenAppStatus still says that
    // the companion runs.
    agent->mTargetAppAed = nullptr;
    // The file now says otherwise; with nothing sent, nothing is read.
    writeJobs({{1, 0, 1, nullptr, makeString("A")}});
    writeSettings(std::vector<Job>{{1, 0, 1, nullptr, makeString("A")}}, {{"ZK_IsModal", makeBool(false)}});
    openedMenu();
    EXPECT_EQ(tags(), kFixed);
    EXPECT_EQ(agent->mModalFlag, 1);
    EXPECT_TRUE(w().bus().sent.empty());
}

}  // namespace
}  // namespace agent_test
