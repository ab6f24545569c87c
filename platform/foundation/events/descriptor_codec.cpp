// The wire form of descriptors (see platform/README.md, "Apple events on the
// wire"). Every form has exactly one encoding, so a decoded message encodes
// back to the same bytes.
#include <array>
#include <cstring>
#include <limits>

#include "platform/foundation/events/apple_events.h"

namespace platform {
namespace {

// A message is these four bytes, the version byte, then one root descriptor that must reach
// exactly to the end.
constexpr std::array<std::uint8_t, 4> kMagic{'V', 'A', 'E', 'D'};
constexpr std::uint8_t kVersion = 1;
// The root is at depth 1, and each target or item lies one deeper than its holder. Both directions
// apply the limit, which bounds the recursion and keeps the encoder from writing what the decoder
// would refuse.
constexpr int kMaxDepth = 64;
// type, length, data length, event flag, item count.
constexpr std::size_t kMinDescriptorSize = 4 + 4 + 4 + 1 + 4;
// 4 + 17 = 21 bytes: a keyword and an empty descriptor.
constexpr std::size_t kMinItemSize = 4 + kMinDescriptorSize;

// Appends to `out` and records trouble in `failed`, which is never cleared. Writing may go on
// after a failure, so the bytes mean something only if `failed` is still false at the end.
class Writer {
public:
    std::vector<std::uint8_t> out;
    bool failed = false;

    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v) { little(v, 2); }
    void u32(std::uint32_t v) { little(v, 4); }
    // Most significant byte first, unlike the integers: the code 0x61657674 goes out as 61 65 76
    // 74, while u32 would write 74 76 65 61.
    void code(FourCharCode c) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(c >> shift));
    }
    // A count that does not fit in 32 bits is still written, truncated; the flag is what keeps it
    // from reaching the caller.
    void size(std::size_t n) {
        if (n > std::numeric_limits<std::uint32_t>::max()) failed = true;
        u32(static_cast<std::uint32_t>(n));
    }

    // The length precedes a value whose size is not yet known, so a zero is written first and
    // patched at the end. It counts what follows the length field: an empty descriptor without
    // attributes has length 4 + 1 + 4 = 9 and takes 17 bytes in all.
    void descriptor(const AEDesc& d, int depth) {
        if (depth > kMaxDepth) {
            failed = true;
            return;
        }
        code(d.descriptorType);
        const std::size_t lengthAt = out.size();
        u32(0);
        const std::size_t valueAt = out.size();
        size(d.data.size());
        out.insert(out.end(), d.data.begin(), d.data.end());
        u8(d.event ? 1 : 0);
        if (d.event) {
            const auto& e = *d.event;
            code(e.eventClass);
            code(e.eventID);
            u16(static_cast<std::uint16_t>(e.returnID));
            u32(static_cast<std::uint32_t>(e.transactionID));
            // The wire has only a flag for the target, so a second one would be lost silently.
            if (e.target.size() > 1) failed = true;
            u8(e.target.empty() ? 0 : 1);
            if (!e.target.empty()) descriptor(e.target.front(), depth + 1);
        }
        size(d.items.size());
        for (const auto& [keyword, item] : d.items) {
            code(keyword);
            descriptor(item, depth + 1);
        }
        const std::size_t length = out.size() - valueAt;
        if (length > std::numeric_limits<std::uint32_t>::max()) failed = true;
        // Patched by index, since the appends above may have moved the buffer.
        for (std::size_t i = 0; i < 4; ++i) out[lengthAt + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }

private:
    void little(std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

// A cursor over bytes it does not own; they must outlive it. Copying one copies the position,
// which lets decodeDescriptor walk the same message twice.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), left_(n) {}

    [[nodiscard]] std::size_t left() const { return left_; }

    bool bytes(std::size_t n, const std::uint8_t** at) {
        // Compared with what is left rather than by advancing the pointer first, so a huge length
        // cannot run past the end. A refused read moves nothing.
        if (n > left_) return false;
        *at = p_;
        p_ += n;
        left_ -= n;
        return true;
    }
    bool u8(std::uint8_t* v) {
        const std::uint8_t* at = nullptr;
        if (!bytes(1, &at)) return false;
        *v = at[0];
        return true;
    }
    bool u16(std::uint16_t* v) {
        const std::uint8_t* at = nullptr;
        if (!bytes(2, &at)) return false;
        *v = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
        return true;
    }
    bool u32(std::uint32_t* v) {
        const std::uint8_t* at = nullptr;
        if (!bytes(4, &at)) return false;
        *v = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
             (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
        return true;
    }
    bool code(FourCharCode* c) {
        const std::uint8_t* at = nullptr;
        if (!bytes(4, &at)) return false;
        *c = (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
             (static_cast<std::uint32_t>(at[2]) << 8) | static_cast<std::uint32_t>(at[3]);
        return true;
    }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

// With `d` null the bytes are only checked: the whole message is walked once
// that way, so nothing is allocated for a count the message cannot back.
bool decodeValue(Reader& r, AEDesc* d, int depth);

// Gives the value a reader of its own, limited to the declared length: nested content cannot read
// into its neighbour, and bytes left over inside the value are refused too.
bool decodeOne(Reader& r, AEDesc* d, int depth) {
    if (depth > kMaxDepth) return false;
    FourCharCode type = 0;
    std::uint32_t length = 0;
    const std::uint8_t* value = nullptr;
    if (!r.code(&type) || !r.u32(&length) || !r.bytes(length, &value)) return false;
    if (d) d->descriptorType = type;
    Reader inner(value, length);
    return decodeValue(inner, d, depth) && inner.left() == 0;
}

bool decodeValue(Reader& r, AEDesc* d, int depth) {
    std::uint32_t dataLength = 0;
    const std::uint8_t* data = nullptr;
    if (!r.u32(&dataLength) || !r.bytes(dataLength, &data)) return false;
    if (d) d->data.assign(data, data + dataLength);

    std::uint8_t hasEvent = 0;
    // Only 0 and 1 are accepted; taking another nonzero byte as true would give one descriptor
    // several encodings.
    if (!r.u8(&hasEvent) || hasEvent > 1) return false;
    if (hasEvent != 0) {
        AEDesc::EventAttributes e;
        std::uint16_t returnID = 0;
        std::uint32_t transactionID = 0;
        std::uint8_t targets = 0;
        if (!r.code(&e.eventClass) || !r.code(&e.eventID) || !r.u16(&returnID) || !r.u32(&transactionID) ||
            !r.u8(&targets) || targets > 1) {
            return false;
        }
        e.returnID = static_cast<AEReturnID>(returnID);
        e.transactionID = static_cast<AETransactionID>(transactionID);
        if (targets != 0) {
            if (d) e.target.emplace_back();
            if (!decodeOne(r, d ? &e.target.back() : nullptr, depth + 1)) return false;
        }
        if (d) d->event = std::move(e);
    }

    std::uint32_t count = 0;
    // Each item needs at least 21 bytes, so with 100 bytes left a count above 4 is refused before
    // the reserve and the loop.
    if (!r.u32(&count) || count > r.left() / kMinItemSize) return false;
    if (d) d->items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        FourCharCode keyword = 0;
        if (!r.code(&keyword)) return false;
        // The pointer stays valid while the item is decoded, because the recursion adds only to
        // the item's own vectors, not to this one.
        AEDesc* item = d ? &d->items.emplace_back(keyword, AEDesc{}).second : nullptr;
        if (!decodeOne(r, item, depth + 1)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> encodeDescriptor(const AEDesc& desc) {
    Writer w;
    w.out.assign(kMagic.begin(), kMagic.end());
    w.u8(kVersion);
    w.descriptor(desc, 1);
    if (w.failed) return {};
    // A member is not moved implicitly on return; without std::move the buffer would be copied.
    return std::move(w.out);
}

std::optional<AEDesc> decodeDescriptor(const std::uint8_t* bytes, std::size_t size) {
    if (bytes == nullptr || size < kMagic.size() + 1) return std::nullopt;
    if (std::memcmp(bytes, kMagic.data(), kMagic.size()) != 0 || bytes[kMagic.size()] != kVersion) return std::nullopt;
    const Reader whole(bytes + kMagic.size() + 1, size - kMagic.size() - 1);
    // The first pass checks the whole message, including that nothing follows the root; the second
    // starts again from the same position and builds the result.
    Reader check = whole;
    if (!decodeOne(check, nullptr, 1) || check.left() != 0) return std::nullopt;
    Reader r = whole;
    AEDesc desc;
    if (!decodeOne(r, &desc, 1)) return std::nullopt;
    return desc;
}

}  // namespace platform
