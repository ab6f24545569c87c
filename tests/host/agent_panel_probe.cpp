// The agent as its process entry runs it, plus one way in for a screen test:
// SIGUSR1 opens the version panel, as the menu's version item does while the
// companion is not running. Prints "opened" each time. Copied over the
// executable of a copy of the agent's bundle, so it finds its resources and
// takes the agent's events.
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "controller/VantleCntlr.h"
#include "platform/services/backends.h"
#include "platform/services/interface_loader.h"

namespace {

int gPipe[2] = {-1, -1};

extern "C" void onOpenSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    auto desktop = platform::makeHostPlatform(argc, argv);
    platform::install(desktop.get());
    registerAgentClasses();
    platform::LoadedInterface loaded;
    if (!platform::loadMainInterface(loaded)) return 1;
    std::shared_ptr<VantleCntlr> agent;
    for (const auto& object : loaded.objects)
        if (auto controller = std::dynamic_pointer_cast<VantleCntlr>(object)) agent = controller;
    if (!agent || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gPipe) != 0) return 1;

    QSocketNotifier opener(gPipe[0], QSocketNotifier::Read);
    QObject::connect(&opener, &QSocketNotifier::activated, [&agent] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(gPipe[0], &byte, 1);
        agent->openVersionPanel();
        std::printf("opened\n");
        std::fflush(stdout);
    });
    struct sigaction action {};
    action.sa_handler = onOpenSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);

    const int status = platform::current().runMainLoop();
    platform::install(nullptr);
    return status;
}
