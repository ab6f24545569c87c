// AECoercePtr and AECoerceDesc: the coercions the agent and its peers rely
// on. Scalars are stored in native byte order, as the descriptor's owner
// wrote them.
#include <cstring>
#include <limits>
#include <optional>

#include "platform/foundation/events/apple_events.h"
#include "platform/foundation/events/descriptor_kinds.h"

namespace platform {
namespace {

// Copies with memcpy because the bytes need not be aligned for T. The caller must have checked
// that there are at least sizeof(T) of them.
template <class T>
T loadNative(const std::vector<std::uint8_t>& bytes) {
    T v{};
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
}

template <class T>
std::vector<std::uint8_t> storeNative(T v) {
    std::vector<std::uint8_t> bytes(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
    return bytes;
}

// The types that convert among each other through a 64-bit integer. A type added here also needs
// its case in numericValue and numericData, or its coercions fail.
bool isNumeric(DescType t) {
    return t == typeSInt16 || t == typeSInt32 || t == typeUInt32 || t == typeSInt64 || t == typeBoolean ||
           t == typeTrue || t == typeFalse;
}

// The value of an integer or boolean descriptor; nothing when its size is wrong.
std::optional<std::int64_t> numericValue(const AEDesc& d) {
    const auto& b = d.data;
    switch (d.descriptorType) {
        case typeSInt16:
            if (b.size() == 2) return loadNative<std::int16_t>(b);
            break;
        case typeSInt32:
            if (b.size() == 4) return loadNative<std::int32_t>(b);
            break;
        case typeUInt32:
            if (b.size() == 4) return loadNative<std::uint32_t>(b);
            break;
        case typeSInt64:
            if (b.size() == 8) return loadNative<std::int64_t>(b);
            break;
        case typeBoolean:
            // Any nonzero byte counts as true, so a stored 0x02 coerces to the integer 1.
            if (b.size() == 1) return b[0] != 0 ? 1 : 0;
            break;
        case typeTrue:
            if (b.empty()) return 1;
            break;
        case typeFalse:
            if (b.empty()) return 0;
            break;
        default:
            break;
    }
    return std::nullopt;
}

// Negative values are compared as signed and the others as unsigned, so the comparison holds for
// signed and unsigned T alike. For int16_t, 40000 fails against 32767; for uint32_t, -1 fails
// against a minimum of 0.
template <class T>
bool fits(std::int64_t v) {
    if (v < 0) return v >= static_cast<std::int64_t>(std::numeric_limits<T>::min());
    return static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
}

// Encodes the value in the target type, or gives nothing when it cannot be held exactly; nothing
// is truncated or clamped. So 2 becomes neither a boolean nor typeTrue, and -1 does not become a
// large typeUInt32.
std::optional<std::vector<std::uint8_t>> numericData(std::int64_t v, DescType toType) {
    switch (toType) {
        case typeSInt16:
            if (fits<std::int16_t>(v)) return storeNative(static_cast<std::int16_t>(v));
            break;
        case typeSInt32:
            if (fits<std::int32_t>(v)) return storeNative(static_cast<std::int32_t>(v));
            break;
        case typeUInt32:
            if (v >= 0 && fits<std::uint32_t>(v)) return storeNative(static_cast<std::uint32_t>(v));
            break;
        case typeSInt64:
            return storeNative(v);
        case typeBoolean:
            if (v == 0 || v == 1) return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v)};
            break;
        case typeTrue:
            // The type says it all, so success is an empty vector, distinct from the nullopt of a
            // failure.
            if (v == 1) return std::vector<std::uint8_t>{};
            break;
        case typeFalse:
            if (v == 0) return std::vector<std::uint8_t>{};
            break;
        default:
            break;
    }
    return std::nullopt;
}

// Strict: malformed sequences, overlongs, surrogates and unpaired halves fail.
std::optional<std::u16string> utf16FromUtf8(const std::vector<std::uint8_t>& in) {
    std::u16string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::uint8_t lead = in[i];
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        std::uint32_t minimum = 0;
        // The lead byte gives the number of continuation bytes and the smallest code point that
        // needs such a length. The minimum is what catches overlongs: C0 80 decodes to 0, below
        // 0x80, and is refused.
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0u) == 0xC0u) {
            cp = lead & 0x1Fu;
            extra = 1;
            minimum = 0x80;
        } else if ((lead & 0xF0u) == 0xE0u) {
            cp = lead & 0x0Fu;
            extra = 2;
            minimum = 0x800;
        } else if ((lead & 0xF8u) == 0xF0u) {
            cp = lead & 0x07u;
            extra = 3;
            minimum = 0x10000;
        } else {
            // A continuation byte in lead position (80 to BF), or F8 and above.
            return std::nullopt;
        }
        // Checked before the loop reads ahead. `i` is below the size here, so the subtraction
        // cannot wrap.
        if (extra > in.size() - i - 1) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t c = in[i + k];
            if ((c & 0xC0u) != 0x80u) return std::nullopt;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Needed although the bit patterns were right: F4 90 80 80 gives 0x110000, and ED A0 80
        // gives the surrogate 0xD800.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits
            // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800u + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00u + (cp & 0x3FFu)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

