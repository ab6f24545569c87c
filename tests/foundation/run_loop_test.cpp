/*
 * Drives a RunLoop with clocks held in test variables, so time moves only when a test changes it
 * and nothing sleeps. Timers and delayed calls are placed relative to the current clock, and a
 * fireDue pass then runs what is due in the current mode and returns how many calls it made. The
 * tests cover the schedule of repeating timers, the order of calls, modes, and callbacks that
 * change the loop while it is running them.
 */
#include "platform/foundation/core/run_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

class RunLoopTest : public ::testing::Test {
protected:
    double clock = 100.0;
    // Reads the clock through this on every call, so assigning to clock is enough to move time.
    // The clock is declared first so that it has its value before the loop is built.
    RunLoop loop{[this] { return clock; }};

    // Moves the clock and runs what is due, as a backend's wake-up does.
    int advanceTo(double t) {
        clock = t;
        return loop.fireDue();
    }
};

TEST_F(RunLoopTest, RepeatingTimerFiresOnItsSchedule) {
    std::vector<double> fired;
    auto timer = loop.scheduledTimer(2.0, true, [&](Timer&) { fired.push_back(clock); });
    EXPECT_EQ(timer->fireDate(), 102.0);
    EXPECT_EQ(loop.nextDeadline(), 102.0);
    advanceTo(101.9);
    EXPECT_TRUE(fired.empty());
    advanceTo(102.0);
    advanceTo(103.0);
    advanceTo(104.5);
    // The first firing sets the next date to 104.0, so the pass at 103.0 does nothing and the one
    // at 104.5 fires half a second late. The next date is 104.0 + 2.0, not 104.5 + 2.0.
    EXPECT_EQ(fired, (std::vector<double>{102.0, 104.5}));
    EXPECT_EQ(timer->fireDate(), 106.0);  // still on the grid, not shifted by the late firing
}

TEST(RunLoopCalendar, SettingTheDateBackLeavesTheTimersAlone) {
    double ticks = 50.0;
    double date = 1.0e9;
    // The first clock decides when timers are due, the second only answers secondsSince1970. The
    // date then drops by an hour while the ticks reach 52.0, the timer's deadline, so it fires as
    // planned.
    RunLoop loop{[&] { return ticks; }, [&] { return date; }};
    int fired = 0;
    auto timer = loop.scheduledTimer(2.0, true, [&](Timer&) { ++fired; });
    date -= 3600.0;
    ticks += 2.0;
    EXPECT_EQ(loop.fireDue(), 1);
    EXPECT_EQ(loop.secondsSince1970(), 1.0e9 - 3600.0);
    RunLoop single{[&] { return ticks; }};
    EXPECT_EQ(single.secondsSince1970(), ticks);  // one clock for both in the model
}

TEST_F(RunLoopTest, ClockJumpFiresOnceAndSkipsToTheNextMultiple) {
    int fired = 0;
    auto timer = loop.scheduledTimer(2.0, true, [&](Timer&) { ++fired; });
    // The jump from 100 to 111 passes the deadlines 102, 104, 106, 108 and 110. They become one
    // call, and the next date is the first multiple after now, 112.
    EXPECT_EQ(advanceTo(111.0), 1);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer->fireDate(), 112.0);
    advanceTo(112.0);  // a deadline landing exactly on now is due
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(timer->fireDate(), 114.0);
}

TEST_F(RunLoopTest, TimersWaitOutOtherModesThenFireOnce) {
    int fired = 0;
    auto timer = loop.scheduledTimer(1.0, true, [&](Timer&) { ++fired; });
    {
        RunLoop::ModeScope modal(loop, RunLoopMode::ModalPanel);
        EXPECT_EQ(loop.currentMode(), RunLoopMode::ModalPanel);
        // A deadline counts only if its work can run in the current mode, so there is nothing to
        // wait for here although the timer is still scheduled.
        EXPECT_EQ(loop.nextDeadline(), std::nullopt);
        advanceTo(103.5);
        EXPECT_EQ(fired, 0);
    }
    EXPECT_EQ(loop.currentMode(), RunLoopMode::Default);
    // The deadlines at 101, 102 and 103 went by in the other mode and are made up by a single
    // call; the schedule goes on at 104.0.
    advanceTo(103.6);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer->fireDate(), 104.0);
}

