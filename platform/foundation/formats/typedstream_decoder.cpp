// Every read is bounds-checked and every count is checked against the bytes
// left before anything is allocated for it; the input is untrusted (message
// stores, downloaded settings).
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/formats/typedstream.h"
#include "platform/foundation/formats/typedstream_classes.h"
#include "platform/foundation/formats/typedstream_tags.h"
#include "platform/foundation/formats/typedstream_type.h"

namespace platform {
namespace {

using typedstream::GroupValue;
using typedstream::GroupView;
using typedstream::KnownClass;
using typedstream::TypeNode;

using namespace typedstream;
// Limits the new classes in one readClass call and the links followed when a chain is walked: 256
// pass, and the 257th fails.
constexpr std::size_t kMaxClassChain = 256;
// Both signatures are 11 bytes long, which the header checks rely on, and the one present also
// decides the byte order of every multi-byte number.
constexpr std::string_view kSignatureLittle = "streamtyped";
constexpr std::string_view kSignatureBig = "typedstream";
// The version byte, the signature's length byte and the signature itself: reading goes on at
// offset 13, with the system version.
constexpr std::size_t kHeaderPrefix = 2 + 11;

// Bytes of memory a decoded piece costs, for the memory limit: a one-byte
// value or reference can otherwise make far more than a byte of memory. A
// value sits on the value stack (which may be mid-growth, holding it twice
// more), then is boxed into a shared object held by its container.
constexpr std::uint64_t kObjectCost = sizeof(Object) + 2 * sizeof(ObjectPtr) + 32;
constexpr std::uint64_t kValueCost = 3 * sizeof(GroupValue) + kObjectCost;
constexpr std::uint64_t kChainEntryCost = sizeof(std::pair<std::string, std::int64_t>) + 32;
// What decoding may take: a multiple of the input, and never more than this.
constexpr std::uint64_t kBudgetPerInputByte = 256;
// Added to the multiple, so even a tiny archive gets 16 MiB. An input of 512 KiB gets 128 + 16 =
// 144 MiB, and from 960 KiB upwards (240 + 16) the ceiling holds.
constexpr std::uint64_t kBudgetFloor = 16u << 20;
constexpr std::uint64_t kBudgetCeiling = 256u << 20;

constexpr std::string_view kBackReferenceClass = kTypedStreamBackReference;

bool isIntegerTag(std::uint8_t b) {
    return b == kTagInt16 || b == kTagInt32 || b == kTagInt64;
}
// Such a byte is never a number in itself. The one-byte integers are therefore 0x00 to 0x7F and
// 0x92 to 0xFF, which read as signed run from -110 to 127.
bool isReservedTag(std::uint8_t b) {
    return b >= 0x80 && b <= 0x91 && !isIntegerTag(b);
}

std::string hexByte(std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[b >> 4] + kDigits[b & 0xF];
}

// Kept small: there is one per object, and a large archive has thousands.
struct TableEntry {
    // ObjectInProgress is also what a class's slot says until its name and version have been read.
    enum class Kind : std::uint8_t { ObjectInProgress, Object, Class, CString };
    Kind kind = Kind::ObjectInProgress;
    std::int64_t index = -1;  // objects: their class, once read; classes: into the class list
    ObjectPtr object;         // objects and C strings
};

// Kept apart from TableEntry, which only carries an index to it. The name, version and superclass
// are filled in by readClass, the rest by chargeChain and chainOf when objects of the class turn
// up.
struct ClassInfo {
    std::size_t name = 0;  // into the shared strings
    std::int64_t version = 0;
    // Set one step late: readClass only learns the superclass in the round after it has added this
    // class.
    std::int64_t superIndex = -1;  // into the table; -1 for a root class
    // Worked out at the first object of the class (its chain is complete by
    // then and never changes): what each object would otherwise walk the chain for.
    bool chainKnown = false;
    // Needed although readClass limits new classes, because a new chain may end in a reference to
    // an older one, and the two together can be longer than the limit.
    bool chainTooLong = false;
    std::uint64_t chainCost = 0;
    std::optional<KnownClass> known;
    std::shared_ptr<const ClassChain> chain;  // once an object of the class is generic
};

// Where one group of an object starts on the value stack.
struct GroupMark {
    std::size_t typeIndex = 0;
    // No end is stored: a group ends where the next mark's values begin, or at the top of the
    // value stack for the last one.
    std::size_t firstValue = 0;
};

// Reads one archive and is then done. Methods return false (or null) on failure with the reason in
// error_, and nothing is undone, as the first failure ends the decode. References are plain
// numbers in order of first appearance, so every new string, object, class and C string must be
// stored in exactly the order the stream introduces it, or all later references shift.
class Decoder {
public:
    explicit Decoder(std::span<const std::uint8_t> bytes)
        : bytes_(bytes),
          budget_(
              std::min(static_cast<std::uint64_t>(bytes.size()) * kBudgetPerInputByte + kBudgetFloor, kBudgetCeiling)) {
        // Moving the tables out leaves the thread's slot null, so a second decoder made while this
        // one lives simply allocates its own.
        spare_ = std::move(keptTables());
        if (!spare_) spare_ = std::make_unique<Tables>();
        // The members now have the kept capacity and no elements; spare_ holds the members' unused
        // empty vectors until the destructor swaps back.
        swapTables(*spare_);
    }

