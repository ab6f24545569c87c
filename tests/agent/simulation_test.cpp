// A seeded simulation: days of plugging, unplugging, button presses,
// companion starts and ends, outside button events, menu openings, sleep
// and wake, with the agent's invariants checked after every step. A
// failure names its seed; VANTLE_SIMULATION_SEED=<seed> replays just that one.
#include <cstdlib>
#include <random>
#include <sstream>

#include "agent_world.h"

using namespace platform;

namespace agent_test {
namespace {

// What the agent must do, worked out from the scanner's readings and the
// events of the day alone, never from the agent's own fields.
struct Expectation {
    // run() overwrites this with the scanner's status at start-up, since the agent begins with
    // that reading stored.
    std::int32_t connect = 0;  // the pair the last poll (or event) left stored
    std::uint32_t button = 0;
    bool companionAnnounced = false;
    bool polling = true;
    // Cleared by run() at the start of each step, unlike the stored pair and the two flags above,
    // which carry over from step to step.
    std::size_t launches = 0, connects = 0, alerts = 0;  // owed in this step
    bool polledChange = false;                           // a poll of this step owes a Cnct with these values
    std::int16_t lastConnect = 0;
    std::uint32_t lastButton = 0;

    void launch(bool refused) {
        ++launches;
        if (refused) ++alerts;
        polling = refused;  // stopped for the launch, restarted only if it failed
    }
    // An unchanged pair owes nothing. A changed one owes a Cnct if the companion is announced.
    // Otherwise it owes a launch when a button is down, even if only the status changed, or when
    // launching on connect is on and the status goes from exactly -1 to 0; going from -3 to 0 does
    // not count.
    void poll(std::int32_t newConnect, std::uint32_t newButton, bool launchOnConnect, bool refused) {
        if (newConnect == connect && newButton == button) return;
        if (companionAnnounced) {
            ++connects;
            polledChange = true;
            // The event carries the status in 16 bits, so a reading of 70000 is expected as 4464,
            // which is 70000 less 65536.
            lastConnect = static_cast<std::int16_t>(newConnect);
            lastButton = newButton;
        } else if (newButton != 0 || (launchOnConnect && connect == -1 && newConnect == 0)) {
            launch(refused);
        }
        // Stored last, because the test for a new connection above still needs the previous
        // status. It is stored whether or not anything was owed.
        connect = newConnect;
        button = newButton;
    }
};

// Lowest byte first: 4464 in two bytes gives 0x70, 0x11. The count must not exceed four, the width
// of the value being shifted.
std::vector<std::uint8_t> littleEndian(std::uint32_t v, std::size_t bytes) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// Plays random days against the agent and keeps an Expectation beside it. Each step makes one
// random change, lets time pass, feeds the Expectation the readings the agent took, and compares
// the two. The first difference ends the run.
class Simulation : public AgentWorld {
protected:
    struct Counts {
        std::size_t launches, connects, alerts;
    };
    // Totals since the world was built. run() takes them before and after a step and compares the
    // differences.
    Counts counts() {
        return Counts{w().workspaceModel().launches.size(), sentEvents(w().bus(), "mwZK/Cnct").size(),
                      w().alerts().shown.size()};
    }

