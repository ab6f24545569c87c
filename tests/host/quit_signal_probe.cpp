// Raised termination signals as a busy process meets them: far more than the
// wake-up socket holds, then one more with errno set. Prints what it saw and
// whether the quit request still ended the main loop.
#include <sys/ioctl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/host/host_services.h"
#include "platform/services/backends.h"

int main(int argc, char** argv) {
    auto host = platform::makeHostPlatform(argc, argv);
    platform::install(host.get());
    constexpr int kSignals = 20000;
    for (int i = 0; i < kSignals; ++i) std::raise(SIGTERM);
    int waiting = 0;
    ::ioctl(platform::host::quitRequestDescriptor(), FIONREAD, &waiting);
    std::printf("socket %s\n", waiting > 0 && waiting < kSignals ? "full" : "not full");

    errno = EDOM;
    std::raise(SIGTERM);
    std::printf("errno %s\n", errno == EDOM ? "kept" : "changed");
    std::fflush(stdout);

    const int status = host->runMainLoop();
    std::printf("main loop ended %d\n", status);
    platform::install(nullptr);
    return 0;
}
