/*
 * Parses the old text form of property lists by recursive descent over a single cursor. A value is
 * chosen by its first character: a brace opens a dictionary, a parenthesis an array, an angle
 * bracket data, and the rest is tried as a string. Containers call back into the value parser for
 * their contents, one level deeper each time. A syntax error is a null or false that every caller
 * passes up, so no partial result gets out. The general entry point tries a whole value first and
 * then starts over with a fresh parser for a dictionary body without braces.
 */
#include "platform/foundation/formats/old_style_plist.h"

#include <cstdint>
#include <unordered_map>

#include "platform/foundation/formats/text_encoding.h"

namespace platform {
namespace {

// Each nested container uses call stack, so deeper input is refused with null instead of
// exhausting it.
constexpr int kMaxDepth = 512;

bool isBareChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '$' || c == ':' || c == '/';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    ObjectPtr document() {
        ObjectPtr v = value(0);
        // Text left after the value is an error. This is what rejects `a = b;` here: "a" parses as
        // a string, but the cursor is not at the end.
        if (!v || !skipSpace() || pos_ != text_.size()) return nullptr;
        return v;
    }

    ObjectPtr stringsBody() {
        std::vector<std::pair<ObjectPtr, ObjectPtr>> entries;
        if (!entriesUntil('\0', 0, entries)) return nullptr;
        return makeDictionary(std::move(entries));
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    // At the end this answers '\0', so callers can compare characters without a bounds check. A
    // zero byte in the text looks the same, so atEnd() decides where the difference matters.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    // Skips whitespace and comments; false on an unterminated block comment.
    bool skipSpace() {
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                const auto end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return false;
                pos_ = end + 2;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                const auto end = text_.find('\n', pos_ + 2);
                // A line comment may end with the text itself, unlike a block comment, which needs
                // its closing mark.
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    // Key/value pairs up to the closing character ('\0' = end of text).
    bool entriesUntil(char close, int depth, std::vector<std::pair<ObjectPtr, ObjectPtr>>& entries) {
        std::unordered_map<std::string, std::size_t> positions;
        for (;;) {
            if (!skipSpace()) return false;
            // The end of a body without braces is tested by position, not by peek(), so that a
            // zero byte inside the text does not pass for the end.
            if (close == '\0' ? atEnd() : peek() == close) {
                if (!atEnd()) ++pos_;
                return true;
            }
            if (atEnd()) return false;
            ObjectPtr key = string();
            if (!key || !skipSpace()) return false;
            ObjectPtr val;
            if (peek() == ';' && close == '\0') {
                // The key is copied, not moved, as it is still needed for the lookup and the entry
                // below. Inside braces this short form is a syntax error.
                val = key;  // "key"; in a .strings file stands for "key" = "key";
            } else {
                if (peek() != '=') return false;
                ++pos_;
                if (!skipSpace()) return false;
                val = value(depth + 1);
                if (!val || !skipSpace()) return false;
            }
            if (peek() != ';') return false;
            ++pos_;
            // Maps a key to its index in entries. A repeated key replaces the value but keeps its
            // first place: a = 1; b = 2; a = 3; yields a = 3, then b = 2.
            const auto [at, isNew] = positions.try_emplace(key->as<String>()->utf8, entries.size());
            if (isNew) {
                entries.emplace_back(std::move(key), std::move(val));
            } else {
                entries[at->second].second = std::move(val);
            }
        }
    }

    ObjectPtr value(int depth) {
        if (depth > kMaxDepth || !skipSpace() || atEnd()) return nullptr;
        const char c = peek();
        if (c == '{') {
            ++pos_;
            std::vector<std::pair<ObjectPtr, ObjectPtr>> entries;
            if (!entriesUntil('}', depth, entries)) return nullptr;
            return makeDictionary(std::move(entries));
        }
        if (c == '(') {
            ++pos_;
            std::vector<ObjectPtr> items;
            if (!skipSpace()) return nullptr;
            if (peek() == ')') {
                ++pos_;
                return makeArray(std::move(items));
            }
            for (;;) {
                ObjectPtr item = value(depth + 1);
                if (!item || !skipSpace()) return nullptr;
                items.push_back(std::move(item));
                if (peek() == ',') {
                    ++pos_;
                    if (!skipSpace()) return nullptr;
                    if (peek() == ')') {  // a trailing comma is allowed
                        ++pos_;
                        return makeArray(std::move(items));
                    }
                    continue;
                }
                if (peek() != ')') return nullptr;
                ++pos_;
                return makeArray(std::move(items));
            }
        }
        if (c == '<') return data();
        return string();
    }

    ObjectPtr data() {
        ++pos_;  // '<'
        std::vector<std::uint8_t> bytes;
        // The first digit of a pair, or -1 between pairs. Whitespace may fall even within a pair,
        // so "<0 f>" is the single byte 0x0F.
        int high = -1;
        while (!atEnd() && peek() != '>') {
            const char c = text_[pos_++];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            const int v = hexValue(c);
            if (v < 0) return nullptr;
            if (high < 0) {
                high = v;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
                high = -1;
            }
        }
        // Fails without the closing ">" or with an odd number of digits.
        if (atEnd() || high >= 0) return nullptr;
        ++pos_;
        return makeData(std::move(bytes));
    }

    ObjectPtr string() {
        if (atEnd()) return nullptr;
        if (peek() == '"' || peek() == '\'') return quoted(text_[pos_++]);
        const std::size_t start = pos_;
        while (!atEnd() && isBareChar(peek())) ++pos_;
        // No bare character here means no string at all, which is how a stray symbol becomes a
        // syntax error. An empty string has to be written with quotes.
        if (pos_ == start) return nullptr;
        return makeString(std::string(text_.substr(start, pos_ - start)));
    }

    bool hexDigits(std::size_t count, std::uint32_t& out) {
        out = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const int v = hexValue(peek());
            if (atEnd() || v < 0) return false;
            out = out << 4 | static_cast<std::uint32_t>(v);
            ++pos_;
        }
        return true;
    }

    ObjectPtr quoted(char quote) {
        std::string out;
        std::uint32_t pendingHigh = 0;  // a high surrogate waiting for its pair
        auto flushSurrogate = [&] {
            // A high surrogate that never got its low half becomes U+FFFD. This has to run before
            // anything else is appended, or the replacement would land out of order.
            if (pendingHigh) appendUtf8(out, 0xFFFD);
            pendingHigh = 0;
        };
        for (;;) {
            if (atEnd()) return nullptr;
            const char c = text_[pos_++];
            if (c == quote) break;
            if (c != '\\') {
                flushSurrogate();
                out += c;
                continue;
            }
            if (atEnd()) return nullptr;
            const char e = text_[pos_++];
            if (e == 'U' || e == 'u') {
                // Accepts "\U+00e9" as well as "\U00e9"; exactly four hex digits must follow in
                // both.
                if (peek() == '+') ++pos_;
                std::uint32_t unit = 0;
                if (!hexDigits(4, unit)) return nullptr;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    flushSurrogate();
                    pendingHigh = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF && pendingHigh) {
                    appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                    pendingHigh = 0;
                } else {
                    flushSurrogate();
                    appendUtf8(out, unit);
                }
                continue;
            }
            flushSurrogate();
            if (e >= '0' && e <= '7') {
                std::uint32_t v = static_cast<std::uint32_t>(e - '0');
                // Takes up to two more octal digits, three in total. The number is used as a code
                // point: \351 is 233, written as the UTF-8 for U+00E9.
                for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i)
                    v = v * 8 + static_cast<std::uint32_t>(text_[pos_++] - '0');
                appendUtf8(out, v);
                continue;
            }
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'v':
                    out += '\v';
                    break;
                default:
                    out += e;
                    break;  // \" \\ \' and anything else stand for themselves
            }
        }
        flushSurrogate();
        return makeString(std::move(out));
    }

    // Only a view: the caller's text must outlive the parser. Strings are copied out of it into
    // the objects built.
    std::string_view text_;
    // Next unread character; it only moves forward, so a second attempt needs a new Parser.
    std::size_t pos_ = 0;
};

}  // namespace

ObjectPtr propertyListFromOldStyleText(std::string_view utf8) {
    // Empty text fails as a document, having no value, and then succeeds below as an empty
    // dictionary.
    if (ObjectPtr o = Parser(utf8).document()) return o;
    return Parser(utf8).stringsBody();
}

ObjectPtr dictionaryFromStringsText(std::string_view utf8) {
    // A lone value such as `abc` is an error here, since a key needs "=" or ";" after it.
    return Parser(utf8).stringsBody();
}

}  // namespace platform
