// The table of incoming-event handlers.
#include "platform/foundation/events/apple_events.h"

namespace platform {

// Built on the first call, and only once even if several threads arrive together.
AppleEventManager* AppleEventManager::sharedAppleEventManager() {
    static AppleEventManager manager;
    return &manager;
}

void AppleEventManager::setEventHandler(Handler handler, AEEventClass eventClass, AEEventID eventID) {
    // One handler per class and ID pair: a second registration replaces the first.
    handlers_[{eventClass, eventID}] = std::move(handler);
}

void AppleEventManager::removeEventHandler(AEEventClass eventClass, AEEventID eventID) {
    handlers_.erase({eventClass, eventID});
}

bool AppleEventManager::hasHandler(AEEventClass eventClass, AEEventID eventID) const {
    return handlers_.contains({eventClass, eventID});
}

OSErr AppleEventManager::dispatch(const AppleEvent& event, AppleEvent& reply) {
    // Class and ID live in the event attributes, so a descriptor without them cannot be looked up.
    if (!event.event) return errAENotAEDesc;
    const auto it = handlers_.find({event.event->eventClass, event.event->eventID});
    // An entry holding an empty handler is answered like a missing one.
    if (it == handlers_.end() || !it->second) return errAEEventNotHandled;
    // A copy: the handler may replace or remove itself.
    const Handler handler = it->second;
    // Any answer travels in reply; the noErr below says only that a handler was found and
    // returned.
    handler(event, reply);
    return noErr;
}

}  // namespace platform
