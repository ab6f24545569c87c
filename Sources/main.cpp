// The agent's process: the desktop backend, then the agent's own entry.
#include <cstdio>

#include "controller/agent_entry.h"
#include "platform/command_line/command_line.h"
#include "platform/services/backends.h"

namespace {

constexpr const char* kUsage =
    "usage: VantleAgent             run the agent (the desktop starts it so, at login or from its menu)\n"
    "       VantleAgent --version   print the version\n"
    "       VantleAgent --help      print this\n"
    "Started again while it runs in this session, it asks the running agent to come forward and ends.\n";

}  // namespace

int main(int argc, char** argv) {
    // Its launchers pass no arguments: anything else is a question for the
    // command line, answered without starting a second agent.
    if (argc > 1) return platform::command_line::answerWithoutArguments("VantleAgent", kUsage, argc, argv);
    // Its start-up walks the process table three times (the application
    // watcher, the single-instance guard, the companion check): one reading.
    auto desktop = platform::makeHostPlatform(argc, argv, {.shareStartupProcessTable = true});
    platform::install(desktop.get());
    int status = 0;
    // One agent per session: opened again, the running one comes forward.
    if (const auto running = platform::reopenRunningInstance())
        std::fprintf(stderr, "VantleAgent: runs already in this session (pid %ld); asked it to come forward\n",
                     static_cast<long>(*running));
    else
        status = VantleAgentMain(argc, argv);
    platform::install(nullptr);
    return status;
}
