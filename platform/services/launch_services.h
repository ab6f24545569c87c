// Which application opens a URL: the desktop's default handler of its scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/file_system.h"
#include "platform/foundation/os_types.h"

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

}  // namespace platform
