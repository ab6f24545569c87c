/*
 * Splits, joins and extends paths as plain text, without asking the disk whether anything exists.
 * The splitting and joining functions trim trailing slashes first, and the helpers that find the
 * last component and its extension dot rely on that trimming. They work on views into the caller's
 * text and copy into a new string on return. Tilde expansion takes the home folder from
 * homeDirectory() and reuses the component join.
 */
#include "platform/foundation/files/path_string.h"

#include "platform/foundation/files/file_system.h"

namespace platform {

namespace {

// The path without trailing slashes; the root stays "/".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Where the last component starts in a path without trailing slashes.
std::size_t lastComponentStart(std::string_view trimmed) {
    // Without this case the root's slash would count as a separator and "/" would have an empty
    // last component instead of "/".
    if (trimmed == "/") return 0;
    const auto slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Position of the extension's dot in the last component, or npos. A dot
// that starts the component marks a hidden file, not an extension.
std::size_t extensionDot(std::string_view trimmed) {
    const auto start = lastComponentStart(trimmed);
    const auto dot = trimmed.rfind('.');
    // A dot before the start belongs to an earlier folder: in "/a.b/c" the dot is at 2 and the
    // last component starts at 5, so there is no extension.
    if (dot == std::string_view::npos || dot <= start) return std::string_view::npos;
    return dot;
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
    const auto trimmed = withoutTrailingSlashes(path);
    return std::string(trimmed.substr(lastComponentStart(trimmed)));
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
    const auto trimmed = withoutTrailingSlashes(path);
    if (trimmed == "/") return "/";
    const auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    // Trims again because separators may be doubled: "a//b" is cut to "a/" and then to "a".
    return std::string(withoutTrailingSlashes(trimmed.substr(0, slash)));
}

std::string pathExtension(std::string_view path) {
    const auto trimmed = withoutTrailingSlashes(path);
    const auto dot = extensionDot(trimmed);
    return dot == std::string_view::npos ? std::string() : std::string(trimmed.substr(dot + 1));
}

std::string stringByDeletingPathExtension(std::string_view path) {
    const auto trimmed = withoutTrailingSlashes(path);
    const auto dot = extensionDot(trimmed);
    return std::string(dot == std::string_view::npos ? trimmed : trimmed.substr(0, dot));
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
    const auto base = withoutTrailingSlashes(path);
    if (base.empty()) return std::string(withoutTrailingSlashes(component));
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    component = withoutTrailingSlashes(component);
    if (component.empty()) return std::string(base);
    std::string out(base);
    // The root already ends in its separator; adding another would give "//a".
    if (out != "/") out += '/';
    out += component;
    return out;
}

std::string stringByAppendingPathExtension(std::string_view path, std::string_view extension) {
    std::string out(withoutTrailingSlashes(path));
    if (extension.empty()) return out;
    out += '.';
    out += extension;
    return out;
}

std::string stringByExpandingTildeInPath(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    if (path.size() > 1 && path[1] != '/') return std::string(path);  // "~user"
    // The rest still starts with "/", which the join strips; for a bare "~" it is empty and the
    // home folder comes back alone.
    return stringByAppendingPathComponent(homeDirectory(), path.substr(1));
}

bool isSinglePathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace platform
