/*
 * Retries sane_open about every 100 ms while the device is busy; any other status returns at once.
 */
#include "scanner_open.h"

#include <thread>

namespace companion {

SANE_Status openScanner(const std::string& device, SANE_Handle* handle, const std::function<bool()>& stopped) {
    const auto giveUp = std::chrono::steady_clock::now() + kBusyRetryTime;
    for (;;) {
        const SANE_Status status = sane_open(device.c_str(), handle);
        if (status != SANE_STATUS_DEVICE_BUSY) return status;
        // Asked only after a busy reply: an open that succeeds is returned even if stopped.
        if (stopped()) return SANE_STATUS_CANCELLED;
        if (std::chrono::steady_clock::now() >= giveUp) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace companion
