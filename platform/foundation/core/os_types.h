// Plain value types and codes the platform's C interfaces use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using OSErr = std::int16_t;
using OSStatus = std::int32_t;
using OSType = std::uint32_t;
using FourCharCode = std::uint32_t;
using Boolean = std::uint8_t;

// Zero is success; the failures here are negative.
constexpr OSErr noErr = 0;
constexpr OSErr fnfErr = -43;
constexpr OSErr paramErr = -50;
constexpr OSErr procNotFound = -600;
constexpr OSErr gestaltUndefSelectorErr = -5551;

// First character in the most significant byte.
constexpr FourCharCode fourCC(const char (&s)[5]) {
    // The parameter type takes an array of exactly five chars, four characters and the terminator,
    // so a literal of another length does not compile. "abcd" gives 0x61626364.
    return (static_cast<FourCharCode>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<FourCharCode>(static_cast<unsigned char>(s[3]));
}
// The result is four bytes long even when some are zero, so it may hold embedded nulls; use its
// size, not a C string length.
std::string fourCCString(FourCharCode code);
// Exactly four bytes, else 0.
FourCharCode fourCCFromString(std::string_view s);

// Two halves of one identifier: equal only when both words match.
struct ProcessSerialNumber {
    std::uint32_t highLongOfPSN = 0;
    std::uint32_t lowLongOfPSN = 0;
    friend bool operator==(const ProcessSerialNumber&, const ProcessSerialNumber&) = default;
};
constexpr std::uint32_t kNoProcess = 0;
constexpr std::uint32_t kProcessDictionaryIncludeAllInformationMask = 0xFFFFFFFFu;

}  // namespace platform
