#include "source_config.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace sane_source {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

void readMilliseconds(std::string_view text, int low, int high, int* out) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value >= low && value <= high) *out = value;
}

}  // namespace

std::string configPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/vantle/sane-buttons.conf";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/vantle/sane-buttons.conf";
}

SourceConfig readConfig(const std::string& path) {
    SourceConfig config;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = line;
        text = trim(text.substr(0, text.find('#')));
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(text.substr(0, eq)), value = trim(text.substr(eq + 1));
        if (key == "device") config.device = std::string(value);
        if (key == "read-interval-ms") readMilliseconds(value, 50, 60000, &config.readIntervalMs);
        if (key == "discovery-interval-ms") readMilliseconds(value, 50, 600000, &config.discoveryIntervalMs);
    }
    return config;
}

}  // namespace sane_source
