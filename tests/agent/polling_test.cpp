// The data-source bridge, the start-up drain and the 2-second poll.
#include <filesystem>

#include "agent_world.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace agent_test {
namespace {

// Shared steps for tests that count reads of the scripted data source or watch what one poll does
// to the agent's fields, icon, events and launches.
class Polling : public AgentWorld {
protected:
    // The connect status is set before the agent starts, because start-up already reads the data
    // source. The call counter goes back to 0 afterwards, so a test counts its own polls and not
    // the drain.
    std::shared_ptr<VantleCntlr> startWithScanner(std::int32_t connect = 0) {
        installScanner();
        scanner.connectStatus = connect;
        auto agent = startAgent();
        scanner.calls = 0;
        return agent;
    }
    // Exactly one timer period, so a running timer comes due once.
    void poll() { w().advance(2.0); }
};

// No scanner is installed here, so the bridge has nothing to call. It answers -1 and leaves the
// caller's 7 in place.
TEST_F(Polling, TheBridgeReportsMinusOneWithoutAFunctionAndLooksAgainEachTime) {
    std::uint32_t button = 7, usb = 7;
    EXPECT_EQ(Vantle_Utility::dsButtonStatusCheck(&button, &usb), -1);
    EXPECT_EQ(button, 7u);  // nothing written
    EXPECT_EQ(Vantle_Utility::dsButtonStatusCheck(nullptr, &usb), -1);

    // A bundle without the exported name: looked up again at every read.
    writeInfoPlist(dataSourceFolder(), {{"CFBundleExecutable", "Scripted"}});
    // The library is registered with an empty export table: it can be found, but the name cannot
    // be resolved in it.
    w().loader().registerLibrary(dataSourceFolder() + "/Contents/MacOS/Scripted", {});
    const int before = w().loader().lookups;
    EXPECT_EQ(Vantle_Utility::dsButtonStatusCheck(&button, &usb), -1);
    EXPECT_EQ(Vantle_Utility::dsButtonStatusCheck(&button, &usb), -1);
    // Two checks cost two lookups, so a failed lookup must not be cached.
    // ADataSourceInstalledLaterIsFoundAtTheNextPoll depends on the same rule.
    EXPECT_EQ(w().loader().lookups - before, 2);
}

TEST_F(Polling, AFoundFunctionIsNeverLookedUpAgainEvenWhenItsFileGoes) {
    installScanner();
    scanner.connectStatus = 0;
    std::uint32_t button = 0, usb = 0;
    EXPECT_EQ(Vantle_Utility::dsButtonStatusCheck(&button, &usb), 0);
    const int loads = w().loader().loads;
    // Removing the folder proves that the second check uses the function kept from the first: it
    // still returns 0, and the load counter does not move.
    std::filesystem::remove_all(dataSourceFolder());
    EXPECT_EQ(Vantle_Utility::dsButtonStatusCheck(&button, &usb), 0);
    EXPECT_EQ(w().loader().loads, loads);
}

TEST_F(Polling, BothValuesAreZeroedBeforeEachCall) {
    installScanner();
    // With this off the fake writes no button value, so the 0 that replaces the 9 has to come from
    // the bridge itself.
    scanner.writeButton = false;
    scanner.connectStatus = 0;
    std::uint32_t button = 9, usb = 9;
    EXPECT_EQ(Vantle_Utility::dsButtonStatusCheck(&button, &usb), 0);
    EXPECT_EQ(button, 0u);
    EXPECT_EQ(usb, 0u);
}

TEST_F(Polling, AMissingPointerIsRefusedBeforeTheFunctionIsCalled) {
    installScanner();
    scanner.writeButton = false;
    scanner.connectStatus = 0;
    std::uint32_t value = 9;
    EXPECT_EQ(Vantle_Utility::dsButtonStatusCheck(nullptr, &value), -1);
    EXPECT_EQ(Vantle_Utility::dsButtonStatusCheck(&value, nullptr), -1);
    EXPECT_EQ(scanner.calls, 0);
    // The pointer check comes before the zeroing as well as before the call: the one valid
    // argument still holds 9.
    EXPECT_EQ(value, 9u);
}

// The agent starts with no data source, so it holds -1 and the disabled icon. The move from -1 to
// 0 at the later poll is a change, and that is what swaps the icon.
TEST_F(Polling, ADataSourceInstalledLaterIsFoundAtTheNextPoll) {
    auto agent = startAgent();
    EXPECT_EQ(iconName(), "kiv_osx_disable");
    poll();
    EXPECT_EQ(agent->mConnectErr, -1);
    installScanner();
    scanner.connectStatus = 0;
    poll();
    EXPECT_EQ(agent->mConnectErr, 0);
    EXPECT_EQ(iconName(), "kiv_osx");
}

// One start-up scenario: what the button reads, how much time each read takes, and how many reads
// the drain should make.
struct DrainCase {
    const char* name;
    std::vector<std::uint32_t> buttons;  // per read; afterwards the last value stays
    double secondsPerRead;
    int expectedReads;
};

class Drain : public Polling, public ::testing::WithParamInterface<DrainCase> {};

// Start-up reads the button until it is released, but a held button must not block it for good.
// The limits are a count of reads and the time elapsed.
TEST_P(Drain, EndsAtTheFirstReleaseAfterTwentyOneReadsOrAfterThreeSeconds) {
    const auto& c = GetParam();
    installScanner();
    scanner.connectStatus = 0;
    scanner.buttonSequence = c.buttons;
    // The fake falls back to buttonStatus once the sequence is used up, so {5} means a button that
    // stays down.
    scanner.buttonStatus = c.buttons.empty() ? 0 : c.buttons.back();
    scanner.secondsPerCall = c.secondsPerRead;
    auto agent = startAgent();
    EXPECT_EQ(scanner.calls, c.expectedReads);
    // Holds for the cases with a held button too: the drain throws the press away instead of
    // storing it.
    EXPECT_EQ(agent->mButtonStatus, 0u);
    EXPECT_EQ(agent->mConnectErr, 0);
}

// HeldForever costs no time and so runs into the limit of 21 reads. VerySlowDataSource has used
// 3.5 s after one read, which is already over 3 s, so no second read follows.
INSTANTIATE_TEST_SUITE_P(
    Polling, Drain,
    ::testing::Values(DrainCase{"NothingPressed", {0}, 0, 1}, DrainCase{"ReleasedOnTheThirdRead", {5, 5, 0}, 0, 3},
                      DrainCase{"HeldForever", {5}, 0, 21},
                      // 3.0 s exactly is not over the limit; the read after it is.
                      DrainCase{"SlowDataSource", {5}, 1.0, 4}, DrainCase{"VerySlowDataSource", {5}, 3.5, 1}),
    [](const ::testing::TestParamInfo<DrainCase>& param) { return std::string(param.param.name); });

// The -1 of the first read does not end the drain, since the button is still down. The third read
// brings the release together with status 0, and that status is kept.
TEST_F(Polling, TheDrainKeepsTheConnectStatusOfItsLastRead) {
    installScanner();
    scanner.buttonSequence = {5, 5, 0};
    scanner.connectSequence = {-1, 7, 0};
    auto agent = startAgent();
    EXPECT_EQ(scanner.calls, 3);
    EXPECT_EQ(agent->mConnectErr, 0);
}

// The drain gives up on the held button and leaves 0 stored. The first poll reads 3, sees a
// difference from 0 and launches once, so a press made during start-up is delayed and not lost.
TEST_F(Polling, ADrainedPressIsSeenAsAChangeByTheFirstPoll) {
    installScanner();
    scanner.connectStatus = 0;
    scanner.buttonStatus = 3;  // held through start-up
    auto agent = startAgent();
    EXPECT_TRUE(w().workspaceModel().launches.empty());
    poll();
    EXPECT_EQ(w().workspaceModel().launches.size(), 1u);
    EXPECT_EQ(agent->mButtonStatus, 3u);
}

// One row of the table: the state the agent holds before a poll, what the scanner reports during
// it, and which effects should follow.
struct Decision {
    const char* name;
    std::int32_t storedConnect;
    std::uint32_t storedButton;
    std::uint8_t companionRuns;
    std::uint8_t launchOnConnect;
    std::int32_t newConnect;
    std::uint32_t newButton;
    bool expectEvent;
    bool expectLaunch;
    bool expectStored;
};

class DecisionTable : public Polling, public ::testing::WithParamInterface<Decision> {};

// The fields are written directly after start-up, so a row can begin in a state that start-up
// alone would not leave, such as a stored button of 4.
TEST_P(DecisionTable, ActsOnlyOnAChange) {
    const auto& d = GetParam();
    auto agent = startWithScanner(d.storedConnect);
    agent->mConnectErr = d.storedConnect;
    agent->mButtonStatus = d.storedButton;
    agent->mOpenAppStatus = d.companionRuns;
    agent->mStartingAppPlugInScn = d.launchOnConnect;
    // Cleared, so that setting the same icon again shows.
    if (!d.expectStored) statusItem()->setImage(nullptr);

    scanner.connectStatus = d.newConnect;
    scanner.buttonStatus = d.newButton;
    poll();

    // No row expects both effects: a change is sent as an event when the companion runs, and
    // otherwise it may launch the companion.
    EXPECT_EQ(sentEvents(w().bus(), "mwZK/Cnct").size(), d.expectEvent ? 1u : 0u);
    EXPECT_EQ(w().workspaceModel().launches.size(), d.expectLaunch ? 1u : 0u);
    if (d.expectStored) {
        EXPECT_EQ(agent->mConnectErr, d.newConnect);
        EXPECT_EQ(agent->mButtonStatus, d.newButton);
        // The disabled icon belongs to -1 alone; other negative values such as -7 show the ready
        // icon.
        EXPECT_EQ(iconName(), d.newConnect == -1 ? "kiv_osx_disable" : "kiv_osx");
    } else {
        EXPECT_EQ(agent->mConnectErr, d.storedConnect);
        EXPECT_EQ(agent->mButtonStatus, d.storedButton);
        EXPECT_EQ(statusItem()->image(), nullptr) << "the icon is set only on a change";
    }
}

// With the companion not running, a launch needs a changed, non-zero button (0 to 1, or 1 to 2) or
// a connect status going from exactly -1 to exactly 0 with launch-on-connect set. From 5 or -2 to
// 0, or from -1 to 5, the new state is stored and nothing starts.
INSTANTIATE_TEST_SUITE_P(
    Polling, DecisionTable,
    ::testing::Values(Decision{"Unchanged", 0, 0, 0, 1, 0, 0, false, false, false},
                      Decision{"UnchangedWhileHeld", 0, 4, 0, 0, 0, 4, false, false, false},
                      Decision{"UnpluggedCompanionRuns", 0, 0, 1, 0, -1, 0, true, false, true},
                      Decision{"PressCompanionRuns", 0, 0, 1, 0, 0, 2, true, false, true},
                      Decision{"ReleaseCompanionRuns", 0, 2, 1, 0, 0, 0, true, false, true},
                      Decision{"UnpluggedNotRunning", 0, 0, 0, 0, -1, 0, false, false, true},
                      Decision{"PressLaunches", 0, 0, 0, 0, 0, 1, false, true, true},
                      Decision{"OtherButtonLaunches", 0, 1, 0, 0, 0, 2, false, true, true},
                      Decision{"ReleaseLaunchesNothing", 0, 1, 0, 0, 0, 0, false, false, true},
                      Decision{"PluggedInWithLaunchOnConnect", -1, 0, 0, 1, 0, 0, false, true, true},
                      Decision{"PluggedInWithoutLaunchOnConnect", -1, 0, 0, 0, 0, 0, false, false, true},
                      Decision{"ToAConditionIsNoConnection", -1, 0, 0, 1, 5, 0, false, false, true},
                      Decision{"FromAConditionIsNoConnection", 5, 0, 0, 1, 0, 0, false, false, true},
                      Decision{"FromAnotherNegativeStatus", -2, 0, 0, 1, 0, 0, false, false, true},
                      Decision{"OddConnectStatusKeepsTheReadyIcon", 0, 0, 0, 0, -7, 0, false, false, true}),
    [](const ::testing::TestParamInfo<Decision>& param) { return std::string(param.param.name); });

TEST_F(Polling, TheConnectEventCarriesTheLowSixteenBits) {
    auto agent = startWithScanner(0);
    agent->mOpenAppStatus = 1;
    scanner.connectStatus = 0x12345;
    scanner.buttonStatus = 0x80000001u;
    poll();
    auto sent = sentEvents(w().bus(), "mwZK/Cnct");
    ASSERT_EQ(sent.size(), 1u);
    // 0x12345 does not fit in two bytes, so the event carries 0x2345. The button travels with all
    // four bytes, top bit included. The expected bytes are taken from memory, which means the
    // machine's own byte order.
    const std::int16_t low = 0x2345;
    std::uint32_t button = 0x80000001u, app = 1;
    EXPECT_EQ(paramBytes(sent[0]->event, "Parm"),
              std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&low),
                                        reinterpret_cast<const std::uint8_t*>(&low) + 2));
    EXPECT_EQ(paramBytes(sent[0]->event, "PmSt"),
              std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&button),
                                        reinterpret_cast<const std::uint8_t*>(&button) + 4));
    EXPECT_EQ(paramBytes(sent[0]->event, "PmLa"),
              std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&app),
                                        reinterpret_cast<const std::uint8_t*>(&app) + 4));
    EXPECT_EQ(sent[0]->sendMode, 32);
    EXPECT_EQ(sent[0]->timeOut, -1);
}

