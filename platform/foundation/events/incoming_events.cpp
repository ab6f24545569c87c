/*
 * Runs incoming events through the shared manager's handlers and gives each sender's callback the
 * reply and status. An event is handled inside deliver when nothing waits or blocks it; otherwise
 * it is queued within the limits. The end of a handler or of the last hold schedules a pass on the
 * run loop, which takes one event from the queue and, through handle, schedules the next.
 */
#include "platform/foundation/events/incoming_events.h"

#include "platform/foundation/events/apple_events.h"

namespace platform {

AppleEvent answerIncomingEvent(const AppleEvent& event, OSErr* status) {
    AppleEvent reply;
    const std::int16_t returnID = event.event ? event.event->returnID : kAutoGenerateReturnID;
    const std::int32_t transactionID = event.event ? event.event->transactionID : kAnyTransactionID;
    AECreateAppleEvent(fourCC("aevt"), fourCC("ansr"), nullptr, returnID, transactionID, &reply);
    auto* manager = AppleEventManager::sharedAppleEventManager();
    const OSErr err = manager ? manager->dispatch(event, reply) : errAEEventNotHandled;
    if (err != noErr) {
        AEDesc existing;
        // A handler may have put its own error number in the reply; that one is kept.
        if (AEGetParamDesc(&reply, keyErrorNumber, typeWildCard, &existing) == errAEDescNotFound) {
            const std::int32_t code = err;
            AEPutParamPtr(&reply, keyErrorNumber, typeSInt32, &code, sizeof code);
        }
    }
    if (status) *status = err;
    return reply;
}

IncomingEvents::IncomingEvents(RunLoop* loop, Limits limits) : loop_(loop), limits_(limits) {}

IncomingEvents::~IncomingEvents() {
    *alive_ = false;
}

bool IncomingEvents::mayHandleNow() const {
    return !handling_ && holds_ == 0 && (!loop_ || loop_->currentMode() == RunLoopMode::Default);
}

IncomingEvents::Outcome IncomingEvents::deliver(AppleEvent event, std::size_t size, Answered answered) {
    // The queue must be empty too, or a new event would overtake those waiting.
    if (queue_.empty() && mayHandleNow()) {
        handle(event, answered);
        return Outcome::Handled;
    }
    // `bytes_` never exceeds the limit, so the subtraction cannot wrap, as adding a huge `size`
    // could.
    if (queue_.size() >= limits_.events || size > limits_.bytes - bytes_) return Outcome::Refused;
    bytes_ += size;
    queue_.push_back(Pending{std::move(event), size, std::move(answered)});
    scheduleNext();
    return Outcome::Waiting;
}

void IncomingEvents::handle(const AppleEvent& event, const Answered& answered) {
    handling_ = true;
    OSErr status = noErr;
    const AppleEvent reply = answerIncomingEvent(event, &status);
    handling_ = false;
    if (answered) answered(reply, status);
    scheduleNext();  // those that came meanwhile
}

// One event per pass of the loop, so whatever it starts (a timer, a mode)
// takes its turn before the next.
void IncomingEvents::scheduleNext() {
    if (scheduled_ || queue_.empty() || !loop_) return;
    scheduled_ = true;
    // The lambda holds its own share of the flag and checks it before touching `this`.
    loop_->performAfterDelay(0, {RunLoopMode::Default}, [this, alive = alive_] {
        if (!*alive) return;
        scheduled_ = false;
        if (queue_.empty() || !mayHandleNow()) return;  // the end of the hold schedules again
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        bytes_ -= next.size;
        handle(next.event, next.answered);
    });
}

IncomingEvents::Hold::Hold(IncomingEvents& events) : events_(events) {
    ++events_.holds_;
}

IncomingEvents::Hold::~Hold() {
    if (--events_.holds_ == 0) events_.scheduleNext();
}

}  // namespace platform
