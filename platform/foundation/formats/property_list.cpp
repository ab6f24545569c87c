#include "platform/foundation/formats/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/regular_file.h"
#include "platform/foundation/formats/iso8601_date.h"
#include "platform/foundation/formats/old_style_plist.h"
#include "platform/foundation/formats/property_list_nesting.h"
#include "platform/foundation/formats/text_encoding.h"

namespace platform {
namespace {

// Deeper trees than this are refused rather than risking the stack.
constexpr int kMaxDepth = 512;
constexpr std::uint64_t kMaxFileSize = 256ull << 20;

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

struct CFree {
    void operator()(void* p) const { std::free(p); }
};

// What libplist's own XML writer prints for a node, used for the facts its 2.2
// API does not expose: whether a large integer is negative, dates beyond what
// its 32-bit seconds accessor can hold, and the full length of a key.
std::string xmlOfNode(plist_t node) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (!xml) return {};
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

std::string_view elementBody(std::string_view xml, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const auto begin = xml.find(open);
    if (begin == std::string_view::npos) return {};
    const auto end = xml.find(close, begin + open.size());
    if (end == std::string_view::npos) return {};
    return xml.substr(begin + open.size(), end - begin - open.size());
}

ObjectPtr integerFrom(plist_t node) {
    std::uint64_t v = 0;
    plist_get_uint_val(node, &v);
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return makeInt(static_cast<std::int64_t>(v));
    const std::string xml = xmlOfNode(node);
    if (elementBody(xml, "integer").starts_with("-")) return makeInt(static_cast<std::int64_t>(v));
    return makeUInt(v);
}

ObjectPtr dateFrom(plist_t node) {
    std::int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    if (sec != std::numeric_limits<std::int32_t>::min() && sec != std::numeric_limits<std::int32_t>::max())
        return makeDate(static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
    // Out of the accessor's range (distant past and future): read the written form.
    const auto parsed = referenceDateFromIso8601(elementBody(xmlOfNode(node), "date"));
    return parsed ? makeDate(*parsed) : makeDate(static_cast<double>(sec));
}

ObjectPtr convert(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return nullptr;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return makeBool(b != 0);
        }
        case PLIST_UINT:
            return integerFrom(node);
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return makeReal(d);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            return makeString(s ? std::string(s, static_cast<std::size_t>(length)) : std::string());
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
            return makeData(p ? std::vector<std::uint8_t>(bytes, bytes + length) : std::vector<std::uint8_t>());
        }
        case PLIST_DATE:
            return dateFrom(node);
        case PLIST_UID: {
            std::uint64_t v = 0;
            plist_get_uid_val(node, &v);
            return makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"CF$UID", makeUInt(v)}});
        }
        case PLIST_ARRAY: {
            const std::uint32_t n = plist_array_get_size(node);
            std::vector<ObjectPtr> items;
            items.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                ObjectPtr item = convert(plist_array_get_item(node, i), depth + 1);
                if (!item) return nullptr;
                items.push_back(std::move(item));
            }
            return makeArray(std::move(items));
        }
        case PLIST_DICT: {
            plist_dict_iter rawIter = nullptr;
            plist_dict_new_iter(node, &rawIter);
            const std::unique_ptr<void, CFree> iter(rawIter);
            std::vector<std::pair<ObjectPtr, ObjectPtr>> entries;
            for (;;) {
                // libplist 2.2 accepts binary dictionaries keyed by non-strings and
                // then asserts when asked for such a key: check the key node first.
                plist_t value = nullptr;
                plist_dict_next_item(node, iter.get(), nullptr, &value);
                if (!value) break;
                const plist_t keyNode = plist_dict_item_get_key(value);
                if (!keyNode || plist_get_node_type(keyNode) != PLIST_KEY) return nullptr;
                // It also asserts on a key holding a NUL byte; its XML writer shows the
                // key's full length, so such a key is caught there and the list refused.
                if (elementBody(xmlOfNode(keyNode), "key").find('\0') != std::string_view::npos) return nullptr;
                char* rawKey = nullptr;
                plist_get_key_val(keyNode, &rawKey);
                const std::unique_ptr<char, CFree> key(rawKey);
                ObjectPtr v = convert(value, depth + 1);
                if (!v || !key) return nullptr;
                entries.emplace_back(makeString(key.get()), std::move(v));
            }
            return makeDictionary(std::move(entries));
        }
        case PLIST_NONE:
            break;
    }
    return nullptr;
}

}  // namespace

ObjectPtr propertyListFromData(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    // Containers nest one level more than the deepest tree convert() keeps.
    if (!propertyListNestingWithin(bytes, kMaxDepth + 1)) return nullptr;
    plist_t raw = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &raw);
    const PlistHandle root(raw);
    if (root) return convert(root.get(), 0);
    // Not XML or binary: perhaps the old text form (project files, .strings).
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 6));
    if (head == "bplist") return nullptr;
    const auto text = utf8FromTextFile(bytes);
    return text ? propertyListFromOldStyleText(*text) : nullptr;
}

ObjectPtr propertyListFromFile(const std::string& path) {
    const auto bytes = readRegularFile(hostPath(path), kMaxFileSize);
    return bytes ? propertyListFromData(*bytes) : nullptr;
}

ObjectPtr dictionaryWithContentsOfFile(const std::string& path) {
    ObjectPtr o = propertyListFromFile(path);
    return o && o->is<Dictionary>() ? o : nullptr;
}

}  // namespace platform
