// Our own XML writer: libplist 2.2 prints unsigned values of 2^63 and above
// as negative numbers, so it is used for reading only.
#include <plist/plist.h>

#include <charconv>
#include <cmath>

#include "platform/foundation/formats/base64.h"
#include "platform/foundation/formats/iso8601_date.h"
#include "platform/foundation/formats/property_list.h"

namespace platform {
namespace {

// The root is at depth 0, so a value at depth 512 is still written and one at 513 makes the whole
// write fail. This bounds the recursion of XmlWriter::write().
constexpr int kMaxDepth = 512;

// libplist's own preamble (XML declaration, DOCTYPE, <plist version="1.0">),
// so the document starts exactly as every reader expects.
const std::string& preamble() {
    // Built on the first call and kept. An empty dictionary is serialized and everything after the
    // opening plist tag is cut off; if that tag is not found, a plain declaration and the tag
    // stand in.
    static const std::string text = [] {
        plist_t empty = plist_new_dict();
        char* xml = nullptr;
        std::uint32_t length = 0;
        plist_to_xml(empty, &xml, &length);
        plist_free(empty);
        std::string all = xml ? std::string(xml, length) : std::string();
        if (xml) plist_to_xml_free(xml);
        const std::string_view marker = "<plist version=\"1.0\">\n";
        const auto at = all.find(marker);
        return at == std::string::npos
                   ? std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + std::string(marker)
                   : all.substr(0, at + marker.size());
    }();
    return text;
}

// Quotes can stay as they are because the text only goes between tags, never into an attribute.
// Working byte by byte is fine for UTF-8, as no byte of a multi-byte character equals one of these
// three.
void appendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
                break;
        }
    }
}

// Not-a-number and the infinities get fixed spellings. Other values use to_chars, which ignores
// the locale and gives the shortest text that reads back as the same double, such as 0.1.
void appendReal(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "nan";
    } else if (std::isinf(v)) {
        out += v > 0 ? "+infinity" : "-infinity";
    } else {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        // to_chars writes no terminating NUL, so the end it returns sets the length.
        out.append(buf, r.ptr);
    }
}

// Collects the document in out_. A failed write() leaves partial text there, so the caller must
// drop the writer's output whenever it returns false.
class XmlWriter {
public:
    // Appends one value, with its line break, indented by one tab per depth, and recurses for the
    // members of containers. A dictionary {"a": 1} at depth 0 gives <dict>, then a tab and
    // <key>a</key>, a tab and <integer>1</integer>, and </dict>, each on its own line.
    bool write(const Object& o, int depth) {
        if (depth > kMaxDepth) return false;
        if (const auto* s = o.as<String>()) {
            indent(depth);
            element("string", s->utf8);
            return true;
        }
        if (const auto* n = o.as<Number>()) {
            number(*n, depth);
            return true;
        }
        if (const auto* d = o.as<Data>()) {
            indent(depth);
            out_ += "<data>" + base64Encode(d->bytes) + "</data>\n";
            return true;
        }
        if (const auto* date = o.as<Date>()) {
            indent(depth);
            out_ += "<date>" + iso8601FromReferenceDate(date->secondsSinceReferenceDate) + "</date>\n";
            return true;
        }
        if (const auto* a = o.as<Array>()) {
            if (a->items.empty()) {
                line(depth, "<array/>");
                return true;
            }
            line(depth, "<array>");
            for (const auto& item : a->items)
                if (!item || !write(*item, depth + 1)) return false;
            line(depth, "</array>");
            return true;
        }
        if (const auto* dict = o.as<Dictionary>()) {
            if (dict->entries.empty()) {
                line(depth, "<dict/>");
                return true;
            }
            line(depth, "<dict>");
            for (const auto& [key, value] : dict->entries) {
                // A missing key and a key of another type both end up as null here and are refused
                // together.
                const String* k = key ? key->as<String>() : nullptr;
                if (!k || !value) return false;
                indent(depth + 1);
                out_ += "<key>";
                appendEscaped(out_, k->utf8);
                out_ += "</key>\n";
                if (!write(*value, depth + 1)) return false;
            }
            line(depth, "</dict>");
            return true;
        }
        return false;  // Null and GenericObject have no property-list form
    }

    // Moves the text out, so it has to be the last call on the writer.
    std::string take() { return std::move(out_); }
    void raw(std::string_view s) { out_ += s; }

private:
    void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

    void line(int depth, std::string_view text) {
        indent(depth);
        out_ += text;
        out_ += '\n';
    }

    void element(std::string_view tag, std::string_view text) {
        out_ += '<';
        out_ += tag;
        out_ += '>';
        appendEscaped(out_, text);
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }

    // Signed and unsigned values print from their own fields, so 18446744073709551615 keeps its
    // digits instead of turning into -1.
    void number(const Number& n, int depth) {
        indent(depth);
        switch (n.kind) {
            case Number::Kind::Bool:
                out_ += n.boolValue() ? "<true/>\n" : "<false/>\n";
                return;
            case Number::Kind::Signed:
                out_ += "<integer>" + std::to_string(n.signedValue) + "</integer>\n";
                return;
            case Number::Kind::Unsigned:
                out_ += "<integer>" + std::to_string(n.unsignedValue) + "</integer>\n";
                return;
            case Number::Kind::Real:
                out_ += "<real>";
                appendReal(out_, n.realValue);
                out_ += "</real>\n";
                return;
        }
    }

    std::string out_;
};

}  // namespace

// An empty string is the failure signal and cannot be mistaken for a result, since a successful
// document holds at least the preamble and the closing tag. The root starts at depth 0, level with
// the plist tag.
std::string dataFromPropertyList(const ObjectPtr& root) {
    if (!root) return {};
    XmlWriter w;
    w.raw(preamble());
    if (!w.write(*root, 0)) return {};
    w.raw("</plist>\n");
    return w.take();
}

}  // namespace platform
