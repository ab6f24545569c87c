// The yardsticks of the SANE data source's idle cost: a button daemon's
// loop on the same SANE device, reading its button options every
// INTERVAL_MS, either keeping the device open all along (as the best-known
// daemons do) or opening and closing it for each read.
//   sane_poll_loop keep-open|reopen INTERVAL_MS SANE_NAME
#include <sane/sane.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "button_options.h"
#include "private_sane_configuration.h"

namespace {

// Reads every button option of an open device once.
void readButtonOptions(SANE_Handle handle) {
    SANE_Word count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (!d || !sane_source::judgeOption(*d).button) continue;
        char value[sane_source::kMaxStringSize + 1] = {};
        sane_control_option(handle, i, SANE_ACTION_GET_VALUE, value, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "keep-open") != 0 && std::strcmp(argv[1], "reopen") != 0)) {
        std::fprintf(stderr, "usage: sane_poll_loop keep-open|reopen INTERVAL_MS SANE_NAME\n");
        return 2;
    }
    if (!sane_test::privateSaneConfiguration()) {
        std::fprintf(stderr, "sane_poll_loop: SANE_CONFIG_DIR must list only the test backend\n");
        return 2;
    }
    const bool keepOpen = std::strcmp(argv[1], "keep-open") == 0;
    const auto interval = std::chrono::milliseconds(std::atoi(argv[2]));
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return 1;
    SANE_Handle handle = nullptr;
    if (keepOpen && sane_open(argv[3], &handle) != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "sane_poll_loop: cannot open %s\n", argv[3]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += interval;
        std::this_thread::sleep_until(next);
        if (keepOpen) {
            readButtonOptions(handle);
        } else if (sane_open(argv[3], &handle) == SANE_STATUS_GOOD) {
            readButtonOptions(handle);
            sane_close(handle);
        }
    }
}
