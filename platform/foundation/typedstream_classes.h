// Turns the groups an archived object wrote into an object-model value: the
// Foundation classes into their own kinds, anything else into a GenericObject.
// Used by the typedstream decoder only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/object.h"

namespace platform::typedstream {

struct DecodedGroup {
    std::string_view type;
    std::vector<ObjectPtr> values;
};

using ClassChain = std::vector<std::pair<std::string, std::int64_t>>;  // most derived first

// A known class whose groups do not have the expected shape (a subclass that
// archives more, a damaged stream) falls back to a GenericObject too.
[[nodiscard]] ObjectPtr objectFromGroups(ClassChain chain, std::vector<DecodedGroup> groups);

}  // namespace platform::typedstream
