#include "platform/services/code_loader.h"

#include <sys/stat.h>

#include "platform/foundation/files/path_string.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/services/platform.h"

namespace platform {

CFBundleRef CFBundleCreate(const URL& url) {
    if (url.path.empty()) return nullptr;
    const std::string folder = hostPath(url.path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    return std::make_shared<LoadableBundle>(folder);
}

std::optional<std::string> LoadableBundle::executableFile() const {
    const std::string contents = stringByAppendingPathComponent(folder_, "Contents");
    const auto info = dictionaryWithContentsOfFile(stringByAppendingPathComponent(contents, "Info.plist"));
    if (!info) return std::nullopt;
    const auto name = stringValue(info->as<Dictionary>()->objectForKey("CFBundleExecutable"));
    if (!name || !isSinglePathComponent(*name)) return std::nullopt;
    return stringByAppendingPathComponent(stringByAppendingPathComponent(contents, "MacOS"), *name);
}

bool CFBundleLoadExecutable(const CFBundleRef& bundle) {
    if (!bundle) return false;
    if (bundle->handle) return true;
    if (!hasCurrent()) return false;
    const auto file = bundle->executableFile();
    if (!file) return false;
    bundle->handle = current().codeLoader().load(*file);
    return bundle->handle != nullptr;
}

void* CFBundleGetFunctionPointerForName(const CFBundleRef& bundle, const std::string& name) {
    // As on the platform, asking for a function loads the code first.
    if (name.empty() || !CFBundleLoadExecutable(bundle)) return nullptr;
    void* const function = current().codeLoader().symbol(bundle->handle, name);
    // The loader hands out the loaded object again for the same path while
    // it is loaded: kept after a miss, it would hide a replaced file from
    // every later load. Nothing taken from it, nothing can refer to it.
    if (!function && !bundle->exportsTaken) {
        current().codeLoader().unload(bundle->handle);
        bundle->handle = nullptr;
    }
    if (function) bundle->exportsTaken = true;
    return function;
}

}  // namespace platform
