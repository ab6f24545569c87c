/*
 * Brings text of several encodings to UTF-8. A byte-order mark decides first, then the position of
 * a zero byte in the first pair, and what remains must pass as UTF-8. UTF-16 input is decoded unit
 * by unit and each code point is appended as UTF-8. Malformed input is refused, not repaired,
 * while appendUtf8() on its own substitutes U+FFFD.
 */
#include "platform/foundation/formats/text_encoding.h"

namespace platform {
namespace {

bool validUtf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1Fu;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0Fu;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07u;
        } else {
            return false;
        }
        // The sequence needs `extra` bytes after this one, so a character cut off at the end is
        // refused before it is read.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3Fu);
        }
        // Smallest code point that needs each length, indexed by the number of extra bytes. C0 80
        // decodes to 0, below 0x80, and is refused as overlong; E2 82 AC gives 0x20AC, above
        // 0x800, and passes.
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> fromUtf16(std::span<const std::uint8_t> s, bool bigEndian) {
    if (s.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(s.size());
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? static_cast<std::uint32_t>(s[i] << 8 | s[i + 1])
                         : static_cast<std::uint32_t>(s[i + 1] << 8 | s[i]);
    };
    for (std::size_t i = 0; i < s.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 4 > s.size()) return std::nullopt;
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step below skips the low half, which would otherwise be refused as unpaired.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
        appendUtf8(out, u);
    }
    return out;
}

}  // namespace

void appendUtf8(std::string& out, std::uint32_t cp) {
    // Replaced before the length is chosen, so the substitute takes the ordinary three-byte
    // branch.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> utf8FromTextFile(std::span<const std::uint8_t> bytes) {
    // Marks come before the guess by zero bytes and are cut off, so they never reach the result. A
    // file holding only a mark gives an empty string, not a failure.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return fromUtf16(bytes.subspan(2), false);
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return fromUtf16(bytes.subspan(2), true);
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
    // UTF-16 without a mark: text is mostly ASCII, so one byte of each pair is zero.
    if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
        // An 'A' is 00 41 in big-endian and 41 00 in little-endian order. If both bytes are zero
        // or neither is, the text is taken as UTF-8.
        if (bytes[0] == 0 && bytes[1] != 0) return fromUtf16(bytes, true);
        if (bytes[0] != 0 && bytes[1] == 0) return fromUtf16(bytes, false);
    }
    if (!validUtf8(bytes)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace platform
