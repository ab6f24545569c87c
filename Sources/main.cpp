// The agent's process: the desktop backend, then the agent's own entry.
#include "controller/agent_entry.h"
#include "platform/services/backends.h"

int main(int argc, char** argv) {
    auto desktop = platform::makeHostPlatform(argc, argv);
    platform::install(desktop.get());
    const int status = VantleAgentMain(argc, argv);
    platform::install(nullptr);
    return status;
}
