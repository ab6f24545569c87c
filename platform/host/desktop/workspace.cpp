// The workspace: bundle applications found in /proc, launched by spawning
// their executable directly, and the notifications about them.
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>

#include "platform/foundation/events/apple_events.h"
#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/path_string.h"
#include "platform/host/desktop/desktop_entries.h"
#include "platform/host/desktop/file_icons.h"
#include "platform/host/host_qt.h"
#include "platform/host/host_services.h"
#include "platform/host/processes/app_watcher.h"
#include "platform/host/processes/proc.h"
#include "platform/host/processes/process_table.h"
#include "platform/services/launch_services.h"

namespace platform::host {

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Both sides resolved: the kernel names a process's executable by its real path.
std::string resolvedPath(const std::string& path) {
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

// A process of this user's login session running the bundle, also one just
// launched that has not announced itself yet (its executable runs from the
// moment we launch it). Another login's copy is not ours to bring forward.
std::optional<BundleApplication> runningInstanceOf(const std::string& bundlePath) {
    const std::string wanted = resolvedPath(bundlePath);
    for (BundleApplication& app : bundleApplicationsOfUser(getuid()))
        if (resolvedPath(app.bundlePath) == wanted) return std::move(app);
    return std::nullopt;
}

// Brings a running application forward the way the desktop reopens one: it
// is asked to reopen (or to open the document), without waiting for it.
// One still starting takes no events yet and comes forward by itself.
void reopen(const BundleApplication& app, const std::optional<std::string>& document) {
    if (!app.identifier) return;
    AEDesc target;
    AECreateDesc(typeApplicationBundleID, app.identifier->data(), app.identifier->size(), &target);
    AppleEvent event;
    AECreateAppleEvent(fourCC("aevt"), document ? fourCC("odoc") : fourCC("rapp"), &target, kAutoGenerateReturnID,
                       kAnyTransactionID, &event);
    if (document) AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, document->data(), document->size());
    (void)AESendMessage(&event, nullptr, kAECanInteract, kAEDefaultTimeout);
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

class HostWorkspace final : public Workspace {
public:
    explicit HostWorkspace(const FolderMap& folders)
        : folders_(folders), applications_(notificationCenter()), power_(notificationCenter()) {}

    std::optional<std::vector<ObjectPtr>> launchedApplications() override {
        std::vector<ObjectPtr> result;
        for (const BundleApplication& app : bundleApplicationsOfUser(getuid())) {
            std::vector<std::pair<std::string, ObjectPtr>> entries;
            entries.emplace_back("NSApplicationPath", makeString(app.bundlePath));
            entries.emplace_back("NSApplicationName", makeString(app.name));
            if (app.identifier) entries.emplace_back("NSApplicationBundleIdentifier", makeString(*app.identifier));
            entries.emplace_back("NSApplicationProcessIdentifier", makeInt(app.pid));
            result.push_back(makeDictionary(std::move(entries)));
        }
        return result;
    }

    bool openFile(const std::optional<std::string>& file, const std::string& application,
                  bool /*deactivate*/) override {
        stopSharingProcessTable();  // what we start must show in the next walk
        std::string appPath = folders_.hostPath(application);
        if (appPath.find('/') == std::string::npos) {
            auto found = fullPathForApplication(application);
            if (!found) return false;
            appPath = *found;
        }
        const BundlePtr bundle = Bundle::bundleWithPath(appPath);
        if (!bundle) return false;
        const auto executable = bundle->executablePath();
        if (!executable || !isExecutableFile(*executable)) return false;

        // One process per application: one already running is brought forward.
        if (const auto running = runningInstanceOf(bundle->bundlePath())) {
            reopen(*running, file ? std::optional(folders_.hostPath(*file)) : std::nullopt);
            return true;
        }

        QStringList arguments;
        if (file) arguments << qstr(folders_.hostPath(*file));
        // No shell: the executable itself, argv[0] its path. Qt forks twice,
        // so the application outlives us and never waits as our zombie.
        qint64 pid = 0;
        if (!QProcess::startDetached(qstr(*executable), arguments, QString(), &pid) || pid <= 0) return false;

        BundleApplication app;
        app.pid = static_cast<pid_t>(pid);
        app.bundlePath = bundle->bundlePath();
        app.name = stringValue(bundle->objectForInfoDictionaryKey("CFBundleName"))
                       .value_or(stringByDeletingPathExtension(lastPathComponent(app.bundlePath)));
        app.identifier = bundle->bundleIdentifier();
        applications_.track(app);
        return true;
    }

    std::optional<std::string> fullPathForApplication(const std::string& name) override {
        if (name.empty()) return std::nullopt;
        const std::string mapped = folders_.hostPath(name);
        if (mapped.front() == '/') return isFolder(mapped) ? std::optional(mapped) : std::nullopt;
        if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
        // Our application folders first, as bundles; then the desktop's own
        // applications, as desktop entries.
        std::vector<std::string> folders = folders_.hostFolders("/Applications");
        // The user's own folders before the installed system's.
        folders.insert(folders.begin() + 1, stringByAppendingPathComponent(folders_.homeDirectory(), "Applications"));
        for (const std::string& folder : folders) {
            for (const std::string& candidate : {name, name + ".app"}) {
                const std::string path = stringByAppendingPathComponent(folder, candidate);
                if (isFolder(path)) return path;
            }
        }
        return desktopEntryNamed(name);
    }

    ImagePtr iconForFile(const std::string& path) override { return icons_.iconForFile(folders_.hostPath(path)); }

    std::optional<std::string> applicationForURL(const std::string& url) override {
        return defaultDesktopEntryForScheme(urlScheme(url));
    }

private:
    const FolderMap& folders_;
    FileIcons icons_;
    ApplicationWatcher applications_;
    PowerWatcher power_;
};

}  // namespace

std::unique_ptr<Workspace> makeWorkspace(const FolderMap& folders) {
    return std::make_unique<HostWorkspace>(folders);
}

}  // namespace platform::host
