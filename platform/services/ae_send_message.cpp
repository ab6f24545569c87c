// AESendMessage: the agent's one way out to other applications. Kept apart
// from the descriptor operations so code that only builds descriptors needs
// no installed backend.
#include "platform/foundation/events/apple_events.h"
#include "platform/services/platform.h"

namespace platform {

OSStatus AESendMessage(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, long timeOutInTicks) {
    if (event == nullptr) return paramErr;
    if (event->descriptorType != typeAppleEvent || !event->event) return errAENotAEDesc;
    if (reply != nullptr && !reply->isNull()) return paramErr;
    if (!hasCurrent()) return procNotFound;
    const OSStatus status = current().eventTransport().send(*event, reply, sendMode, timeOutInTicks);
    if (status != noErr && reply != nullptr) *reply = AEDesc{};
    return status;
}

}  // namespace platform
