// The data source's settings: $XDG_CONFIG_HOME/vantle/sane-buttons.conf
// (else ~/.config/vantle/sane-buttons.conf), lines "key = value", '#'
// comments. A missing file means the defaults; bad lines are skipped, and
// told in `problems` when it is given ("line 3: ..."), for vantle-buttons.
#pragma once

#include <string>
#include <vector>

namespace sane_source {

struct SourceConfig {
    std::string device;               // a SANE device name; empty: the first with buttons
    int readIntervalMs = 1000;        // open, read the buttons, close: this often
    int discoveryIntervalMs = 10000;  // look for a scanner this often while none is there
};

std::string configPath();
SourceConfig readConfig(const std::string& path, std::vector<std::string>* problems = nullptr);

}  // namespace sane_source
