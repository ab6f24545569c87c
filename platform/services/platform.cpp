/*
 * Holds one process-wide pointer to the backend and sends calls with the platform's own operation
 * names through it. GetNextProcess and Gestalt first reject a null out pointer, then a missing
 * backend, so neither reaches the abort in current. Without a backend the dictionary call answers
 * null and the time call reads the host clock.
 */
#include "platform/services/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
Platform* installed = nullptr;
}  // namespace

Platform& current() {
    if (!installed) {
        // A programming mistake: the process entry or the test installs a backend first.
        std::fputs("platform: no backend installed\n", stderr);
        std::abort();
    }
    return *installed;
}

bool hasCurrent() {
    return installed != nullptr;
}

void install(Platform* platform) {
    installed = platform;
    // The folder map belongs to the backend, so it is replaced or cleared in the same step;
    // install(nullptr) before destroying a backend leaves neither pointer behind.
    installFolderMap(platform ? &platform->folderMap() : nullptr);
}

OSErr GetNextProcess(ProcessSerialNumber* psn) {
    if (!psn) return paramErr;
    if (!hasCurrent()) return procNotFound;
    return current().processManager().getNextProcess(psn);
}

ObjectPtr ProcessInformationCopyDictionary(const ProcessSerialNumber& psn, std::uint32_t infoToReturn) {
    if (!hasCurrent()) return nullptr;
    return current().processManager().processInformationCopyDictionary(psn, infoToReturn);
}

OSErr Gestalt(OSType selector, std::int32_t* response) {
    if (!response) return paramErr;
    if (!hasCurrent()) return gestaltUndefSelectorErr;
    return current().systemInfo().gestalt(selector, response);
}

double timeIntervalSince1970() {
    if (hasCurrent()) return current().runLoop().secondsSince1970();
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count();
}

}  // namespace platform
