// The menu images of the job items: a badge for the device button and one
// glyph per output function, each 16 x 16 points, drawn for one and for two
// pixels per point ("name.png", "name@2x.png").
#pragma once

#include <string>

bool drawMenuImages(const std::string& folder);
