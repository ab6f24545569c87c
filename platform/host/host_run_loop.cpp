// The shared run loop on the wall clock, woken by one Qt timer armed for
// its next deadline.
#include <QTimer>
#include <chrono>
#include <climits>
#include <cmath>

#include "platform/host/host_services.h"

namespace platform::host {

namespace {

double wallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

class QtRunLoopDriver final : public RunLoopDriver {
public:
    QtRunLoopDriver() : loop_(wallClock) {
        wakeTimer_.setSingleShot(true);
        wakeTimer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&wakeTimer_, &QTimer::timeout, [this] {
            loop_.fireDue();
            arm();
        });
        // The loop asks to be woken from inside its own calls; look at its
        // deadlines once those calls are over.
        rearmTimer_.setSingleShot(true);
        QObject::connect(&rearmTimer_, &QTimer::timeout, [this] { arm(); });
        loop_.setWaker([this] { rearmSoon(); });
    }

    RunLoop& runLoop() override { return loop_; }

private:
    void rearmSoon() {
        if (!rearmTimer_.isActive()) rearmTimer_.start(0);
    }

    void arm() {
        const auto deadline = loop_.nextDeadline();
        if (!deadline) {
            wakeTimer_.stop();
            return;
        }
        const double ms = std::ceil((*deadline - loop_.now()) * 1000.0);
        const int delay = ms <= 0 ? 0 : ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
        wakeTimer_.start(delay);
    }

    RunLoop loop_;
    QTimer wakeTimer_;
    QTimer rearmTimer_;
};

}  // namespace

std::unique_ptr<RunLoopDriver> makeRunLoopDriver() {
    return std::make_unique<QtRunLoopDriver>();
}

}  // namespace platform::host
