/*
 * Finds the companion application from inside the agent's bundle and reads keys out of Info
 * dictionaries. The folder comes from the main bundle's SharedSupport path and the file name from
 * its WQMainAppName key; the alias there is resolved to a path, from which mainAppBundle opens a
 * bundle. Nothing is cached here, so each call resolves the alias again.
 */
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/path_string.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

std::optional<std::string> Vantle_Utility::getMainAppPath() {
    auto own = Bundle::mainBundle();
    if (!own) return std::nullopt;
    auto support = own->sharedSupportPath();
    if (!support) return std::nullopt;

    auto appName = stringValue(objectFromInfoDict("WQMainAppName"));
    if (!appName) return std::nullopt;
    // The alias carries no extension: with WQMainAppName "Vantle Scan.app" its name is "Vantle
    // Scan".
    const std::string aliasPath = stringByAppendingPathComponent(*support, stringByDeletingPathExtension(*appName));
    if (aliasPath.empty()) return std::nullopt;

    auto url = CFURLCreateWithFileSystemPath(aliasPath, PathStyle::POSIX, false);
    if (!url) return std::nullopt;
    FSRef ref;
    if (!CFURLGetFSRef(*url, &ref)) return std::nullopt;

    bool targetIsFolder = false;
    bool wasAliased = false;
    // Resolving rewrites ref in place, so the URL made from it below names the target and not the
    // alias.
    if (FSResolveAliasFile(&ref, true, &targetIsFolder, &wasAliased) != noErr) return std::nullopt;
    // A real bundle put where the alias belongs is not accepted.
    if (!wasAliased) return std::nullopt;
    return CFURLCreateFromFSRef(ref).path;
}

BundlePtr Vantle_Utility::mainAppBundle() {
    auto path = getMainAppPath();
    if (!path) return nullptr;
    return Bundle::bundleWithPath(*path);
}

ObjectPtr Vantle_Utility::objectFromInfoDict(const std::optional<std::string>& key) {
    if (!key) return nullptr;
    auto own = Bundle::mainBundle();
    if (!own) return nullptr;
    return own->objectForInfoDictionaryKey(*key);
}

ObjectPtr Vantle_Utility::objectFromInfoDict(const std::optional<std::string>& key, const BundlePtr& bundle) {
    if (!key || !bundle) return nullptr;
    return bundle->objectForInfoDictionaryKey(*key);
}
