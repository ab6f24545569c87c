// The folders the agent's paths name and the folders of this machine. The
// installed backend provides the table; without one, paths stay as given.
#pragma once

#include <string>

namespace platform {

class FolderMap {
public:
    virtual ~FolderMap() = default;
    virtual std::string hostPath(const std::string& path) const = 0;
    virtual std::string homeDirectory() const = 0;
    virtual std::string temporaryDirectory() const = 0;
};

// Installing replaces the previous table; null removes it.
void installFolderMap(const FolderMap* folders);
const FolderMap* installedFolderMap();

}  // namespace platform