TEST_F(RunLoopTest, OneShotTimerFiresOnceThenIsDropped) {
    int fired = 0;
    bool validDuringCall = false;
    auto timer = loop.scheduledTimer(1.0, false, [&](Timer& t) {
        ++fired;
        // A one-shot timer is still valid inside its own call and becomes invalid only afterwards,
        // so the callback can't use isValid to learn that this is the last firing.
        validDuringCall = t.isValid();
    });
    advanceTo(101.0);
    advanceTo(105.0);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(validDuringCall);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
    EXPECT_EQ(loop.nextDeadline(), std::nullopt);
}

TEST_F(RunLoopTest, InvalidatedInsideItsCallbackNeverFiresAgain) {
    int fired = 0;
    auto timer = loop.scheduledTimer(1.0, true, [&](Timer& t) {
        ++fired;
        // The loop has to look at validity after the call too, or it would give the repeating
        // timer a new date.
        t.invalidate();
    });
    advanceTo(101.0);
    advanceTo(102.0);
    advanceTo(110.0);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(RunLoopTest, InvalidatedFromOutsideIsNotCountedOrWaitedFor) {
    int fired = 0;
    auto timer = loop.scheduledTimer(1.0, true, [&](Timer&) { ++fired; });
    timer->invalidate();
    // Holds before any pass has run, so an invalidated timer stops counting at once and not at the
    // next cleanup.
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
    EXPECT_EQ(loop.nextDeadline(), std::nullopt);
    advanceTo(101.0);
    EXPECT_EQ(fired, 0);
}

TEST_F(RunLoopTest, CallbackMayReleaseTheLastOutsideReference) {
    std::shared_ptr<Timer> owner;
    int fired = 0;
    owner = loop.scheduledTimer(1.0, true, [&](Timer& t) {
        ++fired;
        t.invalidate();
        owner.reset();  // the loop still holds the timer during the call
        EXPECT_FALSE(t.isValid());
    });
    // Taken before the pass, since owner is empty afterwards. The callback still uses its timer
    // after the reset, so the loop's reference has to last through the call; once the pass is over
    // it must be gone too.
    std::weak_ptr<Timer> watch = owner;
    advanceTo(101.0);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopTest, CallbackMayStopAnotherTimerDueInTheSamePass) {
    std::vector<std::string> fired;
    // Declared ahead of the first timer because that callback captures it by reference; it is
    // filled before any pass runs.
    std::shared_ptr<Timer> second;
    auto first = loop.scheduledTimer(1.0, false, [&](Timer&) {
        fired.push_back("first");
        second->invalidate();
    });
    second = loop.scheduledTimer(1.5, false, [&](Timer&) { fired.push_back("second"); });
    // Both timers, due at 101.0 and 101.5, are ripe in this pass. Validity therefore has to be
    // checked right before each call and not just when the due work is gathered.
    advanceTo(102.0);
    EXPECT_EQ(fired, std::vector<std::string>{"first"});
}

TEST_F(RunLoopTest, PerformsRunByDueTimeThenInsertion) {
    std::string order;
    // Scheduled first but due last, at 102.0. The other two tie at 101.0 and run in the order they
    // were added.
    loop.performAfterDelay(2.0, {RunLoopMode::Default}, [&] { order += "c"; });
    loop.performAfterDelay(1.0, {RunLoopMode::Default}, [&] { order += "a"; });
    loop.performAfterDelay(1.0, {RunLoopMode::Default}, [&] { order += "b"; });
    EXPECT_EQ(loop.nextDeadline(), 101.0);
    EXPECT_EQ(advanceTo(100.5), 0);
    EXPECT_EQ(advanceTo(105.0), 3);
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(advanceTo(110.0), 0);  // each runs once
}

TEST_F(RunLoopTest, PerformRunsOnlyInOneOfItsModes) {
    int ran = 0;
    loop.performAfterDelay(0.0, {RunLoopMode::ModalPanel}, [&] { ++ran; });
    // Due since 100.0 but not allowed in the default mode: the work is kept for later, not
    // dropped.
    EXPECT_EQ(advanceTo(101.0), 0);
    {
        RunLoop::ModeScope modal(loop, RunLoopMode::ModalPanel);
        EXPECT_EQ(loop.nextDeadline(), 100.0);
        EXPECT_EQ(loop.fireDue(), 1);
    }
    EXPECT_EQ(ran, 1);
}

TEST_F(RunLoopTest, PerformWithNoModesRunsInTheDefaultMode) {
    int ran = 0;
    loop.performAfterDelay(0.0, {}, [&] { ++ran; });
    loop.fireDue();
    EXPECT_EQ(ran, 1);
}

TEST_F(RunLoopTest, WorkScheduledDuringAPassWaitsForTheNext) {
    int ran = 0;
    std::function<void()> again = [&] {
        ++ran;
        // A zero delay makes the new work due immediately. If a pass also took in what its own
        // callbacks add, this one would never end; instead each pass runs exactly one call.
        loop.performAfterDelay(0.0, {RunLoopMode::Default}, again);
    };
    loop.performAfterDelay(0.0, {RunLoopMode::Default}, again);
    EXPECT_EQ(loop.fireDue(), 1);
    EXPECT_EQ(loop.fireDue(), 1);
    EXPECT_EQ(ran, 2);
}

TEST_F(RunLoopTest, TimersAndPerformsInterleaveByDueTime) {
    std::string order;
    auto timer = loop.scheduledTimer(1.0, false, [&](Timer&) { order += "T"; });
    loop.performAfterDelay(0.5, {RunLoopMode::Default}, [&] { order += "p"; });
    loop.performAfterDelay(1.5, {RunLoopMode::Default}, [&] { order += "q"; });
    advanceTo(102.0);
    // The due times are 100.5, 101.0 and 101.5, so timers and delayed calls share one order
    // instead of running as two groups.
    EXPECT_EQ(order, "pTq");
}

TEST_F(RunLoopTest, NestedPassInsideACallbackIsSafe) {
    // A modal alert opened from a timer runs its own passes.
    int modalRuns = 0, timerRuns = 0;
    loop.performAfterDelay(0.0, {RunLoopMode::ModalPanel}, [&] { ++modalRuns; });
    auto timer = loop.scheduledTimer(1.0, true, [&](Timer&) {
        ++timerRuns;
        // The delayed call is due from the start but waits for this mode, so only the nested pass
        // can run it. The timer does not take part in that pass, which is why timerRuns stays at
        // 1.
        RunLoop::ModeScope modal(loop, RunLoopMode::ModalPanel);
        loop.fireDue();
    });
    advanceTo(101.0);
    EXPECT_EQ(timerRuns, 1);
    EXPECT_EQ(modalRuns, 1);
}

TEST_F(RunLoopTest, WakerHearsOfNewDeadlinesAndModeChanges) {
    int wakes = 0;
    loop.setWaker([&] { ++wakes; });
    auto timer = loop.scheduledTimer(1.0, true, [](Timer&) {});
    loop.performAfterDelay(1.0, {}, [] {});
    EXPECT_EQ(wakes, 2);
    { RunLoop::ModeScope tracking(loop, RunLoopMode::EventTracking); }
    // Entering and leaving the scope each wake once, on top of the two for the new timer and the
    // delayed call. Either change can alter the next deadline, so a backend waiting for the old
    // one has to be told.
    EXPECT_EQ(wakes, 4);
}

TEST_F(RunLoopTest, NonPositiveIntervalDoesNotSpin) {
    int fired = 0;
    auto timer = loop.scheduledTimer(0.0, true, [&](Timer&) { ++fired; });
    advanceTo(101.0);
    EXPECT_EQ(fired, 1);
    // The next date must lie strictly after now even for a zero interval, or the timer would be
    // due again straight away.
    EXPECT_GT(timer->fireDate(), 101.0);
}

}  // namespace
}  // namespace platform
