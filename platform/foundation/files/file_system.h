// Files, file URLs, file references and aliases. Every path the agent gives
// is a path of the platform it was written for; the folder table of the
// installed backend turns it into a path of this machine first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/core/os_types.h"

namespace platform {

// macOS folder -> folder on this machine (identity where no row matches).
std::string hostPath(const std::string& path);
// Every folder of this machine that holds `path`, in search order (FolderMap).
std::vector<std::string> hostFolders(const std::string& path);
std::string homeDirectory();
std::string NSTemporaryDirectory();

bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr);
bool createDirectoryAtPath(const std::string& path);
bool removeFileAtPath(const std::string& path);

// A file URL. `path` is the POSIX path as given; the absolute string is
// "file://" + the percent-encoded path, with a trailing "/" for a folder.
struct URL {
    std::string path;
    bool isDirectory = false;
    [[nodiscard]] std::string absoluteString() const;
};

enum class PathStyle { POSIX = 0 };
std::optional<URL> CFURLCreateWithFileSystemPath(const std::string& path, PathStyle style, bool isDirectory);
URL fileURLWithPath(const std::string& path);

// A reference to something that exists.
struct FSRef {
    std::string path;
};
bool CFURLGetFSRef(const URL& url, FSRef* ref);
bool FSPathMakeRef(const std::string& path, FSRef* ref);
// An alias is a symbolic link here; a chain is followed to its end when asked.
OSErr FSResolveAliasFile(FSRef* ref, bool resolveAliasChains, bool* targetIsFolder, bool* wasAliased);
URL CFURLCreateFromFSRef(const FSRef& ref);
// A file URL from path bytes (not zero-terminated); nothing for no bytes.
std::optional<URL> CFURLCreateFromFileSystemRepresentation(const std::uint8_t* buffer, std::size_t bufLen,
                                                           bool isDirectory);
constexpr OSStatus pathTooLongErr = -2110;
// The item's path, zero-terminated UTF-8; pathTooLongErr when it and its
// zero byte do not fit in maxPathSize bytes.
OSStatus FSRefMakePath(const FSRef* ref, std::uint8_t* path, std::uint32_t maxPathSize);

}  // namespace platform
