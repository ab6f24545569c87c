// Turns the groups an archived object wrote into an object-model value: the
// Foundation classes into their own kinds, anything else into a GenericObject.
// Used by the typedstream decoder only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/core/object.h"
#include "platform/foundation/core/object_arena.h"

namespace platform::typedstream {

// One value of a group as the decoder read it. Scalars and byte runs stay
// unboxed until something needs them as objects: a known class mostly wants
// the raw value, so boxing them first would only be thrown away.
struct GroupValue {
    enum class Kind : std::uint8_t { Object, Bytes, Number };
    Kind kind = Kind::Object;
    char code = 0;                        // numbers: the type letter they were read as
    std::uint64_t bits = 0;               // numbers: the value (signed, unsigned or a double's bits, by code)
    const std::uint8_t* bytes = nullptr;  // byte runs: inside the archive being decoded
    std::size_t size = 0;
    ObjectPtr object;

    [[nodiscard]] bool isNil() const { return kind == Kind::Object && !object; }
    // The value as the object model has it: a Number with its type letter, a Data, or the object.
    [[nodiscard]] ObjectPtr boxed(const ObjectArena& arena) const;
};

struct GroupView {
    std::string_view type;
    std::span<GroupValue> values;
};

enum class KnownClass {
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

[[nodiscard]] std::optional<KnownClass> knownClass(std::string_view name);

// The known class's value, or null when the groups do not have its shape (a
// subclass that archives more, a damaged stream): the caller then falls back
// to a GenericObject. Objects may be moved out of the groups only on success.
[[nodiscard]] ObjectPtr knownObject(const ObjectArena& arena, KnownClass k, std::span<const GroupView> groups);

// Every value of the groups, in order, boxed and kept with the class chain.
[[nodiscard]] ObjectPtr genericObject(const ObjectArena& arena, std::shared_ptr<const ClassChain> chain,
                                      std::span<const GroupView> groups);

}  // namespace platform::typedstream
