// NSAppleEventDescriptor over the descriptor operations.
#include "platform/foundation/events/apple_event_descriptor.h"

#include <cstring>

namespace platform {

// Returns null when the event cannot be created. A null targetDescriptor is accepted and gives an
// event without a target.
AppleEventDescriptorPtr AppleEventDescriptor::appleEventWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                                                       const AppleEventDescriptorPtr& targetDescriptor,
                                                                       AEReturnID returnID,
                                                                       AETransactionID transactionID) {
    AppleEvent event;
    // Borrowed only for the call below, which stores its own copy of the target.
    const AEAddressDesc* target = targetDescriptor ? &targetDescriptor->aeDesc() : nullptr;
    if (AECreateAppleEvent(eventClass, eventID, target, returnID, transactionID, &event) != noErr) return nullptr;
    return std::make_shared<AppleEventDescriptor>(std::move(event));
}

// Null bytes are accepted only with a length of 0, which gives a descriptor of that type with no
// data; with any other length the result is null.
AppleEventDescriptorPtr AppleEventDescriptor::descriptorWithDescriptorType(DescType type, const void* bytes,
                                                                           std::size_t length) {
    AEDesc desc;
    if (AECreateDesc(type, bytes, length, &desc) != noErr) return nullptr;
    return std::make_shared<AppleEventDescriptor>(std::move(desc));
}

AppleEventDescriptorPtr AppleEventDescriptor::descriptorWithDescriptorType(DescType type,
                                                                           const std::vector<std::uint8_t>& data) {
    // An empty vector may return a null data(), which passes because its size is then 0.
    return descriptorWithDescriptorType(type, data.data(), data.size());
}

AppleEventDescriptorPtr AppleEventDescriptor::initWithAEDescNoCopy(AEDesc& desc) {
    auto wrapped = std::make_shared<AppleEventDescriptor>(std::move(desc));
    // A move may leave plain fields such as the type code unchanged, so the source is reset
    // explicitly.
    desc = AEDesc{};
    return wrapped;
}

void AppleEventDescriptor::setParamDescriptor(const AppleEventDescriptorPtr& descriptor, AEKeyword keyword) {
    // A null descriptor is ignored. Otherwise a copy goes in, replacing a value already under
    // keyword, and later changes to descriptor do not reach this event.
    if (descriptor) AEPutParamDesc(&desc_, keyword, &descriptor->aeDesc());
}

AppleEventDescriptorPtr AppleEventDescriptor::paramDescriptorForKeyword(AEKeyword keyword) const {
    AEDesc value;
    // The value is fetched into a local and wrapped on its own, so changing the returned object
    // leaves this event as it was.
    if (AEGetParamDesc(&desc_, keyword, typeWildCard, &value) != noErr) return nullptr;
    return std::make_shared<AppleEventDescriptor>(std::move(value));
}

AppleEventDescriptorPtr AppleEventDescriptor::descriptorForKeyword(AEKeyword keyword) const {
    return paramDescriptorForKeyword(keyword);
}

std::int32_t AppleEventDescriptor::int32Value() const {
    AEDesc value;
    // The size check guards the fixed-size memcpy below. A stored 0 and a failed coercion both
    // come back as 0; a caller that must tell them apart needs AECoerceDesc and its error code.
    if (AECoerceDesc(&desc_, typeSInt32, &value) != noErr || value.data.size() != sizeof(std::int32_t)) return 0;
    std::int32_t v = 0;
    std::memcpy(&v, value.data.data(), sizeof v);
    return v;
}

}  // namespace platform
