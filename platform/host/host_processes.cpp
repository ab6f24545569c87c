// Process Manager calls over /proc: a process's serial number is {0, pid}.
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/host/host_proc.h"
#include "platform/host/host_services.h"

namespace platform::host {

namespace {

class HostProcessManager final : public ProcessManager {
public:
    // The serial number passed in is both cursor and result: the walk goes on to the next higher
    // pid, and *psn is written only on success, so it keeps its value when procNotFound ends the
    // walk.
    OSErr getNextProcess(ProcessSerialNumber* psn) override {
        if (!psn) return paramErr;
        // Serial numbers above any pid cannot come from us.
        if (psn->highLongOfPSN != 0 ||
            psn->lowLongOfPSN > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
            return paramErr;
        const auto after = static_cast<pid_t>(psn->lowLongOfPSN);  // kNoProcess starts the walk
        const std::vector<pid_t> pids = runningPids();
        // Like the platform's process list, the walk sees this user's processes only.
        const uid_t user = getuid();
        // Searching by value needs the pids in ascending order, and lets the walk continue even if
        // the previous process has ended meanwhile: with 40, 77 and 90 running, both 40 and 55
        // lead to 77.
        for (auto next = std::upper_bound(pids.begin(), pids.end(), after); next != pids.end(); ++next) {
            if (ownerOf(*next) != user) continue;
            *psn = ProcessSerialNumber{0, static_cast<std::uint32_t>(*next)};
            return noErr;
        }
        return procNotFound;
    }

    ObjectPtr processInformationCopyDictionary(const ProcessSerialNumber& psn, std::uint32_t /*mask*/) override {
        // Checked before the cast, since pid_t is signed and a larger value would not survive it.
        // Zero, which getNextProcess takes as the start of a walk, names no process here.
        if (psn.highLongOfPSN != 0 || psn.lowLongOfPSN == 0 ||
            psn.lowLongOfPSN > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
            return nullptr;
        const auto pid = static_cast<pid_t>(psn.lowLongOfPSN);
        if (!processExists(pid)) return nullptr;

        std::vector<std::pair<std::string, ObjectPtr>> entries;
        entries.emplace_back("pid", makeInt(pid));
        // Each lookup may come back empty, so callers must expect any key but "pid" to be absent;
        // the bundle keys appear only for a process that bundleApplication recognises.
        if (auto exe = executableOf(pid)) entries.emplace_back("CFBundleExecutable", makeString(*exe));
        if (auto app = bundleApplication(pid)) {
            if (app->identifier) entries.emplace_back("CFBundleIdentifier", makeString(*app->identifier));
            entries.emplace_back("CFBundleName", makeString(app->name));
            if (app->signature) entries.emplace_back("FileCreator", makeString(*app->signature));
            entries.emplace_back("BundlePath", makeString(app->bundlePath));
        }
        return makeDictionary(std::move(entries));
    }
};

}  // namespace

std::unique_ptr<ProcessManager> makeProcessManager() {
    return std::make_unique<HostProcessManager>();
}

}  // namespace platform::host
