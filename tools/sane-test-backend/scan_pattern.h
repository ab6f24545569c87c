// The test backend's page: a grid of 4 x 3 solid cells, each of its own
// colour, the colours shifted by one cell on every page, so a test can tell
// the pages apart and compare a document with a tolerance (tests/host keep a
// copy of the table in scan_pattern.py).
#pragma once

#include <array>
#include <cstdint>

namespace vantle_test {

using Rgb = std::array<std::uint8_t, 3>;

inline constexpr std::array<Rgb, 12> kPatternColours{{{230, 30, 30},
                                                      {30, 200, 40},
                                                      {40, 60, 220},
                                                      {240, 240, 240},
                                                      {20, 20, 20},
                                                      {240, 200, 30},
                                                      {30, 200, 210},
                                                      {200, 40, 200},
                                                      {128, 128, 128},
                                                      {120, 60, 20},
                                                      {250, 150, 150},
                                                      {20, 100, 60}}};

inline Rgb patternColour(int x, int y, int width, int height, int page) {
    const int column = x * 4 / width;
    const int row = y * 3 / height;
    return kPatternColours[static_cast<std::size_t>((row * 4 + column + page) % 12)];
}

// Luma of the colour, rounded (ITU-R BT.601 weights).
inline std::uint8_t patternGrey(const Rgb& c) {
    return static_cast<std::uint8_t>((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
}

}  // namespace vantle_test
