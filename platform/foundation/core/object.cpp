/*
 * Builds the values of the object model, converts numbers between kinds and compares object trees.
 * The make functions wrap each value in a shared const Object, so several containers can refer to
 * the same one. The Number factories fill in the other representations where the value allows, and
 * the accessors choose among them by kind. Comparison walks two trees in step and remembers the
 * container pairs found equal.
 */
#include "platform/foundation/core/object.h"

#include <cmath>
#include <set>
#include <utility>

namespace platform {

Number Number::boolean(bool v) {
    Number n;
    n.kind = Kind::Bool;
    n.signedValue = v ? 1 : 0;
    n.unsignedValue = v ? 1 : 0;
    n.realValue = v ? 1.0 : 0.0;
    return n;
}

Number Number::fromSigned(std::int64_t v) {
    Number n;
    n.kind = Kind::Signed;
    n.signedValue = v;
    // A negative value wraps: -1 is kept here as 2^64-1.
    n.unsignedValue = static_cast<std::uint64_t>(v);
    n.realValue = static_cast<double>(v);
    return n;
}

Number Number::fromUnsigned(std::uint64_t v) {
    Number n;
    n.kind = Kind::Unsigned;
    // The same bits read as signed, so 2^63 and above turn negative; doubleValue therefore goes by
    // the kind.
    n.signedValue = static_cast<std::int64_t>(v);
    n.unsignedValue = v;
    n.realValue = static_cast<double>(v);
    return n;
}

Number Number::fromReal(double v) {
    Number n;
    n.kind = Kind::Real;
    n.realValue = v;
    // Converting a double outside the int64 range is undefined, so the bounds sit just inside
    // 2^63, about 9.223e18. NaN, infinities and larger values leave both integers 0. Others
    // truncate toward zero: -2.7 gives -2.
    if (std::isfinite(v) && v > -9.2e18 && v < 9.2e18) {
        n.signedValue = static_cast<std::int64_t>(v);
        n.unsignedValue = static_cast<std::uint64_t>(n.signedValue);
    }
    return n;
}

std::int64_t Number::int64Value() const {
    // Recomputed from realValue, so a Real whose fields were set directly, without fromReal, still
    // converts.
    return kind == Kind::Real ? Number::fromReal(realValue).signedValue : signedValue;
}
std::int32_t Number::int32Value() const {
    // Keeps the low bits: 2^32+5 gives 5, and 4294967295 gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(int64Value()));
}
std::uint32_t Number::uint32Value() const {
    return static_cast<std::uint32_t>(int64Value());
}
double Number::doubleValue() const {
    return kind == Kind::Real       ? realValue
           : kind == Kind::Unsigned ? static_cast<double>(unsignedValue)
                                    : static_cast<double>(signedValue);
}
bool Number::boolValue() const {
    // A NaN differs from 0.0 and so counts as true.
    return kind == Kind::Real ? realValue != 0.0 : signedValue != 0;
}

const ClassChain& GenericObject::chain() const {
    // Gives the reference something lasting to refer to when there is no chain.
    static const ClassChain kNone;
    return classChain ? *classChain : kNone;
}

ObjectPtr Dictionary::objectForKey(std::string_view key) const {
    // The first match in stored order wins when a key is repeated; null and non-string keys are
    // passed over. A null stored under the key looks the same as a missing key.
    for (const auto& [k, v] : entries) {
        if (k) {
            if (const auto* s = k->as<String>(); s && s->utf8 == key) return v;
        }
    }
    return nullptr;
}

std::string Object::className() const {
    // One overload per alternative of Value, with no catch-all: a new kind does not compile until
    // it is named here.
    struct Namer {
        std::string operator()(const Null&) const { return "NSNull"; }
        std::string operator()(const String& s) const { return s.isMutable ? "NSMutableString" : "NSString"; }
        std::string operator()(const Number&) const { return "NSNumber"; }
        std::string operator()(const Data& d) const { return d.isMutable ? "NSMutableData" : "NSData"; }
        std::string operator()(const Array& a) const { return a.isMutable ? "NSMutableArray" : "NSArray"; }
        std::string operator()(const Dictionary& d) const {
            return d.isMutable ? "NSMutableDictionary" : "NSDictionary";
        }
        std::string operator()(const Date&) const { return "NSDate"; }
        std::string operator()(const GenericObject& g) const {
            return g.chain().empty() ? "NSObject" : g.chain().front().first;
        }
    };
    return std::visit(Namer{}, value_);
}

ObjectPtr makeNull() {
    return std::make_shared<const Object>(Null{});
}
ObjectPtr makeString(std::string utf8) {
    return std::make_shared<const Object>(String{std::move(utf8), false});
}
ObjectPtr makeNumber(Number n) {
    return std::make_shared<const Object>(std::move(n));
}
ObjectPtr makeBool(bool v) {
    return makeNumber(Number::boolean(v));
}
ObjectPtr makeInt(std::int64_t v) {
    return makeNumber(Number::fromSigned(v));
}
ObjectPtr makeUInt(std::uint64_t v) {
    return makeNumber(Number::fromUnsigned(v));
}
ObjectPtr makeReal(double v) {
    return makeNumber(Number::fromReal(v));
}
ObjectPtr makeData(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const Object>(Data{std::move(bytes), false});
}
ObjectPtr makeArray(std::vector<ObjectPtr> items) {
    return std::make_shared<const Object>(Array{std::move(items), false});
}
ObjectPtr makeDictionary(std::vector<std::pair<ObjectPtr, ObjectPtr>> entries) {
    return std::make_shared<const Object>(Dictionary{std::move(entries), false});
}
ObjectPtr makeDate(double secondsSinceReferenceDate) {
    return std::make_shared<const Object>(Date{secondsSinceReferenceDate});
}

// Wraps each key as a string object and keeps the order given; repeated keys are not merged.
ObjectPtr makeDictionary(std::vector<std::pair<std::string, ObjectPtr>> entries) {
    std::vector<std::pair<ObjectPtr, ObjectPtr>> out;
    out.reserve(entries.size());
    for (auto& [k, v] : entries) out.emplace_back(makeString(std::move(k)), std::move(v));
    return makeDictionary(std::move(out));
}

std::optional<std::string> stringValue(const ObjectPtr& o) {
    if (!o) return std::nullopt;
    if (const auto* s = o->as<String>()) return s->utf8;
    return std::nullopt;
}

namespace {
bool numbersEqual(const Number& a, const Number& b) {
    // Kinds must match first, so a signed 1, an unsigned 1 and true all differ. objcType plays no
    // part.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Number::Kind::Real:
            // NaN is taken as equal to NaN, unlike with ==, so a tree holding one can equal its
            // copy.
            return a.realValue == b.realValue || (std::isnan(a.realValue) && std::isnan(b.realValue));
        case Number::Kind::Unsigned:
            return a.unsignedValue == b.unsignedValue;
        default:
            return a.signedValue == b.signedValue;
    }
}
}  // namespace

