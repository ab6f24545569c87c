// When the agent calls the status function, as the worker sees it: the
// function notes the processor's tick counter at each call (an instruction,
// no system call), and the worker turns the ticks into its own clock. Once
// the calls come at a steady period (the agent polls every 2 s), the worker
// reads the scanner just before each call instead of on a fixed interval:
// a press then reaches the agent within one period plus the read, with one
// read per call.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace sane_source {

// The processor's tick counter; 0 where there is none to read without a
// system call (the worker then reads on its fixed interval).
inline std::uint64_t cpuTicks() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#elif defined(__aarch64__)
    std::uint64_t ticks = 0;
    asm volatile("mrs %0, cntvct_el0" : "=r"(ticks));
    return ticks;
#else
    return 0;
#endif
}

class CallTiming {
public:
    // An observation at `nowNs` (the worker's steady clock) and `ticksNow`:
    // the number of calls so far, and the ticks of the last one (0: none).
    void observe(std::int64_t nowNs, std::uint64_t ticksNow, std::uint32_t calls, std::uint64_t lastCallTicks);

    // When to read next: `leadNs` before the agent's next call when its calls
    // are steady, else `fallbackNs` from now.
    [[nodiscard]] std::int64_t nextReadNs(std::int64_t nowNs, std::int64_t fallbackNs, std::int64_t leadNs) const;

    [[nodiscard]] std::int64_t periodNs() const { return periodNs_; }

    static constexpr std::int64_t kShortestPeriodNs = 500'000'000;
    static constexpr std::int64_t kLongestPeriodNs = 10'000'000'000;

private:
    bool started_ = false;
    std::int64_t startNs_ = 0;
    std::uint64_t startTicks_ = 0;
    double nsPerTick_ = 0;
    std::uint32_t calls_ = 0;
    std::int64_t lastCallNs_ = 0;
    bool haveLastCall_ = false;
    std::int64_t periodNs_ = 0;  // 0: not steady
};

}  // namespace sane_source