    // The used tables go back into spare_ and are emptied before they are kept, so the thread
    // holds on to memory but not to this archive's objects. Tables above the limit are freed along
    // with spare_.
    ~Decoder() {
        swapTables(*spare_);
        if (spare_->clearAndMeasure() <= kKeptTableBytes) keptTables() = std::move(spare_);
    }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // All or nothing: groups read before a failure are dropped with the local contents, and the
    // caller gets only the error.
    TypedStreamResult run() {
        TypedStreamResult result;
        TypedStreamContents contents;
        if (readHeader() && readTopLevel(contents)) {
            result.contents = std::move(contents);
        } else {
            result.error = error_.empty() ? "unreadable typedstream" : error_;
        }
        return result;
    }

private:
    // ---- errors and limits
    [[gnu::cold]] [[gnu::noinline]] bool fail(std::string message) {
        // Only the first message is kept, as it is nearest the cause. The offset is where reading
        // had got to, which can be a little past the start of the bad item.
        if (error_.empty()) error_ = "offset " + std::to_string(pos_) + ": " + message;
        return false;
    }

    // Tested before subtracting, since the unsigned budget would otherwise wrap round to a huge
    // one. What is charged is never given back, even when values are popped, so this bounds the
    // total work as well as the memory.
    bool charge(std::uint64_t units) {
        if (units > budget_) [[unlikely]]
            return overBudget();
        budget_ -= units;
        return true;
    }

    // The message needs the budget as it was at the start; budget_ itself has been run down by
    // now.
    [[gnu::cold]] [[gnu::noinline]] bool overBudget() {
        return fail("archive needs more than the " + std::to_string(initialBudget_ >> 20) + " MiB decoding limit");
    }

    // Cannot wrap: pos_ is only moved after a check that the bytes are there, so it never passes
    // the end. New code that advances pos_ must keep to that.
    std::size_t remaining() const { return bytes_.size() - pos_; }

    // ---- raw bytes
    bool readByte(std::uint8_t& out) {
        if (pos_ >= bytes_.size()) return fail("unexpected end of data");
        out = bytes_[pos_++];
        return true;
    }

    // Leaves the byte unread. readObject needs this because a byte that is not the end tag is
    // already the head of the next group's type.
    bool peekByte(std::uint8_t& out) {
        if (pos_ >= bytes_.size()) return fail("unexpected end of data");
        out = bytes_[pos_];
        return true;
    }

    // Built byte by byte, so neither alignment nor the host's byte order matters. The bytes 01 02
    // give 0x0201 = 513 from a little-endian archive and 0x0102 = 258 from a big-endian one. On
    // failure pos_ has not moved.
    bool readFixed(std::size_t width, std::uint64_t& out) {
        if (remaining() < width)
            return fail("unexpected end of data inside a " + std::to_string(width) + "-byte value");
        out = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = bigEndian_ ? (width - 1 - i) * 8 : i * 8;
            out |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << shift;
        }
        pos_ += width;
        return true;
    }

    // ---- integers (head byte + optional payload)
    bool signedFromHead(std::uint8_t head, std::int64_t& out) {
        std::uint64_t raw = 0;
        switch (head) {
            case kTagInt16:
                if (!readFixed(2, raw)) return false;
                // Narrowing to 16 bits first is what brings the sign back: a payload of 0xFFFE
                // becomes -2, where a direct conversion would give 65534.
                out = static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
                return true;
            case kTagInt32:
                if (!readFixed(4, raw)) return false;
                out = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
                return true;
            case kTagInt64:
                if (!readFixed(8, raw)) return false;
                out = static_cast<std::int64_t>(raw);
                return true;
            default:
                if (isReservedTag(head)) return fail("tag " + hexByte(head) + " where an integer was expected");
                // The head is the value itself: 0x05 is 5, 0xFF is -1 and 0x92 is -110.
                out = static_cast<std::int8_t>(head);
                return true;
        }
    }

    // Reads the same forms as signedFromHead but widens with zeros: the head 0xFF is 255 here and
    // -1 there, and a 16-bit 0xFFFE is 65534 and not -2.
    bool unsignedFromHead(std::uint8_t head, std::uint64_t& out) {
        std::uint64_t raw = 0;
        switch (head) {
            case kTagInt16:
                if (!readFixed(2, raw)) return false;
                out = raw;
                return true;
            case kTagInt32:
                if (!readFixed(4, raw)) return false;
                out = raw;
                return true;
            case kTagInt64:
                return readFixed(8, out);
            default:
                if (isReservedTag(head)) return fail("tag " + hexByte(head) + " where an integer was expected");
                out = head;
                return true;
        }
    }

