// The agent's process: the desktop backend, then the agent's own entry.
#include "controller/agent_entry.h"
#include "platform/services/backends.h"

int main(int argc, char** argv) {
    // Its start-up walks the process table three times (the application
    // watcher, the single-instance guard, the companion check): one reading.
    auto desktop = platform::makeHostPlatform(argc, argv, {.shareStartupProcessTable = true});
    platform::install(desktop.get());
    const int status = VantleAgentMain(argc, argv);
    platform::install(nullptr);
    return status;
}
