// The user's login items kept as XDG autostart entries. Every application
// entry of the user's session is a login item: the user's own folder
// ($XDG_CONFIG_HOME/autostart) over the system's ($XDG_CONFIG_DIRS), an
// entry with Hidden=true being deleted. One the session would not start
// here (TryExec or its program missing, OnlyShowIn/NotShowIn, turned off)
// is listed as hidden. Items added here are entries of our own, with the
// item's path and hidden flag in X-Vantle- keys. Order: other entries by
// file name, then ours in the order they were added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace system_events {

struct LoginItem {
    std::string path;  // the item, or the program a foreign entry starts
    // Our own entries' flag; true for every entry the session would not start.
    std::optional<bool> hidden;
    std::string fileName;  // "x.desktop"
    std::string file;      // the entry that counts
    bool ours = false;

    bool operator==(const LoginItem&) const = default;
};

class AutostartStore {
public:
    // `linkFolder` holds the links through which entries start programs
    // whose paths autostart readers would read apart.
    AutostartStore(std::string userFolder, std::vector<std::string> systemFolders, std::string linkFolder);
    // The folders of the XDG Base Directory rules for this process.
    static AutostartStore fromEnvironment();

    [[nodiscard]] std::vector<LoginItem> items() const;
    // 0, or an error number: fnfErr (-43) when nothing at `path` can be
    // started, wrPermErr (-61), dskFulErr (-34), ioErr (-36).
    [[nodiscard]] std::int16_t add(const std::string& path, bool hidden) const;
    // `elementNumber` counts from 1 in `listed`, the listing the asker saw.
    // Only the entry listed there is deleted: when another one stands at
    // that place now (the folder changed since), or past the end of either,
    // nothing is: errAENoSuchObject (-1728).
    [[nodiscard]] std::int16_t remove(std::int32_t elementNumber, const std::vector<LoginItem>& listed) const;

    [[nodiscard]] const std::string& userFolder() const { return user_; }

private:
    std::string user_;
    std::vector<std::string> system_;
    std::string links_;
};

}  // namespace system_events
