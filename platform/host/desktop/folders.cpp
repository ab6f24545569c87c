// The agent's folders and the folders of this machine (platform/README.md).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host/host_services.h"

namespace platform::host {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string userHome() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The rest of `path` after `prefix` when `prefix` is a whole leading run of
// its components ("" or "/..."), else nothing.
std::optional<std::string> remainderAfter(const std::string& path, const std::string& prefix) {
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string rest = path.substr(prefix.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return rest;
}

// Our own folder, 0700: made when missing, refused when it is someone
// else's or no plain folder (a planted link in a shared place).
bool ensurePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    if ((st.st_mode & 0077) != 0) return chmod(path.c_str(), 0700) == 0;
    return true;
}

class HostFolderMap final : public FolderMap {
public:
    explicit HostFolderMap(const std::string& systemFolder) : home_(withoutTrailingSlash(userHome())) {
        std::string config = environment("XDG_CONFIG_HOME");
        if (config.empty() || config.front() != '/') config = home_ + "/.config";
        std::string data = environment("XDG_DATA_HOME");
        if (data.empty() || data.front() != '/') data = home_ + "/.local/share";
        const std::string preferences = withoutTrailingSlash(config) + "/vantle/Preferences";
        const std::string library = withoutTrailingSlash(data) + "/vantle/Library";
        const std::string applications = withoutTrailingSlash(data) + "/vantle/Applications";
        // Longest prefixes first; "~/Library/Preferences" also as already expanded.
        // Preferences are the user's alone; what is installed has a system copy.
        const std::string system = withoutTrailingSlash(systemFolder);
        rows_ = {{"~/Library/Preferences", preferences, ""},
                 {home_ + "/Library/Preferences", preferences, ""},
                 {"/Library", library, system.empty() ? "" : system + "/Library"},
                 {"/Applications", applications, system.empty() ? "" : system + "/Applications"},
                 {"~", home_, ""}};
    }

    std::string hostPath(const std::string& path) const override {
        for (const Row& row : rows_) {
            if (auto rest = remainderAfter(path, row.agent)) {
                if (row.system.empty()) return row.user + *rest;
                return userOrSystemCopy(row.user + *rest, row.system + *rest);
            }
        }
        return path;
    }

    std::vector<std::string> hostFolders(const std::string& path) const override {
        for (const Row& row : rows_) {
            if (auto rest = remainderAfter(path, row.agent)) {
                if (row.system.empty()) return {row.user + *rest};
                return {row.user + *rest, row.system + *rest};
            }
        }
        return {path};
    }

    std::string homeDirectory() const override { return home_; }

    std::string temporaryDirectory() const override {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (!runtime.empty() && runtime.front() == '/') {
            const std::string folder = withoutTrailingSlash(runtime) + "/vantle-tmp";
            if (ensurePrivateFolder(folder)) return folder;
        }
        const std::string folder = "/tmp/vantle-" + std::to_string(getuid());
        if (ensurePrivateFolder(folder)) return folder;
        // Someone else holds our name in /tmp: a fresh private folder instead.
        if (fallback_.empty()) {
            std::string pattern = folder + "-XXXXXX";
            if (mkdtemp(pattern.data())) fallback_ = pattern;
        }
        return fallback_;
    }

private:
    struct Row {
        std::string agent;
        std::string user;
        std::string system;  // none when empty
    };
    std::string home_;
    std::vector<Row> rows_;
    mutable std::string fallback_;
};

}  // namespace

std::unique_ptr<FolderMap> makeFolderMap(const std::string& systemFolder) {
    return std::make_unique<HostFolderMap>(systemFolder);
}

std::unique_ptr<FolderMap> makeFolderMap() {
    return makeFolderMap(VANTLE_SYSTEM_FOLDER);
}

}  // namespace platform::host
