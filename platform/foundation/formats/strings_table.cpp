/*
 * Turns the bytes of a .strings file into a key-to-value map by decoding them to UTF-8, parsing
 * the pairs into a dictionary and copying them over as plain strings. A failure at any step gives
 * up the whole table.
 */
#include "platform/foundation/formats/strings_table.h"

#include <cstddef>

#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/regular_file.h"
#include "platform/foundation/formats/old_style_plist.h"
#include "platform/foundation/formats/text_encoding.h"

namespace platform {

namespace {

// Far beyond any string table of a bundle.
constexpr std::size_t kMaxStringsFileSize = 16u << 20;

}  // namespace

std::optional<StringsTable> stringsTableFromData(std::span<const std::uint8_t> bytes) {
    const auto text = utf8FromTextFile(bytes);
    if (!text) return std::nullopt;
    const ObjectPtr dict = dictionaryFromStringsText(*text);
    if (!dict) return std::nullopt;
    StringsTable table;
    for (const auto& [key, value] : dict->as<Dictionary>()->entries) {
        const auto k = stringValue(key);
        const auto v = stringValue(value);
        if (!k || !v) return std::nullopt;  // a .strings file holds strings only
        // Assignment replaces an earlier value where insert() would keep it: entries "a" = "1" and
        // then "a" = "2" leave "2".
        table[*k] = *v;
    }
    return table;
}

std::optional<StringsTable> stringsTableFromFile(const std::string& path) {
    const auto bytes = readRegularFile(hostPath(path), kMaxStringsFileSize);
    if (!bytes) return std::nullopt;
    return stringsTableFromData(*bytes);
}

}  // namespace platform
