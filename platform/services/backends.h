// The one place a process picks its backend.
#pragma once

#include <memory>
#include <optional>

#include "platform/services/platform.h"

namespace platform {

struct HostStart {
    // The walks of the process table asked before the event loop first turns
    // (and before anything is launched) share one reading of it, taken while
    // the toolkit starts. For a program that walks at start-up, like the agent.
    bool shareStartupProcessTable = false;
    // For a command-line use that shows nothing: the toolkit starts without a
    // display (its offscreen platform), so it works where there is none.
    bool windowless = false;
};

// The Linux desktop backend (Qt). Sets the main bundle from the running
// executable's place in its bundle.
std::unique_ptr<Platform> makeHostPlatform(int& argc, char** argv, HostStart start = {});

// When this application runs already in this login session (the same user,
// session bus and logind session), from the same bundle, asks it to reopen,
// as opening a running application does, and answers its process id: this
// process then has nothing more to do. Nothing when none runs, or when it
// ended before it took the request. Needs the installed host backend.
std::optional<long> reopenRunningInstance();

}  // namespace platform