TEST_F(Polling, ALaunchFromInsideTheTickStopsPollingSafely) {
    auto agent = startWithScanner(0);
    scanner.buttonStatus = 1;
    // A weak pointer, so the test itself does not keep the timer alive. That it has expired after
    // the poll shows that the agent and the run loop both let go of it, although the launch ran
    // inside its own tick.
    std::weak_ptr<Timer> timer = agent->mConnectStatusTimer;
    poll();
    EXPECT_EQ(w().workspaceModel().launches.size(), 1u);
    EXPECT_EQ(agent->mConnectStatusTimer, nullptr);
    EXPECT_TRUE(timer.expired());
    EXPECT_EQ(agent->mButtonStatus, 1u);  // stored after the launch returned
    const int calls = scanner.calls;
    poll();
    poll();
    EXPECT_EQ(scanner.calls, calls);  // no poll until the companion reports
    EXPECT_EQ(w().runLoop().pendingTimerCount(), 0u);
}

// The refused launch still counts in `launches`, and the new button value is stored all the same.
// The second poll therefore compares 1 with 1 and does nothing. A release to 0 and a new press to
// 1 are needed for a second attempt. Polling goes on because the timer survives a failed launch.
TEST_F(Polling, AFailedLaunchIsNotRetriedForTheSameState) {
    auto agent = startWithScanner(0);
    w().workspaceModel().refuseLaunches = true;
    scanner.buttonStatus = 1;
    poll();
    EXPECT_EQ(w().alerts().shown.size(), 1u);
    EXPECT_TRUE(agent->mConnectStatusTimer);
    EXPECT_EQ(w().runLoop().pendingTimerCount(), 1u);
    poll();
    EXPECT_EQ(w().workspaceModel().launches.size(), 1u);
    scanner.buttonStatus = 0;
    poll();
    scanner.buttonStatus = 1;
    poll();
    EXPECT_EQ(w().workspaceModel().launches.size(), 2u);
}

