/*
 * Looks up installed desktop entries through GIO, by URI scheme or by name, and reads the icon of
 * an entry given by its path. Both lookups end in filenameOf, which answers a path of the kind the
 * icon function loads. Nothing is kept between calls.
 */
#include "platform/host/host_desktop_entries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace platform::host {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// The path belongs to the entry, so it is copied before the caller's reference to the entry goes.
std::optional<std::string> filenameOf(GAppInfo* info) {
    if (!info || !G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (!file) return std::nullopt;
    return std::string(file);
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<std::string> defaultDesktopEntryForScheme(const std::string& scheme) {
    if (scheme.empty()) return std::nullopt;
    GPtr<GAppInfo> info(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    return filenameOf(info.get());
}

std::optional<std::string> desktopEntryNamed(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string id = endsWith(name, ".desktop") ? name : name + ".desktop";
    // An id match settles the answer: display names are compared only when no entry has this id.
    if (GPtr<GDesktopAppInfo> byId(g_desktop_app_info_new(id.c_str())); byId) return filenameOf(G_APP_INFO(byId.get()));

    GList* all = g_app_info_get_all();
    std::optional<std::string> found;
    for (GList* l = all; l && !found; l = l->next) {
        auto* info = static_cast<GAppInfo*>(l->data);
        if (!G_IS_DESKTOP_APP_INFO(info)) continue;
        const char* shown = g_app_info_get_name(info);
        // The name shown may be translated while this reads the untranslated key, so a name in
        // either form matches. The string is ours to free.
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
        // Themed names run from most to least specific; only the first is kept.
        if (names && names[0]) result.themeName = names[0];
    } else if (G_IS_FILE_ICON(icon)) {
        // Null for a file with no local path, which leaves the result empty and ends in nullopt.
        if (char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
            result.file = path;
            g_free(path);
        }
    }
    if (!result.themeName && !result.file) return std::nullopt;
    return result;
}

}  // namespace platform::host
