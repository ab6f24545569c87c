/*
 * Ties the agent to the workspace's events and winds it down at the end. Sleep and wake stop and
 * restart polling, power-off ends the agent, and the companion's end resets the state kept about
 * it. Termination stops these sources of calls first, then asks an open companion to quit, brings
 * the login item into line with mShowIcnLogInPC and lets go of the menu objects.
 */
#include "controller/VantleCntlr.h"
#include "platform/foundation/files/bundle.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace {

// Registered and removed in this order.
const std::array<const char*, 4> sWorkspaceNotifications = {
    NSWorkspaceDidTerminateApplicationNotification, NSWorkspaceWillPowerOffNotification, NSWorkspaceDidWakeNotification,
    NSWorkspaceWillSleepNotification};

std::optional<std::string> ownBundlePath() {
    const auto own = Bundle::mainBundle();
    if (!own) return std::nullopt;
    return own->bundlePath();
}

}  // namespace

void VantleCntlr::setNotification() {
    using Handler = void (VantleCntlr::*)(const Notification&);
    // Paired by index with sWorkspaceNotifications, so a change of order in one needs the same
    // change in the other.
    const std::array<Handler, 4> handlers = {&VantleCntlr::didTerminateApp, &VantleCntlr::willPowerOff,
                                             &VantleCntlr::wakeUp, &VantleCntlr::sleep};
    NotificationCenter& center = sharedWorkspace().notificationCenter();
    // The center does not keep the controller alive.
    const std::weak_ptr<VantleCntlr> self = weak_from_this();
    for (std::size_t i = 0; i < sWorkspaceNotifications.size(); ++i) {
        const Handler handler = handlers[i];
        // The observer pointer serves as the key for removeObserver; the call itself goes through
        // the weak pointer.
        center.addObserver(this, sWorkspaceNotifications[i], [self, handler](const Notification& n) {
            if (auto controller = self.lock()) ((*controller).*handler)(n);
        });
    }
}

void VantleCntlr::removeNotification() {
    NotificationCenter& center = sharedWorkspace().notificationCenter();
    for (const char* name : sWorkspaceNotifications) center.removeObserver(this, name);
}

void VantleCntlr::applicationWillTerminate(const Notification&) {
    terminateTimer();
    // This comes before the quit request: the companion's end would otherwise arrive in
    // didTerminateApp, which starts the timer again.
    removeNotification();
    if (mOpenAppStatus) transCloseAppInfo();
    loginEntry(ownBundlePath(), mShowIcnLogInPC != 0);

    if (mDefFoaMItem) mDefFoaMItem = nullptr;
    if (mDef01MItem) mDef01MItem = nullptr;
    if (mDef0301MItem) mDef0301MItem = nullptr;
    if (mDef0302MItem) mDef0302MItem = nullptr;
    if (mDammyImage) mDammyImage = nullptr;
    if (mStatusItemMenu) mStatusItemMenu = nullptr;
    // Released after transCloseAppInfo, since sendToCompanion sends nothing without this
    // descriptor.
    if (mTargetAppAed) mTargetAppAed = nullptr;
}

void VantleCntlr::didTerminateApp(const Notification& notification) {
    const auto* userInfo = notification.userInfo ? notification.userInfo->as<Dictionary>() : nullptr;
    if (!userInfo) return;
    const auto quitPath = stringValue(userInfo->objectForKey("NSApplicationPath"));
    const auto companionPath = Vantle_Utility::getMainAppPath();
    // The notification comes for other applications too; only an exact match with the companion's
    // path goes on.
    if (!quitPath || !companionPath || *quitPath != *companionPath) return;

    mOpenAppStatus = 0;
    mScanModeNum = 0;
    mButtonStatus = 0;
    // A launch stops polling until the companion announces itself; one that
    // ended before it did must not leave the scanner unwatched for good.
    runTimer();
    // Reads the settings without building menu items. It may change mShowIcnLogInPC, which the
    // next two lines depend on.
    checkAppDataPlist(false);
    loginEntry(ownBundlePath(), mShowIcnLogInPC != 0);
    if (!mShowIcnLogInPC) NSApp().terminate(nullptr);
}

void VantleCntlr::willPowerOff(const Notification&) {
    NSApp().terminate(this);
}

void VantleCntlr::wakeUp(const Notification&) {
    runTimer();
}

void VantleCntlr::sleep(const Notification&) {
    terminateTimer();
}
