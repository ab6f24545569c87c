// The type-encoding strings of typedstream groups ("@", "iI", "[6c]",
// "{_NSRange=QQ}"), parsed into a small tree. Used by the decoder only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::typedstream {

struct TypeNode {
    char code = 0;                  // '[' for arrays, '{' for structs, else the scalar letter
    std::uint64_t count = 0;        // array length
    std::string name;               // struct name
    std::vector<TypeNode> members;  // array element (one) or struct fields

    // Fewest bytes a value of this type can take; 0 for '!' and empty structs.
    [[nodiscard]] std::uint64_t minimumSize() const;
};

// The types of a group, left to right; nothing when the string is malformed
// or nests deeper than maxDepth.
[[nodiscard]] std::optional<std::vector<TypeNode>> parseTypeEncoding(std::string_view text, int maxDepth);

}  // namespace platform::typedstream
