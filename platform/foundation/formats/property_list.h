// Property lists: XML and binary ("bplist00") read through libplist (the old
// text form by our own parser), XML
// written by our own writer (libplist 2.2 prints unsigned values of 2^63 and
// above as negative numbers).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/foundation/core/object.h"

namespace platform {

// Null when the bytes are not a well-formed property list. Integers above
// 2^63-1 come back Unsigned, all others Signed; UIDs of keyed archives come
// back as a dictionary {"CF$UID": n}, the way the XML form writes them.
[[nodiscard]] ObjectPtr propertyListFromData(std::span<const std::uint8_t> bytes);

// Any property list in a readable file; null otherwise.
[[nodiscard]] ObjectPtr propertyListFromFile(const std::string& path);

// Null unless the file is readable, parses and holds a dictionary at the top.
[[nodiscard]] ObjectPtr dictionaryWithContentsOfFile(const std::string& path);

// The XML 1.0 form. Empty when the tree holds something a property list
// cannot (a null pointer, Null, a GenericObject, a non-string key).
[[nodiscard]] std::string dataFromPropertyList(const ObjectPtr& root);

}  // namespace platform
