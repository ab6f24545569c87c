/*
 * Locates the companion's preferences file, keeps the system version in a process-wide cache and
 * decodes typedstream data to its root object. getPlistPath goes through getMainAppPath to the
 * companion's identifier and uses the cached version to choose between two file names. The path it
 * returns may name a file that does not exist yet.
 */
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/path_string.h"
#include "platform/foundation/formats/typedstream.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

std::int32_t Vantle_Utility::sOSVersion = 0;

std::int32_t Vantle_Utility::currentOSVersion() {
    // A failed query leaves 0, so the next call asks again.
    if (sOSVersion == 0 && Gestalt(fourCC("sysv"), &sOSVersion) != noErr) sOSVersion = 0;
    return sOSVersion;
}

std::optional<std::string> Vantle_Utility::getPlistPath() {
    const std::string folder = stringByExpandingTildeInPath("~/Library/Preferences");
    auto companionPath = getMainAppPath();
    if (!companionPath) return std::nullopt;
    auto companion = Bundle::bundleWithPath(*companionPath);
    if (!companion) return std::nullopt;
    auto identifier = companion->bundleIdentifier();
    if (!identifier) return std::nullopt;

    std::string name = stringByAppendingPathExtension(*identifier, "plist");
    // System versions are binary-coded decimal, so 0x107F lies above the 10.7 releases and the
    // branch begins at 0x1080, which is 10.8. There org.vantle.scan is taken instead of
    // org.vantle.scan.plist, but only when both exist.
    if (currentOSVersion() > 0x107F && fileExistsAtPath(stringByAppendingPathComponent(folder, name)) &&
        fileExistsAtPath(stringByAppendingPathComponent(folder, *identifier)))
        name = *identifier;
    return stringByAppendingPathComponent(folder, name);
}

ObjectPtr Vantle_Utility::decodeDataToDict(const ObjectPtr& data) {
    if (!data) return nullptr;
    const auto* bytes = data->as<Data>();
    if (!bytes) return nullptr;
    auto decoded = decodeTypedStream(bytes->bytes);
    if (!decoded.ok()) return nullptr;
    return decoded.contents->root;
}

// Without this, dsBtnFunctionCheck would go on returning a pointer found in an earlier world.
void Vantle_Utility::resetProcessCaches() {
    sOSVersion = 0;
    sDSBtnFunctionCheck = nullptr;
}
