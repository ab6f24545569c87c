/*
 * Maps a bundle identifier to a well-known bus name from the identifier alone, so a sender and the
 * receiving application work out the same name independently.
 */
#include "platform/host/host_event_bus_name.h"

#include <algorithm>

namespace platform::host {
namespace {

constexpr std::size_t kMaxBusNameLength = 255;

bool isAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The bus's rule for well-known names: two or more dot-separated elements of
// [A-Za-z0-9_-], none empty or starting with a digit.
bool isValidWellKnownName(std::string_view name) {
    if (name.empty() || name.size() > kMaxBusNameLength) return false;
    std::size_t elements = 0;
    std::size_t start = 0;
    // With <=, a trailing dot is seen as an empty last element: in "org.a." start reaches 6, the
    // size, and the name is refused.
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view element = name.substr(start, dot - start);
        if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
        for (const char c : element) {
            if (!isAsciiAlnum(c) && c != '_' && c != '-') return false;
        }
        ++elements;
        start = dot + 1;
    }
    return elements >= 2;
}

}  // namespace

std::string busNameForBundleIdentifier(std::string_view bundleIdentifier) {
    if (bundleIdentifier.empty()) return {};
    // Identifiers already under the prefix are escaped too, so they cannot clash with an escaped
    // name.
    if (isValidWellKnownName(bundleIdentifier) && !bundleIdentifier.starts_with(kEscapedBusNamePrefix)) {
        return std::string(bundleIdentifier);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(kEscapedBusNamePrefix);
    name += '_';
    for (const char c : bundleIdentifier) {
        if (isAsciiAlnum(c)) {
            name += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            // The underscore itself becomes "_5f" and '-' becomes "_2d", so an underscore written
            // here marks an escape and different identifiers keep different names.
            name += '_';
            name += kHex[byte >> 4];
            name += kHex[byte & 0xFu];
        }
    }
    if (name.size() > kMaxBusNameLength) return {};
    return name;
}

}  // namespace platform::host
