// The old text form of property lists: { key = value; }, ( a, b ), <0fbd>,
// quoted and bare strings, /* */ and // comments. Project files and .strings
// files use it.
#pragma once

#include <string_view>

#include "platform/foundation/core/object.h"

namespace platform {

// A whole document holding one value, or a dictionary body without braces
// (the .strings layout); null on any syntax error.
[[nodiscard]] ObjectPtr propertyListFromOldStyleText(std::string_view utf8);

// The body of a dictionary without its braces, as .strings files hold it
// ("key" = "value"; and "key"; meaning key = key). Null on any syntax error;
// an empty dictionary for empty text. A repeated key keeps its last value.
[[nodiscard]] ObjectPtr dictionaryFromStringsText(std::string_view utf8);

}  // namespace platform
