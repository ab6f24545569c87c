// Writes what the platform's archiver writes for the plain Foundation kinds:
// one root group "@", shared strings and classes written once and referenced
// afterwards, the shortest integer form everywhere.
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>

#include "platform/foundation/formats/typedstream.h"
#include "platform/foundation/formats/typedstream_tags.h"

namespace platform {
namespace {

using namespace typedstream;

struct ClassInfo {
    std::string_view name;
    std::int64_t version;
};

// Most derived first; versions as the platform's own archives carry them.
using Chain = std::vector<ClassInfo>;
const Chain kStringChain{{"NSString", 1}, {"NSObject", 0}};
const Chain kMutableStringChain{{"NSMutableString", 1}, {"NSString", 1}, {"NSObject", 0}};
const Chain kNumberChain{{"NSNumber", 0}, {"NSValue", 0}, {"NSObject", 0}};
const Chain kDataChain{{"NSData", 0}, {"NSObject", 0}};
const Chain kMutableDataChain{{"NSMutableData", 0}, {"NSData", 0}, {"NSObject", 0}};
const Chain kArrayChain{{"NSArray", 0}, {"NSObject", 0}};
const Chain kMutableArrayChain{{"NSMutableArray", 0}, {"NSArray", 0}, {"NSObject", 0}};
const Chain kDictionaryChain{{"NSDictionary", 0}, {"NSObject", 0}};
const Chain kMutableDictionaryChain{{"NSMutableDictionary", 0}, {"NSDictionary", 0}, {"NSObject", 0}};
const Chain kDateChain{{"NSDate", 0}, {"NSObject", 0}};
const Chain kNullChain{{"NSNull", 0}, {"NSObject", 0}};

bool fitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Holds the state of one encoding: the output and the tables that turn a repeat into a back
// reference. run resets out_ but not the tables, so an Encoder serves a single run. Shared strings
// are numbered by themselves, while objects, classes and C strings draw on one counter, and
// numbers must be taken in the order the kTagNew bytes go out.
class Encoder {
public:
    std::vector<std::uint8_t> run(const ObjectPtr& root) {
        static constexpr std::uint8_t kHeader[] = {0x04, 0x0B, 's', 't', 'r', 'e',  'a',  'm',
                                                   't',  'y',  'p', 'e', 'd', 0x81, 0xE8, 0x03};
        // The header goes out as raw bytes, past writeShared, so its text takes no number and the
        // "@" that follows becomes string 0.
        out_.assign(std::begin(kHeader), std::end(kHeader));
        writeShared("@");
        // A failure deep in the tree leaves half an object in out_, so the bytes are dropped and
        // an empty vector stands for failure.
        if (!writeObject(root, 0)) return {};
        return std::move(out_);
    }

private:
    void byte(std::uint8_t b) { out_.push_back(b); }

