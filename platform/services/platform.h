// The services a backend provides. One backend is installed per process,
// by the process entry or by a test fixture, and the agent reaches the
// services through the platform's own operation names (see README.md).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/core/notification_center.h"
#include "platform/foundation/core/object.h"
#include "platform/foundation/core/os_types.h"
#include "platform/foundation/core/run_loop.h"
#include "platform/foundation/events/descriptor.h"
#include "platform/foundation/files/folder_map.h"
#include "platform/foundation/ui/image.h"
#include "platform/foundation/ui/status_item.h"
#include "platform/foundation/ui/window.h"
#include "platform/services/alert.h"

namespace platform {

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // The application is about to end; the default does nothing.
    virtual void applicationWillTerminate(const Notification& n) { (void)n; }
};

// The application object (NSApp).
class Application {
public:
    virtual ~Application() = default;
    void setDelegate(ApplicationDelegate* d) { delegate_ = d; }
    [[nodiscard]] ApplicationDelegate* delegate() const { return delegate_; }
    // Asks the application to end: the delegate hears applicationWillTerminate,
    // then the main loop ends.
    virtual void terminate(const void* sender) = 0;
    virtual void activateIgnoringOtherApps(bool flag) = 0;

private:
    ApplicationDelegate* delegate_ = nullptr;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    // Dictionaries with "NSApplicationPath", "NSApplicationName",
    // "NSApplicationBundleIdentifier", "NSApplicationProcessIdentifier"; null when unknown.
    virtual std::optional<std::vector<ObjectPtr>> launchedApplications() = 0;
    virtual bool openFile(const std::optional<std::string>& file, const std::string& application, bool deactivate) = 0;
    virtual std::optional<std::string> fullPathForApplication(const std::string& name) = 0;
    // The icon the desktop shows for the file, folder or application at the
    // path; a fresh image the caller may resize.
    virtual ImagePtr iconForFile(const std::string& path) = 0;
    // The path of the application the desktop opens the URL with, or nothing.
    virtual std::optional<std::string> applicationForURL(const std::string& url) = 0;
    NotificationCenter& notificationCenter() { return center_; }

private:
    NotificationCenter center_;
};

class ProcessManager {
public:
    virtual ~ProcessManager() = default;
    virtual OSErr getNextProcess(ProcessSerialNumber* psn) = 0;
    // Keys: "CFBundleExecutable" (full path), "CFBundleIdentifier", "FileCreator",
    // "CFBundleName", "pid". Null when the process is unknown.
    virtual ObjectPtr processInformationCopyDictionary(const ProcessSerialNumber& psn, std::uint32_t mask) = 0;
    // The bundle path of an installed application with that creator code
    // (CFBundleSignature); kLSApplicationNotFoundErr (-10814) when none.
    virtual OSStatus findApplicationForCreator(OSType creator, std::string* bundlePath) {
        (void)creator;
        (void)bundlePath;
        return -10814;
    }
    // Starts the application bundle at `bundlePath`; its serial number out.
    virtual OSErr launchApplication(const std::string& bundlePath, std::uint16_t controlFlags,
                                    ProcessSerialNumber* psn) {
        (void)bundlePath;
        (void)controlFlags;
        (void)psn;
        return procNotFound;
    }
};

class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual StatusItemPtr statusItemWithLength(double length) = 0;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual int runModal(const Alert& alert) = 0;
};

class WindowServer {
public:
    virtual ~WindowServer() = default;
    // A window the backend is to show while visible.
    virtual void adopt(const WindowPtr& window) = 0;
};

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    virtual OSErr gestalt(OSType selector, std::int32_t* response) = 0;
};

// Loading shared objects; the host uses the dynamic loader.
class CodeLoader {
public:
    virtual ~CodeLoader() = default;
    virtual void* load(const std::string& hostFile) = 0;
    virtual void* symbol(void* handle, const std::string& name) = 0;
    // Gives up a handle from load.
    virtual void unload(void* handle) = 0;
};

// Delivers Apple events between applications. Incoming events reach
// AppleEventManager::dispatch on the main loop.
class EventTransport {
public:
    virtual ~EventTransport() = default;
    virtual OSStatus send(const AEDesc& event, AEDesc* reply, std::int32_t sendMode, long timeOutInTicks) = 0;
};

class Platform {
public:
    virtual ~Platform() = default;
    virtual RunLoop& runLoop() = 0;
    virtual Application& application() = 0;
    virtual Workspace& workspace() = 0;
    virtual ProcessManager& processManager() = 0;
    virtual StatusBar& statusBar() = 0;
    virtual AlertPresenter& alertPresenter() = 0;
    virtual WindowServer& windowServer() = 0;
    virtual SystemInfo& systemInfo() = 0;
    virtual CodeLoader& codeLoader() = 0;
    virtual EventTransport& eventTransport() = 0;
    virtual const FolderMap& folderMap() const = 0;
    // Runs the main loop until the application terminates; the exit status.
    virtual int runMainLoop() = 0;
};

// The installed backend. Installing replaces the previous one.
Platform& current();
bool hasCurrent();
void install(Platform* platform);

// The platform's operations under their own names.
inline Application& NSApp() {
    return current().application();
}
inline Workspace& sharedWorkspace() {
    return current().workspace();
}
inline StatusBar& systemStatusBar() {
    return current().statusBar();
}
OSErr GetNextProcess(ProcessSerialNumber* psn);
ObjectPtr ProcessInformationCopyDictionary(const ProcessSerialNumber& psn, std::uint32_t infoToReturn);
OSErr Gestalt(OSType selector, std::int32_t* response);
double timeIntervalSince1970();

}  // namespace platform
