/*
 * Turns the bytes of a .strings file into a table of keys and texts. The file entry point reads
 * raw bytes and hands them to the data entry point, which decodes the text, parses a dictionary
 * and copies its pairs. Failed decoding or parsing gives nullopt, so an empty table means a file
 * without entries.
 */
#include "platform/foundation/file_system.h"
#include "platform/foundation/strings_table.h"

#include <fstream>
#include <iterator>

#include "platform/foundation/old_style_plist.h"
#include "platform/foundation/text_encoding.h"

namespace platform {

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
        // A repeated key keeps its last value.
        table[*k] = *v;
    }
    return table;
}

std::optional<StringsTable> stringsTableFromFile(const std::string& path) {
    std::ifstream in(hostPath(path), std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return stringsTableFromData(bytes);
}

}  // namespace platform
