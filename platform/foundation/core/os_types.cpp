/*
 * Converts four-character codes to text and back, first character in the top byte, so the two
 * functions undo each other.
 */
#include "platform/foundation/core/os_types.h"

namespace platform {

std::string fourCCString(FourCharCode code) {
    std::string out(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (8 * (3 - i))) & 0xFFu);
    return out;
}

FourCharCode fourCCFromString(std::string_view s) {
    if (s.size() != 4) return 0;
    FourCharCode code = 0;
    // Without the unsigned cast, a byte above 0x7F would sign-extend over the characters already
    // shifted in.
    for (const char c : s) code = (code << 8) | static_cast<unsigned char>(c);
    return code;
}

}  // namespace platform
