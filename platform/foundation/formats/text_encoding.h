// Text files of the platform come as UTF-8 or UTF-16 (either byte order,
// usually with a byte-order mark); everything here works on UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// UTF-8 without BOM; nothing when the bytes are not valid text in the
// detected encoding (bad UTF-8, unpaired surrogates, odd UTF-16 length).
[[nodiscard]] std::optional<std::string> utf8FromTextFile(std::span<const std::uint8_t> bytes);

// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values past U+10FFFF).
void appendUtf8(std::string& out, std::uint32_t codePoint);

}  // namespace platform