// Starting twice keeps the same timer and stopping twice is harmless, so callers need not track
// the state. A second pending timer would double the polling rate.
TEST_F(Polling, TimerUniqueness) {
    auto agent = startWithScanner(0);
    auto first = agent->mConnectStatusTimer;
    agent->runTimer();
    EXPECT_EQ(agent->mConnectStatusTimer, first);
    EXPECT_EQ(w().runLoop().pendingTimerCount(), 1u);
    agent->terminateTimer();
    agent->terminateTimer();
    EXPECT_EQ(agent->mConnectStatusTimer, nullptr);
    EXPECT_FALSE(first->isValid());
    agent->runTimer();
    EXPECT_EQ(w().runLoop().pendingTimerCount(), 1u);
}

TEST_F(Polling, PollsEveryTwoSecondsAndNeverWhileTheMenuOrAnAlertIsUp) {
    auto agent = startWithScanner(0);
    w().advance(1.9);
    EXPECT_EQ(scanner.calls, 0);
    w().advance(0.1);
    EXPECT_EQ(scanner.calls, 1);
    {
        // The scope holds the run loop in another mode until the closing brace. Time goes on
        // there, but the poll timer does not fire.
        RunLoop::ModeScope tracking(w().runLoop(), RunLoopMode::EventTracking);
        w().advance(10.0);
        EXPECT_EQ(scanner.calls, 1);
    }
    {
        RunLoop::ModeScope modal(w().runLoop(), RunLoopMode::ModalPanel);
        w().advance(10.0);
        EXPECT_EQ(scanner.calls, 1);
    }
    // Back in the default mode the missed poll runs once, then every 2 s again.
    w().runDue();
    // Twenty seconds passed in the two other modes, ten periods in all, yet one call is made up
    // for. The next is due 2 s after this one, not at once.
    EXPECT_EQ(scanner.calls, 2);
    w().advance(1.9);
    EXPECT_EQ(scanner.calls, 2);
    w().advance(0.1);
    EXPECT_EQ(scanner.calls, 3);
}

}  // namespace
}  // namespace agent_test
