/*
 * Answers questions about installed applications through GIO and returns plain strings, so callers
 * never handle GObject types. The lookup by scheme keeps each settled answer with stamps of the
 * files it rests on, and asks GIO again once a stamp no longer matches. The lookups by id or name
 * and of icons keep nothing and ask GIO at each call. The kept answers sit in a static map without
 * a lock, so scheme lookups must come from one thread at a time.
 */
#include "platform/host/desktop/desktop_entries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "platform/foundation/files/file_stamp.h"

namespace platform::host {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// The filename belongs to the app info, so it is copied out before the caller lets the info go. An
// info that is null or has no desktop file behind it gives nothing.
std::optional<std::string> filenameOf(GAppInfo* info) {
    if (!info || !G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (!file) return std::nullopt;
    return std::string(file);
}

// The size test comes first: without it the subtraction would wrap round for a short name.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

namespace {

// The files the default handlers are read from (the XDG MIME applications
// rules), and the applications folders whose entries may declare them.
std::vector<std::string> handlerSources() {
    std::vector<std::string> lists{"mimeapps.list"};
    // A value of "One:Two" adds one-mimeapps.list and two-mimeapps.list to the plain list name.
    if (const char* desktops = g_getenv("XDG_CURRENT_DESKTOP")) {
        gchar** names = g_strsplit(desktops, ":", -1);
        for (gchar** n = names; n && *n; ++n) {
            gchar* lower = g_ascii_strdown(*n, -1);
            lists.push_back(std::string(lower) + "-mimeapps.list");
            g_free(lower);
        }
        g_strfreev(names);
    }
    std::vector<std::string> paths;
    std::vector<std::string> configDirs{g_get_user_config_dir()};
    for (const gchar* const* d = g_get_system_config_dirs(); d && *d; ++d) configDirs.emplace_back(*d);
    for (const std::string& dir : configDirs)
        for (const std::string& list : lists) paths.push_back(dir + "/" + list);
    std::vector<std::string> dataDirs{g_get_user_data_dir()};
    for (const gchar* const* d = g_get_system_data_dirs(); d && *d; ++d) dataDirs.emplace_back(*d);
    for (const std::string& dir : dataDirs) {
        const std::string applications = dir + "/applications";
        // The folder is a source itself: adding or removing an entry changes it even when no list
        // is touched.
        paths.push_back(applications);
        for (const std::string& list : lists) paths.push_back(applications + "/" + list);
        paths.push_back(applications + "/defaults.list");
        paths.push_back(applications + "/mimeinfo.cache");
    }
    return paths;
}

constexpr std::time_t kSettleSeconds = 3;

struct KnownHandler {
    std::vector<FileStamp> stamps;  // the sources, then the answer's own entry
    std::optional<std::string> entry;
};

}  // namespace

std::optional<std::string> defaultDesktopEntryForScheme(const std::string& scheme) {
    if (scheme.empty()) return std::nullopt;
    // GIO reads and ranks every candidate entry at each request; the answer
    // is kept until one of the files it came from changes.
    static std::map<std::string, KnownHandler> known;
    if (const auto it = known.find(scheme); it != known.end()) {
        if (allUnchanged(it->second.stamps)) return it->second.entry;
    }
    KnownHandler handler;
    // Stamped before GIO is asked, so a file that changes in between fails the next check instead
    // of passing with a stamp newer than the answer.
    for (const std::string& path : handlerSources()) handler.stamps.push_back(FileStamp::of(path));
    GPtr<GAppInfo> info(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    handler.entry = filenameOf(info.get());
    if (handler.entry) handler.stamps.push_back(FileStamp::of(*handler.entry));
    // GIO hears of a changed file through its monitors, a moment later: an
    // answer given while a source is that fresh may be the old one, so it is
    // not kept.
    const std::time_t settled = std::time(nullptr) - kSettleSeconds;
    // With the clock at 100 the limit is 97: a source changed at 98 lets the answer out but drops
    // what was kept.
    for (const FileStamp& stamp : handler.stamps)
        if (stamp.changedSince(settled)) {
            known.erase(scheme);
            return handler.entry;
        }
    // Tested before the insertion, so the map reaches 65 schemes at most and then starts again
    // from one.
    if (known.size() > 64) known.clear();
    known[scheme] = handler;
    return handler.entry;
}

std::optional<std::string> desktopEntryNamed(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string id = endsWith(name, ".desktop") ? name : name + ".desktop";
    if (GPtr<GDesktopAppInfo> byId(g_desktop_app_info_new(id.c_str())); byId) return filenameOf(G_APP_INFO(byId.get()));

    GList* all = g_app_info_get_all();
    std::optional<std::string> found;
    for (GList* l = all; l && !found; l = l->next) {
        auto* info = static_cast<GAppInfo*>(l->data);
        if (!G_IS_DESKTOP_APP_INFO(info)) continue;
        const char* shown = g_app_info_get_name(info);
        // GIO's display name is translated while this is the untranslated key, so an entry is
        // found by either.
        char* plain = g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(info), "Name");
        if ((shown && name == shown) || (plain && name == plain)) found = filenameOf(info);
        g_free(plain);
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

std::optional<DesktopEntryIcon> desktopEntryIcon(const std::string& entryPath) {
    GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entryPath.c_str()));
    if (!info) return std::nullopt;
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.get()));  // owned by the entry
    if (!icon) return std::nullopt;
    DesktopEntryIcon result;
    if (G_IS_THEMED_ICON(icon)) {
        const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        if (names && names[0]) result.themeName = names[0];
    } else if (G_IS_FILE_ICON(icon)) {
        // The path is null for an icon without a local file, and otherwise a copy to be freed
        // here.
        if (char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
            result.file = path;
            g_free(path);
        }
    }
    if (!result.themeName && !result.file) return std::nullopt;
    return result;
}

}  // namespace platform::host
