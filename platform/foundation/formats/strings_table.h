// Localized-string tables (.strings files): "key" = "value"; pairs in UTF-8
// or UTF-16 text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace platform {

using StringsTable = std::map<std::string, std::string>;

// Nothing when the text cannot be decoded or has a syntax error anywhere, so
// a damaged file is refused whole rather than half read; an empty table for
// a file with no pairs. A repeated key keeps its last value.
[[nodiscard]] std::optional<StringsTable> stringsTableFromData(std::span<const std::uint8_t> bytes);

// Nothing also when the file cannot be read.
[[nodiscard]] std::optional<StringsTable> stringsTableFromFile(const std::string& path);

}  // namespace platform
