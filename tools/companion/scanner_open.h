// Opening the scanner for a scan. The agent's data source opens it for a
// moment at each of its reads (hundreds of milliseconds on backends that
// initialise the chip on open), and a press launches the companion right
// then: a busy device is tried again for a few seconds before it counts as
// busy.
#pragma once

#include <sane/sane.h>

#include <chrono>
#include <functional>
#include <string>

namespace companion {

constexpr std::chrono::milliseconds kBusyRetryTime{5000};

// sane_open, with busy tried again until kBusyRetryTime has passed;
// stopped meanwhile (a cancel or a quit), SANE_STATUS_CANCELLED.
SANE_Status openScanner(const std::string& device, SANE_Handle* handle, const std::function<bool()>& stopped);

}  // namespace companion
