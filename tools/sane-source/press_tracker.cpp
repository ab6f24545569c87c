#include "press_tracker.h"

#include "connect_status.h"

namespace sane_source {

Shown PressTracker::onRead(const ButtonRead& read, Shown received) {
    if (read.status == kReady) {
        for (int i = 0; i < read.pressed.count && !waiting_; ++i) {
            const std::uint32_t button = read.pressed.buttons[static_cast<std::size_t>(i)];
            if (!held_.contains(button)) waiting_ = button;
        }
        if (!waiting_ && read.function && functionAtRest_) waiting_ = read.function;
        held_ = read.pressed;
        heldFunction_ = read.function;
        functionAtRest_ = read.functionAtRest;
    } else if (read.status == kNoScanner) {
        forget();
        shown_ = {kNoScanner, 0};
        return shown_;
    }
    // Other failures (busy, denied, errors) leave what is held as it was:
    // a button still down afterwards is the press the agent had.

    // A press shown and not received yet stays shown, whatever this read found.
    if (shown_.button && received != shown_) return shown_;
    Shown next{read.status, 0};
    if (read.status == kReady) {
        if (waiting_ && received != Shown{kReady, waiting_}) {
            next.button = waiting_;
            waiting_ = 0;
        } else if (!waiting_ && shown_.button &&
                   (held_.contains(shown_.button) || (heldFunction_ && heldFunction_ == shown_.button))) {
            next.button = shown_.button;  // still down: no change for the agent
        }
        // Else, with a press waiting that the agent holds already, it is
        // shown the release first and the press at the next read.
    }
    shown_ = next;
    return next;
}

void PressTracker::forget() {
    held_ = {};
    heldFunction_ = 0;
    functionAtRest_ = false;
    waiting_ = 0;
}

}  // namespace sane_source
