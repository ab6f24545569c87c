// The least a 2-second scanner poller can be: a timerfd that wakes the
// process every 2 seconds, and, given a data source's executable, one call
// of its status function per wake-up. The yardstick for the idle agent's
// CPU time (idle_cost.sh).
//   idle_timer_loop [DATA_SOURCE_EXECUTABLE]
#include <dlfcn.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {
using StatusFunction = std::int32_t (*)(std::uint32_t*, std::uint32_t*);
constexpr time_t kIntervalSeconds = 2;
}  // namespace

int main(int argc, char** argv) {
    StatusFunction status = nullptr;
    if (argc == 2) {
        void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (library) status = reinterpret_cast<StatusFunction>(dlsym(library, "GetZKButtonStatus"));
        if (!status) {
            std::fprintf(stderr, "idle_timer_loop: no status function in %s\n", argv[1]);
            return 1;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: idle_timer_loop [DATA_SOURCE_EXECUTABLE]\n");
        return 2;
    }

    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec every{};
    every.it_interval.tv_sec = kIntervalSeconds;
    every.it_value.tv_sec = kIntervalSeconds;
    if (timer < 0 || timerfd_settime(timer, 0, &every, nullptr) != 0) {
        std::perror("idle_timer_loop: timerfd");
        return 1;
    }
    std::uint64_t expirations = 0;
    std::uint32_t button = 0, location = 0;
    while (read(timer, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) {
        if (status) status(&button, &location);
    }
    return 0;
}
