/*
 * Watches the scanner with a repeating timer. Each tick reads the connection and button status and
 * compares them with mConnectErr and mButtonStatus, the last values handled; a change is reported
 * to the running companion or may launch it. Draining the button status beforehand sets the
 * starting values, so that an old press is not taken for a new one.
 */
#include "controller/VantleCntlr.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace {
constexpr double kPollInterval = 2.0;
constexpr double kDrainTimeLimit = 3.0;
constexpr int kDrainLastRead = 20;
}  // namespace

void VantleCntlr::runTimer() {
    if (mConnectStatusTimer) return;
    // The timer does not keep the controller alive; the controller owns the timer.
    std::weak_ptr<VantleCntlr> self = weak_from_this();
    mConnectStatusTimer = current().runLoop().scheduledTimer(kPollInterval, true, [self](Timer& timer) {
        if (auto controller = self.lock()) controller->checkConnectStatus(timer);
    });
}

void VantleCntlr::terminateTimer() {
    if (!mConnectStatusTimer) return;
    if (mConnectStatusTimer->isValid()) mConnectStatusTimer->invalidate();
    mConnectStatusTimer = nullptr;
}

void VantleCntlr::clearDeviceBtnStatus() {
    const double start = timeIntervalSince1970();
    int reads = 0;
    std::uint32_t buttonStatus = 0;
    std::uint32_t usbLocation = 0;
    std::int32_t connectStatus = 0;
    do {
        connectStatus = Vantle_Utility::dsButtonStatusCheck(&buttonStatus, &usbLocation);
        if (buttonStatus != 0 && timeIntervalSince1970() - start > kDrainTimeLimit) buttonStatus = 0;
        // Counting starts at 0, so the 21st read is the last even if the buttons still report a
        // press.
        if (reads == kDrainLastRead) buttonStatus = 0;
        ++reads;
    } while (buttonStatus != 0);
    mConnectErr = connectStatus;
    mButtonStatus = 0;
}

void VantleCntlr::checkConnectStatus(Timer&) {
    std::uint32_t buttonStatus = 0;
    std::uint32_t usbLocation = 0;
    const std::int32_t connectStatus = Vantle_Utility::dsButtonStatusCheck(&buttonStatus, &usbLocation);
    checkScannerAction(connectStatus, buttonStatus);
}

void VantleCntlr::checkScannerAction(std::int32_t connectStatus, std::uint32_t btnStatus) {
    if (connectStatus == mConnectErr && btnStatus == mButtonStatus) return;

    if (mOpenAppStatus) {
        // The low 16 bits are read as signed, so -1 becomes 0xFFFF and arrives as -1 again.
        transConnectInfo(static_cast<std::int16_t>(static_cast<std::uint16_t>(connectStatus & 0xFFFF)), btnStatus,
                         mOpenAppStatus);
    } else if (btnStatus != 0) {
        launchMainApp();
    } else if (mStartingAppPlugInScn && mConnectErr == -1 && connectStatus == 0) {
        // mConnectErr still holds the previous status here, so this catches the step from -1 to 0.
        launchMainApp();
    }

    // Stored after the launch attempt, so a failed launch is not retried
    // until the scanner reports something new.
    mConnectErr = connectStatus;
    // A status of 0 is stored too, so the same button pressed again later counts as a change.
    mButtonStatus = btnStatus;
    showStatusIcon(connectStatus);
}