    // Runs one seeded day; returns a description of the first broken invariant.
    std::string run(std::uint32_t seed, int steps) {
        // All choices come from this one generator, so an extra draw anywhere shifts every later
        // one and a known seed then plays a different day.
        std::mt19937 random(seed);
        auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

        installScanner();
        // Set before the agent starts, so that its first reading and the expected one agree.
        scanner.connectStatus = chance(50) ? 0 : -1;
        auto agent = startAgent();
        Expectation expect;
        expect.connect = scanner.connectStatus;
        bool companionStarted = false;  // launched and not yet announced
        bool asleep = false;
        w().workspaceModel().onLaunch = [&](const std::string&) { companionStarted = true; };
        w().bus().addPeer("org.vantle.scan", [](const AppleEvent&, AppleEvent&) {});

        std::ostringstream log;
        for (int step = 0; step < steps; ++step) {
            const auto before = counts();
            // Taken before the step's event. The checks below use it together with announced and
            // quit, which record a change of the companion within the step.
            const std::uint8_t runningBefore = agent->mOpenAppStatus;
            expect.launches = expect.connects = expect.alerts = 0;
            expect.polledChange = false;
            bool announced = false;
            bool quit = false;
            // Twelve equally likely values. 9 has no case of its own, so in that step only time
            // passes; the announce and quit steps also do nothing when their condition does not
            // hold.
            switch (pick(0, 11)) {
                case 0:
                    scanner.connectStatus = 0;
                    log << "plug ";
                    break;
                case 1:
                    scanner.connectStatus = -1, scanner.buttonStatus = 0;
                    log << "unplug ";
                    break;
                case 2:
                    scanner.buttonStatus = static_cast<std::uint32_t>(pick(1, 4));
                    log << "press ";
                    break;
                case 3:
                    scanner.buttonStatus = 0;
                    log << "release ";
                    break;
                case 4:
                    // Reaches past 16 bits to exercise the shortening in the event, and below -1
                    // to show that -1 alone means not connected.
                    scanner.connectStatus = pick(-3, 70000);
                    log << "status ";
                    break;
                case 5:
                    if (companionStarted) {
                        AppleEvent query;
                        AECreateAppleEvent(fourCC("rbJX"), fourCC("CkSt"), nullptr, -1, 0, &query);
                        // The companion's status query is what makes the agent count it as running
                        // and poll again. It is sent only after a launch, as a real companion
                        // would.
                        w().bus().deliverToAgent(query);
                        companionStarted = false;
                        announced = true;
                        expect.companionAnnounced = expect.polling = true;
                        log << "announce ";
                    }
                    break;
                case 6: {
                    AppleEvent action;
                    AECreateAppleEvent(fourCC("mwZK"), fourCC("Cnct"), nullptr, -1, 0, &action);
                    const std::int32_t st = pick(0, 3), la = pick(0, 1);
                    AEPutParamPtr(&action, fourCC("PmSt"), typeSInt32, &st, sizeof st);
                    AEPutParamPtr(&action, fourCC("PmLa"), typeSInt32, &la, sizeof la);
                    w().bus().deliverToAgent(action);
                    // With the companion announced, the event's button is stored and passed on in
                    // one Cnct. Without it the stored button stays as it was, and a launch is owed
                    // if PmLa is set or launching on connect is on.
                    if (expect.companionAnnounced) {
                        expect.button = static_cast<std::uint32_t>(st);
                        ++expect.connects;
                    } else if (la != 0 || agent->mStartingAppPlugInScn) {
                        expect.launch(w().workspaceModel().refuseLaunches);
                    }
                    log << "button-event ";
                    break;
                }
                case 7: {
                    // While a menu tracks, the run loop is in another mode and the poll timer must
                    // not fire, even over nine seconds. The scope ends with this case, so a poll
                    // that fell due can come in the advance below and is counted there.
                    RunLoop::ModeScope tracking(w().runLoop(), RunLoopMode::EventTracking);
                    statusItem()->menu()->willOpen();
                    const int reads = scanner.calls;
                    w().advance(pick(1, 9));
                    if (scanner.calls != reads) return "polled while the menu was open; " + log.str();
                    log << "menu ";
                    break;
                }
                case 8:
                    w().workspaceModel().refuseLaunches = chance(30);
                    agent->mStartingAppPlugInScn = chance(50) ? 1 : 0;
                    log << "settings ";
                    break;
                case 10:
                    asleep = !asleep;
                    w().postWorkspaceNotification(asleep ? NSWorkspaceWillSleepNotification
                                                         : NSWorkspaceDidWakeNotification);
                    // A wake starts polling even while a launched companion has yet to announce
                    // itself.
                    expect.polling = !asleep;
                    log << (asleep ? "sleep " : "wake ");
                    break;
                case 11:
                    if (expect.companionAnnounced || companionStarted) {
                        w().terminateApplication(companionApp());
                        companionStarted = false;
                        quit = true;
                        expect.companionAnnounced = false;
                        // The companion's end clears the stored button but leaves the connect
                        // status. A button still held therefore reads as a change at the next poll
                        // and launches the companion again.
                        expect.button = 0;
                        // Polling resumes, so a companion that ended before it announced
                        // itself does not leave the scanner unwatched.
                        expect.polling = true;
                        log << "companion-quits ";
                    }
                    break;
                default:
                    break;
            }
            // Between 0.1 and 5.0 seconds, so a step may hold no poll, one or several.
            const double seconds = pick(1, 50) / 10.0;
            const bool launchOnConnect = agent->mStartingAppPlugInScn != 0;
            const bool refused = w().workspaceModel().refuseLaunches;
            const int readsBefore = scanner.calls;
            w().advance(seconds);
            const int reads = scanner.calls - readsBefore;
            // Polls come every two seconds, so a longer stretch must contain one. At two seconds
            // or less none is demanded, as the timer may just have been started.
            if (expect.polling && reads == 0 && seconds > 2.0) return "no poll for over 2 s; " + log.str();
            // The scanner does not change while time passes, so every reading of a step gives the
            // same pair and only the first can owe anything. If it launches the companion, polling
            // is off from then on, and a second reading in the same step is an error.
            for (int i = 0; i < reads; ++i) {
                if (!expect.polling) return "polled while polling should be stopped; " + log.str();
                expect.poll(scanner.connectStatus, scanner.buttonStatus, launchOnConnect, refused);
            }
            const auto after = counts();
            if (after.launches - before.launches != expect.launches)
                return "launched " + std::to_string(after.launches - before.launches) + " times instead of " +
                       std::to_string(expect.launches) + "; " + log.str();
            if (after.connects - before.connects != expect.connects)
                return "sent " + std::to_string(after.connects - before.connects) + " Cnct instead of " +
                       std::to_string(expect.connects) + "; " + log.str();
            if (after.alerts - before.alerts != expect.alerts)
                return "alerts differ from refused launches; " + log.str();
            if (agent->mConnectErr != expect.connect || agent->mButtonStatus != expect.button)
                return "the stored pair is not the last reading; " + log.str();
            // The poll's Cnct is the last one sent, because a button event of the same step was
            // delivered before time advanced and later readings find the pair unchanged.
            if (expect.polledChange) {
                const auto sent = sentEvents(w().bus(), "mwZK/Cnct");
                const AEDesc& last = sent.back()->event;
                if (paramBytes(last, "Parm") != littleEndian(static_cast<std::uint16_t>(expect.lastConnect), 2) ||
                    paramBytes(last, "PmSt") != littleEndian(expect.lastButton, 4))
                    return "a Cnct with other values than the poll read; " + log.str();
            }

            // Invariants.
            if (w().runLoop().pendingTimerCount() > 1) return "more than one poll timer; " + log.str();
            // A timer held but not scheduled would leave the scanner unwatched; one scheduled but
            // not held could no longer be stopped.
            if ((agent->mConnectStatusTimer != nullptr) != (w().runLoop().pendingTimerCount() == 1))
                return "the held timer and the scheduled one disagree; " + log.str();
            // Any status other than -1, such as -3 or 70000, keeps the connected icon.
            if (iconName() != (agent->mConnectErr == -1 ? "kiv_osx_disable" : "kiv_osx"))
                return "the icon does not show the stored connect status; " + log.str();
            if (after.connects > before.connects && !runningBefore && !announced && !agent->mOpenAppStatus)
                return "a Cnct event went to a companion that does not run; " + log.str();
            // A companion that quit in this step may be launched again by a poll of the same step,
            // hence the exception.
            if (after.launches > before.launches && runningBefore && !quit)
                return "launched while the companion runs; " + log.str();
            if (after.alerts > before.alerts && !w().workspaceModel().refuseLaunches)
                return "an alert without a refused launch; " + log.str();
            for (auto flag :
                 {agent->mOpenAppStatus, agent->mStartingAppPlugInScn, agent->mShowIcnLogInPC, agent->mModalFlag})
                if (flag > 1) return "a flag holds more than 0 or 1; " + log.str();
            // A stopped timer needs a reason: a companion launched and awaited, one that runs, or
            // sleep. Without one of these no later event would be sure to start polling again.
            if (!agent->mConnectStatusTimer && !companionStarted && !agent->mOpenAppStatus && !asleep)
                return "polling stopped with no companion on its way; " + log.str();
            if (w().app().terminateRequests != 0) return "the agent quit; " + log.str();
        }
        return {};
    }
};

TEST_F(Simulation, InvariantsHoldThroughSeededDays) {
    std::vector<std::uint32_t> seeds;
    // A value that is not a number is read as 0 and runs seed 0. Without the variable, seeds 1 to
    // 40 run.
    if (const char* replay = std::getenv("VANTLE_SIMULATION_SEED"))
        seeds.push_back(static_cast<std::uint32_t>(std::strtoul(replay, nullptr, 10)));
    else
        for (std::uint32_t s = 1; s <= 40; ++s) seeds.push_back(s);
    for (auto seed : seeds) {
        const std::string broken = run(seed, 400);
        // The message puts the broken invariant first and the step log after it, so the cut at 600
        // characters drops only the later steps.
        ASSERT_TRUE(broken.empty()) << "seed " << seed << ": " << broken.substr(0, 600)
                                    << "\nreplay: VANTLE_SIMULATION_SEED=" << seed
                                    << " agent_model_tests --gtest_filter=Simulation.*";
        // run() has already let its agent go. A new world gives the next seed fresh counts and
        // drops the launch hook, which refers to variables of the finished run.
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace agent_test
