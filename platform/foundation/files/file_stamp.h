// What a file looked like when something was derived from it: a cache
// answer stays good while every file it came from has the same stamp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace platform {

struct FileStamp {
    std::string path;  // as given to stat (a path of this machine)
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    mode_t mode = 0;
    timespec mtime{};
    timespec ctime{};

    static FileStamp of(const std::string& path);
    // The file still looks as it did.
    [[nodiscard]] bool unchanged() const { return *this == of(path); }
    // Changed at or after `since` (seconds since the epoch).
    [[nodiscard]] bool changedSince(std::time_t since) const {
        return exists && (mtime.tv_sec >= since || ctime.tv_sec >= since);
    }
    bool operator==(const FileStamp& o) const;
};

// Every stamp of the list still holds.
bool allUnchanged(const std::vector<FileStamp>& stamps);

}  // namespace platform
