/*
 * Builds object-model values from the typed-value groups decoded for an archived object.
 * knownClass() turns a class name into an enumerator, and knownObject() picks the builder for it.
 * Each builder accepts only the exact group layout of its class and returns null for any other.
 * genericObject() accepts any layout and keeps the class chain with the boxed values. The objects
 * built here come from the arena passed down through the calls.
 */
#include "platform/foundation/formats/typedstream_classes.h"

#include <bit>
#include <memory>

namespace platform::typedstream {
namespace {

// The bits must already be widened to 64: signed codes need sign extension, so a 'c' of -1 arrives
// with all bits set, and an 'f' must hold the bits of a double, just like a 'd'.
Number numberFromBits(char code, std::uint64_t bits) {
    Number n;
    switch (code) {
        case 'B':
            n = Number::boolean(bits != 0);
            break;
        case 'c':
        case 's':
        case 'i':
        case 'l':
        case 'q':
            n = Number::fromSigned(static_cast<std::int64_t>(bits));
            break;
        case 'f':
        case 'd':
            n = Number::fromReal(std::bit_cast<double>(bits));
            break;
        default:
            n = Number::fromUnsigned(bits);
            break;
    }
    // The factories above do not receive the code, so it is recorded here; without it an 'i' and a
    // 'q' of equal value could not be told apart.
    n.objcType.assign(1, code);
    return n;
}

// The value as a number, if it is one (an unboxed scalar or a Number object).
std::optional<Number> numberOf(const GroupValue& v) {
    if (v.kind == GroupValue::Kind::Number) return numberFromBits(v.code, v.bits);
    if (v.kind == GroupValue::Kind::Object && v.object)
        if (const Number* n = v.object->as<Number>()) return *n;
    return std::nullopt;
}

// The value as bytes, if it is a byte run or a Data object.
std::optional<std::span<const std::uint8_t>> bytesOf(const GroupValue& v) {
    // The span only borrows the bytes, from the value or from its Data object, so callers copy
    // them before either goes away.
    if (v.kind == GroupValue::Kind::Bytes) return std::span<const std::uint8_t>(v.bytes, v.size);
    if (v.kind == GroupValue::Kind::Object && v.object)
        if (const Data* d = v.object->as<Data>()) return std::span<const std::uint8_t>(d->bytes);
    return std::nullopt;
}

// The single value of a group of exactly the given type, else null.
const GroupValue* single(const GroupView& g, std::string_view type) {
    // The size test comes before front(), which must not be called on an empty list.
    if (g.type != type || g.values.size() != 1 || g.values.front().isNil()) return nullptr;
    return &g.values.front();
}

// A non-negative count from an "i" or "I" group.
std::optional<std::uint64_t> countOf(const GroupView& g, std::string_view type) {
    const GroupValue* v = single(g, type);
    const auto n = v ? numberOf(*v) : std::nullopt;
    if (!n) return std::nullopt;
    // Booleans and reals fall through to nothing, as does a negative count, which would turn into
    // a huge number if cast.
    if (n->kind == Number::Kind::Unsigned) return n->unsignedValue;
    if (n->kind == Number::Kind::Signed && n->signedValue >= 0) return static_cast<std::uint64_t>(n->signedValue);
    return std::nullopt;
}

// Expects one "+" group, whose bytes become the string's text unchanged.
ObjectPtr asString(const ObjectArena& arena, std::span<const GroupView> groups, bool isMutable) {
    if (groups.size() != 1) return nullptr;
    const GroupValue* v = single(groups[0], "+");
    const auto bytes = v ? bytesOf(*v) : std::nullopt;
    if (!bytes) return nullptr;
    return arena.make(String{std::string(bytes->begin(), bytes->end()), isMutable});
}

// Expects a "*" group naming a type encoding, then a group of exactly that type: "i" followed by
// an "i" group holding 42 gives the number 42.
ObjectPtr asNumber(const ObjectArena& arena, std::span<const GroupView> groups) {
    if (groups.size() != 2) return nullptr;
    const GroupValue* t = single(groups[0], "*");
    const String* type = t && t->object ? t->object->as<String>() : nullptr;
    if (!type) return nullptr;
    const GroupValue* v = single(groups[1], type->utf8);
    auto n = v ? numberOf(*v) : std::nullopt;
    if (!n) return nullptr;  // a struct: an NSValue, not a number
    // Objective-C booleans can be archived as a char, so 0 and 1 under "c" become booleans, while
    // 2 stays an integer. A char number that happens to be 0 or 1 is read as a boolean too.
    if (type->utf8 == "c" && (n->signedValue == 0 || n->signedValue == 1)) n = Number::boolean(n->signedValue == 1);
    // The boolean made above is a fresh Number, so the archived encoding has to be set after it.
    n->objcType = type->utf8;
    return arena.make(std::move(*n));
}

// Expects the length in an "i" group and then one byte run of exactly that length. The second
// group's type is not compared; its value alone decides.
ObjectPtr asData(const ObjectArena& arena, std::span<const GroupView> groups, bool isMutable) {
    if (groups.size() != 2) return nullptr;
    const auto length = countOf(groups[0], "i");
    if (!length || groups[1].values.size() != 1 || groups[1].values.front().isNil()) return nullptr;
    const auto bytes = bytesOf(groups[1].values.front());
    if (!bytes || bytes->size() != *length) return nullptr;
    return arena.make(Data{std::vector<std::uint8_t>(bytes->begin(), bytes->end()), isMutable});
}

// Whether groups [first, end) are each a single non-nil "@".
bool allObjects(std::span<const GroupView> groups, std::size_t first) {
    for (std::size_t i = first; i < groups.size(); ++i)
        if (!single(groups[i], "@")) return false;
    return true;
}

// Expects a count and then one "@" group per element, so a count of 2 needs three groups and a
// count of 0 gives an empty array. Sets come here too, with another count type. All checks run
// before the first object is taken, so a null return leaves the groups as they were.
ObjectPtr asArray(const ObjectArena& arena, std::span<const GroupView> groups, std::string_view countType,
                  bool isMutable) {
    if (groups.empty()) return nullptr;
    const auto count = countOf(groups[0], countType);
    if (!count || *count != groups.size() - 1 || !allObjects(groups, 1)) return nullptr;
    std::vector<ObjectPtr> items;
    items.reserve(groups.size() - 1);
    for (std::size_t i = 1; i < groups.size(); ++i) items.push_back(std::move(groups[i].values.front().object));
    return arena.make(Array{std::move(items), isMutable});
}

ObjectPtr asDictionary(const ObjectArena& arena, std::span<const GroupView> groups, bool isMutable) {
    if (groups.empty()) return nullptr;
    const auto count = countOf(groups[0], "i");
    // Two pairs take five groups, and (5 - 1) / 2 matches the count. Six groups would also divide
    // down to 2, which is why the remainder is tested separately.
    if (!count || *count != (groups.size() - 1) / 2 || (groups.size() - 1) % 2 != 0 || !allObjects(groups, 1))
        return nullptr;
    Dictionary d;
    d.isMutable = isMutable;
    d.entries.reserve(groups.size() / 2);
    // Keys and values alternate after the count, so the keys sit at the odd indexes 1, 3 and so
    // on.
    for (std::size_t i = 1; i + 1 < groups.size(); i += 2)
        d.entries.emplace_back(std::move(groups[i].values.front().object),
                               std::move(groups[i + 1].values.front().object));
    return arena.make(std::move(d));
}

// The single "d" value is used as seconds from the reference date, with no change of epoch.
ObjectPtr asDate(const ObjectArena& arena, std::span<const GroupView> groups) {
    if (groups.size() != 1) return nullptr;
    const GroupValue* v = single(groups[0], "d");
    const auto n = v ? numberOf(*v) : std::nullopt;
    if (!n) return nullptr;
    return arena.make(Date{n->doubleValue()});
}

}  // namespace

// Scalars and byte runs are wrapped in new objects, and the bytes are copied so that the result
// does not depend on the buffer. An object is handed on as it is, so a nil one stays a null
// pointer.
ObjectPtr GroupValue::boxed(const ObjectArena& arena) const {
    switch (kind) {
        case Kind::Number:
            return arena.make(numberFromBits(code, bits));
        case Kind::Bytes:
            return arena.make(Data{std::vector<std::uint8_t>(bytes, bytes + size), false});
        case Kind::Object:
            break;
    }
    return object;
}

// Only exact names match, so any other class, a subclass of a listed one included, gives nothing.
std::optional<KnownClass> knownClass(std::string_view name) {
    static constexpr std::pair<std::string_view, KnownClass> kClasses[] = {
        {"NSString", KnownClass::String},
        {"NSMutableString", KnownClass::MutableString},
        {"NSNumber", KnownClass::Number},
        {"NSData", KnownClass::Data},
        {"NSMutableData", KnownClass::MutableData},
        {"NSArray", KnownClass::Array},
        {"NSMutableArray", KnownClass::MutableArray},
        {"NSSet", KnownClass::Set},
        {"NSMutableSet", KnownClass::MutableSet},
        {"NSDictionary", KnownClass::Dictionary},
        {"NSMutableDictionary", KnownClass::MutableDictionary},
        {"NSDate", KnownClass::Date},
        {"NSNull", KnownClass::Null},
    };
    for (const auto& [n, k] : kClasses)
        if (n == name) return k;
    return std::nullopt;
}

// Null means that the groups do not fit the class. The sets share the array builder and differ
// from arrays in counting with "I" instead of "i".
ObjectPtr knownObject(const ObjectArena& arena, KnownClass k, std::span<const GroupView> groups) {
    switch (k) {
        case KnownClass::String:
            return asString(arena, groups, false);
        case KnownClass::MutableString:
            return asString(arena, groups, true);
        case KnownClass::Number:
            return asNumber(arena, groups);
        case KnownClass::Data:
            return asData(arena, groups, false);
        case KnownClass::MutableData:
            return asData(arena, groups, true);
        case KnownClass::Array:
            return asArray(arena, groups, "i", false);
        case KnownClass::MutableArray:
            return asArray(arena, groups, "i", true);
        case KnownClass::Set:
            return asArray(arena, groups, "I", false);
        case KnownClass::MutableSet:
            return asArray(arena, groups, "I", true);
        case KnownClass::Dictionary:
            return asDictionary(arena, groups, false);
        case KnownClass::MutableDictionary:
            return asDictionary(arena, groups, true);
        case KnownClass::Date:
            return asDate(arena, groups);
        case KnownClass::Null:
            // A null object has no content, so a single group is enough to refuse it.
            return groups.empty() ? arena.make(Null{}) : nullptr;
    }
    return nullptr;
}

// Flattens the groups into one list in order: a group with two values followed by one with a
// single value gives three entries. Nil values keep their place as null pointers, so later
// positions do not shift.
ObjectPtr genericObject(const ObjectArena& arena, std::shared_ptr<const ClassChain> chain,
                        std::span<const GroupView> groups) {
    GenericObject g{std::move(chain), std::pmr::vector<ObjectPtr>(arena.resource())};
    // The values are counted first so that the list is allocated once from the arena's resource
    // instead of growing step by step.
    std::size_t count = 0;
    for (const auto& group : groups) count += group.values.size();
    g.values.reserve(count);
    for (const auto& group : groups)
        for (const auto& v : group.values) g.values.push_back(v.boxed(arena));
    return arena.make(std::move(g));
}

}  // namespace platform::typedstream
