// The menu items' tags: an item's only identity.
#pragma once

#include <cstdint>

namespace menu_tags {

constexpr std::int32_t kQuit = 101;
constexpr std::int32_t kVersion = 102;
constexpr std::int32_t kLaunch = 103;
constexpr std::int32_t kFoa = 999;
// A job's tag is this plus its number; the number handed on is the tag minus this.
constexpr std::int32_t kJobBase = 1000;

// Both taken modulo 2^32, as the 32-bit tag holds them: the thousand numbers
// at the top of the range, whose sum does not fit, wrap to the lowest tags,
// which no other item has, and come back unchanged.
constexpr std::int32_t jobTag(std::int32_t number) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + static_cast<std::uint32_t>(kJobBase));
}
constexpr std::int32_t jobNumber(std::int32_t tag) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(tag) - static_cast<std::uint32_t>(kJobBase));
}

}  // namespace menu_tags
