// Descriptors built by hand, without the operations under test, so they
// can also fill static case tables.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/events/descriptor.h"

namespace platform::testing {

// Copies the value's bytes in host order, so T must be trivially copyable and its size sets the
// data length: an int32 of -1 gives four bytes of 0xFF. Nothing checks that T suits the type code.
template <class T>
inline AEDesc scalar(DescType type, T value) {
    AEDesc d;
    d.descriptorType = type;
    d.data.resize(sizeof value);
    std::memcpy(d.data.data(), &value, sizeof value);
    return d;
}

inline AEDesc bytes(DescType type, std::vector<std::uint8_t> data) {
    AEDesc d;
    d.descriptorType = type;
    d.data = std::move(data);
    return d;
}

// The data is the string's bytes without a terminating nul; nuls inside the string are kept.
inline AEDesc text(DescType type, const std::string& s) {
    return bytes(type, {s.begin(), s.end()});
}

// Two bytes per code unit in host order, with no byte order mark: u"A" gives 41 00 on a
// little-endian machine.
inline AEDesc utf16(std::u16string s) {
    std::vector<std::uint8_t> data(s.size() * 2);
    std::memcpy(data.data(), s.data(), data.size());
    return bytes(typeUnicodeText, std::move(data));
}

inline AEDesc record(DescType type, std::vector<std::pair<AEKeyword, AEDesc>> fields) {
    AEDesc d;
    d.descriptorType = type;
    d.items = std::move(fields);
    return d;
}

inline AEDesc list(std::vector<AEDesc> elements) {
    AEDesc d;
    d.descriptorType = typeAEList;
    // Lists share the items field with records, so each element needs a keyword; for lists it is
    // 0.
    for (auto& e : elements) d.items.emplace_back(AEKeyword{0}, std::move(e));
    return d;
}

}  // namespace platform::testing
