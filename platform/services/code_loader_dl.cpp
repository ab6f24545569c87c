#include "platform/services/code_loader_dl.h"

#include <dlfcn.h>

namespace platform {

void* DynamicCodeLoader::load(const std::string& hostFile) {
    // A bare name would make dlopen search the library path.
    if (hostFile.empty() || hostFile.find('/') == std::string::npos) return nullptr;
    return ::dlopen(hostFile.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* DynamicCodeLoader::symbol(void* handle, const std::string& name) {
    if (!handle || name.empty()) return nullptr;
    return ::dlsym(handle, name.c_str());
}

void DynamicCodeLoader::unload(void* handle) {
    if (handle) ::dlclose(handle);
}

}  // namespace platform
