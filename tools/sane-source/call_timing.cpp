#include "call_timing.h"

namespace sane_source {

namespace {
// Ticks and nanoseconds compared over at least this long before trusting the rate.
constexpr std::int64_t kCalibrationNs = 200'000'000;
}  // namespace

void CallTiming::observe(std::int64_t nowNs, std::uint64_t ticksNow, std::uint32_t calls, std::uint64_t lastCallTicks) {
    if (!started_) {
        started_ = true;
        startNs_ = nowNs;
        startTicks_ = ticksNow;
        calls_ = calls;
        return;
    }
    if (nowNs - startNs_ >= kCalibrationNs && ticksNow > startTicks_)
        nsPerTick_ = static_cast<double>(nowNs - startNs_) / static_cast<double>(ticksNow - startTicks_);
    const std::uint32_t newCalls = calls - calls_;
    calls_ = calls;
    if (newCalls == 0) {
        // The agent stopped calling (it launched the companion, or sleeps).
        if (periodNs_ && nowNs - lastCallNs_ > 2 * periodNs_) periodNs_ = 0;
        return;
    }
    if (nsPerTick_ <= 0 || lastCallTicks == 0 || lastCallTicks > ticksNow) {
        haveLastCall_ = false;
        periodNs_ = 0;
        return;
    }
    const std::int64_t callNs =
        nowNs - static_cast<std::int64_t>(static_cast<double>(ticksNow - lastCallTicks) * nsPerTick_);
    // Only two calls with none between them tell the period.
    const std::int64_t period = callNs - lastCallNs_;
    periodNs_ =
        newCalls == 1 && haveLastCall_ && period >= kShortestPeriodNs && period <= kLongestPeriodNs ? period : 0;
    lastCallNs_ = callNs;
    haveLastCall_ = true;
}

std::int64_t CallTiming::nextReadNs(std::int64_t nowNs, std::int64_t fallbackNs, std::int64_t leadNs) const {
    if (!periodNs_) return nowNs + fallbackNs;
    std::int64_t next = lastCallNs_ + periodNs_;
    while (next - leadNs <= nowNs) next += periodNs_;
    return next - leadNs;
}

}  // namespace sane_source
