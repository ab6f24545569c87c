/*
 * Asks the desktop for a file's icon, the plain folder icon and the path of the mailto handler,
 * giving null or nullopt when one cannot be had.
 */
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/path_string.h"
#include "platform/services/launch_services.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

ImagePtr Vantle_Utility::fileIcnImage(const std::optional<std::string>& path) {
    if (!path || !fileExistsAtPath(*path)) return nullptr;
    return sharedWorkspace().iconForFile(*path);
}

ImagePtr Vantle_Utility::defaultOSFolderIcnImage() {
    // The desktop's folder icon is the icon of a fresh, empty folder.
    const std::string path = stringByAppendingPathComponent(NSTemporaryDirectory(), "KiVDummy");
    // A folder left from an earlier call is used as it is; only a failed creation gives up.
    if (!fileExistsAtPath(path) && !createDirectoryAtPath(path)) return nullptr;
    // The icon has to be fetched while the folder still exists, so the removal comes after it.
    ImagePtr icon = sharedWorkspace().iconForFile(path);
    removeFileAtPath(path);
    return icon;
}

std::optional<std::string> Vantle_Utility::defaultMailAppPath() {
    const auto mailto = CFURLCreateWithString("mailto:");
    if (!mailto) return std::nullopt;
    URL application;
    if (LSGetApplicationForURL(*mailto, kLSRolesAll, &application) != noErr) return std::nullopt;
    return application.path;
}
