// The icon the desktop shows for a file: an application bundle's own icon,
// a desktop entry's Icon, the theme's folder icon, or the icon of the file's
// MIME type. Answers are kept per path and checked against the file (and,
// for a bundle, its information and icon files) at every request.
#pragma once

#include <QIcon>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/files/file_stamp.h"
#include "platform/foundation/ui/image.h"

namespace platform::host {

class FileIcons {
public:
    FileIcons();
    // A fresh 16 x 16 point image (with a dense twin); null when nothing is there.
    ImagePtr iconForFile(const std::string& hostPath);
    [[nodiscard]] std::size_t lookups() const { return lookups_; }

private:
    struct Entry {
        std::vector<FileStamp> stamps;  // the path itself first
        ImagePtr image;
    };
    // Where an icon comes from: a theme name ("folder") or an image file.
    struct Source {
        QString themeName;
        QString fallbackName;
        std::string file;
    };
    Source lookUp(const std::string& hostPath, std::vector<FileStamp>& stamps) const;
    ImagePtr rendered(const Source& source);

    std::unordered_map<std::string, Entry> cache_;
    // Theme icons drawn once per name: a fresh folder has a path of its own
    // each time, but always the same icon.
    std::unordered_map<std::string, ImagePtr> themeImages_;
    std::size_t lookups_ = 0;
};

}  // namespace platform::host
