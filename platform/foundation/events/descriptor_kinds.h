// Which layout a descriptor has: flat bytes, a list, or keyed items (a
// record, a record-like type such as an object specifier, or an event).
#pragma once

#include "platform/foundation/events/descriptor.h"

namespace platform {

// Types whose contents are flat bytes or a list: never record-like.
inline bool isNonRecordType(DescType t) {
    return t == typeNull || t == typeSInt16 || t == typeSInt32 || t == typeUInt32 || t == typeSInt64 ||
           t == typeBoolean || t == typeTrue || t == typeFalse || t == typeAEList || t == typeAppleEvent ||
           t == typeUTF8Text || t == typeUnicodeText || t == typeType || t == typeEnumerated ||
           t == typeAbsoluteOrdinal || t == typeApplicationBundleID || t == typeProcessSerialNumber ||
           t == typeAppParameters || t == typeWildCard;
}

inline bool isRecordLike(const AEDesc& d) {
    return !isNonRecordType(d.descriptorType) && !d.event && d.data.empty();
}

// Holds keyword-addressed items: parameters or fields.
inline bool isKeyedContainer(const AEDesc& d) {
    return d.descriptorType == typeAppleEvent || isRecordLike(d);
}

}  // namespace platform
