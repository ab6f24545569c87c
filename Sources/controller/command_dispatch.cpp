#include "controller/VantleCntlr.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace {

constexpr std::int32_t kQuitTag = 101;
constexpr std::int32_t kVersionTag = 102;
constexpr std::int32_t kLaunchTag = 103;
constexpr std::int32_t kJobTagBase = 1000;

}  // namespace

void VantleCntlr::selectedAction(MenuItem& sender) {
    const auto companionPath = Vantle_Utility::getMainAppPath();
    const std::int32_t tag = sender.tag();
    // Quitting needs no companion; everything else does.
    if (!companionPath && tag != kQuitTag) {
        showAlert();
        return;
    }
    switch (tag) {
        case kQuitTag:
            NSApp().terminate(this);
            break;
        case kVersionTag:
            if (mOpenAppStatus)
                transVersionPanelInfo();
            else
                openVersionPanel();
            break;
        case kLaunchTag:
            if (mOpenAppStatus)
                transAppActiveWindowInfo();
            else
                launchMainApp();
            break;
        default:
            if (mOpenAppStatus) {
                transScanInfo(tag - kJobTagBase);
            } else {
                mScanModeNum = tag - kJobTagBase;
                launchMainApp();
            }
            break;
    }
}
