// The desktop's applications as freedesktop desktop entries, read by GIO:
// default handlers (mimeapps.list), entries by id or name, and their icons.
// Kept free of Qt, whose keywords clash with GLib's headers.
#pragma once

#include <optional>
#include <string>

namespace platform::host {

// The path of the desktop entry that handles `scheme` ("mailto") by default.
std::optional<std::string> defaultDesktopEntryForScheme(const std::string& scheme);

// The path of the desktop entry whose id is `name` (with or without
// ".desktop") or, failing that, whose Name is `name`.
std::optional<std::string> desktopEntryNamed(const std::string& name);

// What an entry's Icon key names: a themed icon name or an image file.
struct DesktopEntryIcon {
    std::optional<std::string> themeName;
    std::optional<std::string> file;
};
std::optional<DesktopEntryIcon> desktopEntryIcon(const std::string& entryPath);

}  // namespace platform::host
