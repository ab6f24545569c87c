// The run loop: timers and delayed performs on one clock, in modes.
// Both backends drive this one class, so timer and mode semantics are the
// same in tests and on the desktop: a backend only supplies the clock and
// wakes the loop when the next deadline comes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

enum class RunLoopMode { Default, ModalPanel, EventTracking };

class RunLoop;

class Timer {
public:
    [[nodiscard]] bool isValid() const { return valid_; }
    void invalidate() { valid_ = false; }
    [[nodiscard]] double interval() const { return interval_; }
    [[nodiscard]] double fireDate() const { return fireDate_; }

private:
    friend class RunLoop;
    double interval_ = 0;
    double fireDate_ = 0;
    bool repeats_ = false;
    bool valid_ = true;
    std::vector<RunLoopMode> modes_;
    std::function<void(Timer&)> fire_;
};

class RunLoop {
public:
    // Seconds: virtual in the model; on the host the timers run on a
    // monotonic clock, which a change of the system's time does not move.
    using Clock = std::function<double()>;
    // Called whenever the earliest deadline may have changed.
    using Waker = std::function<void()>;

    // `calendar` gives seconds since 1970; without one the timers' clock
    // serves for both (the model's single virtual clock).
    explicit RunLoop(Clock clock, Clock calendar = nullptr);

    void setWaker(Waker waker) { waker_ = std::move(waker); }
    // The timers' clock.
    [[nodiscard]] double now() const { return clock_(); }
    // Seconds since 1970.
    [[nodiscard]] double secondsSince1970() const { return calendar_ ? calendar_() : clock_(); }

    // A timer in the default mode, first firing one interval from now.
    std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, std::function<void(Timer&)> fire);
    void performAfterDelay(double delay, std::vector<RunLoopMode> modes, std::function<void()> fn);

    [[nodiscard]] RunLoopMode currentMode() const { return modes_.empty() ? RunLoopMode::Default : modes_.back(); }
    // Entering a modal panel or menu tracking; the scope ends it.
    class ModeScope {
    public:
        ModeScope(RunLoop& loop, RunLoopMode mode);
        ~ModeScope();
        ModeScope(const ModeScope&) = delete;
        ModeScope& operator=(const ModeScope&) = delete;

    private:
        RunLoop& loop_;
    };

    // Runs every timer and perform that is due at the clock's present time and
    // allowed in the current mode. Returns how many ran.
    int fireDue();
    // The earliest pending deadline of anything allowed in the current mode.
    [[nodiscard]] std::optional<double> nextDeadline() const;
    [[nodiscard]] std::size_t pendingTimerCount() const;

private:
    struct Perform {
        double due;
        std::uint64_t order;
        std::vector<RunLoopMode> modes;
        std::function<void()> fn;
    };
    static bool allowed(const std::vector<RunLoopMode>& modes, RunLoopMode mode);
    void wake() const {
        if (waker_) waker_();
    }

    Clock clock_;
    Clock calendar_;
    Waker waker_;
    std::vector<RunLoopMode> modes_;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::vector<Perform> performs_;
    std::vector<std::shared_ptr<Timer>> spareTimerList_;
    std::uint64_t nextOrder_ = 0;
};

}  // namespace platform