// Reads the units in native byte order and gives a byte order mark no special meaning: a leading
// FEFF is encoded like other characters. An odd number of bytes cannot be whole units and fails.
std::optional<std::vector<std::uint8_t>> utf8FromUtf16(const std::vector<std::uint8_t>& in) {
    if (in.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    const std::size_t units = in.size() / 2;
    auto unitAt = [&in](std::size_t k) {
        char16_t u = 0;
        std::memcpy(&u, in.data() + 2 * k, 2);
        return static_cast<std::uint32_t>(u);
    };
    for (std::size_t k = 0; k < units; ++k) {
        std::uint32_t cp = unitAt(k);
        // A low half is consumed together with its high half below, so one met here has no
        // partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (k + 1 >= units) return std::nullopt;
            const std::uint32_t low = unitAt(k + 1);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // The reverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++k;
        }
        // Picks the shortest form, the only one utf16FromUtf8 accepts back. For example 0xE9
        // becomes C3 A9.
        if (cp < 0x80) {
            out.push_back(static_cast<std::uint8_t>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<std::uint8_t>(0xC0u | (cp >> 6)));
            out.push_back(static_cast<std::uint8_t>(0x80u | (cp & 0x3Fu)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<std::uint8_t>(0xE0u | (cp >> 12)));
            out.push_back(static_cast<std::uint8_t>(0x80u | ((cp >> 6) & 0x3Fu)));
            out.push_back(static_cast<std::uint8_t>(0x80u | (cp & 0x3Fu)));
        } else {
            out.push_back(static_cast<std::uint8_t>(0xF0u | (cp >> 18)));
            out.push_back(static_cast<std::uint8_t>(0x80u | ((cp >> 12) & 0x3Fu)));
            out.push_back(static_cast<std::uint8_t>(0x80u | ((cp >> 6) & 0x3Fu)));
            out.push_back(static_cast<std::uint8_t>(0x80u | (cp & 0x3Fu)));
        }
    }
    return out;
}

}  // namespace

// Each branch works out its outcome before it writes to `result`, so a failed coercion leaves
// `result` as it was, and `desc` and `result` may be the same object.
OSErr AECoerceDesc(const AEDesc* desc, DescType toType, AEDesc* result) {
    if (desc == nullptr || result == nullptr) return paramErr;
    const DescType from = desc->descriptorType;
    // A plain copy without a look at the contents: a typeSInt32 of three bytes passes here, but
    // fails when coerced to another numeric type.
    if (from == toType || toType == typeWildCard) {
        *result = *desc;
        return noErr;
    }
    if (isNumeric(from) && isNumeric(toType)) {
        const auto value = numericValue(*desc);
        if (!value) return errAECoercionFail;
        auto data = numericData(*value, toType);
        if (!data) return errAECoercionFail;
        *result = AEDesc{};
        result->descriptorType = toType;
        result->data = std::move(*data);
        return noErr;
    }
    if (from == typeUTF8Text && toType == typeUnicodeText) {
        const auto text = utf16FromUtf8(desc->data);
        if (!text) return errAECoercionFail;
        *result = AEDesc{};
        result->descriptorType = typeUnicodeText;
        // Two bytes for each UTF-16 unit, not for each character; a surrogate pair takes four.
        result->data.resize(text->size() * 2);
        if (!text->empty()) std::memcpy(result->data.data(), text->data(), result->data.size());
        return noErr;
    }
    if (from == typeUnicodeText && toType == typeUTF8Text) {
        auto text = utf8FromUtf16(desc->data);
        if (!text) return errAECoercionFail;
        *result = AEDesc{};
        result->descriptorType = typeUTF8Text;
        result->data = std::move(*text);
        return noErr;
    }
    // A record and its record-like relatives share one layout: only the type changes.
    if (isRecordLike(*desc) && !isNonRecordType(toType) && (from == typeAERecord || toType == typeAERecord)) {
        *result = *desc;
        // One side must be typeAERecord itself, so an object specifier becomes an insertion
        // location only by way of a record, not directly.
        result->descriptorType = toType;
        return noErr;
    }
    // Reached also by pairs such as text to number, which have no conversion here.
    return errAECoercionFail;
}

OSErr AECoercePtr(DescType typeCode, const void* dataPtr, std::size_t dataSize, DescType toType, AEDesc* result) {
    AEDesc source;
    // Goes through a temporary descriptor, so the same rules apply as in AECoerceDesc. An error in
    // creating it is returned before `result` is touched.
    if (const OSErr err = AECreateDesc(typeCode, dataPtr, dataSize, &source); err != noErr) return err;
    return AECoerceDesc(&source, toType, result);
}

}  // namespace platform
