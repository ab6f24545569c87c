#include "platform/foundation/files/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/foundation/files/file_inputs.h"
#include "platform/foundation/files/folder_map.h"
#include "platform/foundation/files/path_string.h"

namespace platform {

namespace {

// A chain of aliases longer than this is taken for a loop.
constexpr int kMaxAliasHops = 32;
constexpr std::size_t kMaxLinkLength = 1 << 16;

bool lstatPath(const std::string& hostFile, struct stat* info) {
    return ::lstat(hostFile.c_str(), info) == 0;
}

bool isDirectoryAt(const std::string& hostFile) {
    struct stat info {};
    return ::stat(hostFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

// "." and ".." and doubled slashes removed by the text alone, as aliases
// are resolved without looking at the folders on the way.
std::string lexicallyNormal(const std::string& path) {
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// The path with the folders on the way resolved; the last item stays as
// named (it may be the alias itself when chains are not followed). Running
// applications are known by such paths, and the two are compared.
std::string withoutLinksOnTheWay(const std::string& hostFile) {
    std::error_code error;
    const auto folder = std::filesystem::canonical(stringByDeletingLastPathComponent(hostFile), error);
    if (error) return hostFile;
    return stringByAppendingPathComponent(folder.string(), lastPathComponent(hostFile));
}

// A bare readlink: the library's version asks lstat for the size first.
std::optional<std::string> readLink(const std::string& hostFile) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(hostFile.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= kMaxLinkLength) return std::nullopt;
        target.resize(target.size() * 2);
    }
}

// Unreserved characters, "/", and the sub-delimiters, ":" and "@" that a
// path may hold unencoded.
bool isUnreservedInPath(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncodedPath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreservedInPath(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

namespace {
const FolderMap* gFolders = nullptr;
}  // namespace

void installFolderMap(const FolderMap* folders) {
    gFolders = folders;
}

const FolderMap* installedFolderMap() {
    return gFolders;
}

std::string userOrSystemCopy(const std::string& user, const std::string& system) {
    // A link counts as there, dangling or not: the user put it there.
    struct stat info {};
    if (lstatPath(user, &info) || !lstatPath(system, &info)) return user;
    return system;
}

std::string hostPath(const std::string& path) {
    return gFolders ? gFolders->hostPath(path) : path;
}

std::vector<std::string> hostFolders(const std::string& path) {
    return gFolders ? gFolders->hostFolders(path) : std::vector<std::string>{path};
}

std::string homeDirectory() {
    return gFolders ? gFolders->homeDirectory() : environmentOr("HOME", "/");
}

std::string NSTemporaryDirectory() {
    // The platform's answer ends in "/"; callers join names to it either way.
    std::string folder = gFolders ? gFolders->temporaryDirectory() : environmentOr("TMPDIR", "/tmp");
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

bool fileExistsAtPath(const std::string& path, bool* isDirectory) {
    if (path.empty()) return false;
    struct stat info {};
    const std::string file = hostPath(path);
    const bool exists = ::stat(file.c_str(), &info) == 0;
    const bool folder = exists && S_ISDIR(info.st_mode);
    noteFileLookedAt(file, exists, folder);
    if (isDirectory) *isDirectory = folder;
    return exists;
}

bool createDirectoryAtPath(const std::string& path) {
    if (path.empty()) return false;
    const std::string folder = hostPath(path);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error && isDirectoryAt(folder);
}

bool removeFileAtPath(const std::string& path) {
    if (path.empty()) return false;
    const std::string file = hostPath(path);
    struct stat info {};
    if (!lstatPath(file, &info)) return false;
    std::error_code error;
    std::filesystem::remove_all(file, error);
    return !error;
}

std::string URL::absoluteString() const {
    std::string out = "file://" + percentEncodedPath(path);
    if (isDirectory && (path.empty() || path.back() != '/')) out += '/';
    return out;
}

std::optional<URL> CFURLCreateWithFileSystemPath(const std::string& path, PathStyle /*style*/, bool isDirectory) {
    if (path.empty()) return std::nullopt;
    return URL{path, isDirectory};
}

URL fileURLWithPath(const std::string& path) {
    bool folder = false;
    fileExistsAtPath(path, &folder);
    return URL{path, folder};
}

bool FSPathMakeRef(const std::string& path, FSRef* ref) {
    struct stat info {};
    if (path.empty() || !lstatPath(hostPath(path), &info)) return false;
    if (ref) ref->path = path;
    return true;
}

bool CFURLGetFSRef(const URL& url, FSRef* ref) {
    return FSPathMakeRef(url.path, ref);
}

OSErr FSResolveAliasFile(FSRef* ref, bool resolveAliasChains, bool* targetIsFolder, bool* wasAliased) {
    if (!ref || ref->path.empty()) return paramErr;
    std::string item = hostPath(ref->path);
    struct stat info {};
    if (!lstatPath(item, &info)) return fnfErr;
    if (!S_ISLNK(info.st_mode)) {
        if (targetIsFolder) *targetIsFolder = S_ISDIR(info.st_mode);
        if (wasAliased) *wasAliased = false;
        return noErr;
    }

    int hops = 0;
    do {
        if (++hops > kMaxAliasHops) return fnfErr;
        const auto target = readLink(item);
        if (!target) return fnfErr;
        // An absolute target names a folder of the platform the alias was
        // written for, so it goes through the folder table, as every other
        // path does; `item` is a path of this machine from here on. A
        // relative target is relative to the folder that holds the link.
        item = lexicallyNormal(target->starts_with('/')
                                   ? hostPath(*target)
                                   : stringByAppendingPathComponent(stringByDeletingLastPathComponent(item), *target));
        if (!lstatPath(item, &info)) return fnfErr;
    } while (resolveAliasChains && S_ISLNK(info.st_mode));

    if (!item.starts_with('/')) {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(item, error);
        if (!error) item = lexicallyNormal(absolute.string());
    }
    ref->path = withoutLinksOnTheWay(item);
    if (targetIsFolder) *targetIsFolder = S_ISDIR(info.st_mode);
    if (wasAliased) *wasAliased = true;
    return noErr;
}

URL CFURLCreateFromFSRef(const FSRef& ref) {
    return URL{ref.path, isDirectoryAt(hostPath(ref.path))};
}

std::optional<URL> CFURLCreateFromFileSystemRepresentation(const std::uint8_t* buffer, std::size_t bufLen,
                                                           bool isDirectory) {
    if (buffer == nullptr || bufLen == 0) return std::nullopt;
    return URL{std::string(reinterpret_cast<const char*>(buffer), bufLen), isDirectory};
}

OSStatus FSRefMakePath(const FSRef* ref, std::uint8_t* path, std::uint32_t maxPathSize) {
    if (ref == nullptr || path == nullptr || ref->path.empty()) return paramErr;
    if (ref->path.size() >= maxPathSize) return pathTooLongErr;
    std::memcpy(path, ref->path.data(), ref->path.size());
    path[ref->path.size()] = 0;
    return noErr;
}

}  // namespace platform
