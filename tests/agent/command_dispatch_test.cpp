// What choosing each menu item does, with the companion running and not.
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "menu_world.h"

using namespace platform;
namespace fs = std::filesystem;

namespace agent_test {
namespace {

// The visible effects a menu choice can have. A case names exactly one, and the test also checks
// that the others did not happen.
enum class Outcome { Quit, VersionEvent, Panel, ActiveWindowEvent, Launch, ScanEvent, Alert };

const char* describe(Outcome o) {
    switch (o) {
        case Outcome::Quit:
            return "quit";
        case Outcome::VersionEvent:
            return "verI";
        case Outcome::Panel:
            return "panel";
        case Outcome::ActiveWindowEvent:
            return "actW";
        case Outcome::Launch:
            return "launch";
        case Outcome::ScanEvent:
            return "Scan";
        case Outcome::Alert:
            return "alert";
    }
    return "?";
}

// One menu choice: the item's tag, the state of the companion, and what must follow. jobNumber
// counts only when the outcome is ScanEvent.
struct DispatchCase {
    std::int32_t tag;
    bool running;
    bool companionFound;
    Outcome outcome;
    std::int32_t scanModeNum;  // afterwards
    std::int32_t jobNumber;    // in the Scan event
};

std::string caseName(const DispatchCase& c) {
    return "tag " + std::to_string(c.tag) + (c.running ? ", running" : ", not running") +
           (c.companionFound ? "" : ", no companion") + " -> " + describe(c.outcome);
}

// The job number of each Scan event sent.
std::vector<std::int32_t> scannedJobs(const model::ModelEventBus& bus) {
    std::vector<std::int32_t> out;
    for (const auto* sent : sentEvents(bus, "mwZK/Scan")) {
        std::int32_t job = 0;
        const auto bytes = paramBytes(sent->event, "Parm");
        EXPECT_EQ(bytes.size(), sizeof job);
        // Copies only when the size is right. Otherwise the expectation above has already failed
        // and a 0 is recorded, so the list still has one entry per event.
        if (bytes.size() == sizeof job) std::memcpy(&job, bytes.data(), sizeof job);
        out.push_back(job);
    }
    return out;
}

class CommandDispatch : public MenuWorld {
protected:
    void SetUp() override {
        // The base class has to go first, because installScanner writes into the world it creates.
        MenuWorld::SetUp();
        installScanner();  // connected: the job items can be chosen
    }
};

TEST_F(CommandDispatch, EveryTagRunningAndNot) {
    // Job items carry 1000 plus the job number, so 999 stands for job -1 and 1005 for job 5. With
    // the companion running, the number travels in the Scan event and mScanModeNum stays 0; when
    // it has to be launched first, the number is kept there instead. Quitting works without a
    // companion, while the other items then raise an alert.
    const std::vector<DispatchCase> cases{
        {101, false, true, Outcome::Quit, 0, 0},      {101, true, true, Outcome::Quit, 0, 0},
        {101, false, false, Outcome::Quit, 0, 0},     {102, true, true, Outcome::VersionEvent, 0, 0},
        {102, false, true, Outcome::Panel, 0, 0},     {102, false, false, Outcome::Alert, 0, 0},
        {102, true, false, Outcome::Alert, 0, 0},     {103, true, true, Outcome::ActiveWindowEvent, 0, 0},
        {103, false, true, Outcome::Launch, 0, 0},    {103, false, false, Outcome::Alert, 0, 0},
        {999, true, true, Outcome::ScanEvent, 0, -1}, {999, false, true, Outcome::Launch, -1, 0},
        {1005, true, true, Outcome::ScanEvent, 0, 5}, {1005, false, true, Outcome::Launch, 5, 0},
        {1000, false, true, Outcome::Launch, 0, 0},   {1001, false, false, Outcome::Alert, 0, 0},
        {1001, true, false, Outcome::Alert, 0, 0},    {999, false, false, Outcome::Alert, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(caseName(c));
        // The framework has already run SetUp once, so the old world is taken down before a new
        // one is built. The last case leaves its world standing for the framework's own TearDown.
        TearDown();
        SetUp();
        writeJobs({{1, 0, -1, nullptr, nullptr},
                   {1, 0, 5, nullptr, makeString("Five")},
                   {1, 0, 0, nullptr, makeString("Zero")}});
        // Gives events addressed to the companion's identifier a receiver; it leaves the reply
        // empty.
        w().bus().addPeer("org.vantle.scan", [](const AppleEvent&, AppleEvent&) {});
        auto agent = startAgent();
        agent->mVersionPanel = std::make_shared<Vantle_AboutWindow>("About", Rect{0, 0, 300, 200});
        // The running state is set directly on the agent; no companion process is added to the
        // model.
        agent->mOpenAppStatus = c.running ? 1 : 0;
        agent->mScanModeNum = 0;
        w().openMenu(statusItem());
        // The alias goes only after the menu has been opened, so the companion disappears between
        // opening the menu and choosing from it.
        if (!c.companionFound) fs::remove(aliasPath());
        // Drops whatever starting the agent and opening the menu sent, so the counts below belong
        // to the choice alone.
        w().bus().sent.clear();

        ASSERT_TRUE(w().chooseMenuItem(statusItem(), c.tag));

        const auto& bus = w().bus();
        const bool quit = w().app().terminateRequests == 1;
        EXPECT_EQ(quit, c.outcome == Outcome::Quit);
        if (quit) {
            EXPECT_EQ(w().app().lastTerminateSender, agent.get());
        }
        EXPECT_EQ(sentEvents(bus, "mwZK/verI").size(), c.outcome == Outcome::VersionEvent ? 1u : 0u);
        EXPECT_EQ(sentEvents(bus, "mwZK/actW").size(), c.outcome == Outcome::ActiveWindowEvent ? 1u : 0u);
        const auto scans = scannedJobs(bus);
        // Compares the whole list, so a second Scan event fails as surely as a wrong job number.
        EXPECT_EQ(scans, c.outcome == Outcome::ScanEvent ? std::vector{c.jobNumber} : std::vector<std::int32_t>{});
        EXPECT_EQ(agent->mVersionPanel->isVisible(), c.outcome == Outcome::Panel);
        EXPECT_EQ(w().workspaceModel().launches.size(), c.outcome == Outcome::Launch ? 1u : 0u);
        EXPECT_EQ(w().alerts().shown.size(), c.outcome == Outcome::Alert ? 1u : 0u);
        EXPECT_EQ(agent->mScanModeNum, c.scanModeNum);
    }
}

TEST_F(CommandDispatch, JobNumbersAtTheEndsOfTheRangeGoBackUnchanged) {
    // Where 1000 + number does not fit the 32-bit tag, the tag wraps to the
    // bottom of the range, which no other item uses.
    const struct {
        std::int32_t number;
        // The sum of 1000 and the number, wrapped to 32 bits. INT32_MAX - 999 is the first to
        // overflow and gives INT32_MIN; INT32_MAX gives INT32_MIN + 999. The smallest number
        // without wrapping gives INT32_MIN + 1000, just above them, so the tags stay distinct.
        std::int32_t tag;
    } cases[] = {{INT32_MIN, INT32_MIN + 1000},
                 {INT32_MAX - 1000, INT32_MAX},
                 {INT32_MAX - 999, INT32_MIN},
                 {INT32_MAX, INT32_MIN + 999}};
    std::vector<Job> jobs;
    std::vector<std::int32_t> expectedTags{101, 0, 102, 103, 0};
    for (const auto& c : cases) {
        jobs.push_back({1, 0, c.number, nullptr, makeString("Job " + std::to_string(c.number))});
        expectedTags.push_back(c.tag);
    }
    // The fixed items fill indexes 0 to 4 and the first job sits at 5, so index 6 puts the
    // separator between the first job and the other three.
    expectedTags.insert(expectedTags.begin() + 6, 0);  // the job separator
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "not running");
        TearDown();
        SetUp();
        writeJobs(jobs);
        w().bus().addPeer("org.vantle.scan", [](const AppleEvent&, AppleEvent&) {});
        auto agent = startAgent();
        agent->mOpenAppStatus = running ? 1 : 0;
        w().openMenu(statusItem());
        EXPECT_EQ(tags(), expectedTags);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.number);
            w().bus().sent.clear();
            // Reset for each choice, so the number kept by the previous one cannot pass for this
            // one's.
            agent->mScanModeNum = 0;
            ASSERT_TRUE(w().chooseMenuItem(statusItem(), c.tag));
            EXPECT_EQ(scannedJobs(w().bus()), running ? std::vector{c.number} : std::vector<std::int32_t>{});
            // A running companion gets the number in the event and nothing is kept; otherwise the
            // number waits in mScanModeNum, unchanged even where the tag wrapped.
            EXPECT_EQ(agent->mScanModeNum, running ? 0 : c.number);
        }
    }
}

