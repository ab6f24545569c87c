// The SANE scanner's data source: the status function the agent calls, and
// the worker that reads the scanner's buttons through SANE, started when
// the agent loads the bundle.
#include <cstdint>

#include "button_source.h"

namespace {

// Never destroyed: the detached worker may still use it while the process
// ends.
sane_source::ButtonSource* gSource = nullptr;

__attribute__((constructor)) void startSource() {
    gSource = new sane_source::ButtonSource(sane_source::readConfig(sane_source::configPath()), "/sys/bus/usb/devices");
    gSource->start();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t GetZKButtonStatus(std::uint32_t* buttonStatus,
                                                                                 std::uint32_t* usbLocationID) {
    return gSource->status(buttonStatus, usbLocationID);
}
