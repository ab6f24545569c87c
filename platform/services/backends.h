// The one place a process picks its backend.
#pragma once

#include <memory>

#include "platform/services/platform.h"

namespace platform {

// The Linux desktop backend (Qt). Sets the main bundle from the running
// executable's place in its bundle.
std::unique_ptr<Platform> makeHostPlatform(int& argc, char** argv);

}  // namespace platform
