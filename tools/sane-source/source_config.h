// The data source's settings: $XDG_CONFIG_HOME/vantle/sane-buttons.conf
// (else ~/.config/vantle/sane-buttons.conf), lines "key = value", '#'
// comments. A missing file means the defaults; bad lines are skipped, and
// told in `problems` when it is given ("line 3: ..."), for vantle-buttons.
#pragma once

#include <string>
#include <vector>

namespace sane_source {

struct SourceConfig {
    std::string device;                     // a SANE device name; empty: the first with buttons
    int readIntervalMs = 500;               // open, read the buttons, close: this often
    int discoveryIntervalMs = 10000;        // look for a scanner this often while none is there
    std::vector<std::string> extraButtons;  // option names read as buttons besides the known ones
};

// The bounds of the read interval: reads much faster cost the scanner's
// open and close for nothing; much slower ones miss short presses.
constexpr int kShortestReadIntervalMs = 100;
constexpr int kLongestReadIntervalMs = 2000;

std::string configPath();
SourceConfig readConfig(const std::string& path, std::vector<std::string>* problems = nullptr);

}  // namespace sane_source
