/*
 * Converts between the text of a .desktop file and plain values. Values carry two layers: string
 * escapes on every value, and quoting on top of that inside Exec. Reading goes through
 * parseDesktopEntry, which undoes the escapes, and then splitExec for the Exec value; writing runs
 * the other way, quoteExecArgument first and escapeValue second. Swapping the steps garbles paths
 * that hold backslashes, quotes or dollar signs. The functions share constants but no changing
 * state.
 */
#include "desktop_entry.h"

#include <cstdint>
#include <span>
#include <sstream>
#include <string_view>

#include "platform/foundation/formats/text_encoding.h"

namespace system_events {

namespace {

// An argument holding one of these gets quotes. Everything in kEscapedInQuotes has to be here too,
// since the backslashes are added only between quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";
// What GLib, dex and systemd's generator read each their own way.
constexpr std::string_view kReadApart = "\"`$\\%";

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    // For a lone "\r" first is 0 and last is npos, so the length wraps round to 0 and the result
    // is empty.
    return s.substr(first, last - first + 1);
}

}  // namespace

// The key must match exactly, and a missing key gives nothing, which differs from a key with an
// empty value.
std::optional<std::string> DesktopEntry::value(const std::string& key) const {
    for (const auto& [k, v] : keys)
        if (k == key) return v;
    return std::nullopt;
}

std::optional<DesktopEntry> parseDesktopEntry(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    bool inGroup = false;
    bool seen = false;
    DesktopEntry entry;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = trimmed(line);
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '[') {
            inGroup = t == "[Desktop Entry]";
            if (inGroup && seen) return std::nullopt;  // the group twice
            seen = seen || inGroup;
            continue;
        }
        // `seen` turns true only at [Desktop Entry], so a key line under another group placed
        // before it rejects the text as well.
        if (!seen) return std::nullopt;  // keys before the first group
        const auto equals = line.find('=');
        if (equals == std::string::npos) return std::nullopt;
        if (!inGroup) continue;
        const std::string key = trimmed(line.substr(0, equals));
        if (key.empty()) return std::nullopt;
        std::string raw = line.substr(equals + 1);
        // Blanks after the "=" are dropped, while trailing ones stay part of the value.
        raw.erase(0, raw.find_first_not_of(" \t") == std::string::npos ? raw.size() : raw.find_first_not_of(" \t"));
        // The first of two equal keys wins.
        if (!entry.value(key)) entry.keys.emplace_back(key, unescapeValue(raw));
    }
    if (!seen) return std::nullopt;
    return entry;
}

// Inverse of unescapeValue: " a b" becomes "\sa b", since parsing strips raw blanks at the front
// but keeps those further in.
std::string escapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                out += i == 0 ? "\\s" : " ";  // only a leading blank would be lost
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescapeValue(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // Unknown escapes keep their backslash, so "\q" comes through unchanged and
                // splitExec still sees it.
                out += '\\';
                out += raw[i];
        }
    }
    return out;
}

std::optional<bool> parseBoolean(const std::string& value) {
    const auto end = value.find_last_not_of(" \t\r\n\f\v");
    const std::string word = end == std::string::npos ? std::string() : value.substr(0, end + 1);
    if (word == "true" || word == "1") return true;
    if (word == "false" || word == "0") return false;
    return std::nullopt;
}

bool isReadAlikeByAutostart(const std::string& program) {
    for (const char c : program) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters, refusing all non-ASCII paths.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || kReadApart.find(c) != std::string_view::npos) return false;
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
    return platform::utf8FromTextFile(bytes) == program;
}

// An empty argument needs quotes or it would vanish from the line. "a b$" is written as "a b\$"
// inside quotes, while 50% becomes 50%% and stays bare.
std::string quoteExecArgument(const std::string& argument) {
    const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
    std::string out = quote ? "\"" : "";
    for (const char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// Walks the text once, gathering an argument in `current` until a blank outside quotes ends it.
// `inArgument` is kept apart from `current` so that "" still yields an empty argument.
std::optional<std::vector<std::string>> splitExec(const std::string& exec) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool fieldCode = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t') {
            if (inArgument && !fieldCode) args.push_back(current);
            current.clear();
            inArgument = fieldCode = false;
            continue;
        }
        inArgument = true;
        if (c == '\'') {
            const auto close = exec.find('\'', i + 1);
            if (close == std::string::npos) return std::nullopt;
            // Text in quotes joins what stands next to it: a'b c'd is the single argument "ab cd".
            current += exec.substr(i + 1, close - i - 1);
            i = close;
            continue;
        }
        if (c == '"') {
            for (++i;; ++i) {
                if (i >= exec.size()) return std::nullopt;
                if (exec[i] == '"') break;
                // Inside double quotes a backslash is dropped only before a character from
                // kEscapedInQuotes, matching what quoteExecArgument adds; before others it stays.
                if ((exec[i] == '\\' && i + 1 < exec.size() &&
                     kEscapedInQuotes.find(exec[i + 1]) != std::string_view::npos) ||
                    (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%'))
                    ++i;
                current += exec[i];
            }
            continue;
        }
        // A "%" at the very end has no code letter and is kept as text. A code after other text is
        // cut out alone: "--x=%f" leaves "--x=".
        if (c == '%' && i + 1 < exec.size()) {
            if (exec[i + 1] == '%') {
                current += '%';
            } else if (current.empty()) {
                fieldCode = true;  // %f, %U, ...: filled in by the launcher, not ours
            }
            ++i;
            continue;
        }
        current += c;
    }
    // The last argument has no blank after it to end it.
    if (inArgument && !fieldCode) args.push_back(current);
    return args;
}

}  // namespace system_events
