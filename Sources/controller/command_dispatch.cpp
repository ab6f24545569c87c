/*
 * Turns a chosen menu item into an action by its tag. While mOpenAppStatus is set, version, launch
 * and job commands go to the companion as events; otherwise the agent shows its own panel or
 * launches the companion.
 */
#include "controller/VantleCntlr.h"
#include "controller/menu_tags.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

void VantleCntlr::selectedAction(MenuItem& sender) {
    const auto companionPath = Vantle_Utility::getMainAppPath();
    const std::int32_t tag = sender.tag();
    // Quitting needs no companion; everything else does.
    if (!companionPath && tag != menu_tags::kQuit) {
        showAlert();
        return;
    }
    switch (tag) {
        case menu_tags::kQuit:
            NSApp().terminate(this);
            break;
        case menu_tags::kVersion:
            if (mOpenAppStatus)
                transVersionPanelInfo();
            else
                openVersionPanel();
            break;
        case menu_tags::kLaunch:
            if (mOpenAppStatus)
                transAppActiveWindowInfo();
            else
                launchMainApp();
            break;
        // Any tag other than the three fixed ones is taken as a job item.
        default:
            if (mOpenAppStatus) {
                transScanInfo(menu_tags::jobNumber(tag));
            } else {
                // Kept before the launch, so the number is in place by the time the companion
                // starts.
                mScanModeNum = menu_tags::jobNumber(tag);
                launchMainApp();
            }
            break;
    }
}
