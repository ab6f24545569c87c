// Whether this process's SANE sees only the test backend: SANE's stock
// configuration probes the network, so what drives SANE in tests and
// benchmarks refuses to run without a private one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace sane_test {

inline bool privateSaneConfiguration() {
    const char* folder = std::getenv("SANE_CONFIG_DIR");
    // A trailing ':' would add SANE's stock folders after this one.
    if (!folder || !folder[0] || folder[std::strlen(folder) - 1] == ':') return false;
    std::ifstream in(std::string(folder) + "/dll.conf");
    std::string line, backends;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') backends += line + "\n";
    return backends == "vantletest\n";
}

}  // namespace sane_test
