// The Apple Event Manager's C operations over the descriptor model, and
// the sending entry point. Statuses are the platform's error codes.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/events/descriptor.h"

namespace platform {

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, std::size_t dataSize, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* desc);  // resets to the null descriptor
OSErr AEDuplicateDesc(const AEDesc* desc, AEDesc* result);
OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target, AEReturnID returnID,
                         AETransactionID transactionID, AppleEvent* result);
OSErr AEPutParamDesc(AppleEvent* event, AEKeyword keyword, const AEDesc* desc);
OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType typeCode, const void* dataPtr, std::size_t dataSize);
OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword keyword, DescType desiredType, AEDesc* result);
OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* actualType,
                    void* dataPtr, std::size_t maximumSize, std::size_t* actualSize);
OSErr AECountItems(const AEDescList* list, long* count);
OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword, AEDesc* result);
OSErr AECreateList(const void* factoringPtr, std::size_t factoredSize, Boolean isRecord, AEDescList* result);
OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc);  // 0 appends
OSErr AECoercePtr(DescType typeCode, const void* dataPtr, std::size_t dataSize, DescType toType, AEDesc* result);
OSErr AECoerceDesc(const AEDesc* desc, DescType toType, AEDesc* result);
OSErr CreateObjSpecifier(DescType desiredClass, AEDesc* container, DescType keyForm, AEDesc* keyData,
                         Boolean disposeInputs, AEDesc* objSpecifier);

// Sends through the installed backend's transport.
OSStatus AESendMessage(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, long timeOutInTicks);

// The handlers of incoming events, by class and ID.
class AppleEventManager {
public:
    using Handler = std::function<void(const AppleEvent& event, AppleEvent& reply)>;

    static AppleEventManager* sharedAppleEventManager();

    void setEventHandler(Handler handler, AEEventClass eventClass, AEEventID eventID);
    void removeEventHandler(AEEventClass eventClass, AEEventID eventID);
    [[nodiscard]] bool hasHandler(AEEventClass eventClass, AEEventID eventID) const;
    // Called by a transport on the main loop; errAEEventNotHandled when no handler.
    OSErr dispatch(const AppleEvent& event, AppleEvent& reply);

private:
    std::map<std::pair<AEEventClass, AEEventID>, Handler> handlers_;
};

// The wire form of a descriptor, for transports. Decoding refuses anything
// malformed (bounds, depth, sizes) with nothing.
std::vector<std::uint8_t> encodeDescriptor(const AEDesc& desc);
std::optional<AEDesc> decodeDescriptor(const std::uint8_t* bytes, std::size_t size);

}  // namespace platform