    // The table index a reference number names; the head has been read.
    bool referenceFromHead(std::uint8_t head, std::int64_t& index) {
        std::int64_t ref = 0;
        if (!signedFromHead(head, ref)) return false;
        // Tested before adding, because signed overflow is undefined. A negative index can still
        // come out of the sum; readShared and resolveReference both refuse it.
        if (ref > std::numeric_limits<std::int64_t>::max() - kReferenceBias)
            return fail("reference number " + std::to_string(ref) + " beyond any table");
        index = ref + kReferenceBias;
        return true;
    }

    bool readSigned(std::int64_t& out) {
        std::uint8_t head = 0;
        return readByte(head) && signedFromHead(head, out);
    }

    bool readReal(bool isFloat, double& out) {
        std::uint8_t head = 0;
        if (!readByte(head)) return false;
        // A real without the real tag was stored as an integer, so the head is already part of
        // that integer: a lone 0x05 is read as 5.0.
        if (head != kTagReal) {
            std::int64_t whole = 0;
            if (!signedFromHead(head, whole)) return false;
            out = static_cast<double>(whole);
            return true;
        }
        std::uint64_t raw = 0;
        if (isFloat) {
            if (!readFixed(4, raw)) return false;
            out = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
        } else {
            if (!readFixed(8, raw)) return false;
            out = std::bit_cast<double>(raw);
        }
        return true;
    }

    // A length that many bytes left can hold; the head has been read.
    bool lengthFromHead(std::uint8_t head, std::size_t& out) {
        std::int64_t length = 0;
        if (!signedFromHead(head, length)) return false;
        // A head of 0x92 to 0xFF reads as a negative number and ends up here, so a length of 128
        // or more has to use one of the forms with a payload.
        if (length < 0) return fail("negative string length " + std::to_string(length));
        // The cast is sound only because negative lengths are gone by now. Callers copy or skip
        // this many bytes without a further check.
        if (static_cast<std::uint64_t>(length) > remaining())
            return fail("string length " + std::to_string(length) + " exceeds the " + std::to_string(remaining()) +
                        " bytes left");
        out = static_cast<std::size_t>(length);
        return true;
    }

    // A length and that many bytes; the head has been read.
    bool bytesFromHead(std::uint8_t head, std::string& out) {
        std::size_t n = 0;
        if (!lengthFromHead(head, n)) return false;
        out.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return true;
    }

    // ---- shared strings: index into strings_, or -1 for nil
    bool readShared(std::int64_t& index) {
        std::uint8_t head = 0;
        if (!readByte(head)) return false;
        if (head == kTagNil) {
            index = -1;
            return true;
        }
        if (head == kTagNew) {
            std::uint8_t lengthHead = 0;
            std::string text;
            if (!readByte(lengthHead) || !bytesFromHead(lengthHead, text)) return false;
            // Stored only once complete, under the next free number. Equal text is not merged,
            // since that would shift the numbers of the strings after it.
            strings_.push_back(std::move(text));
            index = static_cast<std::int64_t>(strings_.size() - 1);
            return true;
        }
        std::int64_t target = 0;
        if (!referenceFromHead(head, target)) return false;
        if (target < 0 || static_cast<std::uint64_t>(target) >= strings_.size())
            return fail("shared-string reference " + std::to_string(target) + " not yet defined");
        index = target;
        return true;
    }

    // For the places where a nil string has no meaning: a group's type, a class name and the text
    // of a new C string. The text in what only serves the message.
    bool readNonNilShared(std::size_t& index, std::string_view what) {
        std::int64_t i = 0;
        if (!readShared(i)) return false;
        if (i < 0) return fail(std::string(what) + " is nil");
        index = static_cast<std::size_t>(i);
        return true;
    }

    // One String object per shared string, so references do not copy it again.
    ObjectPtr sharedStringObject(std::size_t index) {
        // Strings may have been added since the last call, so the parallel list is brought up to
        // size first. The object is made and charged at the first use of the string; a null result
        // therefore means failure, not nil.
        if (stringObjects_.size() < strings_.size()) stringObjects_.resize(strings_.size());
        if (!stringObjects_[index]) {
            if (!charge(kObjectCost + strings_[index].size())) return nullptr;
            stringObjects_[index] = arena_.make(String{strings_[index], false});
        }
        return stringObjects_[index];
    }

