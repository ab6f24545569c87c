/*
 * Locates the settings file and parses it into a SourceConfig that starts out with the defaults.
 * Each line loses its comment and outer blanks, is split at the first "=", and changes a setting
 * only if its value is accepted, so a bad line leaves the default or an earlier line's value
 * standing. Problems are collected only when the caller passes a list; parsing goes on either way.
 */
#include "source_config.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace sane_source {

namespace {

// Strips carriage returns too, so files with Windows line ends parse alike. Text of blanks alone
// gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Both bounds are inclusive and the number must fill the whole text: "500" passes, "500ms" and ""
// do not. The output is written only on success.
bool readMilliseconds(std::string_view text, int low, int high, int* out) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    *out = value;
    return true;
}

}  // namespace

std::string configPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks, and
    // HOME is used.
    if (config && config[0] == '/') return std::string(config) + "/vantle/sane-buttons.conf";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/vantle/sane-buttons.conf";
}

SourceConfig readConfig(const std::string& path, std::vector<std::string>* problems) {
    SourceConfig config;
    std::ifstream in(path);
    const auto problem = [&](int number, const std::string& what) {
        if (problems) problems->push_back("line " + std::to_string(number) + ": " + what);
    };
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string_view text = line;
        // A '#' anywhere starts a comment, so no value can contain one.
        text = trim(text.substr(0, text.find('#')));
        if (text.empty()) continue;
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) {
            problem(number, "not \"key = value\"; skipped");
            continue;
        }
        const std::string key(trim(text.substr(0, eq)));
        const std::string_view value = trim(text.substr(eq + 1));
        if (key == "device") {
            config.device = std::string(value);
        } else if (key == "interval" || key == "read-interval-ms") {  // the older name too
            if (!readMilliseconds(value, kShortestReadIntervalMs, kLongestReadIntervalMs, &config.readIntervalMs))
                problem(number, key + " must be a whole number of milliseconds from " +
                                    std::to_string(kShortestReadIntervalMs) + " to " +
                                    std::to_string(kLongestReadIntervalMs) + "; skipped");
        } else if (key == "extra-buttons") {
            // Empty names are dropped: "a, ,b" adds "a" and "b". A repeated extra-buttons line
            // adds to the list, whereas a repeated device line replaces the name.
            for (std::string_view rest = value; !rest.empty();) {
                const auto comma = rest.find(',');
                const std::string_view name = trim(rest.substr(0, comma));
                if (!name.empty()) config.extraButtons.emplace_back(name);
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        } else if (key == "discovery-interval-ms") {
            if (!readMilliseconds(value, 50, 600000, &config.discoveryIntervalMs))
                problem(number, "discovery-interval-ms must be a whole number from 50 to 600000; skipped");
        } else {
            problem(number,
                    "unknown key \"" + key + "\" (device, interval, discovery-interval-ms, extra-buttons); skipped");
        }
    }
    std::error_code ec;
    // Reading to the end sets eof, even for an empty file. Without it the file could not be opened
    // or failed midway; a missing file is no problem, hence the exists check.
    if (problems && !in.eof() && std::filesystem::exists(path, ec)) problems->push_back("cannot be read");
    return config;
}

}  // namespace sane_source
