#include "platform/foundation/files/bundle.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/path_string.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/formats/strings_table.h"

namespace platform {

namespace {

bool isFolder(const std::string& hostFile) {
    struct stat info {};
    return ::stat(hostFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& hostFile) {
    struct stat info {};
    return ::stat(hostFile.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// No empty, "." or ".." component and no trailing "/": nothing for
// normalisedBundlePath to do. Bundles are mostly asked for by such paths.
bool isNormalPath(std::string_view path) {
    if (path.empty() || path.back() == '/') return false;
    std::size_t start = path.front() == '/' ? 1 : 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

// Lexically normal and without a trailing "/", otherwise as given.
std::string normalisedBundlePath(const std::string& path) {
    if (isNormalPath(path)) return path;
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

void addLanguage(std::vector<std::string>& languages, const std::string& language) {
    if (language.empty()) return;
    for (const auto& known : languages)
        if (known == language) return;
    languages.push_back(language);
}

// "de_DE.UTF-8@euro" -> "de_DE", "de"; the C locale names no language.
void addLocale(std::vector<std::string>& languages, std::string locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return;
    addLanguage(languages, locale);
    if (const auto underscore = locale.find('_'); underscore != std::string::npos)
        addLanguage(languages, locale.substr(0, underscore));
}

std::vector<std::string> languagesFromEnvironment() {
    std::vector<std::string> languages;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        const std::string list = value;  // LANGUAGE may hold several, separated by ":"
        std::size_t start = 0;
        while (start <= list.size()) {
            const auto end = std::min(list.find(':', start), list.size());
            addLocale(languages, list.substr(start, end - start));
            start = end + 1;
        }
        if (!languages.empty()) break;
    }
    return languages;
}

struct BundleState {
    std::optional<std::string> mainPath;
    BundlePtr main;
    std::optional<std::vector<std::string>> preferred;
    // searchLanguages(), worked out once per change of the preferred languages.
    std::optional<std::vector<std::string>> search;
    std::uint64_t languagesGeneration = 1;
};

BundleState& state() {
    static BundleState s;
    return s;
}

void languagesChanged() {
    auto& s = state();
    s.search.reset();
    ++s.languagesGeneration;
}

// The preferred languages, then the ones bundles are commonly developed in.
const std::vector<std::string>& searchLanguages() {
    auto& s = state();
    if (!s.search) {
        if (!s.preferred) s.preferred = languagesFromEnvironment();
        std::vector<std::string> languages;
        for (const auto& l : *s.preferred) addLanguage(languages, l);
        for (const char* fallback : {"en", "English", "Base"}) addLanguage(languages, fallback);
        s.search = std::move(languages);
    }
    return *s.search;
}

// What one stat says about a file or folder, enough to notice it was
// rewritten, replaced or removed. A rewrite within the file system's clock
// tick that keeps the size is not seen; that is the price of not reading it.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;  // a folder's changes when a subfolder comes or goes
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const struct stat& info) {
        return {true, info.st_dev, info.st_ino, info.st_nlink, info.st_size, info.st_mtim, info.st_ctim};
    }
    static FileStamp at(const std::string& hostFile) {
        struct stat info {};
        return ::stat(hostFile.c_str(), &info) == 0 ? of(info) : FileStamp{};
    }
    bool operator==(const FileStamp& other) const {
        auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return exists == other.exists && device == other.device && inode == other.inode && links == other.links &&
               size == other.size && same(modified, other.modified) && same(changed, other.changed);
    }
};

// Bundles already read, by the path they were asked for. The folder's stamp
// notices Contents/ appearing or going, the Info.plist's an edited or
// replaced file; either makes the bundle be read again.
struct CachedBundle {
    std::string hostFolder;
    std::string infoFile;
    FileStamp folder;
    FileStamp info;
    BundlePtr bundle;
};

struct BundleCache {
    std::mutex lock;
    std::unordered_map<std::string, CachedBundle> byPath;
};

BundleCache& bundleCache() {
    static BundleCache cache;
    return cache;
}

// Enough for every bundle a process looks at; past it the cache starts afresh
// rather than grow with paths that are never asked for again.
constexpr std::size_t kMaxCachedBundles = 64;

// A resource name from outside may name a file below Resources, never above.
bool isSafeResourceName(const std::string& name) {
    if (name.empty() || name.starts_with('/')) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {
    const std::string host = hostPath(path_);
    hasContents_ = isFolder(stringByAppendingPathComponent(host, "Contents"));
    const std::string infoFolder = hasContents_ ? stringByAppendingPathComponent(host, "Contents") : host;
    info_ = dictionaryWithContentsOfFile(stringByAppendingPathComponent(infoFolder, "Info.plist"));
}

BundlePtr Bundle::bundleWithPath(const std::string& path) {
    if (path.empty()) return nullptr;
    const std::string host = hostPath(path);
    struct stat info {};
    if (::stat(host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        auto& cache = bundleCache();
        const std::lock_guard guard(cache.lock);
        cache.byPath.erase(normalisedBundlePath(path));
        return nullptr;
    }
    const FileStamp folder = FileStamp::of(info);
    std::string normalised = normalisedBundlePath(path);
    // Where the folder is now, for the same path mapped elsewhere since.
    const std::string mapped = normalised == path ? host : hostPath(normalised);

    auto& cache = bundleCache();
    {
        const std::lock_guard guard(cache.lock);
        if (const auto it = cache.byPath.find(normalised); it != cache.byPath.end()) {
            const CachedBundle& cached = it->second;
            if (cached.hostFolder == mapped && cached.folder == folder && cached.info == FileStamp::at(cached.infoFile))
                return cached.bundle;
        }
    }
    // Stamped before reading, so a change made while it is read shows next time.
    const std::string contents = stringByAppendingPathComponent(mapped, "Contents");
    std::string infoFile = stringByAppendingPathComponent(isFolder(contents) ? contents : mapped, "Info.plist");
    const FileStamp infoStamp = FileStamp::at(infoFile);
    BundlePtr bundle(new Bundle(normalised));
    const std::lock_guard guard(cache.lock);
    if (cache.byPath.size() >= kMaxCachedBundles && !cache.byPath.contains(normalised)) cache.byPath.clear();
    cache.byPath.insert_or_assign(std::move(normalised),
                                  CachedBundle{mapped, std::move(infoFile), folder, infoStamp, bundle});
    return bundle;
}

BundlePtr Bundle::mainBundle() {
    auto& s = state();
    if (!s.main && s.mainPath) s.main = bundleWithPath(*s.mainPath);
    return s.main;
}

void Bundle::setMainBundlePath(const std::optional<std::string>& path) {
    auto& s = state();
    s.mainPath = path;
    s.main = nullptr;
}

void Bundle::setPreferredLanguages(std::vector<std::string> languages) {
    state().preferred = std::move(languages);
    languagesChanged();
}

void Bundle::resetPreferredLanguages() {
    state().preferred.reset();
    languagesChanged();
}

std::string Bundle::contentsPath() const {
    return hasContents_ ? stringByAppendingPathComponent(path_, "Contents") : path_;
}

ObjectPtr Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    const auto& localized = stringsTable("InfoPlist");
    if (const auto it = localized.find(key); it != localized.end()) return makeString(it->second);
    if (!info_) return nullptr;
    return info_->as<Dictionary>()->objectForKey(key);
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    return stringValue(objectForInfoDictionaryKey("CFBundleIdentifier"));
}

std::optional<std::string> Bundle::executablePath() const {
    if (!info_) return std::nullopt;
    const auto name = stringValue(info_->as<Dictionary>()->objectForKey("CFBundleExecutable"));
    if (!name || !isSinglePathComponent(*name)) return std::nullopt;
    const std::string folder = hasContents_ ? stringByAppendingPathComponent(contentsPath(), "MacOS") : path_;
    return absolute(stringByAppendingPathComponent(folder, *name));
}

std::optional<std::string> Bundle::sharedSupportPath() const {
    return stringByAppendingPathComponent(contentsPath(), "SharedSupport");
}

std::optional<std::string> Bundle::resourcePath() const {
    return hasContents_ ? stringByAppendingPathComponent(contentsPath(), "Resources") : path_;
}

std::vector<std::string> Bundle::lprojFolders() const {
    std::vector<std::string> folders;
    const std::string resources = *resourcePath();
    for (const auto& language : searchLanguages()) {
        if (!isSinglePathComponent(language)) continue;
        const std::string folder = stringByAppendingPathComponent(resources, language + ".lproj");
        if (isFolder(hostPath(folder))) folders.push_back(folder);
    }
    return folders;
}

const std::map<std::string, std::string>& Bundle::stringsTable(const std::string& table) const {
    // Read again when the preferred languages change.
    if (tablesGeneration_ != state().languagesGeneration) {
        tables_.clear();
        tablesGeneration_ = state().languagesGeneration;
    }
    if (const auto it = tables_.find(table); it != tables_.end()) return it->second;
    // The most preferred language wins per key; a table outside any
    // language folder is the last resort.
    std::map<std::string, std::string> merged;
    std::vector<std::string> folders = lprojFolders();
    folders.push_back(*resourcePath());
    for (const auto& folder : folders) {
        const std::string file = stringByAppendingPathComponent(folder, table + ".strings");
        const auto entries = stringsTableFromFile(hostPath(file));
        if (!entries) continue;
        for (const auto& [key, value] : *entries) merged.emplace(key, value);
    }
    return tables_.emplace(table, std::move(merged)).first->second;
}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value,
                                          const std::optional<std::string>& table) const {
    const std::string name = table && !table->empty() ? *table : "Localizable";
    if (isSinglePathComponent(name)) {
        const auto& strings = stringsTable(name);
        if (const auto it = strings.find(key); it != strings.end()) return it->second;
    }
    return value.empty() ? key : value;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    const std::string file = type.empty() ? name : name + "." + type;
    if (!isSafeResourceName(file)) return std::nullopt;
    std::vector<std::string> folders = lprojFolders();
    folders.push_back(*resourcePath());
    for (const auto& folder : folders) {
        const std::string candidate = stringByAppendingPathComponent(folder, file);
        if (isFile(hostPath(candidate))) return candidate;
    }
    return std::nullopt;
}

}  // namespace platform
