/*
 * Finds and draws the small icon for a path. iconForFile first tries the answer kept for the path;
 * on a miss lookUp picks a theme name or image file, rendered draws it, and the widget style's
 * icon or a blank image stands in when that fails. lookUp adds stamps for the bundle and image
 * files it settles on, and a kept answer counts only while all its stamps match. Theme icons are
 * also kept by name, without stamps, so paths of one kind share a drawing.
 */
#include "platform/host/desktop/file_icons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QStyle>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/path_string.h"
#include "platform/host/desktop/desktop_entries.h"

namespace platform::host {

namespace {

constexpr int kSide = 16;
// Enough for every icon of a menu and then some; past it, start afresh.
constexpr std::size_t kMaxCachedPaths = 512;

// A data folder may hold a folder for the theme with a few extra icons only; index.theme marks a
// real theme, and one location that has it is enough.
bool themeInstalled(const QString& theme) {
    for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "icons/" + theme,
                                                        QStandardPaths::LocateDirectory))
        if (QFileInfo::exists(dir + "/index.theme")) return true;
    return false;
}

// Without a desktop that names one, Qt has no theme or only "hicolor",
// which has no folder or document icons: take a full theme that is installed.
void ensureIconTheme() {
    if (!QIcon::fromTheme(QStringLiteral("folder")).isNull()) return;
    // Some platform plugins (offscreen) search no XDG folders at all.
    QStringList paths = QIcon::themeSearchPaths();
    // Asking again costs a fresh load of the theme (milliseconds at start-up):
    // only worth it when a folder that exists, or the fallback, was added.
    bool askAgain = false;
    // ~/.icons lies outside the data folders searched below, so it is added by hand, and counts as
    // worth another try only if it exists.
    const QString userIcons = QDir::homePath() + QStringLiteral("/.icons");
    if (!paths.contains(userIcons)) {
        paths.append(userIcons);
        askAgain = QFileInfo(userIcons).isDir();
    }
    for (const QString& dir :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "icons", QStandardPaths::LocateDirectory)) {
        if (!paths.contains(dir)) {
            paths.append(dir);
            askAgain = true;
        }
    }
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::fallbackThemeName().isEmpty()) {
        QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
        askAgain = true;
    }
    if (askAgain && !QIcon::fromTheme(QStringLiteral("folder")).isNull()) return;
    // The first installed one wins; with none, the theme stays as it is and iconForFile falls back
    // to the style's icons.
    for (const char* theme : {"Adwaita", "breeze", "Tango", "gnome"}) {
        if (themeInstalled(QString::fromLatin1(theme))) {
            QIcon::setThemeName(QString::fromLatin1(theme));
            return;
        }
    }
}

QIcon fromFile(const std::string& path) {
    QIcon icon(QString::fromStdString(path));
    // QIcon of a file it cannot read is not null until it is drawn.
    return icon.pixmap(kSide, kSide).isNull() ? QIcon() : icon;
}

ImagePtr render(const QIcon& icon) {
    const QImage plain = icon.pixmap(QSize(kSide, kSide)).toImage();
    if (plain.isNull()) return nullptr;
    auto image = std::make_shared<Image>(
        plain.size() == QSize(kSide, kSide) ? plain
                                            : plain.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation),
        std::string());
    image->setSize(Size{kSide, kSide});
    QImage dense = icon.pixmap(QSize(2 * kSide, 2 * kSide)).toImage();
    // QIcon does not scale up: an icon with only 16 x 16 pixels comes back that size and is
    // enlarged here to 32 x 32.
    if (!dense.isNull() && dense.size() != QSize(2 * kSide, 2 * kSide))
        dense = dense.scaled(2 * kSide, 2 * kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // One of 64 x 32 pixels ends at 32 x 16, as its aspect is kept, and gets no dense twin.
    if (!dense.isNull() && dense.size() == QSize(2 * kSide, 2 * kSide)) image->setDensePixels(std::move(dense));
    return image;
}

bool isApplicationBundle(const std::string& path) {
    return pathExtension(path) == "app" && QFileInfo(QString::fromStdString(path + "/Contents/Info.plist")).isFile();
}

}  // namespace

