// The simulated scanner's data source: the one exported status function a
// scanner's data source offers the agent. Each call reads the state file;
// no file means no scanner.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "scanner_state.h"

namespace {

const char* statePath() {
    static char path[600];
    static const bool known = scanner_sim::stateFilePath(path, sizeof path);
    return known ? path : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t GetZKButtonStatus(std::uint32_t* buttonStatus,
                                                                                  std::uint32_t* usbLocationID) {
    if (usbLocationID) *usbLocationID = 0x14100000u;  // a plausible bus location
    const char* path = statePath();
    if (!path) return -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[64];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    scanner_sim::State state;
    if (n <= 0 || !scanner_sim::parseState(text, static_cast<std::size_t>(n), &state)) return -1;
    if (buttonStatus) *buttonStatus = state.buttonStatus;
    return state.connectStatus;
}