    // Parses a type string at its first use and keeps the result by string number. Each parsed
    // list has its own allocation because readGroup is still walking it while nested objects add
    // more types and make typeCache_ grow; lists stored directly in the vector would move under
    // that loop.
    const std::vector<TypeNode>* typesOf(std::size_t index) {
        if (typeCache_.size() < strings_.size()) typeCache_.resize(strings_.size());
        auto& slot = typeCache_[index];
        if (!slot) {
            if (!charge(kObjectCost + strings_[index].size() * 8)) return nullptr;
            auto parsed = typedstream::parseTypeEncoding(strings_[index], kMaxDepth);
            if (!parsed) {
                fail("malformed type encoding");
                return nullptr;
            }
            slot = std::make_unique<std::vector<TypeNode>>(std::move(*parsed));
        }
        return slot.get();
    }

    // ---- header
    bool readHeader() {
        if (bytes_.size() < kHeaderPrefix) return fail("too short for a typedstream header");
        const std::uint8_t version = bytes_[0];
        const std::string_view signature(reinterpret_cast<const char*>(bytes_.data() + 2), 11);
        // Looked at before the version, so that other data is reported as not being a typedstream,
        // and not as one of a strange version.
        if (bytes_[1] != 11 || (signature != kSignatureLittle && signature != kSignatureBig))
            return fail("not a typedstream (no streamtyped signature)");
        if (version != 4) return fail("unsupported typedstream version " + std::to_string(version));
        // Has to be set before the next read: the system version may itself have a multi-byte
        // payload.
        bigEndian_ = signature == kSignatureBig;
        pos_ = kHeaderPrefix;
        // Read only to step over it; the value is not used.
        std::int64_t systemVersion = 0;
        return readSigned(systemVersion);
    }

    bool readTopLevel(TypedStreamContents& contents) {
        while (pos_ < bytes_.size()) {
            // Both stacks are empty at the start of each round, which is why the code below can
            // use the first mark and box from value 0. Nested objects have removed their own marks
            // and values by the time this returns.
            if (!readGroup(0)) return false;
            TypedStreamGroup group;
            // A copy, because the result outlives the decoder's strings.
            group.type = strings_[marks_.front().typeIndex];
            if (!charge(kObjectCost + group.type.size())) return false;
            group.values = boxedValues(0);
            contents.groups.push_back(std::move(group));
            marks_.clear();
        }
        if (contents.groups.empty()) return fail("no values after the header");
        const auto& first = contents.groups.front().values;
        // The root is null both when the first value is nil and when the first group pushed no
        // value, as with a type of only '!'.
        contents.root = first.empty() ? nullptr : first.front();
        return true;
    }

    // Pushes the group's mark and its values onto the stacks.
    bool readGroup(int depth) {
        std::size_t typeIndex = 0;
        if (!readNonNilShared(typeIndex, "a group's type")) return false;
        const auto* types = typesOf(typeIndex);
        if (!types) return false;
        // Marked before any value is read, so that the mark shows where the group starts. The type
        // is kept as an index because strings_ may move while the values are read.
        marks_.push_back({typeIndex, values_.size()});
        for (const auto& t : *types)
            if (!readValue(t, depth + 1)) return false;
        return true;
    }

    // The values from `first` to the top of the stack, boxed, and popped.
    std::vector<ObjectPtr> boxedValues(std::size_t first) {
        std::vector<ObjectPtr> out;
        out.reserve(values_.size() - first);
        for (std::size_t i = first; i < values_.size(); ++i) out.push_back(values_[i].boxed(arena_));
        // Cuts the stack back to where it was, leaving the values of enclosing groups and objects
        // below `first` untouched.
        values_.resize(first);
        return out;
    }

    // A null object is how nil is pushed: a new GroupValue has kind Object already, so isNil()
    // holds for it.
    void pushObject(ObjectPtr o) {
        GroupValue& v = values_.emplace_back();
        v.object = std::move(o);
    }

    void pushNumber(char code, std::uint64_t bits) {
        GroupValue& v = values_.emplace_back();
        v.kind = GroupValue::Kind::Number;
        v.code = code;
        v.bits = bits;
    }

    // Nothing is copied: the value points into the input. The caller must have checked that n
    // bytes are left, as pos_ moves without another test.
    void pushBytes(std::size_t n) {
        GroupValue& v = values_.emplace_back();
        v.kind = GroupValue::Kind::Bytes;
        v.bytes = bytes_.data() + pos_;
        v.size = n;
        pos_ += n;
    }

