// The shared run loop, its timers on the monotonic clock (setting the
// system's time must neither stop nor rush polling), woken for its next
// deadline by a timerfd on that same clock that the Qt event loop watches. A timerfd wakes the idle process
// more cheaply than a poll() time-out (a QTimer) does: the main thread then
// sleeps in poll() with no time-out at all.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "platform/host/host_services.h"

namespace platform::host {

namespace {

double wallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// steady_clock is CLOCK_MONOTONIC, the timerfd's clock.
double monotonicClock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class QtRunLoopDriver final : public RunLoopDriver {
public:
    QtRunLoopDriver()
        : loop_(monotonicClock, wallClock), timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (timer_ >= 0) {
            wake_ = std::make_unique<QSocketNotifier>(timer_, QSocketNotifier::Read);
            QObject::connect(wake_.get(), &QSocketNotifier::activated, [this] {
                std::uint64_t expirations = 0;
                [[maybe_unused]] const ssize_t n = ::read(timer_, &expirations, sizeof expirations);
                fireAndArm();
            });
        } else {
            // No timerfd: a Qt timer does the same, waking a little dearer.
            fallback_.setSingleShot(true);
            fallback_.setTimerType(Qt::PreciseTimer);
            QObject::connect(&fallback_, &QTimer::timeout, [this] { fireAndArm(); });
        }
        // The loop asks to be woken from inside its own calls; look at its
        // deadlines once those calls are over.
        rearmTimer_.setSingleShot(true);
        QObject::connect(&rearmTimer_, &QTimer::timeout, [this] { arm(); });
        loop_.setWaker([this] { rearmSoon(); });
    }

    ~QtRunLoopDriver() override {
        wake_.reset();
        if (timer_ >= 0) ::close(timer_);
    }

    RunLoop& runLoop() override { return loop_; }

private:
    void fireAndArm() {
        loop_.fireDue();
        arm();
    }

    void rearmSoon() {
        if (!rearmTimer_.isActive()) rearmTimer_.start(0);
    }

    void arm() {
        const auto deadline = loop_.nextDeadline();
        if (timer_ < 0) {
            if (!deadline) return fallback_.stop();
            const double ms = std::ceil(std::max(*deadline - loop_.now(), 0.0) * 1000.0);
            return fallback_.start(static_cast<int>(std::min(ms, 2147483647.0)));
        }
        itimerspec when{};  // all zero: disarmed
        if (deadline) {
            // At least a nanosecond: zero would disarm a deadline already due.
            const double seconds = std::clamp(*deadline - loop_.now(), 1e-9, 1e9);
            when.it_value.tv_sec = static_cast<time_t>(seconds);
            when.it_value.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
            if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
        }
        timerfd_settime(timer_, 0, &when, nullptr);
    }

    RunLoop loop_;
    int timer_;
    std::unique_ptr<QSocketNotifier> wake_;
    QTimer fallback_;
    QTimer rearmTimer_;
};

}  // namespace

std::unique_ptr<RunLoopDriver> makeRunLoopDriver() {
    return std::make_unique<QtRunLoopDriver>();
}

}  // namespace platform::host