TEST_F(CommandDispatch, AFailedLaunchKeepsTheJobNumber) {
    writeJobs({{1, 0, 7, nullptr, makeString("Seven")}});
    auto agent = startAgent();
    // The companion's bundle is still found, so the alert comes from the refused launch and not
    // from a missing companion.
    w().workspaceModel().refuseLaunches = true;
    ASSERT_TRUE(w().chooseMenuItem(statusItem(), 1007));
    EXPECT_EQ(w().alerts().shown.size(), 1u);
    EXPECT_EQ(agent->mScanModeNum, 7);
}

TEST_F(CommandDispatch, TheChosenJobReachesTheLaunchedCompanionInTheStatusAnswer) {
    writeJobs({{1, 0, 7, nullptr, makeString("Seven")}});
    auto agent = startAgent();
    ASSERT_TRUE(w().chooseMenuItem(statusItem(), 1007));
    ASSERT_EQ(w().workspaceModel().launches.size(), 1u);
    // The launch names the companion's own bundle path, not the alias through which the agent
    // finds it.
    EXPECT_EQ(w().workspaceModel().launches[0].application, companionApp());

    // Plays the part of the launched companion asking the agent for its status. The answer has to
    // carry the job chosen before the launch.
    AppleEvent query;
    AECreateAppleEvent(fourCC("rbJX"), fourCC("CkSt"), nullptr, kAutoGenerateReturnID, kAnyTransactionID, &query);
    AppleEvent reply;
    ASSERT_EQ(w().bus().deliverToAgent(query, &reply), noErr);
    AEDesc rtrn;
    // The wildcard type accepts the parameter as it is, without asking for a conversion.
    ASSERT_EQ(AEGetParamDesc(&reply, fourCC("Rtrn"), fourCC("****"), &rtrn), noErr);
    const std::string xml(rtrn.data.begin(), rtrn.data.end());
    // The match includes the line break and tab between key and value, so it depends on the exact
    // layout of the property list writer.
    EXPECT_NE(xml.find("<key>KIVCom_LaunchType</key>\n\t<integer>1</integer>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<key>KIVCom_DataForScan</key>\n\t<integer>7</integer>"), std::string::npos) << xml;
}

TEST_F(CommandDispatch, DisabledItemsCannotBeChosen) {
    // The modal flag in the companion's settings disables both the job item and the quit item. The
    // model refuses to choose a disabled item, so neither a launch nor a request to end may
    // follow.
    writeSettings(std::vector<Job>{{1, 0, 7, nullptr, makeString("Seven")}}, {{"ZK_IsModal", makeBool(true)}});
    auto agent = startAgent();
    EXPECT_FALSE(w().chooseMenuItem(statusItem(), 1007));
    EXPECT_FALSE(w().chooseMenuItem(statusItem(), 101));
    EXPECT_TRUE(w().workspaceModel().launches.empty());
    EXPECT_EQ(w().app().terminateRequests, 0);
}

}  // namespace
}  // namespace agent_test
