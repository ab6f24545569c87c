// Operations without instance state, shared by the controller's parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/core/object.h"
#include "platform/foundation/files/bundle.h"
#include "platform/foundation/ui/image.h"
#include "platform/foundation/ui/window.h"

// The data source's exported status function: button status and USB
// location id out, connect status back.
extern "C" {
typedef std::int32_t (*GetZKButtonStatusFunc)(std::uint32_t* buttonStatus, std::uint32_t* usbLocationID);
}

class Vantle_Utility {
public:
    Vantle_Utility() = delete;

    // 1 when another installed copy of the companion or of the agent runs.
    static std::uint8_t isAppLaunched();

    // The path the SharedSupport alias resolves to, or nothing.
    static std::optional<std::string> getMainAppPath();
    static platform::BundlePtr mainAppBundle();
    static platform::ObjectPtr objectFromInfoDict(const std::optional<std::string>& key);
    static platform::ObjectPtr objectFromInfoDict(const std::optional<std::string>& key,
                                                  const platform::BundlePtr& bundle);

    static GetZKButtonStatusFunc dsBtnFunctionCheck();
    static std::int32_t dsButtonStatusCheck(std::uint32_t* buttonStatus, std::uint32_t* usbLocIDPtr);

    static std::optional<std::string> getPlistPath();
    static std::int32_t currentOSVersion();
    static platform::ObjectPtr decodeDataToDict(const platform::ObjectPtr& data);

    // Icon sources of the job items.
    static platform::ImagePtr fileIcnImage(const std::optional<std::string>& path);
    static platform::ImagePtr defaultOSFolderIcnImage();
    static std::optional<std::string> defaultMailAppPath();

    // The view with the tag inside `view` (the view itself included), or null.
    static platform::View* itemInViewFromTag(platform::View* view, std::int32_t targetTag);

    // Process-wide caches; the tests of a fresh world start them again.
    static void resetProcessCaches();

private:
    static GetZKButtonStatusFunc sDSBtnFunctionCheck;
    static std::int32_t sOSVersion;
};
