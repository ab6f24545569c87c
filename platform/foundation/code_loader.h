// Loadable bundles: a bundle folder whose executable is a shared object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/file_system.h"

namespace platform {

class LoadableBundle;
using CFBundleRef = std::shared_ptr<LoadableBundle>;

// The bundle object for a folder, or null when there is no bundle there.
CFBundleRef CFBundleCreate(const URL& url);
// Loads the executable; once loaded it stays loaded for the process's life.
bool CFBundleLoadExecutable(const CFBundleRef& bundle);
void* CFBundleGetFunctionPointerForName(const CFBundleRef& bundle, const std::string& name);

class LoadableBundle {
public:
    explicit LoadableBundle(std::string hostFolder) : folder_(std::move(hostFolder)) {}
    [[nodiscard]] const std::string& folder() const { return folder_; }
    [[nodiscard]] std::optional<std::string> executableFile() const;
    void* handle = nullptr;

private:
    std::string folder_;
};

}  // namespace platform