    // ---- values: each pushes what it read onto values_ ('!' pushes nothing)
    bool readValue(const TypeNode& type, int depth) {
        // Guards the call stack: nested structs, arrays and objects all recurse through here with
        // a growing depth.
        if (depth > kMaxDepth) return fail("values nest deeper than " + std::to_string(kMaxDepth));
        if (!charge(kValueCost)) return false;
        switch (type.code) {
            case 'c':
            case 'C':
            case 'B': {
                std::uint8_t b = 0;
                if (!readByte(b)) return false;
                // One raw byte without a head, so bytes that are tags elsewhere are plain values
                // here. 0xFF becomes -1 for 'c', extended to all 64 bits, and 255 for 'C' and 'B'.
                const auto bits =
                    type.code == 'c' ? static_cast<std::uint64_t>(static_cast<std::int8_t>(b)) : std::uint64_t{b};
                pushNumber(type.code, bits);
                return true;
            }
            case 's':
            case 'i':
            case 'l':
            case 'q': {
                // The head and not the type letter decides how many bytes follow, so an 's' can
                // carry a 64-bit payload; the value is kept whole.
                std::int64_t v = 0;
                if (!readSigned(v)) return false;
                pushNumber(type.code, static_cast<std::uint64_t>(v));
                return true;
            }
            case 'S':
            case 'I':
            case 'L':
            case 'Q': {
                std::uint8_t head = 0;
                std::uint64_t v = 0;
                if (!readByte(head) || !unsignedFromHead(head, v)) return false;
                pushNumber(type.code, v);
                return true;
            }
            case 'f':
            case 'd': {
                double v = 0;
                if (!readReal(type.code == 'f', v)) return false;
                // Always the bits of a double, also for 'f', since readReal has widened the float.
                pushNumber(type.code, std::bit_cast<std::uint64_t>(v));
                return true;
            }
            case '*': {
                ObjectPtr s;
                if (!readCString(s)) return false;
                pushObject(std::move(s));
                return true;
            }
            case '@': {
                ObjectPtr o;
                if (!readObject(depth, o)) return false;
                pushObject(std::move(o));
                return true;
            }
            case '#': {
                std::int64_t cls = -1;
                if (!readClass(cls)) return false;
                // A class as a value is represented by its name alone, without version or
                // superclasses; a nil class becomes a nil value.
                pushObject(cls < 0 ? nullptr
                                   : arena_.make(String{strings_[classAt(static_cast<std::size_t>(cls)).name], false}));
                return true;
            }
            case ':':
            case '%': {
                std::int64_t index = -1;
                if (!readShared(index)) return false;
                ObjectPtr s;
                // Index -1 is a nil and is pushed as null, while a null for a real index means the
                // budget ran out. Unlike '*', these letters take no slot in the object table.
                if (index >= 0 && !(s = sharedStringObject(static_cast<std::size_t>(index)))) return false;
                pushObject(std::move(s));
                return true;
            }
            case '+': {
                std::uint8_t head = 0;
                if (!readByte(head)) return false;
                // Nil and empty differ: nil is pushed as a null object, a length of 0 as a byte
                // run of size 0.
                if (head == kTagNil) {
                    pushObject(nullptr);
                    return true;
                }
                std::size_t length = 0;
                if (!lengthFromHead(head, length)) return false;
                pushBytes(length);
                return true;
            }
            case '!':
                return true;
            case '[':
                return readArray(type, depth);
            case '{': {
                // Members pile up on the common stack and are then folded into one value. With 3
                // values below, two members take places 3 and 4, boxing cuts the stack back to 3,
                // and the Array is pushed at 3.
                const std::size_t first = values_.size();
                for (const auto& m : type.members)
                    if (!readValue(m, depth + 1)) return false;
                pushObject(arena_.make(Array{boxedValues(first), false}));
                return true;
            }
            default:
                return fail(std::string("unsupported type '") + type.code + "'");
        }
    }

    bool readArray(const TypeNode& type, int depth) {
        if (type.members.size() != 1) return fail("malformed array type");
        const TypeNode& element = type.members.front();
        // Byte arrays become a single run over the input instead of one value per element. Their
        // bytes have no heads, just as for a lone 'c' or 'C'.
        if (element.code == 'c' || element.code == 'C') {
            // Compared as 64-bit numbers before the cast, so a count too large for std::size_t
            // cannot be cut down to a small one.
            if (type.count > remaining())
                return fail("array of " + std::to_string(type.count) + " bytes exceeds the " +
                            std::to_string(remaining()) + " bytes left");
            const auto n = static_cast<std::size_t>(type.count);
            if (!charge(n)) return false;
            pushBytes(n);
            return true;
        }
        // The fewest bytes the elements could take, so an impossible count fails here and not
        // after a long loop.
        const std::uint64_t least = type.minimumSize();
        if (least > remaining())
            return fail("array of " + std::to_string(type.count) + " elements exceeds the bytes left");
        // Elements that take no bytes ('!') still cost work: charge them all up front.
        if (!charge(type.count * (kValueCost / 8) + 1)) return false;
        const std::size_t first = values_.size();
        for (std::uint64_t i = 0; i < type.count; ++i)
            if (!readValue(element, depth + 1)) return false;
        // The whole array counts as one value of its group, whatever its length; a count of 0
        // gives an empty Array, not nil.
        pushObject(arena_.make(Array{boxedValues(first), false}));
        return true;
    }

