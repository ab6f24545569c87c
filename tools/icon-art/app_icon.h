// The agent's application icon: on its version panel when the companion's
// own icon is not among the agent's images, and the desktop's icon of the
// agent's menu entry (the hicolor theme's sizes and a scalable one).
#pragma once

#include <string>

// Writes AppIcon.png (128 px) into `folder`; false when it cannot be written.
bool drawAppIcon(const std::string& folder);

// Writes <folder>/<N>x<N>/apps/<name>.png for the theme's usual sizes and
// <folder>/scalable/apps/<name>.svg, all drawn from the same shapes.
bool drawThemeIcons(const std::string& folder, const std::string& name);
