#include "call_timing.h"

#include <gtest/gtest.h>

namespace sane_source {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kFallback = 1000 * kMs;
constexpr std::int64_t kLead = 150 * kMs;

// A processor whose counter ticks twice per nanosecond, from an offset.
struct Clocks {
    std::uint64_t ticksAt(std::int64_t ns) const { return 5'000'000 + static_cast<std::uint64_t>(2 * ns); }
};

// The worker observes at `at`; the agent's calls so far came at `callTimes`.
void observe(CallTiming& timing, std::int64_t at, std::uint32_t calls, std::int64_t lastCall) {
    const Clocks clocks;
    timing.observe(at, clocks.ticksAt(at), calls, calls ? clocks.ticksAt(lastCall) : 0);
}

TEST(CallTiming, ReadsJustBeforeSteadyCalls) {
    CallTiming timing;
    // The agent calls at 300 ms and then every 2 s; the worker reads every second.
    observe(timing, 0, 0, 0);
    observe(timing, 1000 * kMs, 1, 300 * kMs);
    EXPECT_EQ(timing.periodNs(), 0) << "one call tells no period";
    EXPECT_EQ(timing.nextReadNs(1000 * kMs, kFallback, kLead), 2000 * kMs);
    observe(timing, 2000 * kMs, 1, 300 * kMs);
    observe(timing, 3000 * kMs, 2, 2300 * kMs);
    EXPECT_NEAR(static_cast<double>(timing.periodNs()), 2000.0 * kMs, 1.0 * kMs);
    EXPECT_NEAR(static_cast<double>(timing.nextReadNs(3000 * kMs, kFallback, kLead)), 4150.0 * kMs, 1.0 * kMs)
        << "the lead before the call at 4.3 s";
    // Read at 4.15 s: the call at 4.3 s is too close, so the one after it.
    observe(timing, 4150 * kMs, 2, 2300 * kMs);
    EXPECT_NEAR(static_cast<double>(timing.nextReadNs(4150 * kMs, kFallback, kLead)), 6150.0 * kMs, 1.0 * kMs);
}

TEST(CallTiming, FallsBackWhenCallsStopOrBunch) {
    CallTiming timing;
    observe(timing, 0, 0, 0);
    observe(timing, 1000 * kMs, 1, 300 * kMs);
    observe(timing, 3000 * kMs, 2, 2300 * kMs);
    ASSERT_GT(timing.periodNs(), 0);
    // No calls for more than two periods: the agent stopped polling.
    observe(timing, 5000 * kMs, 2, 2300 * kMs);
    EXPECT_GT(timing.periodNs(), 0) << "one missed period is not yet a stop";
    observe(timing, 7000 * kMs, 2, 2300 * kMs);
    EXPECT_EQ(timing.periodNs(), 0);
    EXPECT_EQ(timing.nextReadNs(7000 * kMs, kFallback, kLead), 8000 * kMs);

    // Calls back to back (the start-up drain) or too close: no period.
    CallTiming drained;
    observe(drained, 0, 0, 0);
    observe(drained, 1000 * kMs, 1, 300 * kMs);
    observe(drained, 2000 * kMs, 22, 1900 * kMs);
    EXPECT_EQ(drained.periodNs(), 0);
    CallTiming fast;
    observe(fast, 0, 0, 0);
    observe(fast, 1000 * kMs, 1, 900 * kMs);
    observe(fast, 1100 * kMs, 2, 1050 * kMs);
    EXPECT_EQ(fast.periodNs(), 0) << "calls 150 ms apart are not the agent's polling";
}

TEST(CallTiming, NoTickCounterMeansTheFixedInterval) {
    CallTiming timing;
    for (std::uint32_t i = 0; i < 5; ++i) timing.observe(i * 1000 * kMs, 0, i, 0);
    EXPECT_EQ(timing.periodNs(), 0);
    EXPECT_EQ(timing.nextReadNs(5000 * kMs, kFallback, kLead), 6000 * kMs);
}

}  // namespace
}  // namespace sane_source