    bool readCString(ObjectPtr& out) {
        std::uint8_t head = 0;
        if (!readByte(head)) return false;
        if (head == kTagNil) {
            out = nullptr;
            return true;
        }
        if (head == kTagNew) {
            std::size_t index = 0;
            // Two numberings meet here: the text is a shared string, possibly a reference to an
            // earlier one, and the C string gets its own slot in the object table besides. Nil and
            // references take no slot.
            if (!readNonNilShared(index, "a C string")) return false;
            out = sharedStringObject(index);
            if (!out) return false;
            TableEntry entry;
            entry.kind = TableEntry::Kind::CString;
            entry.object = out;
            table_.push_back(std::move(entry));
            return true;
        }
        std::size_t slot = 0;
        if (!resolveReference(head, slot)) return false;
        if (table_[slot].kind != TableEntry::Kind::CString) return fail("C-string reference to something else");
        out = table_[slot].object;
        return true;
    }

    // Objects, classes and C strings share one numbering, so a number in range says nothing about
    // what it names. Callers must check the slot's kind themselves.
    bool resolveReference(std::uint8_t head, std::size_t& slot) {
        std::int64_t target = 0;
        if (!referenceFromHead(head, target)) return false;
        if (target < 0 || static_cast<std::uint64_t>(target) >= table_.size())
            return fail("reference to object #" + std::to_string(target) + ", which has not been read");
        slot = static_cast<std::size_t>(target);
        return true;
    }

    bool readObject(int depth, ObjectPtr& out) {
        if (depth > kMaxDepth) return fail("objects nest deeper than " + std::to_string(kMaxDepth));
        std::uint8_t head = 0;
        if (!readByte(head)) return false;
        if (head == kTagNil) {
            out = nullptr;
            return true;
        }
        if (head != kTagNew) {
            std::size_t slot = 0;
            if (!resolveReference(head, slot)) return false;
            switch (table_[slot].kind) {
                case TableEntry::Kind::Object:
                    out = table_[slot].object;
                    return true;
                case TableEntry::Kind::ObjectInProgress:
                    return backReference(slot, out);
                case TableEntry::Kind::Class:
                    return fail("object reference to a class");
                case TableEntry::Kind::CString:
                    return fail("object reference to a C string");
            }
            return fail("bad reference");
        }

        // The slot is taken before the class and contents are read, because the object's number
        // comes before theirs: the first object of an archive is 0, its new class 1 and that
        // class's new superclass 2. It is held as an index since the table grows, and may move,
        // during the reads below.
        const std::size_t slot = table_.size();
        table_.emplace_back();
        std::int64_t cls = -1;
        if (!readClass(cls)) return false;
        if (cls < 0) return fail("object without a class");
        table_[slot].index = cls;

        // The heights to return to. Whatever lies above them when the loop ends belongs to this
        // object, as nested objects have already cut back their own part.
        const std::size_t firstGroup = marks_.size();
        const std::size_t firstValue = values_.size();
        for (;;) {
            std::uint8_t next = 0;
            if (!peekByte(next)) return false;
            if (next == kTagEnd) {
                ++pos_;
                break;
            }
            if (!readGroup(depth)) return false;
        }

        const auto classIndex = static_cast<std::size_t>(cls);
        // Must come before the two uses of the class below: it works out the known class and makes
        // sure the chain is short enough for chainOf to follow.
        if (!chargeChain(classIndex)) return false;
        // The groups' views, built only now: reading them may have moved the stacks.
        views_.clear();
        for (std::size_t g = firstGroup; g < marks_.size(); ++g) {
            const std::size_t begin = marks_[g].firstValue;
            // With marks at 5 and 7 and 8 values on the stack, the first group has values 5 and 6
            // and the second has value 7. The spans stay good because nothing is pushed until the
            // object has been made.
            const std::size_t end = g + 1 < marks_.size() ? marks_[g + 1].firstValue : values_.size();
            views_.push_back(
                {strings_[marks_[g].typeIndex], std::span<GroupValue>(values_).subspan(begin, end - begin)});
        }
        // The class itself or else its nearest known ancestor, so an object of a subclass is first
        // tried as that ancestor's kind.
        const auto& known = classAt(classIndex).known;
        out = known ? typedstream::knownObject(arena_, *known, views_) : nullptr;
        if (!out) out = typedstream::genericObject(arena_, chainOf(classIndex), views_);
        // Popped before returning, so that the caller pushes the finished object directly after
        // its own earlier values.
        marks_.resize(firstGroup);
        values_.resize(firstValue);
        table_[slot].kind = TableEntry::Kind::Object;
        table_[slot].object = out;
        return true;
    }

