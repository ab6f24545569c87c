/*
 * Opens a bundle folder and finds its information dictionary, executable, resources and localized
 * strings. Paths stay in the bundle's own form and pass through hostPath before a file is tested
 * or read. Resource and string lookups walk the language folders in the order searchLanguages
 * gives, then the resource folder itself, and the first hit wins. The main bundle and the
 * preferred languages live in one process-wide state, while merged string tables are cached in
 * each bundle.
 */
#include "platform/foundation/bundle.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/file_system.h"
#include "platform/foundation/path_string.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/strings_table.h"

namespace platform {

namespace {

bool isFolder(const std::string& hostFile) {
    struct stat info {};
    return ::stat(hostFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whatever exists and is no folder counts; a missing path is neither file nor folder.
bool isFile(const std::string& hostFile) {
    struct stat info {};
    return ::stat(hostFile.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Lexically normal and without a trailing "/", otherwise as given.
std::string normalisedBundlePath(const std::string& path) {
    // Normalising keeps a trailing slash: "/a/../b/" becomes "/b/", and the loop then drops it.
    // The size test leaves the root "/" whole.
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// A relative path is resolved against the current directory, and comes back unchanged if that
// fails.
std::string absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

// The first occurrence keeps its place, because position in the list is the preference.
void addLanguage(std::vector<std::string>& languages, const std::string& language) {
    if (language.empty()) return;
    for (const auto& known : languages)
        if (known == language) return;
    languages.push_back(language);
}

// "de_DE.UTF-8@euro" -> "de_DE", "de"; the C locale names no language.
void addLocale(std::vector<std::string>& languages, std::string locale) {
    // Without "." or "@" the search gives npos, and substr keeps the whole name.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return;
    addLanguage(languages, locale);
    if (const auto underscore = locale.find('_'); underscore != std::string::npos)
        addLanguage(languages, locale.substr(0, underscore));
}

// The first variable that yields a language ends the search. One that is set but names none, such
// as "C", lets the next be tried.
std::vector<std::string> languagesFromEnvironment() {
    std::vector<std::string> languages;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        const std::string list = value;  // LANGUAGE may hold several, separated by ":"
        std::size_t start = 0;
        // For "de:fr" start goes 0, 3, 6 and stops past the size of 5. Empty pieces, as after a
        // trailing ":", are dropped by addLocale.
        while (start <= list.size()) {
            const auto end = std::min(list.find(':', start), list.size());
            addLocale(languages, list.substr(start, end - start));
            start = end + 1;
        }
        if (!languages.empty()) break;
    }
    return languages;
}

// An unset `preferred` means the environment has not been read yet; an empty list is a choice
// already made.
struct BundleState {
    std::optional<std::string> mainPath;
    BundlePtr main;
    std::optional<std::vector<std::string>> preferred;
};

BundleState& state() {
    static BundleState s;
    return s;
}

// The preferred languages, then the ones bundles are commonly developed in.
std::vector<std::string> searchLanguages() {
    auto& s = state();
    // The environment is read once and kept until resetPreferredLanguages.
    if (!s.preferred) s.preferred = languagesFromEnvironment();
    std::vector<std::string> languages;
    for (const auto& l : *s.preferred) addLanguage(languages, l);
    for (const char* fallback : {"en", "English", "Base"}) addLanguage(languages, fallback);
    return languages;
}

// A resource name from outside may name a file below Resources, never above.
bool isSafeResourceName(const std::string& name) {
    if (name.empty() || name.starts_with('/')) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        // Only a whole ".." component refuses the name: "a..b" passes, "a/../b" does not.
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// The presence of "Contents" settles the layout for the object's life. info_ must be null or a
// dictionary, since its readers test for null and then use as<Dictionary>() unchecked.
Bundle::Bundle(std::string path) : path_(std::move(path)) {
    const std::string host = hostPath(path_);
    hasContents_ = isFolder(stringByAppendingPathComponent(host, "Contents"));
    const std::string infoFolder = hasContents_ ? stringByAppendingPathComponent(host, "Contents") : host;
    info_ = dictionaryWithContentsOfFile(stringByAppendingPathComponent(infoFolder, "Info.plist"));
}

// An existing folder is enough; a missing Info.plist does not prevent opening.
BundlePtr Bundle::bundleWithPath(const std::string& path) {
    if (path.empty() || !isFolder(hostPath(path))) return nullptr;
    return BundlePtr(new Bundle(normalisedBundlePath(path)));
}

BundlePtr Bundle::mainBundle() {
    auto& s = state();
    // Opened on first use. A failure is not remembered, so the next call tries again.
    if (!s.main && s.mainPath) s.main = bundleWithPath(*s.mainPath);
    return s.main;
}

void Bundle::setMainBundlePath(const std::optional<std::string>& path) {
    auto& s = state();
    s.mainPath = path;
    // Without this, mainBundle would go on answering with the bundle of the previous path.
    s.main = nullptr;
}

void Bundle::setPreferredLanguages(std::vector<std::string> languages) {
    // An empty list also counts as set: the environment is ignored and only the built-in fallbacks
    // remain.
    state().preferred = std::move(languages);
}

void Bundle::resetPreferredLanguages() {
    state().preferred.reset();
}

std::string Bundle::contentsPath() const {
    return hasContents_ ? stringByAppendingPathComponent(path_, "Contents") : path_;
}

ObjectPtr Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    // A localized InfoPlist entry overrides the dictionary and is answered as a string, whatever
    // type the dictionary holds.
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
    // Read straight from info_, so a localized InfoPlist table cannot change which executable is
    // named.
    const auto name = stringValue(info_->as<Dictionary>()->objectForKey("CFBundleExecutable"));
    if (!name || !isSinglePathComponent(*name)) return std::nullopt;
    const std::string folder = hasContents_ ? stringByAppendingPathComponent(contentsPath(), "MacOS") : path_;
    return absolute(stringByAppendingPathComponent(folder, *name));
}

std::optional<std::string> Bundle::sharedSupportPath() const {
    return stringByAppendingPathComponent(contentsPath(), "SharedSupport");
}

// Has a value in both layouts, whether or not the folder exists; lprojFolders, stringsTable and
// pathForResource rely on this when they dereference it unchecked.
std::optional<std::string> Bundle::resourcePath() const {
    return hasContents_ ? stringByAppendingPathComponent(contentsPath(), "Resources") : path_;
}

std::vector<std::string> Bundle::lprojFolders() const {
    std::vector<std::string> folders;
    const std::string resources = *resourcePath();
    for (const auto& language : searchLanguages()) {
        // Languages may come from the environment and become part of a path here.
        if (!isSinglePathComponent(language)) continue;
        const std::string folder = stringByAppendingPathComponent(resources, language + ".lproj");
        if (isFolder(hostPath(folder))) folders.push_back(folder);
    }
    return folders;
}

const std::map<std::string, std::string>& Bundle::stringsTable(const std::string& table) const {
    // Read again when the preferred languages change.
    std::string cacheKey = table;
    // The key is the table name plus the full search order, for example
    // "Menu\nde\nen\nEnglish\nBase" when "de" is preferred.
    for (const auto& language : searchLanguages()) cacheKey += '\n' + language;
    if (const auto it = tables_.find(cacheKey); it != tables_.end()) return it->second;
    // The most preferred language wins per key; a table outside any
    // language folder is the last resort.
    std::map<std::string, std::string> merged;
    std::vector<std::string> folders = lprojFolders();
    folders.push_back(*resourcePath());
    for (const auto& folder : folders) {
        const std::string file = stringByAppendingPathComponent(folder, table + ".strings");
        const auto entries = stringsTableFromFile(hostPath(file));
        if (!entries) continue;
        // emplace leaves a key that is already there alone, which is what lets the earlier folder
        // win.
        for (const auto& [key, value] : *entries) merged.emplace(key, value);
    }
    // A table found nowhere is cached as empty too, so a file added later goes unnoticed under the
    // same languages.
    return tables_.emplace(cacheKey, std::move(merged)).first->second;
}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value,
                                          const std::optional<std::string>& table) const {
    const std::string name = table && !table->empty() ? *table : "Localizable";
    if (isSinglePathComponent(name)) {
        const auto& strings = stringsTable(name);
        if (const auto it = strings.find(key); it != strings.end()) return it->second;
    }
    // With no translation the caller's default is used, and the key itself if that is empty.
    return value.empty() ? key : value;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    const std::string file = type.empty() ? name : name + "." + type;
    // Checked after the type is joined on, so a ".." component brought in by the type is refused
    // too.
    if (!isSafeResourceName(file)) return std::nullopt;
    std::vector<std::string> folders = lprojFolders();
    folders.push_back(*resourcePath());
    for (const auto& folder : folders) {
        const std::string candidate = stringByAppendingPathComponent(folder, file);
        // The host form serves only the test; the answer stays in the bundle's own path form.
        if (isFile(hostPath(candidate))) return candidate;
    }
    return std::nullopt;
}

}  // namespace platform
