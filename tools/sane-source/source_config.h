// The data source's settings: $XDG_CONFIG_HOME/vantle/sane-buttons.conf
// (else ~/.config/vantle/sane-buttons.conf), lines "key = value", '#'
// comments. A missing file means the defaults; bad lines are skipped.
#pragma once

#include <string>

namespace sane_source {

struct SourceConfig {
    std::string device;               // a SANE device name; empty: the first with buttons
    int readIntervalMs = 1000;        // open, read the buttons, close: this often
    int discoveryIntervalMs = 10000;  // look for a scanner this often while none is there
};

std::string configPath();
SourceConfig readConfig(const std::string& path);

}  // namespace sane_source
