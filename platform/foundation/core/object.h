// The object model shared by property lists, archives and the agent:
// immutable values behind shared pointers, so one decoded object may be
// referenced from several places, as archives do.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Object;
using ObjectPtr = std::shared_ptr<const Object>;

struct Null {};

struct String {
    std::string utf8;
    bool isMutable = false;
};

// A number keeps the kind it was stored with, so an unsigned 2^31 stays
// positive and a boolean stays a boolean when written back out.
struct Number {
    enum class Kind { Bool, Signed, Unsigned, Real };
    Kind kind = Kind::Signed;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double realValue = 0.0;
    // The archive's type letter ("c", "i", "q", "f", "d", ...), empty when not from an archive.
    std::string objcType;

    static Number boolean(bool v);
    static Number fromSigned(std::int64_t v);
    static Number fromUnsigned(std::uint64_t v);
    static Number fromReal(double v);

    [[nodiscard]] std::int64_t int64Value() const;
    [[nodiscard]] std::int32_t int32Value() const;  // low 32 bits, as the platform does
    [[nodiscard]] std::uint32_t uint32Value() const;
    [[nodiscard]] double doubleValue() const;
    [[nodiscard]] bool boolValue() const;  // any nonzero value is yes
};

struct Data {
    std::vector<std::uint8_t> bytes;
    bool isMutable = false;
};

struct Array {
    std::vector<ObjectPtr> items;
    bool isMutable = false;
};

struct Dictionary {
    std::vector<std::pair<ObjectPtr, ObjectPtr>> entries;  // in stored order
    bool isMutable = false;

    // The value under a string key, or null.
    [[nodiscard]] ObjectPtr objectForKey(std::string_view key) const;
};

struct Date {
    double secondsSinceReferenceDate = 0.0;  // since 2001-01-01T00:00:00Z
};

// Class names and versions, most derived first.
using ClassChain = std::vector<std::pair<std::string, std::int64_t>>;

// An archived object of a class this code does not know: its class chain
// and the values of its groups, kept so nothing is lost.
struct GenericObject {
    // One chain for all the objects of a class in an archive.
    std::shared_ptr<const ClassChain> classChain;
    // A decoder may keep these in the memory its objects come from.
    std::pmr::vector<ObjectPtr> values;

    // The chain, empty when there is none.
    [[nodiscard]] const ClassChain& chain() const;
};

class Object {
public:
    using Value = std::variant<Null, String, Number, Data, Array, Dictionary, Date, GenericObject>;

    // Any of the kinds, built in place.
    template <class T>
    requires std::constructible_from<Value, T&&>
    explicit Object(T&& v) : value_(std::forward<T>(v)) {}

    [[nodiscard]] const Value& value() const { return value_; }

    template <class T>
    [[nodiscard]] const T* as() const {
        return std::get_if<T>(&value_);
    }
    template <class T>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<T>(value_);
    }

    // The class name the platform would report ("NSString", "NSMutableArray", ...).
    [[nodiscard]] std::string className() const;

private:
    Value value_;
};

ObjectPtr makeNull();
ObjectPtr makeString(std::string utf8);
ObjectPtr makeNumber(Number n);
ObjectPtr makeBool(bool v);
ObjectPtr makeInt(std::int64_t v);
ObjectPtr makeUInt(std::uint64_t v);
ObjectPtr makeReal(double v);
ObjectPtr makeData(std::vector<std::uint8_t> bytes);
ObjectPtr makeArray(std::vector<ObjectPtr> items);
ObjectPtr makeDictionary(std::vector<std::pair<ObjectPtr, ObjectPtr>> entries);
ObjectPtr makeDate(double secondsSinceReferenceDate);

// Convenience for building dictionaries with string keys.
ObjectPtr makeDictionary(std::vector<std::pair<std::string, ObjectPtr>> entries);

// The string of an object that is a string, else nothing.
std::optional<std::string> stringValue(const ObjectPtr& o);

// Deep structural equality (numbers compare by kind and value).
bool deepEqual(const ObjectPtr& a, const ObjectPtr& b);

}  // namespace platform
