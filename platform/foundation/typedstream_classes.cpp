/*
 * Rebuilds Foundation values from the typed groups an archived object wrote. The class chain is
 * searched for the first name in a fixed table, and that class's builder checks the groups before
 * making a value. A builder answers null on a mismatch, and the object then becomes a
 * GenericObject with the chain and the loose values. Builders read the groups without changing
 * them, which leaves them whole for that fallback.
 */
#include "platform/foundation/typedstream_classes.h"

#include <memory>
#include <optional>

namespace platform::typedstream {
namespace {

// Mutable variants are separate entries because the match also decides the isMutable flag of the
// result.
enum class Known {
    String,
    MutableString,
    Number,
    Data,
    MutableData,
    Array,
    MutableArray,
    Set,
    MutableSet,
    Dictionary,
    MutableDictionary,
    Date,
    Null
};

std::optional<Known> knownClass(std::string_view name) {
    static constexpr std::pair<std::string_view, Known> kClasses[] = {
        {"NSString", Known::String},
        {"NSMutableString", Known::MutableString},
        {"NSNumber", Known::Number},
        {"NSData", Known::Data},
        {"NSMutableData", Known::MutableData},
        {"NSArray", Known::Array},
        {"NSMutableArray", Known::MutableArray},
        {"NSSet", Known::Set},
        {"NSMutableSet", Known::MutableSet},
        {"NSDictionary", Known::Dictionary},
        {"NSMutableDictionary", Known::MutableDictionary},
        {"NSDate", Known::Date},
        {"NSNull", Known::Null},
    };
    for (const auto& [n, k] : kClasses)
        if (n == name) return k;
    return std::nullopt;
}

// The single value of a group of exactly the given type, else null.
const Object* single(const DecodedGroup& g, std::string_view type) {
    if (g.type != type || g.values.size() != 1 || !g.values.front()) return nullptr;
    // Borrowed: the pointer holds only while the group keeps its value.
    return g.values.front().get();
}

// A non-negative count from an "i" or "I" group.
std::optional<std::uint64_t> countOf(const DecodedGroup& g, std::string_view type) {
    const Object* o = single(g, type);
    const Number* n = o ? o->as<Number>() : nullptr;
    if (!n) return std::nullopt;
    if (n->kind == Number::Kind::Unsigned) return n->unsignedValue;
    // Negative counts are refused before the cast, which would turn -1 into 18446744073709551615.
    if (n->kind == Number::Kind::Signed && n->signedValue >= 0) return static_cast<std::uint64_t>(n->signedValue);
    return std::nullopt;
}

// The text arrives as a Data value in one "+" group and is copied byte for byte, with no
// conversion here.
ObjectPtr asString(const std::vector<DecodedGroup>& groups, bool isMutable) {
    if (groups.size() != 1) return nullptr;
    const Object* o = single(groups[0], "+");
    const Data* d = o ? o->as<Data>() : nullptr;
    if (!d) return nullptr;
    return std::make_shared<const Object>(String{std::string(d->bytes.begin(), d->bytes.end()), isMutable});
}

// The first group holds a type string and the second must carry exactly that type: "i" followed by
// an "i" group of 42 gives 42 with objcType "i".
ObjectPtr asNumber(const std::vector<DecodedGroup>& groups) {
    if (groups.size() != 2) return nullptr;
    const Object* t = single(groups[0], "*");
    const String* type = t ? t->as<String>() : nullptr;
    if (!type) return nullptr;
    const Object* v = single(groups[1], type->utf8);
    const Number* n = v ? v->as<Number>() : nullptr;
    if (!n) return nullptr;  // a struct: an NSValue, not a number
    Number out = *n;
    // A "c" of 0 or 1 becomes a boolean, while a "c" of 65 stays a number. objcType is set
    // afterwards because this assignment replaces the whole value.
    if (type->utf8 == "c" && (n->signedValue == 0 || n->signedValue == 1)) out = Number::boolean(n->signedValue == 1);
    out.objcType = type->utf8;
    return makeNumber(std::move(out));
}

// The second group's type string is not compared; its one value must be Data with exactly as many
// bytes as the first group announces.
ObjectPtr asData(const std::vector<DecodedGroup>& groups, bool isMutable) {
    if (groups.size() != 2) return nullptr;
    const auto length = countOf(groups[0], "i");
    if (!length || groups[1].values.size() != 1 || !groups[1].values.front()) return nullptr;
    const Data* d = groups[1].values.front()->as<Data>();
    if (!d || d->bytes.size() != *length) return nullptr;
    return std::make_shared<const Object>(Data{d->bytes, isMutable});
}

// The objects of groups [first, end), each a single non-nil "@".
std::optional<std::vector<ObjectPtr>> objectsOf(const std::vector<DecodedGroup>& groups, std::size_t first) {
    std::vector<ObjectPtr> out;
    // Callers rule out an empty list first; otherwise 0 - 1 would wrap to a huge reservation.
    out.reserve(groups.size() - first);
    for (std::size_t i = first; i < groups.size(); ++i) {
        if (!single(groups[i], "@")) return std::nullopt;
        out.push_back(groups[i].values.front());
    }
    return out;
}

// Sets come through here too, with an "I" count in place of "i", and become an Array value with
// duplicates kept. A count of 3 needs four groups.
ObjectPtr asArray(const std::vector<DecodedGroup>& groups, std::string_view countType, bool isMutable) {
    if (groups.empty()) return nullptr;
    const auto count = countOf(groups[0], countType);
    if (!count || *count != groups.size() - 1) return nullptr;
    auto items = objectsOf(groups, 1);
    if (!items) return nullptr;
    return std::make_shared<const Object>(Array{std::move(*items), isMutable});
}

ObjectPtr asDictionary(const std::vector<DecodedGroup>& groups, bool isMutable) {
    if (groups.empty()) return nullptr;
    const auto count = countOf(groups[0], "i");
    // The remainder test matters because the division rounds down: for a count of 2, five groups
    // fit, but six also give (6 - 1) / 2 = 2 and would leave a key without a value.
    if (!count || *count != (groups.size() - 1) / 2 || (groups.size() - 1) % 2 != 0) return nullptr;
    auto items = objectsOf(groups, 1);
    if (!items) return nullptr;
    Dictionary d;
    d.isMutable = isMutable;
    d.entries.reserve(items->size() / 2);
    for (std::size_t i = 0; i + 1 < items->size(); i += 2) d.entries.emplace_back((*items)[i], (*items)[i + 1]);
    return std::make_shared<const Object>(std::move(d));
}

ObjectPtr asDate(const std::vector<DecodedGroup>& groups) {
    if (groups.size() != 1) return nullptr;
    const Object* o = single(groups[0], "d");
    const Number* n = o ? o->as<Number>() : nullptr;
    if (!n) return nullptr;
    return makeDate(n->doubleValue());
}

ObjectPtr convert(Known k, const std::vector<DecodedGroup>& groups) {
    switch (k) {
        case Known::String:
            return asString(groups, false);
        case Known::MutableString:
            return asString(groups, true);
        case Known::Number:
            return asNumber(groups);
        case Known::Data:
            return asData(groups, false);
        case Known::MutableData:
            return asData(groups, true);
        case Known::Array:
            return asArray(groups, "i", false);
        case Known::MutableArray:
            return asArray(groups, "i", true);
        case Known::Set:
            return asArray(groups, "I", false);
        case Known::MutableSet:
            return asArray(groups, "I", true);
        case Known::Dictionary:
            return asDictionary(groups, false);
        case Known::MutableDictionary:
            return asDictionary(groups, true);
        case Known::Date:
            return asDate(groups);
        case Known::Null:
            return groups.empty() ? makeNull() : nullptr;
    }
    return nullptr;
}

}  // namespace

// Walks from the most derived class up, so an NSMutableString is matched before its parent
// NSString and stays mutable.
ObjectPtr objectFromGroups(ClassChain chain, std::vector<DecodedGroup> groups) {
    for (const auto& entry : chain) {
        if (const auto k = knownClass(entry.first)) {
            if (ObjectPtr o = convert(*k, groups)) return o;
            // The first known class settles it; when its groups do not fit, its ancestors are not
            // tried.
            break;
        }
    }
    GenericObject g;
    g.classChain = std::move(chain);
    // Group boundaries and type strings are dropped here; the values remain in archive order,
    // nulls included.
    for (auto& group : groups)
        for (auto& v : group.values) g.values.push_back(std::move(v));
    return std::make_shared<const Object>(std::move(g));
}

}  // namespace platform::typedstream
