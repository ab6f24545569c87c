// Apple-event descriptors: a type code and bytes; lists and records hold
// keyed descriptors; an Apple event is a record with attributes (class, ID,
// target address, return and transaction IDs). Values, freely copyable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/core/os_types.h"

namespace platform {

using DescType = FourCharCode;
using AEKeyword = FourCharCode;
using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;
using AEReturnID = std::int16_t;
using AETransactionID = std::int32_t;
using AESendMode = std::int32_t;

inline constexpr DescType typeNull = fourCC("null");
inline constexpr DescType typeSInt16 = fourCC("shor");
inline constexpr DescType typeSInt32 = fourCC("long");
inline constexpr DescType typeUInt32 = fourCC("magn");
inline constexpr DescType typeSInt64 = fourCC("comp");
inline constexpr DescType typeBoolean = fourCC("bool");
// These two types carry the value themselves: numericValue accepts them only with empty data,
// whereas typeBoolean needs exactly one byte.
inline constexpr DescType typeTrue = fourCC("true");
inline constexpr DescType typeFalse = fourCC("fals");
inline constexpr DescType typeApplicationBundleID = fourCC("bund");
inline constexpr DescType typeProcessSerialNumber = fourCC("psn ");
inline constexpr DescType typeAppParameters = fourCC("appa");
inline constexpr DescType typeAEList = fourCC("list");
inline constexpr DescType typeAERecord = fourCC("reco");
inline constexpr DescType typeAppleEvent = fourCC("aevt");
inline constexpr DescType typeUTF8Text = fourCC("utf8");
inline constexpr DescType typeUnicodeText = fourCC("utxt");
inline constexpr DescType typeType = fourCC("type");
inline constexpr DescType typeEnumerated = fourCC("enum");
inline constexpr DescType typeAbsoluteOrdinal = fourCC("abso");
inline constexpr DescType typeObjectSpecifier = fourCC("obj ");
inline constexpr DescType typeInsertionLoc = fourCC("insl");
inline constexpr DescType typeWildCard = fourCC("****");  // as a desired type: no coercion

inline constexpr AEKeyword keyDirectObject = fourCC("----");
inline constexpr AEKeyword keyErrorNumber = fourCC("errn");
// The same code as the direct object, so a reply's result is stored and looked up under `----`.
inline constexpr AEKeyword keyAEResult = keyDirectObject;
inline constexpr AEKeyword keyAEDesiredClass = fourCC("want");
inline constexpr AEKeyword keyAEContainer = fourCC("from");
inline constexpr AEKeyword keyAEKeyForm = fourCC("form");
inline constexpr AEKeyword keyAEKeyData = fourCC("seld");

// Also the default of EventAttributes::returnID, and what answerIncomingEvent falls back on for an
// event without attributes.
inline constexpr AEReturnID kAutoGenerateReturnID = -1;
inline constexpr AETransactionID kAnyTransactionID = 0;

// The three reply modes are values, not separate bits: kAEWaitReply (3) equals kAENoReply |
// kAEQueueReply, so compare the low two bits as a whole. The interaction modes below are bits to
// combine with one of them, for example 0x03 | 0x10 = 0x13.
inline constexpr AESendMode kAENoReply = 0x00000001;
inline constexpr AESendMode kAEQueueReply = 0x00000002;
inline constexpr AESendMode kAEWaitReply = 0x00000003;
inline constexpr AESendMode kAENeverInteract = 0x00000010;
inline constexpr AESendMode kAECanInteract = 0x00000020;
// Negative, so neither can be mistaken for a real count of ticks.
inline constexpr std::int32_t kAEDefaultTimeout = -1;
inline constexpr std::int32_t kNoTimeOut = -2;

inline constexpr OSErr errAEDescNotFound = -1701;
inline constexpr OSErr errAECoercionFail = -1700;
inline constexpr OSErr errAEWrongDataType = -1703;
inline constexpr OSErr errAENotAEDesc = -1704;
inline constexpr OSErr errAEEventNotHandled = -1708;
inline constexpr OSErr errAEWaitCanceled = -1711;
inline constexpr OSErr errAETimeout = -1712;
inline constexpr OSErr errAEIllegalIndex = -1719;
inline constexpr OSErr connectionInvalid = -609;
inline constexpr OSErr memFullErr = -108;

// One struct serves for scalars, lists, records and events, and the aliases below name the same
// type, so the compiler will not catch a list passed where an event is expected; code must look at
// descriptorType. A default-constructed one is the null descriptor.
struct AEDesc {
    DescType descriptorType = typeNull;
    std::vector<std::uint8_t> data;  // scalar contents
    // List elements (keyword 0), record fields and event parameters, in order.
    std::vector<std::pair<AEKeyword, AEDesc>> items;

    // Event attributes, meaningful when descriptorType is typeAppleEvent.
    struct EventAttributes {
        AEEventClass eventClass = 0;
        AEEventID eventID = 0;
        // A vector because AEDesc is still incomplete here, which std::optional does not allow.
        // The encoder fails on more than one entry.
        std::vector<AEDesc> target;  // zero or one address descriptor
        AEReturnID returnID = kAutoGenerateReturnID;
        AETransactionID transactionID = kAnyTransactionID;
        friend bool operator==(const EventAttributes&, const EventAttributes&) = default;
    };
    std::optional<EventAttributes> event;

    // Stricter than comparing the type: a typeNull descriptor that still holds bytes, items or
    // attributes is not null.
    [[nodiscard]] bool isNull() const { return descriptorType == typeNull && data.empty() && items.empty() && !event; }
    // Compares items in order, so two records with the same fields in a different order are
    // unequal.
    friend bool operator==(const AEDesc&, const AEDesc&) = default;
};

using AppleEvent = AEDesc;
using AERecord = AEDesc;
using AEDescList = AEDesc;
using AEAddressDesc = AEDesc;

}  // namespace platform
