// The dynamic loader behind CodeLoader, for any backend that loads real
// shared objects. Loaded objects stay loaded: code from them may still be
// referenced through function pointers the agent keeps.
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
};

}  // namespace platform
