#include "platform/foundation/core/run_loop.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// A repeating timer with no interval would fire forever within one pass.
constexpr double kMinimumInterval = 0.0001;

// The first date of the series start + k * interval that lies strictly after `now`.
double nextFireDateAfter(double start, double interval, double now) {
    double next = start;
    if (next <= now) {
        const double steps = std::floor((now - start) / interval) + 1.0;
        next = start + steps * interval;
        while (next <= now) next += interval;  // rounding
    }
    return next;
}

}  // namespace

RunLoop::RunLoop(Clock clock, Clock calendar) : clock_(std::move(clock)), calendar_(std::move(calendar)) {}

std::shared_ptr<Timer> RunLoop::scheduledTimer(double interval, bool repeats, std::function<void(Timer&)> fire) {
    auto timer = std::make_shared<Timer>();
    timer->interval_ = interval > kMinimumInterval ? interval : kMinimumInterval;
    timer->fireDate_ = now() + timer->interval_;
    timer->repeats_ = repeats;
    timer->modes_ = {RunLoopMode::Default};
    timer->fire_ = std::move(fire);
    timers_.push_back(timer);
    wake();
    return timer;
}

void RunLoop::performAfterDelay(double delay, std::vector<RunLoopMode> modes, std::function<void()> fn) {
    if (modes.empty()) modes.push_back(RunLoopMode::Default);
    performs_.push_back(Perform{now() + std::max(delay, 0.0), nextOrder_++, std::move(modes), std::move(fn)});
    wake();
}

RunLoop::ModeScope::ModeScope(RunLoop& loop, RunLoopMode mode) : loop_(loop) {
    loop_.modes_.push_back(mode);
    loop_.wake();
}

RunLoop::ModeScope::~ModeScope() {
    if (!loop_.modes_.empty()) loop_.modes_.pop_back();
    loop_.wake();
}

bool RunLoop::allowed(const std::vector<RunLoopMode>& modes, RunLoopMode mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

int RunLoop::fireDue() {
    const double present = now();
    // Work scheduled by a callback waits for the next pass, so a callback
    // that schedules itself again cannot keep this pass going forever.
    const std::uint64_t performLimit = nextOrder_;
    const std::size_t timerLimit = timers_.size();
    // The list's storage is reused from pass to pass, so a steady poll does
    // not allocate; a nested pass (from inside a callback) gets its own.
    std::vector<std::shared_ptr<Timer>> eligible = std::move(spareTimerList_);
    eligible.assign(timers_.begin(), timers_.begin() + static_cast<std::ptrdiff_t>(timerLimit));
    int ran = 0;

    for (;;) {
        // Callbacks may schedule, cancel or change mode, so pick the next
        // item afresh each time: earliest due first, timers before performs.
        const RunLoopMode mode = currentMode();
        std::shared_ptr<Timer> timer;
        for (const auto& t : eligible) {
            if (t->valid_ && t->fireDate_ <= present && allowed(t->modes_, mode) &&
                (!timer || t->fireDate_ < timer->fireDate_))
                timer = t;
        }
        auto perform = performs_.end();
        for (auto it = performs_.begin(); it != performs_.end(); ++it) {
            if (it->order < performLimit && it->due <= present && allowed(it->modes, mode) &&
                (perform == performs_.end() || it->due < perform->due))
                perform = it;
        }
        const bool performFirst = perform != performs_.end() && (!timer || perform->due < timer->fireDate_);
        if (performFirst) {
            auto fn = std::move(perform->fn);
            performs_.erase(perform);
            ++ran;
            if (fn) fn();
        } else if (timer) {
            if (timer->repeats_) timer->fireDate_ = nextFireDateAfter(timer->fireDate_, timer->interval_, present);
            ++ran;
            // `timer` holds a reference, so the callback may drop the last outside one.
            if (timer->fire_) timer->fire_(*timer);
            if (!timer->repeats_) timer->valid_ = false;
        } else {
            break;
        }
    }

    std::erase_if(timers_, [](const std::shared_ptr<Timer>& t) { return !t->valid_; });
    eligible.clear();
    spareTimerList_ = std::move(eligible);
    return ran;
}

std::optional<double> RunLoop::nextDeadline() const {
    const RunLoopMode mode = currentMode();
    std::optional<double> earliest;
    const auto consider = [&earliest](double when) {
        if (!earliest || when < *earliest) earliest = when;
    };
    for (const auto& t : timers_)
        if (t->valid_ && allowed(t->modes_, mode)) consider(t->fireDate_);
    for (const auto& p : performs_)
        if (allowed(p.modes, mode)) consider(p.due);
    return earliest;
}

std::size_t RunLoop::pendingTimerCount() const {
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const std::shared_ptr<Timer>& t) { return t->valid_; }));
}

}  // namespace platform
