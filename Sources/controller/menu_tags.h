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

}  // namespace menu_tags
