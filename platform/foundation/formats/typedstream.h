// Reading and writing the non-keyed archive format ("typedstream"), the one
// older settings and message stores keep their objects in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/core/object.h"

namespace platform {

// One top-level typed-value group: its type-encoding string and one value per
// type in it ("!" carries no value). A nil object or string is a null pointer.
struct TypedStreamGroup {
    std::string type;
    std::vector<ObjectPtr> values;
};

struct TypedStreamContents {
    ObjectPtr root;                        // the first group's first value
    std::vector<TypedStreamGroup> groups;  // every top-level group, in order
};

// Either the contents or a message saying why the bytes were refused.
struct TypedStreamResult {
    std::optional<TypedStreamContents> contents;
    std::string error;

    [[nodiscard]] bool ok() const { return contents.has_value(); }
};

// True when the bytes start with a typedstream header (either byte order).
[[nodiscard]] bool looksLikeTypedStream(std::span<const std::uint8_t> bytes);

// Known classes come back as their object-model values (NSSet as an Array);
// everything else, NSURL and attributed strings included, as a GenericObject
// holding the class chain and the values of its groups in order. A reference
// to an object still being decoded (a child pointing at its parent) is not
// followed, which would make a cycle: it becomes a GenericObject whose chain
// starts with kTypedStreamBackReference, then the target's class chain.
inline constexpr const char* kTypedStreamBackReference = "<back-reference>";
[[nodiscard]] TypedStreamResult decodeTypedStream(std::span<const std::uint8_t> bytes);

// Archives a tree of String, Number, Data, Array, Dictionary, Date and Null
// as the platform's archiver writes it. A shared_ptr seen twice is written
// once and then referenced. Empty when the tree holds a null pointer or a
// GenericObject, which cannot be written back faithfully.
[[nodiscard]] std::vector<std::uint8_t> encodeTypedStream(const ObjectPtr& root);

}  // namespace platform
