// Loadable bundles: a bundle folder whose executable is a shared object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/files/file_system.h"

namespace platform {

class LoadableBundle;
using CFBundleRef = std::shared_ptr<LoadableBundle>;

// The bundle object for a folder, or null when there is no bundle there.
CFBundleRef CFBundleCreate(const URL& url);
// Loads the executable. It stays loaded for the process's life once a
// function was found in it; a lookup that finds nothing in fresh code
// unloads it again, so the next load reads the file anew.
bool CFBundleLoadExecutable(const CFBundleRef& bundle);
void* CFBundleGetFunctionPointerForName(const CFBundleRef& bundle, const std::string& name);

class LoadableBundle {
public:
    explicit LoadableBundle(std::string hostFolder) : folder_(std::move(hostFolder)) {}
    [[nodiscard]] const std::string& folder() const { return folder_; }
    [[nodiscard]] std::optional<std::string> executableFile() const;
    void* handle = nullptr;
    // Something was found in the loaded code; it stays loaded from then on.
    bool exportsTaken = false;

private:
    std::string folder_;
};

}  // namespace platform
