// The folders the agent's paths name and the folders of this machine. The
// installed backend provides the table; without one, paths stay as given.
#pragma once

#include <string>
#include <vector>

namespace platform {

class FolderMap {
public:
    virtual ~FolderMap() = default;
    // Where `path` is read from: a folder that has a user's and a system copy
    // answers the user's copy when it exists, else the system copy when that
    // exists, else the user's (where something new would go).
    virtual std::string hostPath(const std::string& path) const = 0;
    // Every folder of this machine that holds `path`, in search order: what
    // lists a folder's contents walks them all, the first name found wins.
    virtual std::vector<std::string> hostFolders(const std::string& path) const { return {hostPath(path)}; }
    virtual std::string homeDirectory() const = 0;
    virtual std::string temporaryDirectory() const = 0;
};

// What hostPath answers for one path that has a user's and a system copy.
std::string userOrSystemCopy(const std::string& user, const std::string& system);

// Installing replaces the previous table; null removes it.
void installFolderMap(const FolderMap* folders);
const FolderMap* installedFolderMap();

}  // namespace platform