    void littleEndian(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    // One byte for -110..127; the values that collide with the tags take the 16-bit form.
    void writeSigned(std::int64_t v) {
        // -110 is 0x92, the lowest head byte used for a plain value. -111 would be 0x91, so it
        // goes out as 81 91 FF; 128 would look like a negative byte and becomes 81 80 00.
        if (v >= -110 && v <= 127) {
            byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
        } else if (v >= std::numeric_limits<std::int16_t>::min() && v <= std::numeric_limits<std::int16_t>::max()) {
            byte(kTagInt16);
            littleEndian(static_cast<std::uint64_t>(v), 2);
        } else if (fitsInt32(v)) {
            byte(kTagInt32);
            littleEndian(static_cast<std::uint64_t>(v), 4);
        } else {
            byte(kTagInt64);
            littleEndian(static_cast<std::uint64_t>(v), 8);
        }
    }

    // The bytes carry no sign, so the type string written beforehand tells a reader how to take
    // them. One byte ends at 127, since higher values would overlap the tags and the negative
    // bytes; 200 goes out as 81 C8 00.
    void writeUnsigned(std::uint64_t v) {
        if (v <= 127) {
            byte(static_cast<std::uint8_t>(v));
        } else if (v <= std::numeric_limits<std::uint16_t>::max()) {
            byte(kTagInt16);
            littleEndian(v, 2);
        } else if (v <= std::numeric_limits<std::uint32_t>::max()) {
            byte(kTagInt32);
            littleEndian(v, 4);
        } else {
            byte(kTagInt64);
            littleEndian(v, 8);
        }
    }

    // Integral values go out in integer form, as the platform's archiver does.
    void writeReal(double v, bool asFloat) {
        // Infinities and NaN have no integer form, and -0.0 would lose its sign, so these keep the
        // real form. The range test also guards the cast: 3.0 becomes the byte 03, while 3e9 is
        // whole but too large and goes out as a real.
        if (std::isfinite(v) && v == std::trunc(v) && !(v == 0.0 && std::signbit(v)) && v >= -2147483648.0 &&
            v <= 2147483647.0) {
            writeSigned(static_cast<std::int64_t>(v));
            return;
        }
        byte(kTagReal);
        // The tag is the same for both widths, so the type, f or d, must tell a reader whether
        // four or eight bytes follow.
        if (asFloat) {
            littleEndian(std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
        } else {
            littleEndian(std::bit_cast<std::uint64_t>(v), 8);
        }
    }

    void writeBytes(std::string_view s) {
        writeSigned(static_cast<std::int64_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }

    // Index 0 becomes -110, the byte 92. Indexes up to 237 fit in one byte; 238 gives 128 and
    // takes the 16-bit form.
    void writeReference(std::int64_t index) { writeSigned(index - kReferenceBias); }

    void writeShared(std::string_view s) {
        if (const auto it = strings_.find(s); it != strings_.end()) {
            writeReference(it->second);
            return;
        }
        byte(kTagNew);
        writeBytes(s);
        strings_.emplace(std::string(s), static_cast<std::int64_t>(strings_.size()));
    }

    // A C string is numbered like an object, yet its text goes through the shared strings, so a
    // new one may be kTagNew followed by a reference to text already written.
    void writeCString(std::string_view s) {
        if (const auto it = cStrings_.find(s); it != cStrings_.end()) {
            writeReference(it->second);
            return;
        }
        byte(kTagNew);
        cStrings_.emplace(std::string(s), nextObject_++);
        writeShared(s);
    }

    // Writes from the derived class towards the root and stops at the first class already known,
    // since that reference stands for its ancestors too: after an NSString, an NSMutableString
    // costs one new class and a reference. Versions are then left out, so a class name must have
    // the same version and ancestors in each chain. kTagNil ends a chain that was new throughout.
    void writeClassChain(const Chain& chain) {
        for (const auto& c : chain) {
            if (const auto it = classes_.find(c.name); it != classes_.end()) {
                writeReference(it->second);
                return;
            }
            byte(kTagNew);
            classes_.emplace(std::string(c.name), nextObject_++);
            writeShared(c.name);
            writeSigned(c.version);
        }
        byte(kTagNil);
    }

    // The object takes its number before its classes and contents take theirs, so the root object
    // is 0 and its own class 1. Registering it this early also lets a container that holds itself
    // meet a reference instead of recursing. The key is the address, so equal but separate objects
    // are both written in full.
    void beginObject(const Object& o, const Chain& chain) {
        byte(kTagNew);
        objects_.emplace(&o, nextObject_++);
        writeClassChain(chain);
    }

    bool writeObject(const ObjectPtr& o, int depth) {
        // A null item at any level fails the whole encoding. The root has depth 0, so 257 nested
        // levels pass.
        if (!o || depth > kMaxDepth) return false;
        if (const auto it = objects_.find(o.get()); it != objects_.end()) {
            writeReference(it->second);
            return true;
        }
        if (const auto* s = o->as<String>()) {
            beginObject(*o, s->isMutable ? kMutableStringChain : kStringChain);
            writeShared("+");
            writeBytes(s->utf8);
        } else if (const auto* n = o->as<Number>()) {
            beginObject(*o, kNumberChain);
            writeNumber(*n);
        } else if (const auto* d = o->as<Data>()) {
            beginObject(*o, d->isMutable ? kMutableDataChain : kDataChain);
            writeShared("i");
            writeSigned(static_cast<std::int64_t>(d->bytes.size()));
            // The length is part of the type, so six bytes give "[6c]" and empty data gives "[0c]"
            // with no bytes after it.
            writeShared("[" + std::to_string(d->bytes.size()) + "c]");
            out_.insert(out_.end(), d->bytes.begin(), d->bytes.end());
        } else if (const auto* a = o->as<Array>()) {
            beginObject(*o, a->isMutable ? kMutableArrayChain : kArrayChain);
            writeShared("i");
            writeSigned(static_cast<std::int64_t>(a->items.size()));
            for (const auto& item : a->items) {
                writeShared("@");
                if (!writeObject(item, depth + 1)) return false;
            }
        } else if (const auto* dict = o->as<Dictionary>()) {
            beginObject(*o, dict->isMutable ? kMutableDictionaryChain : kDictionaryChain);
            writeShared("i");
            writeSigned(static_cast<std::int64_t>(dict->entries.size()));
            for (const auto& [key, value] : dict->entries) {
                writeShared("@");
                if (!writeObject(key, depth + 1)) return false;
                writeShared("@");
                if (!writeObject(value, depth + 1)) return false;
            }
        } else if (const auto* date = o->as<Date>()) {
            beginObject(*o, kDateChain);
            writeShared("d");
            writeReal(date->secondsSinceReferenceDate, false);
        } else if (o->is<Null>()) {
            beginObject(*o, kNullChain);
        } else {
            return false;
        }
        byte(kTagEnd);
        return true;
    }

    // The type a number goes out as: the one it was read with when that still
    // holds the value, else c / i / q / I / Q / d by kind and size.
    static std::string typeFor(const Number& n) {
        const std::string& t = n.objcType;
        switch (n.kind) {
            case Number::Kind::Bool:
                return t == "B" ? t : "c";
            case Number::Kind::Signed: {
                const std::int64_t v = n.signedValue;
                // A number read as s that holds 40000 fails the 16-bit test below and goes out as
                // i.
                if (t == "q" || ((t == "l" || t == "i") && fitsInt32(v))) return t;
                if (t == "s" && v >= std::numeric_limits<std::int16_t>::min() &&
                    v <= std::numeric_limits<std::int16_t>::max())
                    return t;
                if (t == "c" && v >= -128 && v <= 127) return t;
                return fitsInt32(v) ? "i" : "q";
            }
            case Number::Kind::Unsigned: {
                const std::uint64_t v = n.unsignedValue;
                if (t == "Q" || ((t == "I" || t == "L") && v <= std::numeric_limits<std::uint32_t>::max())) return t;
                if (t == "S" && v <= std::numeric_limits<std::uint16_t>::max()) return t;
                if (t == "C" && v <= std::numeric_limits<std::uint8_t>::max()) return t;
                return v <= std::numeric_limits<std::uint32_t>::max() ? "I" : "Q";
            }
            case Number::Kind::Real:
                // 0.5 survives the trip through float and stays f; 0.1 does not and becomes d, as
                // does NaN, which never equals itself.
                return t == "f" && static_cast<double>(static_cast<float>(n.realValue)) == n.realValue ? t : "d";
        }
        return "i";
    }

    // Writes the type twice: as a C string under "*", then as the group type of the value, by now
    // a reference. For a root number of type i, the strings before it are @, three class names and
    // *, so i is string 5 and its reference is the byte 97.
    void writeNumber(const Number& n) {
        const std::string type = typeFor(n);
        writeShared("*");
        writeCString(type);
        writeShared(type);
        switch (type[0]) {
            case 'c':
            case 'B':
                // Types c, B and C are bare bytes without tags, so -127 goes out as 81 and the
                // type alone keeps it apart from kTagInt16. 200 is C8 under C but 81 C8 00 under
                // S.
                byte(static_cast<std::uint8_t>(n.signedValue));
                break;
            case 'C':
                byte(static_cast<std::uint8_t>(n.unsignedValue));
                break;
            case 'S':
            case 'I':
            case 'L':
            case 'Q':
                writeUnsigned(n.unsignedValue);
                break;
            case 'f':
            case 'd':
                writeReal(n.realValue, type[0] == 'f');
                break;
            // Types s, i, l and q arrive here; the width follows the value, so a q holding 5 takes
            // one byte.
            default:
                writeSigned(n.signedValue);
                break;
        }
    }

    std::vector<std::uint8_t> out_;
    std::map<std::string, std::int64_t, std::less<>> strings_;
    std::map<std::string, std::int64_t, std::less<>> cStrings_;
    std::map<std::string, std::int64_t, std::less<>> classes_;
    // The keys are borrowed pointers, so the tree must stay alive and unchanged during run.
    std::unordered_map<const Object*, std::int64_t> objects_;
    std::int64_t nextObject_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encodeTypedStream(const ObjectPtr& root) {
    return Encoder().run(root);
}

}  // namespace platform
