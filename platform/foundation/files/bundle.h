// Bundles on disk: X.app/Contents/{Info.plist, MacOS/<exe>, Resources/, SharedSupport/}.
// A folder without Contents/ is read as a flat bundle (Info.plist at its top).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/core/object.h"

namespace platform {

class Bundle;
using BundlePtr = std::shared_ptr<Bundle>;

class Bundle {
public:
    // The bundle at a path, or null when nothing is there or it is no folder.
    // The same path gives the same object until its Info.plist or its folder
    // changes on disk; then the bundle is read again.
    static BundlePtr bundleWithPath(const std::string& path);
    // The running program's bundle; null until the entry or a test sets it.
    static BundlePtr mainBundle();
    static void setMainBundlePath(const std::optional<std::string>& path);
    // Languages in order of preference ("de", "en", ...), for localized lookups.
    // By default they come from $LANGUAGE, $LC_ALL, $LC_MESSAGES or $LANG;
    // "en", "English" and "Base" are always searched after them.
    static void setPreferredLanguages(std::vector<std::string> languages);
    // Back to the default: the environment is read again at the next lookup.
    static void resetPreferredLanguages();

    [[nodiscard]] const std::string& bundlePath() const { return path_; }
    [[nodiscard]] ObjectPtr infoDictionary() const { return info_; }
    // A localized value from InfoPlist.strings is preferred.
    [[nodiscard]] ObjectPtr objectForInfoDictionaryKey(const std::string& key) const;
    [[nodiscard]] std::optional<std::string> bundleIdentifier() const;
    [[nodiscard]] std::optional<std::string> executablePath() const;
    [[nodiscard]] std::optional<std::string> sharedSupportPath() const;
    [[nodiscard]] std::optional<std::string> resourcePath() const;
    // A missing key yields `value` when it is not empty, else the key.
    [[nodiscard]] std::string localizedStringForKey(const std::string& key, const std::string& value,
                                                    const std::optional<std::string>& table) const;
    // Path of a resource (localized folders first), or nothing.
    [[nodiscard]] std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

private:
    explicit Bundle(std::string path);
    [[nodiscard]] std::string contentsPath() const;
    [[nodiscard]] std::vector<std::string> lprojFolders() const;
    [[nodiscard]] const std::map<std::string, std::string>& stringsTable(const std::string& table) const;

    std::string path_;
    bool hasContents_ = false;
    ObjectPtr info_;
    mutable std::map<std::string, std::map<std::string, std::string>> tables_;
    mutable std::uint64_t tablesGeneration_ = 0;  // of the preferred languages tables_ was read for
};

}  // namespace platform
