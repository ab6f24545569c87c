// A scan of a property list's bytes for how deeply its containers nest, made
// before libplist builds the tree: its XML parser and its clean-up recurse
// once per level, and its binary reader takes time quadratic in the depth.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// False when some container in the bytes sits more than `maxLevels` levels
// deep, or when a binary list's object references are broken or form a cycle.
// True for anything else (including text that is not a property list at all).
[[nodiscard]] bool propertyListNestingWithin(std::span<const std::uint8_t> bytes, int maxLevels);

}  // namespace platform
