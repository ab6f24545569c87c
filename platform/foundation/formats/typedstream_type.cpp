/*
 * Turns a type-encoding string into a tree of TypeNode values and works out the fewest bytes such
 * a value can take. A Parser moves one position through the text; parseOne reads the type found
 * there and calls itself for array elements and struct fields, while parseAll repeats it until the
 * text ends. A malformed piece makes the whole parse fail, so a caller gets a complete list or
 * nothing.
 */
#include "platform/foundation/formats/typedstream_type.h"

#include <limits>

namespace platform::typedstream {
namespace {

bool isScalarCode(char c) {
    switch (c) {
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'q':
        case 'Q':
        case 'f':
        case 'd':
        case 'B':
        case '*':
        case '@':
        case '#':
        case ':':
        case '+':
        case '%':
        case '!':
            return true;
        default:
            return false;
    }
}

class Parser {
public:
    Parser(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

    // The empty string is refused, so a returned list has at least one node.
    std::optional<std::vector<TypeNode>> parseAll() {
        std::vector<TypeNode> out;
        while (pos_ < text_.size()) {
            auto node = parseOne(0);
            if (!node) return std::nullopt;
            out.push_back(std::move(*node));
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

private:
    std::optional<TypeNode> parseOne(int depth) {
        // Scalars count as a level too: with maxDepth 1, "[2[3c]]" fails at the c, which sits at
        // depth 2.
        if (depth > maxDepth_ || pos_ >= text_.size()) return std::nullopt;
        const char c = text_[pos_++];
        TypeNode node;
        node.code = c;
        if (isScalarCode(c)) return node;
        if (c == '[') {
            std::uint64_t n = 0;
            bool anyDigit = false;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
                const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
                // Tested before multiplying, so n stays below 2^32. For 4294967295 the last test
                // compares 429496729 with 429496729 and passes; with a final 6 the limit drops to
                // 429496728 and the text is refused.
                if (n > (std::numeric_limits<std::uint32_t>::max() - digit) / 10) return std::nullopt;
                n = n * 10 + digit;
                anyDigit = true;
                ++pos_;
            }
            if (!anyDigit) return std::nullopt;
            node.count = n;
            auto element = parseOne(depth + 1);
            if (!element) return std::nullopt;
            node.members.push_back(std::move(*element));
            if (pos_ >= text_.size() || text_[pos_] != ']') return std::nullopt;
            ++pos_;
            return node;
        }
        if (c == '{') {
            // The name runs to '=' or, for a struct written without fields, to '}'.
            const std::size_t nameStart = pos_;
            while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != '}') {
                // Without this, "{a{b}" would pass as a struct named "a{b".
                if (text_[pos_] == '{' || text_[pos_] == '[') return std::nullopt;
                ++pos_;
            }
            if (pos_ >= text_.size()) return std::nullopt;
            node.name = std::string(text_.substr(nameStart, pos_ - nameStart));
            if (text_[pos_] == '=') {
                ++pos_;
                while (pos_ < text_.size() && text_[pos_] != '}') {
                    auto member = parseOne(depth + 1);
                    if (!member) return std::nullopt;
                    node.members.push_back(std::move(*member));
                }
                if (pos_ >= text_.size()) return std::nullopt;
            }
            ++pos_;  // the closing '}'
            return node;
        }
        return std::nullopt;
    }

    std::string_view text_;
    int maxDepth_;
    std::size_t pos_ = 0;
};

}  // namespace

// "[6c]" gives 6 and "{_NSRange=QQ}" gives 2, since a scalar other than '!' counts as one byte
// whatever its width.
std::uint64_t TypeNode::minimumSize() const {
    if (code == '!') return 0;
    if (code == '[') {
        // An element size of 0 skips the division below, and the product is then 0 for any count.
        const std::uint64_t each = members.empty() ? 0 : members.front().minimumSize();
        // Bounded: count < 2^32 and each element is at most that times more per level,
        // so saturate rather than overflow.
        if (each != 0 && count > std::numeric_limits<std::uint64_t>::max() / each)
            return std::numeric_limits<std::uint64_t>::max();
        return count * each;
    }
    if (code == '{') {
        std::uint64_t sum = 0;
        for (const auto& m : members) {
            const std::uint64_t s = m.minimumSize();
            // Tested as a subtraction, because sum + s could wrap round to a small number.
            if (s > std::numeric_limits<std::uint64_t>::max() - sum) return std::numeric_limits<std::uint64_t>::max();
            sum += s;
        }
        return sum;
    }
    return 1;
}

std::optional<std::vector<TypeNode>> parseTypeEncoding(std::string_view text, int maxDepth) {
    return Parser(text, maxDepth).parseAll();
}

}  // namespace platform::typedstream
