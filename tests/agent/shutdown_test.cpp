// Shutdown and the workspace notifications: the companion quitting, sleep,
// wake and power-off, and the one shutdown sequence every quit ends in.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "agent_world.h"
#include "platform/model/model_system_events.h"

using namespace platform;

namespace agent_test {
namespace {

using Entries = std::vector<std::pair<std::string, ObjectPtr>>;

class Shutdown : public AgentWorld {
protected:
    void SetUp() override {
        AgentWorld::SetUp();
        // Needs the world and its temporary folder, so it comes after the base SetUp(). For the
        // same reason TearDown() drops it before the base takes the world away.
        systemEvents = std::make_unique<model::ModelSystemEvents>(w(), temp.path() + "/core/System Events.app");
        systemEvents->start();
    }
    void TearDown() override {
        systemEvents.reset();
        AgentWorld::TearDown();
    }

    // Whether the agent's own login item is there, and only once.
    ::testing::AssertionResult loginItem(bool wanted) {
        const auto paths = systemEvents->paths();
        const auto own = std::count(paths.begin(), paths.end(), agentApp());
        // Wanted means exactly one entry, so a duplicate fails as well as a missing one; not
        // wanted means none at all.
        if (own == (wanted ? 1 : 0)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << own << " login item(s) of the agent";
    }
    // Someone else changes the login items behind the agent's back.
    void setLoginItems(const std::vector<std::string>& paths) {
        // Replaces the whole list, so an entry the caller leaves out is gone, the agent's own
        // included.
        systemEvents->items.clear();
        for (const auto& p : paths) systemEvents->items.push_back({p, false, {}});
    }

    // What the companion stand-in saw when the quit request reached it.
    struct AtQuit {
        bool timerHeld;
        std::size_t observers;
        bool menuHeld, imageHeld, targetHeld;
    };

    // The order matters: the scanner and, if asked for, the companion are in place before the
    // agent starts, so start-up already finds them. With companionRunning the agent begins with
    // mOpenAppStatus 1. The delegate is set afterwards so that NSApp().terminate() reaches this
    // controller.
    std::shared_ptr<VantleCntlr> start(bool companionRunning) {
        installScanner();
        if (companionRunning) companion = runProcess(companionExecutable(), "org.vantle.scan", companionApp());
        auto agent = startAgent();
        w().app().setDelegate(agent.get());
        // The peer keeps a plain pointer to the agent while the caller holds the owning one, so no
        // event may be sent to the companion after the caller has let the agent go.
        w().bus().addPeer("org.vantle.scan", [this, a = agent.get()](const AppleEvent& event, AppleEvent&) {
            if (event.event && event.event->eventID == fourCC("quit"))
                atQuit.push_back(AtQuit{
                    a->mConnectStatusTimer != nullptr, w().workspace().notificationCenter().observedNames(a).size(),
                    a->mStatusItemMenu != nullptr, a->mDammyImage != nullptr, a->mTargetAppAed != nullptr});
            // Runs for any event the peer receives, not just for a quit request, and still inside
            // the agent's send. That is what lets a test act in the middle of the shutdown
            // sequence.
            if (whileQuitting) whileQuitting();
        });
        return agent;
    }

    std::size_t quitRequests() { return sentEvents(w().bus(), "aevt/quit").size(); }

    // The two keys end up in the agent's mShowIcnLogInPC and mAppState. Tests use an unusual state
    // such as 9 or 306 to tell whether the file was read again.
    static ObjectPtr settings(bool login, std::int64_t appState) {
        return makeDictionary(Entries{{"ZK_ShowIcnLogInPC", makeBool(login)}, {"ZK_AppState", makeInt(appState)}});
    }

    // The end state shared by the completed quits. The fatal check on the status item guards the
    // dereference after it, but it leaves only this helper; the calling test goes on.
    static void expectReleased(const VantleCntlr& a) {
        EXPECT_EQ(a.mConnectStatusTimer, nullptr);
        EXPECT_EQ(a.mDefFoaMItem, nullptr);
        EXPECT_EQ(a.mDef01MItem, nullptr);
        EXPECT_EQ(a.mDef0301MItem, nullptr);
        EXPECT_EQ(a.mDef0302MItem, nullptr);
        EXPECT_EQ(a.mDammyImage, nullptr);
        EXPECT_EQ(a.mStatusItemMenu, nullptr);
        EXPECT_EQ(a.mTargetAppAed, nullptr);
        // The status item stays until the process ends, its menu with it.
        ASSERT_TRUE(a.mStatusItem);
        EXPECT_TRUE(a.mStatusItem->menu());
    }

    std::unique_ptr<model::ModelSystemEvents> systemEvents;
    ProcessSerialNumber companion{};
    // Lives in the fixture and is not cleared by a TearDown() and SetUp() made by hand, so a test
    // that loops would find the entries of earlier rounds in front.
    std::vector<AtQuit> atQuit;
    std::function<void()> whileQuitting;
};

TEST_F(Shutdown, TheFourNotificationsAreObservedFromStartUpUntilShutdown) {
    auto agent = start(false);
    const std::vector<std::string> expected{NSWorkspaceDidTerminateApplicationNotification,
                                            NSWorkspaceWillPowerOffNotification, NSWorkspaceDidWakeNotification,
                                            NSWorkspaceWillSleepNotification};
    // Compares the whole vector, so the order of registration counts as well as the names.
    EXPECT_EQ(w().workspace().notificationCenter().observedNames(agent.get()), expected);

    NSApp().terminate(agent.get());
    EXPECT_TRUE(w().workspace().notificationCenter().observedNames(agent.get()).empty());
    // Nothing reaches the controller any more.
    w().postWorkspaceNotification(NSWorkspaceDidWakeNotification);
    // A wake that was still heard would have started a new timer, so a null timer shows that the
    // observer is really gone.
    EXPECT_EQ(agent->mConnectStatusTimer, nullptr);
}

TEST_F(Shutdown, TheSequenceStopsPollingAndUnregistersBeforeTheQuitRequestAndReleasesAfterIt) {
    auto agent = start(true);
    ASSERT_EQ(agent->mOpenAppStatus, 1);
    // Taken before the quit, so a reading made during the sequence would show up in the last check
    // as well.
    const int reads = scanner.calls;

    NSApp().terminate(agent.get());

    ASSERT_EQ(atQuit.size(), 1u);
    EXPECT_FALSE(atQuit[0].timerHeld);
    EXPECT_EQ(atQuit[0].observers, 0u);
    EXPECT_TRUE(atQuit[0].menuHeld);
    EXPECT_TRUE(atQuit[0].imageHeld);
    EXPECT_TRUE(atQuit[0].targetHeld);
    EXPECT_EQ(sentEvents(w().bus(), "aevt/quit").at(0)->sendMode, kAECanInteract);  // no wait for the answer
    EXPECT_TRUE(w().app().terminated);
    expectReleased(*agent);
    w().advance(10);
    EXPECT_EQ(scanner.calls, reads);
}

TEST_F(Shutdown, TheQuitItemAsksTheCompanionToQuitOnlyWhenTheAgentKnowsItRuns) {
    // The two rounds differ in what the agent knows, not in whether the companion runs: it runs in
    // both. With known false, mOpenAppStatus is still 0 and no request may go out.
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known);
        auto agent = start(known);
        // Running without the agent knowing: started after the agent, not yet announced.
        if (!known) runProcess(companionExecutable(), "org.vantle.scan", companionApp());
        ASSERT_TRUE(w().chooseMenuItem(statusItem(), 101));
        EXPECT_EQ(w().app().lastTerminateSender, agent.get());
        EXPECT_EQ(quitRequests(), known ? 1u : 0u);
        EXPECT_TRUE(w().app().terminated);
        expectReleased(*agent);
        // The agent goes before the world it was built in. The SetUp() that follows also leaves a
        // complete world for the TearDown() the test framework runs at the end.
        agent.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(Shutdown, ASecondQuitWhileTheSequenceRunsSendsNoSecondRequest) {
    auto agent = start(true);
    // Three further reasons to quit arrive while the first request is being delivered. The nested
    // terminate counts, making two requests with the outer one; a power-off that was still
    // observed would have made it three.
    whileQuitting = [&] {
        NSApp().terminate(nullptr);
        w().postWorkspaceNotification(NSWorkspaceWillPowerOffNotification);
        w().terminateApplication(companionApp());
    };
    NSApp().terminate(agent.get());
    EXPECT_EQ(quitRequests(), 1u);
    EXPECT_EQ(w().app().terminateRequests, 2);  // the notifications were no longer heard
    // A quit after the sequence has finished must not start it over either.
    NSApp().terminate(agent.get());
    EXPECT_EQ(quitRequests(), 1u);
}

TEST_F(Shutdown, EveryQuitSettlesTheLoginItemAsTheAgentLastRead) {
    struct Path {
        const char* what;
        std::function<void()> quit;
    };
    const std::vector<Path> paths{
        {"quit item", [this] { ASSERT_TRUE(w().chooseMenuItem(statusItem(), 101)); }},
        {"power-off", [this] { w().postWorkspaceNotification(NSWorkspaceWillPowerOffNotification); }},
        {"the platform's quit request", [] { NSApp().terminate(nullptr); }},
    };
    const std::string other = "/nowhere/Other.app";
    for (const auto& path : paths) {
        for (const bool login : {true, false}) {
            SCOPED_TRACE(std::string(path.what) + (login ? ", at login" : ", not at login"));
            // Written before the start, because the agent reads the flag at start-up and the quit
            // must go by that reading.
            writeCompanionSettings(settings(login, 0));
            auto agent = start(true);
            ASSERT_EQ(agent->mShowIcnLogInPC, login ? 1 : 0);
            // Changed behind the agent's back since it last looked.
            setLoginItems(login ? std::vector<std::string>{other} : std::vector<std::string>{agentApp(), other});

            path.quit();

            ASSERT_TRUE(w().app().terminated);
            EXPECT_TRUE(loginItem(login));
            const auto left = systemEvents->paths();
            EXPECT_EQ(std::count(left.begin(), left.end(), other), 1);
            // Each of the six rounds needs its own world, since a quit leaves the application
            // terminated and the controller's objects released.
            agent.reset();
            TearDown();
            SetUp();
        }
    }
}

TEST_F(Shutdown, WithoutATargetTheQuitRequestIsSkippedAndTheRestRuns) {
    auto agent = start(true);
    // Stands for a companion whose address could not be made. The agent still believes it runs, so
    // the missing target alone is what holds the request back.
    agent->mTargetAppAed = nullptr;
    NSApp().terminate(agent.get());
    EXPECT_EQ(quitRequests(), 0u);
    expectReleased(*agent);
}

TEST_F(Shutdown, PowerOffEndsTheAgentAndAsksTheRunningCompanionToQuit) {
    auto agent = start(true);
    w().postWorkspaceNotification(NSWorkspaceWillPowerOffNotification);
    EXPECT_EQ(w().app().terminateRequests, 1);
    EXPECT_EQ(w().app().lastTerminateSender, agent.get());
    EXPECT_TRUE(w().app().terminated);
    EXPECT_EQ(quitRequests(), 1u);
    expectReleased(*agent);
}

TEST_F(Shutdown, AnotherApplicationQuittingChangesNothing) {
    // Each entry is user information that must not be taken for the companion quitting: absent, of
    // the wrong type, without a usable path, or with a path that differs by a single character.
    // The comparison is exact, so even a trailing slash makes it another application.
    const std::vector<std::pair<std::string, ObjectPtr>> cases{
        {"another application", makeDictionary(Entries{{"NSApplicationPath", makeString("/Applications/Other.app")}})},
        {"no user information", nullptr},
        {"user information that is no dictionary", makeString("/x")},
        {"no path", makeDictionary(Entries{{"NSApplicationName", makeString("Vantle Scan")}})},
        {"a path that is no string", makeDictionary(Entries{{"NSApplicationPath", makeInt(1)}})},
        {"the companion's path with a slash more",
         makeDictionary(Entries{{"NSApplicationPath", makeString(companionApp() + "/")}})},
    };
    for (const auto& [what, userInfo] : cases) {
        SCOPED_TRACE(what);
        // Clears the settings an earlier round wrote, so that mAppState starts at 0 again.
        // Removing a file that is not there is no error.
        std::filesystem::remove(preferencesFolder() + "/org.vantle.scan.plist");
        auto agent = start(true);
        // Values other than 0, because handling the companion's end resets both fields to 0 and
        // would otherwise go unnoticed.
        agent->mScanModeNum = 4;
        agent->mButtonStatus = 2;
        // Bait: a handler that took the notification for the companion's would read state 9 and,
        // with the login flag off, end the agent.
        writeCompanionSettings(settings(false, 9));
        w().postWorkspaceNotification(NSWorkspaceDidTerminateApplicationNotification, userInfo);
        EXPECT_EQ(agent->mOpenAppStatus, 1);
        EXPECT_EQ(agent->mScanModeNum, 4);
        EXPECT_EQ(agent->mButtonStatus, 2u);
        EXPECT_EQ(agent->mAppState, 0u);  // the settings were not read again
        EXPECT_EQ(w().app().terminateRequests, 0);
        agent.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(Shutdown, TheCompanionQuittingIsIgnoredWhenItCannotBeLocated) {
    auto agent = start(true);
    // Without the alias the agent has no path to compare with, so even the real companion's end
    // leaves mOpenAppStatus at 1 and the new settings unread.
    std::filesystem::remove(aliasPath());
    writeCompanionSettings(settings(false, 9));
    w().terminateApplication(companionApp());
    EXPECT_EQ(agent->mOpenAppStatus, 1);
    EXPECT_EQ(w().app().terminateRequests, 0);
}

TEST_F(Shutdown, TheCompanionQuittingWhileTheAgentStaysAtLogin) {
    auto agent = start(true);
    agent->mScanModeNum = 1003;
    agent->mButtonStatus = 3;
    const auto timer = agent->mConnectStatusTimer;
    writeCompanionSettings(settings(true, 306));
    // The flag is 1 before and after, so the entry comes back only if the login item is settled on
    // every such reading and not just when the flag changes.
    setLoginItems({});  // taken out meanwhile; the flag itself does not change

    w().terminateApplication(companionApp());

    EXPECT_EQ(agent->mOpenAppStatus, 0);
    EXPECT_EQ(agent->mScanModeNum, 0);
    EXPECT_EQ(agent->mButtonStatus, 0u);
    EXPECT_EQ(agent->mAppState, 306u);
    EXPECT_EQ(agent->mShowIcnLogInPC, 1);
    EXPECT_EQ(w().app().terminateRequests, 0);
    EXPECT_EQ(agent->mConnectStatusTimer, timer);  // polling goes on as it was
    EXPECT_TRUE(agent->mStatusItemMenu);
    EXPECT_TRUE(loginItem(true));
}

TEST_F(Shutdown, TheCompanionQuittingTakesTheAgentAlongWhenTheSettingsSaySo) {
    auto agent = start(true);
    writeCompanionSettings(settings(false, 0));

    w().terminateApplication(companionApp());

    EXPECT_EQ(agent->mShowIcnLogInPC, 0);
    EXPECT_EQ(w().app().terminateRequests, 1);
    // The sender tells the ways of quitting apart: null when the companion's end takes the agent
    // along, the agent itself for the quit item and power-off.
    EXPECT_EQ(w().app().lastTerminateSender, nullptr);
    EXPECT_TRUE(w().app().terminated);
    EXPECT_EQ(quitRequests(), 0u);  // the companion is gone already
    expectReleased(*agent);
    EXPECT_TRUE(loginItem(false));
}

TEST_F(Shutdown, ACompanionThatEndsBeforeAnnouncingItselfLeavesPollingOn) {
    auto agent = start(false);
    scanner.connectStatus = 0;
    scanner.buttonStatus = 1;
    // One polling period. The poll sees the button pressed with no companion running, launches it
    // and stops the timer.
    w().advance(2);
    ASSERT_EQ(w().workspaceModel().launches.size(), 1u);
    ASSERT_EQ(agent->mConnectStatusTimer, nullptr);  // waiting for the status query

    w().terminateApplication(companionApp());
    ASSERT_TRUE(agent->mConnectStatusTimer);
    // A launch needs a changed reading, so the scanner goes away first. The stored pair moves from
    // 0 and 0 to -1 and 0, and the later press, read as 0 and 2, counts as new.
    scanner.buttonStatus = 0;
    scanner.connectStatus = -1;
    w().advance(2);
    EXPECT_EQ(iconName(), "kiv_osx_disable");
    scanner.connectStatus = 0;
    scanner.buttonStatus = 2;
    w().advance(2);
    EXPECT_EQ(w().workspaceModel().launches.size(), 2u);  // the next press launches it again
}

TEST_F(Shutdown, SleepStopsPollingAndWakeStartsItAgain) {
    auto agent = start(false);
    scanner.connectStatus = 0;
    w().advance(2);
    ASSERT_EQ(iconName(), "kiv_osx");

    w().postWorkspaceNotification(NSWorkspaceWillSleepNotification);
    EXPECT_EQ(agent->mConnectStatusTimer, nullptr);
    const int reads = scanner.calls;
    scanner.connectStatus = -1;
    // Long enough for fifteen polls at the two-second beat. After the wake exactly one reading
    // follows in two seconds, so missed polls are not made up.
    w().advance(30);
    EXPECT_EQ(scanner.calls, reads);
    EXPECT_EQ(iconName(), "kiv_osx");

    w().postWorkspaceNotification(NSWorkspaceDidWakeNotification);
    ASSERT_TRUE(agent->mConnectStatusTimer);
    w().advance(2);
    EXPECT_EQ(scanner.calls, reads + 1);
    EXPECT_EQ(iconName(), "kiv_osx_disable");  // compared with what was stored before the sleep
}

TEST_F(Shutdown, WakeWithoutSleepLeavesTheRunningTimerAlone) {
    auto agent = start(false);
    // Half a period. If the wake replaced the timer, the next poll would come two seconds after
    // it, and the one second advanced below would bring no reading.
    w().advance(1);
    const auto timer = agent->mConnectStatusTimer;
    const int reads = scanner.calls;
    w().postWorkspaceNotification(NSWorkspaceDidWakeNotification);
    EXPECT_EQ(agent->mConnectStatusTimer, timer);
    EXPECT_EQ(w().runLoop().pendingTimerCount(), 1u);
    w().advance(1);
    EXPECT_EQ(scanner.calls, reads + 1);  // still on its old beat
}

}  // namespace
}  // namespace agent_test
