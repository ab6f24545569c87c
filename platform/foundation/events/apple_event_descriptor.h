// The object form of descriptors (NSAppleEventDescriptor).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/events/apple_events.h"

namespace platform {

// Declared ahead so that the class can use the pointer alias in its own signatures.
class AppleEventDescriptor;
using AppleEventDescriptorPtr = std::shared_ptr<AppleEventDescriptor>;

// Owns one AEDesc by value and is passed around by shared pointer, so holders of the same pointer
// see each other's changes. Where the underlying operation reports an error, the functions
// returning a descriptor give null instead, so check the result before using it.
class AppleEventDescriptor {
public:
    explicit AppleEventDescriptor(AEDesc desc) : desc_(std::move(desc)) {}

    static AppleEventDescriptorPtr appleEventWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                                            const AppleEventDescriptorPtr& targetDescriptor,
                                                            AEReturnID returnID, AETransactionID transactionID);
    // The bytes are copied; the caller's buffer may go after the call.
    static AppleEventDescriptorPtr descriptorWithDescriptorType(DescType type, const void* bytes, std::size_t length);
    static AppleEventDescriptorPtr descriptorWithDescriptorType(DescType type, const std::vector<std::uint8_t>& data);
    // Takes the descriptor over; the source is left the null descriptor.
    static AppleEventDescriptorPtr initWithAEDescNoCopy(AEDesc& desc);

    void setParamDescriptor(const AppleEventDescriptorPtr& descriptor, AEKeyword keyword);
    // Null when the keyword is absent or this descriptor cannot hold parameters.
    [[nodiscard]] AppleEventDescriptorPtr paramDescriptorForKeyword(AEKeyword keyword) const;
    [[nodiscard]] AppleEventDescriptorPtr descriptorForKeyword(AEKeyword keyword) const;
    // The value coerced to a signed 32-bit integer; 0 when it cannot be.
    [[nodiscard]] std::int32_t int32Value() const;
    [[nodiscard]] DescType descriptorType() const { return desc_.descriptorType; }
    [[nodiscard]] const std::vector<std::uint8_t>& data() const { return desc_.data; }
    // Refers to the wrapped descriptor itself, so it must not outlive this object.
    [[nodiscard]] const AEDesc& aeDesc() const { return desc_; }
    // For the operations that change a descriptor in place; what they write shows through every
    // pointer to this object.
    [[nodiscard]] AEDesc& aeDesc() { return desc_; }

private:
    AEDesc desc_;
};

}  // namespace platform
