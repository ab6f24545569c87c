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

// One Exec argument: quoted when it holds a reserved character, "%" doubled.
std::string quoteExecArgument(const std::string& argument);
// The arguments of an Exec value whose string escapes are undone; field
// codes (%f, %U, ...) dropped. Nothing for unbalanced quotes.
std::optional<std::vector<std::string>> splitExec(const std::string& exec);

}  // namespace system_events
