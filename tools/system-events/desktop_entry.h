// Desktop entries as the freedesktop rules read and write them: the
// "[Desktop Entry]" group, string escapes, and the quoting of Exec.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace system_events {

struct DesktopEntry {
    // Keys of the "[Desktop Entry]" group in file order, values with their
    // string escapes undone.
    std::vector<std::pair<std::string, std::string>> keys;
    [[nodiscard]] std::optional<std::string> value(const std::string& key) const;
};

// Nothing when the text has no "[Desktop Entry]" group or a line of it is
// neither a comment nor "Key=Value".
std::optional<DesktopEntry> parseDesktopEntry(const std::string& text);

// The string escapes (\s \n \t \r \\), done and undone.
std::string escapeValue(const std::string& value);
std::string unescapeValue(const std::string& raw);

// A boolean as desktops read it: "true" or "1", "false" or "0", blanks
// after it allowed. Nothing for anything else.
std::optional<bool> parseBoolean(const std::string& value);

// One Exec argument: quoted when it holds a reserved character, "%" doubled.
std::string quoteExecArgument(const std::string& argument);
// True when every autostart reader we know (GLib, dex, systemd's generator)
// starts exactly `program` from the Exec that quoteExecArgument writes for
// it. They part ways on the characters that need an escape ('"', '$', '`',
// '\', '%') and on control characters, so a path holding any of those, or
// text that is not UTF-8, is not read alike.
bool isReadAlikeByAutostart(const std::string& program);
// The arguments of an Exec value whose string escapes are undone; field
// codes (%f, %U, ...) dropped. Single quotes, which hand-written entries
// use and desktops accept, quote as in the shell. Nothing for unbalanced
// quotes.
std::optional<std::vector<std::string>> splitExec(const std::string& exec);

}  // namespace system_events