    // Real archives point back at objects still being read (a child's parent).
    // An immutable tree cannot hold that cycle, so the reference becomes a
    // stand-in naming the class it points at, made once per target.
    bool backReference(std::size_t slot, ObjectPtr& out) {
        if (!table_[slot].object) {
            // The marker name comes first, with version 0, followed by the real chain of the
            // object pointed at.
            ClassChain chain{{std::string(kBackReferenceClass), 0}};
            if (table_[slot].index >= 0 && !chargedClassChain(static_cast<std::size_t>(table_[slot].index), chain))
                return false;
            if (!charge(kObjectCost)) return false;
            table_[slot].object = arena_.make(GenericObject{std::make_shared<const ClassChain>(std::move(chain)), {}});
        }
        out = table_[slot].object;
        return true;
    }

    // A table slot known to hold a class.
    ClassInfo& classAt(std::size_t slot) { return classes_[static_cast<std::size_t>(table_[slot].index)]; }
    const ClassInfo& classAt(std::size_t slot) const { return classes_[static_cast<std::size_t>(table_[slot].index)]; }

    // ---- classes: index into table_, or -1 for nil
    bool readClass(std::int64_t& index) {
        index = -1;
        // Every slot from here on belongs to the chain being read. A superclass reference to one
        // of them would close a loop, so only older classes are accepted.
        const std::size_t chainStart = table_.size();
        std::int64_t previous = -1;
        std::size_t added = 0;
        for (;;) {
            std::uint8_t head = 0;
            if (!readByte(head)) return false;
            // At the first step this means no class at all and index stays -1; later it means the
            // class before was a root, whose superIndex is already -1.
            if (head == kTagNil) return true;
            std::int64_t linked = -1;
            if (head == kTagNew) {
                if (++added > kMaxClassChain) return fail("class chain longer than " + std::to_string(kMaxClassChain));
                std::size_t nameIndex = 0;
                std::int64_t version = 0;
                // Classes are numbered in the order they start, each before its superclass. The
                // name is numbered among the shared strings and takes no slot here.
                const std::size_t slot = table_.size();
                table_.emplace_back();
                if (!readNonNilShared(nameIndex, "a class name") || !readSigned(version)) return false;
                if (!charge(kChainEntryCost + strings_[nameIndex].size())) return false;
                TableEntry& entry = table_[slot];
                entry.kind = TableEntry::Kind::Class;
                // Taken before the entry is added below, so it is the new entry's own place in the
                // class list.
                entry.index = static_cast<std::int64_t>(classes_.size());
                ClassInfo& info = classes_.emplace_back();
                info.name = nameIndex;
                info.version = version;
                linked = static_cast<std::int64_t>(slot);
            } else {
                std::size_t slot = 0;
                if (!resolveReference(head, slot)) return false;
                if (slot >= chainStart) return fail("class chain refers to itself");
                if (table_[slot].kind != TableEntry::Kind::Class) return fail("class reference to something else");
                linked = static_cast<std::int64_t>(slot);
            }
            // The first class found is the result, and each later one becomes the superclass of
            // the one before. For new A, new B, nil: index names A, A's superclass is B, and B
            // stays a root.
            if (previous >= 0) {
                classAt(static_cast<std::size_t>(previous)).superIndex = linked;
            } else {
                index = linked;
            }
            // A reference ends the chain, because the class it names already has its own
            // superclasses linked.
            if (head != kTagNew) return true;
            previous = linked;
        }
    }

    bool chargedClassChain(std::size_t cls, ClassChain& chain) {
        std::int64_t at = static_cast<std::int64_t>(cls);
        while (at >= 0) {
            // Entries already in the chain count too: backReference passes one holding its marker,
            // which leaves room for 255 classes. The test and the charge both come before the
            // copy.
            if (chain.size() >= kMaxClassChain)
                return fail("class chain longer than " + std::to_string(kMaxClassChain));
            const ClassInfo& e = classAt(static_cast<std::size_t>(at));
            if (!charge(kChainEntryCost + strings_[e.name].size())) return false;
            chain.emplace_back(strings_[e.name], e.version);
            at = e.superIndex;
        }
        return true;
    }

    // What an object of the class costs for its chain, as if the chain were
    // copied for it; and its first known class.
    bool chargeChain(std::size_t cls) {
        ClassInfo& entry = classAt(cls);
        if (!entry.chainKnown) {
            std::size_t length = 0;
            // Walked once per class, from the class upwards, adding up the cost. It stops as soon
            // as the limit is passed, so the cost is complete only for chains that are accepted.
            for (std::int64_t at = static_cast<std::int64_t>(cls); at >= 0 && !entry.chainTooLong;) {
                const ClassInfo& e = classAt(static_cast<std::size_t>(at));
                entry.chainTooLong = ++length > kMaxClassChain;
                entry.chainCost += kChainEntryCost + strings_[e.name].size();
                // The first hit wins and is not overwritten by classes further up, so the most
                // specific known class is used.
                if (!entry.known) entry.known = typedstream::knownClass(strings_[e.name]);
                at = e.superIndex;
            }
            entry.chainKnown = true;
        }
        if (entry.chainTooLong) return fail("class chain longer than " + std::to_string(kMaxClassChain));
        return charge(entry.chainCost);
    }