// The theme is settled before the first lookup, since images kept by theme name would not follow a
// later change.
FileIcons::FileIcons() {
    ensureIconTheme();
}

FileIcons::Source FileIcons::lookUp(const std::string& path, std::vector<FileStamp>& stamps) const {
    const QFileInfo info(QString::fromStdString(path));
    if (info.isDir()) {
        if (isApplicationBundle(path)) {
            stamps.push_back(FileStamp::of(path + "/Contents/Info.plist"));
            if (const BundlePtr bundle = Bundle::bundleWithPath(path)) {
                if (auto name = stringValue(bundle->objectForInfoDictionaryKey("CFBundleIconFile"));
                    name && !name->empty()) {
                    // "App" is looked up as App.png, "App.icns" first as it stands and then, when
                    // the bundle lacks it, as App.png.
                    auto file = bundle->pathForResource(*name, pathExtension(*name).empty() ? "png" : "");
                    if (!file) file = bundle->pathForResource(stringByDeletingPathExtension(*name), "png");
                    if (file) {
                        stamps.push_back(FileStamp::of(*file));
                        return Source{QStringLiteral("application-x-executable"), {}, *file};
                    }
                }
            }
            return Source{QStringLiteral("application-x-executable"), {}, {}};
        }
        return Source{QStringLiteral("folder"), {}, {}};
    }
    if (info.isFile() && info.suffix() == QLatin1String("desktop")) {
        Source source{QStringLiteral("application-x-executable"), {}, {}};
        if (const auto icon = desktopEntryIcon(path)) {
            if (icon->file) {
                stamps.push_back(FileStamp::of(*icon->file));
                source.file = *icon->file;
            }
            if (icon->themeName) {
                // The generic name moves to second place: an Icon of "editor" is tried first, then
                // application-x-executable if the theme has no "editor".
                source.fallbackName = source.themeName;
                source.themeName = QString::fromStdString(*icon->themeName);
            }
        }
        return source;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    return Source{type.iconName(), type.genericIconName(), {}};
}

ImagePtr FileIcons::rendered(const Source& source) {
    // An image file of the source's own comes first; it is not kept here,
    // since the path cache checks it against the file.
    if (!source.file.empty())
        if (QIcon own = fromFile(source.file); !own.isNull())
            if (ImagePtr image = render(own)) return image;
    for (const QString& name : {source.themeName, source.fallbackName}) {
        if (name.isEmpty()) continue;
        const std::string key = name.toStdString();
        // Only successes are kept, so a name the theme lacks is asked for again at each lookup.
        if (const auto it = themeImages_.find(key); it != themeImages_.end()) return it->second;
        if (QIcon icon = QIcon::fromTheme(name); !icon.isNull()) {
            if (ImagePtr image = render(icon)) {
                if (themeImages_.size() >= kMaxCachedPaths) themeImages_.clear();
                themeImages_.emplace(key, image);
                return image;
            }
        }
    }
    return nullptr;
}

ImagePtr FileIcons::iconForFile(const std::string& path) {
    FileStamp self = FileStamp::of(path);
    if (!self.exists) return nullptr;
    if (const auto it = cache_.find(path); it != cache_.end()) {
        // The first stamp is the path's own, compared with the one just taken; a mismatch drops
        // the entry and looks the icon up anew. The kept image may be shared with themeImages_ and
        // other paths, so each caller gets a copy to change.
        if (it->second.stamps.front() == self && allUnchanged(it->second.stamps))
            return std::make_shared<Image>(*it->second.image);
        cache_.erase(it);
    }

    ++lookups_;
    std::vector<FileStamp> stamps{self};
    ImagePtr image = rendered(lookUp(path, stamps));
    if (!image && QApplication::style()) {
        const bool folder = S_ISDIR(self.mode);
        image = render(QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
    }
    // A blank image leaves null to mean a missing path alone; it is kept like any other answer.
    if (!image) image = std::make_shared<Image>(Size{kSide, kSide});
    if (cache_.size() >= kMaxCachedPaths) cache_.clear();
    cache_[path] = Entry{std::move(stamps), image};
    return std::make_shared<Image>(*image);
}

}  // namespace platform::host
