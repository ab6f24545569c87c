/*
 * Checks whether the companion is running, launches it, and alerts the user when that fails. The
 * check compares paths with the workspace's list, while launchMainApp goes by mOpenAppStatus alone
 * and does not set it.
 */
#include "controller/VantleCntlr.h"
#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/path_string.h"
#include "platform/services/alert.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

bool VantleCntlr::checkLaunchedMainApp() {
    auto companionPath = Vantle_Utility::getMainAppPath();
    auto running = sharedWorkspace().launchedApplications();
    if (!running) return false;
    for (const auto& app : *running) {
        const auto* info = app ? app->as<Dictionary>() : nullptr;
        if (!info) continue;
        auto path = stringValue(info->objectForKey("NSApplicationPath"));
        // The full path must match, so a copy in another place does not count as running.
        if (companionPath && path && *companionPath == *path) return true;
    }
    return false;
}

bool VantleCntlr::launchMainApp() {
    auto companionPath = Vantle_Utility::getMainAppPath();
    if (mOpenAppStatus) return true;

    bool launched = false;
    if (companionPath) {
        // No polls while the companion starts; its status query restarts them.
        terminateTimer();
        launched = sharedWorkspace().openFile(std::nullopt, *companionPath, true);
        // No companion is coming to restart the polls, so they resume here. Without a path they
        // were never stopped.
        if (!launched) runTimer();
    }
    if (!launched) showAlert();
    return launched;
}

std::int32_t VantleCntlr::showAlert() {
    std::string companionName;
    // "Example.app" becomes "Example"; a missing entry leaves the name empty.
    if (auto appName = stringValue(Vantle_Utility::objectFromInfoDict("WQMainAppName")))
        companionName = stringByDeletingPathExtension(*appName);

    NSApp().activateIgnoringOtherApps(true);

    auto own = Bundle::mainBundle();
    auto text = [&own](const char* key) -> std::optional<std::string> {
        if (!own) return std::nullopt;
        return own->localizedStringForKey(key, "", std::nullopt);
    };
    // The message is a resource: the name goes in by substitution, never printf.
    const std::string informative = formatWithOneArgument(text("Err_Message").value_or(""), companionName);
    AlertPtr alert = Alert::alertWithMessageText(text("Error"), text("OK"), std::nullopt, std::nullopt, informative);
    // -2 means that no alert could be made, as opposed to a result from runModal.
    if (!alert) return -2;
    alert->setAlertStyle(NSCriticalAlertStyle);
    return alert->runModal();
}