    // The class's chain, made at its first object and shared by the others;
    // chargeChain has checked and paid for it.
    const std::shared_ptr<const ClassChain>& chainOf(std::size_t cls) {
        ClassInfo& info = classAt(cls);
        if (!info.chain) {
            ClassChain chain;
            // Follows the links without counting, which relies on chargeChain having accepted this
            // class before.
            for (std::int64_t at = static_cast<std::int64_t>(cls); at >= 0;) {
                const ClassInfo& e = classAt(static_cast<std::size_t>(at));
                chain.emplace_back(strings_[e.name], e.version);
                at = e.superIndex;
            }
            info.chain = std::make_shared<const ClassChain>(std::move(chain));
        }
        // The reference points into classes_, which may move when another class is read.
        // readObject passes it on by value at once; it must not be kept across reads.
        return info.chain;
    }

    // Borrowed from the caller and not copied, so the input must stay in place while the decoder
    // works.
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool bigEndian_ = false;
    std::uint64_t budget_;
    // Has to stay below budget_: members are initialised in the order they are declared, and this
    // one copies the other.
    const std::uint64_t initialBudget_ = budget_;
    std::string error_;
    // Everything decoded comes from here, freed with the last object kept.
    ObjectArena arena_;
    // Only ever added to, so a string's index stays good for the whole decode. Views of its text
    // do not, as the vector may move when it grows.
    std::vector<std::string> strings_;
    // Runs parallel to strings_, as does typeCache_. Either may be shorter until its next use, and
    // null means not made yet.
    std::vector<ObjectPtr> stringObjects_;
    std::vector<std::unique_ptr<std::vector<TypeNode>>> typeCache_;
    // One slot for each new object, class and C string, in stream order; reference numbers index
    // it, so nothing may be removed or moved.
    std::vector<TableEntry> table_;
    std::vector<ClassInfo> classes_;
    // Scratch shared by all objects, so reading one allocates only its result.
    std::vector<GroupMark> marks_;
    // Used as a stack: whatever is nested works above its parent's values and then cuts back to
    // where it began.
    std::vector<GroupValue> values_;
    // Filled only once an object's nested objects are finished, which is why one list can serve
    // every level.
    std::vector<GroupView> views_;

    // The tables' memory, kept for the thread's next decode when small enough:
    // made anew for every archive, a big archive's tables were handed back to
    // the kernel and faulted in again each time.
    struct Tables {
        std::vector<TableEntry> table;
        std::vector<ClassInfo> classes;
        std::vector<GroupMark> marks;
        std::vector<GroupValue> values;
        std::vector<GroupView> views;

        // Empties the tables (what they hold is let go) and gives the bytes they keep.
        std::size_t clearAndMeasure() {
            // clear() destroys the elements but keeps the capacity, which is the point of keeping
            // the tables.
            table.clear();
            classes.clear();
            marks.clear();
            values.clear();
            views.clear();
            // Counts capacity and not size, as all sizes are 0 by now. A vector added to Tables
            // must also be cleared and counted here and exchanged in swapTables.
            return table.capacity() * sizeof(TableEntry) + classes.capacity() * sizeof(ClassInfo) +
                   marks.capacity() * sizeof(GroupMark) + values.capacity() * sizeof(GroupValue) +
                   views.capacity() * sizeof(GroupView);
        }
    };
    static constexpr std::size_t kKeptTableBytes = 1u << 20;

    // One slot per thread, so no lock is needed. It is null before the thread's first decode ends
    // and while a decoder has the tables.
    static std::unique_ptr<Tables>& keptTables() {
        thread_local std::unique_ptr<Tables> kept;
        return kept;
    }

    // The kept tables while this decoder uses their memory, and afterwards.
    std::unique_ptr<Tables> spare_;

    // Exchanges buffers without copying elements. It undoes itself when called again, so the
    // constructor and the destructor can both use it.
    void swapTables(Tables& t) {
        table_.swap(t.table);
        classes_.swap(t.classes);
        marks_.swap(t.marks);
        values_.swap(t.values);
        views_.swap(t.views);
    }
};

}  // namespace

// A cheap test of the signature alone. It does not look at the version, so decodeTypedStream may
// still refuse data that passes here. The size is checked first so that the later bytes can be
// read.
bool looksLikeTypedStream(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderPrefix || bytes[1] != 11) return false;
    const std::string_view signature(reinterpret_cast<const char*>(bytes.data() + 2), 11);
    return signature == kSignatureLittle || signature == kSignatureBig;
}

// The decoder lives only for this statement; the result is complete before its destructor hands
// the tables back to the thread.
TypedStreamResult decodeTypedStream(std::span<const std::uint8_t> bytes) {
    return Decoder(bytes).run();
}

}  // namespace platform
