// What the agent is shown, read by read: each press a person makes reaches
// it once, as a change, and nothing held or set by the device is a press
// again after a period the device could not be read.
#include "press_tracker.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "connect_status.h"

namespace sane_source {
namespace {

ButtonRead ready(std::initializer_list<std::uint32_t> pressed = {}) {
    ButtonRead read;
    read.status = kReady;
    read.hasButtons = true;
    for (const std::uint32_t button : pressed) read.pressed.add(button);
    return read;
}

ButtonRead failed(std::int32_t status) {
    ButtonRead read;
    read.status = status;
    return read;
}

ButtonRead function(std::uint32_t pressed) {
    ButtonRead read = ready();
    read.function = pressed;
    read.functionAtRest = pressed == 0;
    return read;
}

// The agent polling after every read: it receives what it is shown.
struct Agent {
    PressTracker tracker;
    Shown received{kStarting, 0};
    int presses = 0;  // changes to a nonzero button, as the agent acts on them

    Shown read(const ButtonRead& r, bool polls = true) {
        const Shown shown = tracker.onRead(r, received);
        if (polls) take(shown);
        return shown;
    }
    void take(Shown shown) {
        if (shown != received && shown.button) ++presses;
        received = shown;
    }
};

TEST(PressTracker, AButtonHeldThroughABusyPeriodIsNoNewPress) {
    for (const std::int32_t status : {kBusy, kAccessDenied, kDeviceError, kNotAnswering}) {
        Agent agent;
        agent.read(ready());
        EXPECT_EQ(agent.read(ready({1})), (Shown{kReady, 1}));
        // The press launched a scan: the device is busy, the button still down.
        EXPECT_EQ(agent.read(failed(status)), (Shown{status, 0}));
        EXPECT_EQ(agent.read(failed(status)), (Shown{status, 0}));
        EXPECT_EQ(agent.read(ready({1})), (Shown{kReady, 0})) << "status " << status;
        EXPECT_EQ(agent.presses, 1) << "status " << status;
        // Released and pressed again: a press.
        agent.read(ready());
        EXPECT_EQ(agent.read(ready({1})), (Shown{kReady, 1}));
        EXPECT_EQ(agent.presses, 2);
    }
}

TEST(PressTracker, ASensorSetAtTheFirstReadIsOneChangeAndNeverAgain) {
    Agent agent;
    agent.read(ready({1500}));
    for (int i = 0; i < 3; ++i) {
        agent.read(failed(kBusy));
        agent.read(ready({1500}));
    }
    EXPECT_EQ(agent.presses, 1);
}

TEST(PressTracker, APressIsShownUntilTheAgentHasReceivedIt) {
    Agent agent;
    agent.read(ready());
    EXPECT_EQ(agent.read(ready({3}), false), (Shown{kReady, 3}));
    // Released before the agent called, then the device went busy, then an error.
    EXPECT_EQ(agent.read(ready(), false), (Shown{kReady, 3}));
    EXPECT_EQ(agent.read(failed(kBusy), false), (Shown{kReady, 3}));
    EXPECT_EQ(agent.read(failed(kDeviceError), false), (Shown{kReady, 3}));
    agent.take({kReady, 3});
    EXPECT_EQ(agent.read(failed(kDeviceError)), (Shown{kDeviceError, 0}));
    EXPECT_EQ(agent.presses, 1);
    // A call that found the backend stuck received no press: it stays.
    Agent stuck;
    stuck.read(ready());
    stuck.read(ready({3}), false);
    stuck.take({kNotAnswering, 0});
    EXPECT_EQ(stuck.read(ready(), false), (Shown{kReady, 3}));
}

TEST(PressTracker, APressOfTheButtonTheAgentHoldsWaitsForTheRelease) {
    Agent agent;
    agent.read(ready());
    agent.read(ready({1}));
    // Released and pressed again between two of the agent's calls.
    EXPECT_EQ(agent.read(ready(), false), (Shown{kReady, 0}));
    EXPECT_EQ(agent.read(ready({1}), false), (Shown{kReady, 0})) << "the agent holds (0, 1): the release first";
    agent.take({kReady, 0});
    EXPECT_EQ(agent.read(ready({1})), (Shown{kReady, 1})) << "then the press";
    EXPECT_EQ(agent.presses, 2);
}

TEST(PressTracker, AButtonStuckDownHidesNoOther) {
    Agent agent;
    agent.read(ready({8}));
    agent.read(ready({8}));
    EXPECT_EQ(agent.read(ready({8, 1})), (Shown{kReady, 1}));
    EXPECT_EQ(agent.presses, 2);
}

TEST(PressTracker, TheFunctionOptionCountsOnlyOnceItReturnedToRest) {
    Agent agent;
    // A value from the first read on: a selector, no press.
    EXPECT_EQ(agent.read(function(203)), (Shown{kReady, 0}));
    EXPECT_EQ(agent.read(function(203)), (Shown{kReady, 0}));
    agent.read(function(0));
    EXPECT_EQ(agent.read(function(204)), (Shown{kReady, 204}));
    EXPECT_EQ(agent.read(function(204)), (Shown{kReady, 204})) << "held";
    EXPECT_EQ(agent.read(function(0)), (Shown{kReady, 0}));
    EXPECT_EQ(agent.presses, 1);
}

TEST(PressTracker, AnotherDeviceStartsAfresh) {
    Agent agent;
    agent.read(ready({1}));
    agent.read(failed(kNoScanner));
    EXPECT_EQ(agent.received, (Shown{kNoScanner, 0}));
    EXPECT_EQ(agent.read(ready({1})), (Shown{kReady, 1})) << "held on a scanner plugged in again: a press";
    agent.tracker.forget();
    agent.read(ready());
    EXPECT_EQ(agent.read(ready({2})), (Shown{kReady, 2}));
    EXPECT_EQ(agent.presses, 3);
}

}  // namespace
}  // namespace sane_source
