// Process Manager calls over /proc: a process's serial number is {0, pid}.
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <limits>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/path_string.h"
#include "platform/host/host_services.h"
#include "platform/host/processes/proc.h"
#include "platform/host/processes/process_table.h"
#include "platform/services/launch_services.h"

namespace platform::host {

namespace {

class HostProcessManager final : public ProcessManager {
public:
    OSErr getNextProcess(ProcessSerialNumber* psn) override {
        if (!psn) return paramErr;
        // Serial numbers above any pid cannot come from us.
        if (psn->highLongOfPSN != 0 ||
            psn->lowLongOfPSN > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
            return paramErr;
        const auto after = static_cast<pid_t>(psn->lowLongOfPSN);  // kNoProcess starts the walk
        // One reading of /proc per walk: reading it at every step made a
        // walk quadratic in the number of processes.
        if (after == 0 || !walkTaken_) {
            if (const auto table = sharedProcessTable(getuid())) {
                walk_.clear();
                for (const ProcessRecord& record : *table) walk_.push_back(record.pid);
            } else {
                walk_ = processesInOwnSession(getuid());
            }
            walkTaken_ = true;
        }
        const auto next = std::upper_bound(walk_.begin(), walk_.end(), after);
        if (next == walk_.end()) return procNotFound;
        *psn = ProcessSerialNumber{0, static_cast<std::uint32_t>(*next)};
        return noErr;
    }

    ObjectPtr processInformationCopyDictionary(const ProcessSerialNumber& psn, std::uint32_t /*mask*/) override {
        if (psn.highLongOfPSN != 0 || psn.lowLongOfPSN == 0 ||
            psn.lowLongOfPSN > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
            return nullptr;
        const auto pid = static_cast<pid_t>(psn.lowLongOfPSN);
        const auto record = processRecordOf(pid);
        if (!record) return nullptr;
        const auto& exe = record->executable;
        const auto& inBundle = record->bundleExecutable;

        std::vector<std::pair<std::string, ObjectPtr>> entries;
        entries.emplace_back("pid", makeInt(pid));
        if (!exe) return makeDictionary(std::move(entries));
        // A bundle's process names its executable inside the bundle, as the
        // bundle does: the two are compared.
        entries.emplace_back("CFBundleExecutable", makeString(inBundle.value_or(*exe)));
        if (auto app = inBundle ? bundleApplication(pid, *inBundle) : std::nullopt) {
            if (app->identifier) entries.emplace_back("CFBundleIdentifier", makeString(*app->identifier));
            entries.emplace_back("CFBundleName", makeString(app->name));
            if (app->signature) entries.emplace_back("FileCreator", makeString(*app->signature));
            entries.emplace_back("BundlePath", makeString(app->bundlePath));
        }
        return makeDictionary(std::move(entries));
    }

    // Installed applications are the bundles in the applications folders,
    // in name order within each.
    OSStatus findApplicationForCreator(OSType creator, std::string* bundlePath) override {
        const std::string wanted = fourCCString(creator);
        std::vector<std::string> folders = hostFolders("/Applications");
        // The user's own folders before the installed system's.
        folders.insert(folders.begin() + 1, stringByAppendingPathComponent(homeDirectory(), "Applications"));
        for (const std::string& folder : folders) {
            std::error_code error;
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                const std::string name = entry.path().filename().string();
                if (pathExtension(name) == "app") names.push_back(name);
            }
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                const std::string path = stringByAppendingPathComponent(folder, name);
                const BundlePtr bundle = Bundle::bundleWithPath(path);
                if (bundle && stringValue(bundle->objectForInfoDictionaryKey("CFBundleSignature")) == wanted) {
                    if (bundlePath) *bundlePath = path;
                    return noErr;
                }
            }
        }
        return kLSApplicationNotFoundErr;
    }

    // The bundle's executable, started directly (no shell) and detached, so
    // it outlives us and never waits as our zombie.
    OSErr launchApplication(const std::string& bundlePath, std::uint16_t /*controlFlags*/,
                            ProcessSerialNumber* psn) override {
        stopSharingProcessTable();  // what we start must show in the next walk
        const BundlePtr bundle = Bundle::bundleWithPath(hostPath(bundlePath));
        const auto executable = bundle ? bundle->executablePath() : std::nullopt;
        if (!executable || ::access(executable->c_str(), X_OK) != 0) return fnfErr;
        qint64 pid = 0;
        if (!QProcess::startDetached(QString::fromStdString(*executable), {}, QString(), &pid) || pid <= 0)
            return kLaunchFailed;
        if (psn) *psn = ProcessSerialNumber{0, static_cast<std::uint32_t>(pid)};
        return noErr;
    }

private:
    static constexpr OSErr kLaunchFailed = -10810;
    // Like the platform's process list, a walk sees this user's processes
    // only, and only those of this login session.
    std::vector<pid_t> walk_;
    bool walkTaken_ = false;
};

}  // namespace

std::unique_ptr<ProcessManager> makeProcessManager() {
    return std::make_unique<HostProcessManager>();
}

}  // namespace platform::host
