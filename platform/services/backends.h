// The one place a process picks its backend.
#pragma once

#include <memory>

#include "platform/services/platform.h"

namespace platform {

struct HostStart {
    // The walks of the process table asked before the event loop first turns
    // (and before anything is launched) share one reading of it, taken while
    // the toolkit starts. For a program that walks at start-up, like the agent.
    bool shareStartupProcessTable = false;
};

// The Linux desktop backend (Qt). Sets the main bundle from the running
// executable's place in its bundle.
std::unique_ptr<Platform> makeHostPlatform(int& argc, char** argv, HostStart start = {});

}  // namespace platform
