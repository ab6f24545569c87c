// The descriptor operations of the Apple Event Manager over AEDesc values.
#include "platform/foundation/events/apple_events.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/foundation/events/descriptor_kinds.h"

namespace platform {
namespace {

// Gives 1, 2 and so on up to 0x7FFF, then 1 again, so a generated ID is positive and fits the
// signed type. IDs repeat after 32767 calls.
AEReturnID nextReturnID() {
    static std::atomic<std::uint16_t> last{0};
    std::uint16_t current = last.load();
    std::uint16_t next = 0;
    // When another thread got in first, the failed exchange loads its value into current, and next
    // is worked out again from that; two threads thus cannot take the same step.
    do {
        next = current >= 0x7FFF ? 1 : static_cast<std::uint16_t>(current + 1);
    } while (!last.compare_exchange_weak(current, next));
    return static_cast<AEReturnID>(next);
}

// The item under keyword in a record or event (const or not), or null.
template <class Container>
auto* findItem(Container& container, AEKeyword keyword) {
    // The first match wins. The pointer leads into items, so it holds only until items is next
    // changed.
    const auto it = std::find_if(container.items.begin(), container.items.end(),
                                 [keyword](const auto& item) { return item.first == keyword; });
    return it == container.items.end() ? nullptr : &*it;
}

}  // namespace

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, std::size_t dataSize, AEDesc* result) {
    // A null pointer is fine for an empty descriptor, but not with a size.
    if (result == nullptr || (dataPtr == nullptr && dataSize != 0)) return paramErr;
    // Built aside and moved in last, so dataPtr may point into the old contents of result.
    AEDesc desc;
    desc.descriptorType = typeCode;
    if (dataSize != 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(dataPtr);
        desc.data.assign(bytes, bytes + dataSize);
    }
    *result = std::move(desc);
    return noErr;
}

OSErr AEDisposeDesc(AEDesc* desc) {
    // A descriptor owns its memory, so assigning a null one releases it; disposing twice does no
    // more than once.
    if (desc != nullptr) *desc = AEDesc{};
    return noErr;
}

OSErr AEDuplicateDesc(const AEDesc* desc, AEDesc* result) {
    if (desc == nullptr || result == nullptr) return paramErr;
    *result = *desc;
    return noErr;
}

OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target, AEReturnID returnID,
                         AETransactionID transactionID, AppleEvent* result) {
    if (result == nullptr) return paramErr;
    AppleEvent event;
    event.descriptorType = typeAppleEvent;
    AEDesc::EventAttributes attributes;
    attributes.eventClass = eventClass;
    attributes.eventID = eventID;
    // Holds no entry or one: a null target leaves it empty.
    if (target != nullptr) attributes.target.push_back(*target);
    // Only kAutoGenerateReturnID draws on the counter; another value is kept as given.
    attributes.returnID = returnID == kAutoGenerateReturnID ? nextReturnID() : returnID;
    attributes.transactionID = transactionID;
    event.event = std::move(attributes);
    *result = std::move(event);
    return noErr;
}

OSErr AEPutParamDesc(AppleEvent* event, AEKeyword keyword, const AEDesc* desc) {
    if (event == nullptr || desc == nullptr) return paramErr;
    if (!isKeyedContainer(*event)) return errAEWrongDataType;
    AEDesc copy = *desc;  // desc may live inside event
    // Keeps keywords unique: a known one is overwritten in its place, a new one goes to the end,
    // so the positions AEGetNthDesc counts by stay put.
    if (auto* item = findItem(*event, keyword)) {
        item->second = std::move(copy);
    } else {
        event->items.emplace_back(keyword, std::move(copy));
    }
    return noErr;
}

OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType typeCode, const void* dataPtr,
                    std::size_t dataSize) {
    AEDesc desc;
    if (const OSErr err = AECreateDesc(typeCode, dataPtr, dataSize, &desc); err != noErr) return err;
    // The put stores a copy, so neither this local nor the caller's buffer needs to outlast the
    // call.
    return AEPutParamDesc(event, keyword, &desc);
}

OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword keyword, DescType desiredType, AEDesc* result) {
    if (event == nullptr || result == nullptr) return paramErr;
    // A null descriptor counts as having no parameters, so the keyword is reported missing rather
    // than the type wrong.
    if (event->isNull()) return errAEDescNotFound;
    if (!isKeyedContainer(*event)) return errAEWrongDataType;
    const auto* item = findItem(*event, keyword);
    if (item == nullptr) return errAEDescNotFound;
    return AECoerceDesc(&item->second, desiredType, result);
}

OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* actualType,
                    void* dataPtr, std::size_t maximumSize, std::size_t* actualSize) {
    // A null buffer with a maximum of 0 is allowed, to ask for type and size without copying.
    if (dataPtr == nullptr && maximumSize != 0) return paramErr;
    AEDesc value;
    if (const OSErr err = AEGetParamDesc(event, keyword, desiredType, &value); err != noErr) return err;
    // Lists and records have no flat form to copy out.
    if (!value.items.empty() || value.event) return errAEWrongDataType;
    if (actualType != nullptr) *actualType = value.descriptorType;
    // The full size, not the amount copied: for a 10-byte value and a maximum of 4, four bytes are
    // copied, this is 10 and the result is still noErr. Callers detect a cut-off value by
    // comparing the two sizes.
    if (actualSize != nullptr) *actualSize = value.data.size();
    const std::size_t n = std::min(maximumSize, value.data.size());
    // dataPtr may be null when n is 0, and memcpy requires valid pointers even then.
    if (n != 0) std::memcpy(dataPtr, value.data.data(), n);
    return noErr;
}

OSErr AECountItems(const AEDescList* list, long* count) {
    if (list == nullptr || count == nullptr) return paramErr;
    // For an event this counts the parameters; its attributes are kept apart from items.
    if (list->descriptorType != typeAEList && !isKeyedContainer(*list)) return errAEWrongDataType;
    *count = static_cast<long>(list->items.size());
    return noErr;
}

OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword, AEDesc* result) {
    if (list == nullptr || result == nullptr) return paramErr;
    const bool isList = list->descriptorType == typeAEList;
    if (!isList && !isKeyedContainer(*list)) return errAEWrongDataType;
    // Indexes start at 1. With three items, 0 gives errAEIllegalIndex and 4 gives
    // errAEDescNotFound.
    if (index < 1) return errAEIllegalIndex;
    if (static_cast<unsigned long>(index) > list->items.size()) return errAEDescNotFound;
    const auto& item = list->items[static_cast<std::size_t>(index - 1)];
    // Coerced into a local so that a failure leaves keyword and result untouched.
    AEDesc value;
    if (const OSErr err = AECoerceDesc(&item.second, desiredType, &value); err != noErr) return err;
    // List items are stored under keyword 0, so the wildcard is reported instead. This must come
    // before result is written: item refers into list, which result may be.
    if (keyword != nullptr) *keyword = isList ? typeWildCard : item.first;
    *result = std::move(value);
    return noErr;
}

OSErr AECreateList(const void* /*factoringPtr*/, std::size_t /*factoredSize*/, Boolean isRecord, AEDescList* result) {
    // Factoring only saved memory on the original platform; nothing to share here.
    if (result == nullptr) return paramErr;
    *result = AEDesc{};
    // Any nonzero isRecord makes a record. The reset above has already dropped what result held.
    result->descriptorType = isRecord ? typeAERecord : typeAEList;
    return noErr;
}

OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc) {
    if (list == nullptr || desc == nullptr) return paramErr;
    // Records are refused, since their items are put by keyword, not by position.
    if (list->descriptorType != typeAEList) return errAEWrongDataType;
    const std::size_t count = list->items.size();
    // Both 0 and count + 1 append. With three items, 2 replaces the second, 4 appends and 5 is an
    // illegal index.
    if (index < 0 || static_cast<unsigned long>(index) > count + 1) return errAEIllegalIndex;
    // desc may be the list itself or one of its items, so it is copied before items changes.
    AEDesc copy = *desc;
    if (index == 0 || static_cast<std::size_t>(index) == count + 1) {
        list->items.emplace_back(AEKeyword{0}, std::move(copy));
    } else {
        list->items[static_cast<std::size_t>(index - 1)].second = std::move(copy);
    }
    return noErr;
}

// Builds a descriptor with four keyed items: class, container, key form and key data. The inputs
// are copied, and a null container is stored as a null descriptor. On paramErr the inputs are not
// disposed, even if asked.
OSErr CreateObjSpecifier(DescType desiredClass, AEDesc* container, DescType keyForm, AEDesc* keyData,
                         Boolean disposeInputs, AEDesc* objSpecifier) {
    if (objSpecifier == nullptr || keyData == nullptr) return paramErr;
    AEDesc specifier;
    specifier.descriptorType = typeObjectSpecifier;
    AEDesc want;
    // The result needs no check: AECreateDesc fails only on null pointers, and none is passed
    // here. The code is stored as its bytes in memory order.
    AECreateDesc(typeType, &desiredClass, sizeof desiredClass, &want);
    AEDesc form;
    AECreateDesc(typeEnumerated, &keyForm, sizeof keyForm, &form);
    specifier.items.emplace_back(keyAEDesiredClass, std::move(want));
    specifier.items.emplace_back(keyAEContainer, container != nullptr ? *container : AEDesc{});
    specifier.items.emplace_back(keyAEKeyForm, std::move(form));
    specifier.items.emplace_back(keyAEKeyData, *keyData);
    // Disposal follows the copying above and precedes the write to objSpecifier, so the output may
    // be the same object as an input and still keep the new value. A null container is accepted by
    // AEDisposeDesc.
    if (disposeInputs) {
        AEDisposeDesc(container);
        AEDisposeDesc(keyData);
    }
    *objSpecifier = std::move(specifier);
    return noErr;
}

}  // namespace platform
