// The head bytes of the typedstream integer encoding, shared by the reader
// and the writer.
#pragma once

#include <cstdint>

namespace platform::typedstream {

inline constexpr std::uint8_t kTagInt16 = 0x81;
inline constexpr std::uint8_t kTagInt32 = 0x82;
inline constexpr std::uint8_t kTagReal = 0x83;
inline constexpr std::uint8_t kTagNew = 0x84;
inline constexpr std::uint8_t kTagNil = 0x85;
inline constexpr std::uint8_t kTagEnd = 0x86;
inline constexpr std::uint8_t kTagInt64 = 0x87;
// Reference numbers are written biased by this much.
inline constexpr std::int64_t kReferenceBias = 110;
inline constexpr int kMaxDepth = 256;

}  // namespace platform::typedstream