namespace {

// Pairs of containers already found equal: decoded archives share objects, and
// walking every path through them would take time exponential in their size.
using ComparedPairs = std::set<std::pair<const Object*, const Object*>>;

bool equalTrees(const ObjectPtr& a, const ObjectPtr& b, ComparedPairs& equal) {
    // Covers two nulls and any object shared by both trees, which needs no walk.
    if (a == b) return true;
    if (!a || !b) return false;
    // From here both hold the same alternative, so b->as<T>() below can be dereferenced without a
    // test. The isMutable flags are not compared.
    if (a->value().index() != b->value().index()) return false;
    if (const auto* x = a->as<String>()) return x->utf8 == b->as<String>()->utf8;
    if (const auto* x = a->as<Number>()) return numbersEqual(*x, *b->as<Number>());
    if (const auto* x = a->as<Data>()) return x->bytes == b->as<Data>()->bytes;
    if (const auto* x = a->as<Date>()) return x->secondsSinceReferenceDate == b->as<Date>()->secondsSinceReferenceDate;
    if (a->is<Null>()) return true;
    // Only equal pairs need remembering: the first unequal one makes every enclosing comparison
    // false, and the walk ends.
    if (equal.contains({a.get(), b.get()})) return true;
    bool same = false;
    if (const auto* x = a->as<Array>()) {
        const auto& y = *b->as<Array>();
        // Equal sizes keep the index valid for both sides, and `same` in the loop condition stops
        // at the first difference.
        same = x->items.size() == y.items.size();
        for (std::size_t i = 0; same && i < x->items.size(); ++i) same = equalTrees(x->items[i], y.items[i], equal);
    } else if (const auto* xd = a->as<Dictionary>()) {
        // Entries are compared position by position, so the same pairs in another order are
        // unequal.
        const auto& y = *b->as<Dictionary>();
        same = xd->entries.size() == y.entries.size();
        for (std::size_t i = 0; same && i < xd->entries.size(); ++i)
            same = equalTrees(xd->entries[i].first, y.entries[i].first, equal) &&
                   equalTrees(xd->entries[i].second, y.entries[i].second, equal);
    } else if (const auto* xg = a->as<GenericObject>()) {
        const auto& y = *b->as<GenericObject>();
        // The chains compare by content, class names and versions alike, so objects from separate
        // archives can be equal.
        same = xg->chain() == y.chain() && xg->values.size() == y.values.size();
        for (std::size_t i = 0; same && i < xg->values.size(); ++i)
            same = equalTrees(xg->values[i], y.values[i], equal);
    }
    if (same) equal.insert({a.get(), b.get()});
    return same;
}

}  // namespace

bool deepEqual(const ObjectPtr& a, const ObjectPtr& b) {
    // Lives for one call only: it holds bare addresses, which stay valid while the caller's
    // pointers keep both trees alive.
    ComparedPairs equal;
    return equalTrees(a, b, equal);
}

}  // namespace platform
