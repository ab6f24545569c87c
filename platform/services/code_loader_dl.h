// The dynamic loader behind CodeLoader, for any backend that loads real
// shared objects. An object stays loaded until the bundle code gives it up,
// which it does only when nothing was taken from it.
#pragma once

#include <string>

#include "platform/services/platform.h"

namespace platform {

class DynamicCodeLoader : public CodeLoader {
public:
    // The handle, or null when the file cannot be loaded.
    void* load(const std::string& hostFile) override;
    // The symbol's address, or null.
    void* symbol(void* handle, const std::string& name) override;
    void unload(void* handle) override;
};

}  // namespace platform
