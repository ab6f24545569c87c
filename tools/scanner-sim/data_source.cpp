// The simulated scanner's data source: the one exported status function a
// scanner's data source offers the agent. Each call reads the state file;
// no usable state means no scanner.
#include <cstdint>

#include "scanner_state.h"

extern "C" __attribute__((visibility("default"))) std::int32_t GetZKButtonStatus(std::uint32_t* buttonStatus,
                                                                                 std::uint32_t* usbLocationID) {
    if (usbLocationID) *usbLocationID = 0x14100000u;  // a plausible bus location
    scanner_sim::State state;
    if (!scanner_sim::readState(&state)) return -1;
    if (buttonStatus) *buttonStatus = state.buttonStatus;
    return state.connectStatus;
}
