/*
 * Walks an object tree recursively and writes it as text to a stream. Printer::value() picks the
 * form for each object; containers go through list() or the dictionary loop and come back to
 * value() for their children, while data() decodes a typedstream and sends its objects the same
 * way. Two things are shared along the walk: the current line number and a map of the larger
 * objects already printed, which turns a repeat into a reference to its line. That holds only
 * while each line break is written through newline().
 */
#include "tools/plist-inspect/tree_printer.h"

#include <charconv>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/foundation/formats/iso8601_date.h"
#include "platform/foundation/formats/typedstream.h"

namespace plist_inspect {
namespace {

using platform::ObjectPtr;

// Archives inside archives are decoded too; this bounds how deep that goes.
constexpr int kMaxDepth = 512;
// In bytes. It limits the hex preview and is also the size up to which isSmall() lets a string or
// data be printed again in full.
constexpr std::size_t kDataPreview = 32;

// Line breaks are escaped, so a string stays on one line and cannot upset the Printer's line
// count. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
std::string quoted(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : s) {
        // Where char is signed, a UTF-8 byte is negative and would pass for a control character
        // below 0x20; as unsigned it does not. The cast also makes the shift and mask give proper
        // digits: 0x1B becomes \x1b.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The length is the full one even when the bytes are cut: 40 bytes give "length = 40", 64 hex
// digits for the first 32, then "...".
std::string hexPreview(const std::vector<std::uint8_t>& bytes, bool full) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
    const std::size_t shown = full ? bytes.size() : std::min(bytes.size(), kDataPreview);
    for (std::size_t i = 0; i < shown; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    if (shown < bytes.size()) out += "...";
    return out + "}";
}

std::string numberText(const platform::Number& n) {
    switch (n.kind) {
        case platform::Number::Kind::Bool:
            return n.boolValue() ? "true" : "false";
        case platform::Number::Kind::Signed:
            return std::to_string(n.signedValue);
        case platform::Number::Kind::Unsigned:
            return std::to_string(n.unsignedValue);
        case platform::Number::Kind::Real: {
            char buf[64];
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // value, such as 0.1, and ignores the locale. It adds no terminating null, hence the
            // string built from r.ptr.
            const auto r = std::to_chars(buf, buf + sizeof buf, n.realValue);
            return std::string(buf, r.ptr);
        }
    }
    return "?";
}

class Printer {
public:
    Printer(std::ostream& out, bool fullData) : out_(out), fullData_(fullData) {}

    // Prints the value's text, continuing the current line; containers end on their closing line.
    void value(const ObjectPtr& o, int depth) {
        if (!o) {
            out_ << "nil";
            return;
        }
        // Checked before the object is recorded, so one cut off here is not later referred to as
        // printed.
        if (depth > kMaxDepth) {
            out_ << "<nested too deeply>";
            return;
        }
        // Archives share objects; printing each again would double the output
        // with every level of sharing.
        if (!isSmall(*o)) {
            // Recorded before its children are printed, so an object that contains itself ends in
            // a reference instead of endless recursion. On a repeat try_emplace keeps the first
            // entry, and with it the first line number.
            const auto [at, first] = printedAt_.try_emplace(o.get(), Printed{line_, o});
            if (!first) {
                out_ << "<the same as on line " << at->second.line << '>';
                return;
            }
        }
        if (const auto* s = o->as<platform::String>()) {
            out_ << quoted(s->utf8);
        } else if (const auto* n = o->as<platform::Number>()) {
            out_ << numberText(*n);
        } else if (const auto* d = o->as<platform::Data>()) {
            data(d->bytes, depth);
        } else if (const auto* date = o->as<platform::Date>()) {
            out_ << platform::iso8601FromReferenceDate(date->secondsSinceReferenceDate);
        } else if (o->is<platform::Null>()) {
            out_ << "<null>";
        } else if (const auto* a = o->as<platform::Array>()) {
            list("[", a->items, "]", depth);
        } else if (const auto* dict = o->as<platform::Dictionary>()) {
            out_ << '{';
            newline();
            for (const auto& [key, v] : dict->entries) {
                indent(depth + 1);
                // Keys are objects too and go through the same path, so a long key met again is
                // also printed as a reference.
                value(key, depth + 1);
                out_ << " => ";
                value(v, depth + 1);
                newline();
            }
            indent(depth);
            out_ << '}';
        } else if (const auto* g = o->as<platform::GenericObject>()) {
            // Joins the classes into one label, such as "A v1 : B v0", ahead of the values.
            std::string chain;
            for (const auto& [name, version] : g->chain()) {
                if (!chain.empty()) chain += " : ";
                chain += name + " v" + std::to_string(version);
            }
            out_ << chain << ' ';
            list("(", g->values, ")", depth);
        }
    }

private:
    // Small values are repeated because a reference would be no shorter and harder to read.
    // Arrays, dictionaries and generic objects are not small, even when empty.
    static bool isSmall(const platform::Object& o) {
        if (const auto* s = o.as<platform::String>()) return s->utf8.size() <= kDataPreview;
        if (const auto* d = o.as<platform::Data>()) return d->bytes.size() <= kDataPreview;
        return o.is<platform::Number>() || o.is<platform::Date>() || o.is<platform::Null>();
    }

    // Line breaks inside the tree must go through here; a bare '\n' would make later "same as on
    // line" references point to the wrong line.
    void newline() {
        out_ << '\n';
        ++line_;
    }

    void indent(int depth) { out_ << std::string(static_cast<std::size_t>(depth) * 2, ' '); }

    // Leaves the cursor just after the closing bracket, with no line break, so the caller decides
    // what follows. An empty list still takes two lines.
    void list(std::string_view open, std::span<const ObjectPtr> items, std::string_view close, int depth) {
        out_ << open;
        newline();
        for (std::size_t i = 0; i < items.size(); ++i) {
            indent(depth + 1);
            out_ << i << " => ";
            value(items[i], depth + 1);
            newline();
        }
        indent(depth);
        out_ << close;
    }

    void data(const std::vector<std::uint8_t>& bytes, int depth) {
        if (!platform::looksLikeTypedStream(bytes)) {
            out_ << hexPreview(bytes, fullData_);
            return;
        }
        const auto decoded = platform::decodeTypedStream(bytes);
        // Bytes that look like a typedstream but fail to decode are still shown as hex, with the
        // decoder's reason after them.
        if (!decoded.ok()) {
            out_ << hexPreview(bytes, fullData_) << " <typedstream, unreadable: " << decoded.error << '>';
            return;
        }
        const auto& groups = decoded.contents->groups;
        out_ << "<typedstream, " << bytes.size() << " bytes> ";
        // The usual archive of one object is printed directly, without a list of one group around
        // it.
        if (groups.size() == 1 && groups.front().values.size() == 1) {
            value(groups.front().values.front(), depth);
            return;
        }
        out_ << "groups [";
        newline();
        for (std::size_t i = 0; i < groups.size(); ++i) {
            indent(depth + 1);
            out_ << i << ' ' << quoted(groups[i].type) << ' ';
            list("(", groups[i].values, ")", depth + 1);
            newline();
        }
        indent(depth);
        out_ << ']';
    }

    std::ostream& out_;
    const bool fullData_;
    // Counts from the first line of this tree, whatever the stream already holds.
    std::size_t line_ = 1;
    // Each printed object is held, so that a later archive's objects cannot
    // take its memory and pass for it.
    struct Printed {
        std::size_t line;
        ObjectPtr object;
    };
    std::unordered_map<const platform::Object*, Printed> printedAt_;
};

}  // namespace

// Each call has its own Printer, so references never reach into an earlier tree. value() ends
// without a line break, so the last one is added here.
void printTree(std::ostream& out, const ObjectPtr& root, bool fullData) {
    Printer(out, fullData).value(root, 0);
    out << '\n';
}

}  // namespace plist_inspect
