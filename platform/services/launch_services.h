// Launch Services: which application opens a URL (the desktop's default
// handler of its scheme), finding an application by its creator code, old-style
// file specifications, and launching an application with a parameter block.
// The backend's workspace and process manager do the finding and the launching.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/core/os_types.h"
#include "platform/foundation/files/file_system.h"

namespace platform {

using LSRolesMask = std::uint32_t;
constexpr LSRolesMask kLSRolesAll = 0xFFFFFFFFu;
constexpr OSStatus kLSApplicationNotFoundErr = -10814;

// The URL text when it is an absolute URL (a scheme, a colon, the rest);
// nothing otherwise.
std::optional<std::string> CFURLCreateWithString(const std::string& text);
// The scheme of such a URL, lower case.
std::string urlScheme(const std::string& url);

// The file URL of the application that opens `url` in any of the roles, or
// kLSApplicationNotFoundErr when the desktop names none.
OSStatus LSGetApplicationForURL(const std::string& url, LSRolesMask roles, URL* outAppURL);

constexpr OSType kLSUnknownCreator = 0;

// The old-style file specification; here it names the item by its path.
struct FSSpec {
    std::string path;
};

using FSCatalogInfoBitmap = std::uint32_t;
constexpr FSCatalogInfoBitmap kFSCatInfoNone = 0;

// Only the specification is answered; catalog fields, name and parent are
// not kept here and must be null.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, void* catalogInfo, void* outName,
                       FSSpec* fsSpec, FSRef* parentRef);

// The first application with that creator (kLSUnknownCreator: any), or
// bundle identifier, or name; the criteria not given are null.
OSStatus LSFindApplicationForInfo(OSType inCreator, const std::optional<std::string>& inBundleID,
                                  const std::optional<std::string>& inName, FSRef* outAppRef, URL* outAppURL);

constexpr std::uint16_t extendedBlock = 0x4C43;  // "LC"
constexpr std::uint32_t extendedBlockLen = 32;
constexpr std::uint16_t launchContinue = 0x4000;
constexpr std::uint16_t launchNoFileFlags = 0x0800;

struct LaunchParamBlockRec {
    std::uint32_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint16_t launchBlockID = 0;
    std::uint32_t launchEPBLength = 0;
    std::uint16_t launchFileFlags = 0;
    std::uint16_t launchControlFlags = 0;
    FSSpec* launchAppSpec = nullptr;
    ProcessSerialNumber launchProcessSN;  // out
    std::uint32_t launchPreferredSize = 0;
    std::uint32_t launchMinimumSize = 0;
    std::uint32_t launchAvailableSize = 0;
    void* launchAppParameters = nullptr;
};

// paramErr for a block that is not an extended block with an application
// specification; otherwise the backend's answer, with launchProcessSN set.
OSErr LaunchApplication(LaunchParamBlockRec* launch);

}  // namespace platform
