// The agent's application icon, shown on its version panel when the
// companion's own icon is not among the agent's images.
#pragma once

#include <string>

// Writes AppIcon.png into `folder`; false when it cannot be written.
bool drawAppIcon(const std::string& folder);
