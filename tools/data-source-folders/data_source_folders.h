// Where the tools that install a data source find its bundle and put it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace data_source_folders {

// The agent's folder of data sources for this user; empty without a home.
inline std::filesystem::path userFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (dataHome && dataHome[0] == '/')
        base = dataHome;
    else if (const char* home = std::getenv("HOME"))
        base = std::filesystem::path(home) / ".local/share";
    else
        return {};
    return base / "vantle/Library/Image Capture/TWAIN Data Sources";
}

// The bundle built beside the running tool, else the installed one.
inline std::filesystem::path bundle(std::string_view name) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path built = self.parent_path().parent_path() / "bundles" / name;
    if (std::filesystem::is_directory(built, ec)) return built;
    return std::filesystem::path(VANTLE_INSTALLED_DATA_SOURCES) / name;
}

}  // namespace data_source_folders
