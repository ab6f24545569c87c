// A whole small desktop in one process, for tests: a virtual clock, a
// process table, a workspace, a status bar, alerts that the test answers,
// windows and an Apple-event bus with scriptable peers. Files are real
// files below the test's own root folder.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/events/apple_events.h"
#include "platform/foundation/events/incoming_events.h"
#include "platform/services/platform.h"

namespace platform::model {

class ModelPlatform;

struct ModelProcess {
    std::optional<std::string> executable;  // full path of the executable
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> creator;     // "FileCreator"
    std::optional<std::string> bundlePath;  // set for applications the workspace lists
    std::string name;
};

class ModelApplication final : public Application {
public:
    explicit ModelApplication(ModelPlatform& world) : world_(world) {}
    void terminate(const void* sender) override;
    void activateIgnoringOtherApps(bool flag) override;

    int terminateRequests = 0;
    bool terminated = false;  // the delegate heard applicationWillTerminate
    const void* lastTerminateSender = nullptr;
    int activations = 0;

private:
    ModelPlatform& world_;
};

class ModelWorkspace final : public Workspace {
public:
    explicit ModelWorkspace(ModelPlatform& world) : world_(world) {}
    std::optional<std::vector<ObjectPtr>> launchedApplications() override;
    bool openFile(const std::optional<std::string>& file, const std::string& application, bool deactivate) override;
    std::optional<std::string> fullPathForApplication(const std::string& name) override;
    ImagePtr iconForFile(const std::string& path) override;
    std::optional<std::string> applicationForURL(const std::string& url) override;

    struct Launch {
        std::optional<std::string> file;
        std::string application;
        bool deactivate;
        double at;
    };
    std::vector<Launch> launches;
    bool refuseLaunches = false;
    bool listUnavailable = false;                           // launchedApplications answers null
    std::map<std::string, std::string> applicationsByName;  // name -> full path
    std::map<std::string, std::string> urlHandlers;         // scheme -> application path
    // Icons by path; a folder or file without one gets folderIcon or fileIcon.
    std::map<std::string, ImagePtr> icons;
    ImagePtr folderIcon;
    ImagePtr fileIcon;
    std::vector<std::string> iconRequests;  // every path asked for, in order
    int urlHandlerRequests = 0;
    int applicationLookups = 0;
    // Called on every launch the workspace accepts; by default the launched
    // bundle appears as a running process.
    std::function<void(const std::string& application)> onLaunch;

private:
    ModelPlatform& world_;
};

class ModelProcessManager final : public ProcessManager {
public:
    OSErr getNextProcess(ProcessSerialNumber* psn) override;
    ObjectPtr processInformationCopyDictionary(const ProcessSerialNumber& psn, std::uint32_t mask) override;

    OSStatus findApplicationForCreator(OSType creator, std::string* bundlePath) override;
    OSErr launchApplication(const std::string& bundlePath, std::uint16_t controlFlags,
                            ProcessSerialNumber* psn) override;

    ProcessSerialNumber add(ModelProcess p);
    void remove(const ProcessSerialNumber& psn);
    [[nodiscard]] const std::map<std::uint32_t, ModelProcess>& table() const { return processes_; }
    std::optional<ProcessSerialNumber> findByBundlePath(const std::string& bundlePath) const;

    int informationRequests = 0;                    // how many dictionaries were asked for
    std::vector<std::uint32_t> withoutInformation;  // serial numbers that give no dictionary
    std::optional<OSErr> failWalkWith;              // getNextProcess fails at once

    // Installed applications by creator code ("sevs" -> bundle path).
    std::map<std::string, std::string> applicationsByCreator;
    struct Launch {
        std::string bundlePath;
        std::uint16_t controlFlags;
        ProcessSerialNumber psn;
    };
    std::vector<Launch> launches;  // LaunchApplication calls
    std::optional<OSErr> refuseLaunchWith;
    // Runs after a launch has added the process (a peer may start serving it).
    std::function<void(const std::string& bundlePath, const ProcessSerialNumber& psn)> onLaunchApplication;

private:
    std::map<std::uint32_t, ModelProcess> processes_;
    std::uint32_t next_ = 100;
};

class ModelStatusBar final : public StatusBar {
public:
    StatusItemPtr statusItemWithLength(double length) override {
        auto item = std::make_shared<StatusItem>(length);
        items.push_back(item);
        return item;
    }
    std::vector<StatusItemPtr> items;
};

class ModelAlerts final : public AlertPresenter {
public:
    explicit ModelAlerts(ModelPlatform& world) : world_(world) {}
    int runModal(const Alert& alert) override;

    struct Shown {
        std::string message, informative, defaultButton;
        int style;
        RunLoopMode mode;
        double at;
    };
    std::vector<Shown> shown;
    std::deque<int> answers;                       // default 1 (the default button)
    std::function<void(const Alert&)> whileShown;  // runs while the alert is up

private:
    ModelPlatform& world_;
};

class ModelWindows final : public WindowServer {
public:
    void adopt(const WindowPtr& window) override { windows.push_back(window); }
    std::vector<WindowPtr> windows;
};

class ModelSystemInfo final : public SystemInfo {
public:
    OSErr gestalt(OSType selector, std::int32_t* response) override;
    std::int32_t systemVersion = 0x1090;
    int failuresLeft = 0;  // the next queries that fail
    int queries = 0;
};

// In-process shared objects: functions registered under a file's path; other
// files go to the dynamic loader.
class ModelCodeLoader final : public CodeLoader {
public:
    void* load(const std::string& hostFile) override;
    void* symbol(void* handle, const std::string& name) override;
    void unload(void* handle) override;

    void registerLibrary(const std::string& hostFile, std::map<std::string, void*> symbols);
    int loads = 0;
    int lookups = 0;
    int unloads = 0;

private:
    std::map<std::string, std::map<std::string, void*>> libraries_;
};

class ModelFolders final : public FolderMap {
public:
    explicit ModelFolders(std::string root) : root_(std::move(root)) {}
    std::string hostPath(const std::string& path) const override;
    std::vector<std::string> hostFolders(const std::string& path) const override;
    std::string homeDirectory() const override { return root_ + "/home"; }
    std::string temporaryDirectory() const override { return root_ + "/tmp"; }
    [[nodiscard]] const std::string& root() const { return root_; }
    // The installed system's copy of "/Library" and "/Applications", behind the user's.
    [[nodiscard]] std::string systemRoot() const { return root_ + "/system"; }

    // How often each of the agent's paths was mapped: every look at a file
    // (existence, a read) maps its path first, so a test sees a file left alone.
    mutable std::map<std::string, int> mapped;

private:
    std::string root_;
};

// The event bus: peers are addressed by bundle identifier ('bund') or by
// process serial number ('psn '); the agent's own handlers are reached
// through deliverToAgent.
class ModelEventBus final : public EventTransport {
public:
    explicit ModelEventBus(ModelPlatform& world);
    OSStatus send(const AEDesc& event, AEDesc* reply, std::int32_t sendMode, long timeOutInTicks) override;

    using Peer = std::function<void(const AppleEvent& event, AppleEvent& reply)>;
    void addPeer(const std::string& bundleIdentifier, Peer peer);
    void addPeer(const ProcessSerialNumber& psn, Peer peer);
    void removePeer(const std::string& bundleIdentifier);
    void removePeer(const ProcessSerialNumber& psn);

    struct Sent {
        AEDesc event;
        std::int32_t sendMode;
        long timeOut;
        RunLoopMode mode;
        double at;
        bool replyRecordGiven = false;
    };
    std::vector<Sent> sent;
    std::optional<OSStatus> failSendsWith;

    // An event from outside to the agent, as its transport would deliver it:
    // handled at once when the loop is idle in its default mode, else it
    // waits for its turn (noErr, no reply yet; the answer is then added to
    // laterAnswers). A peer's event during a send always waits.
    // memFullErr when too many wait.
    OSErr deliverToAgent(const AppleEvent& event, AppleEvent* reply = nullptr);
    std::vector<AppleEvent> laterAnswers;
    [[nodiscard]] std::size_t eventsWaiting() const { return incoming_.waiting(); }

private:
    Peer* findPeer(const AEDesc& event);
    ModelPlatform& world_;
    std::map<std::string, Peer> byBundle_;
    std::map<std::uint32_t, Peer> byProcess_;
    IncomingEvents incoming_;
};

class ModelPlatform final : public Platform {
public:
    // `root` is a fresh folder owned by the test.
    explicit ModelPlatform(std::string root);
    ~ModelPlatform() override;

    RunLoop& runLoop() override { return runLoop_; }
    Application& application() override { return application_; }
    Workspace& workspace() override { return workspace_; }
    ProcessManager& processManager() override { return processes_; }
    StatusBar& statusBar() override { return statusBar_; }
    AlertPresenter& alertPresenter() override { return alerts_; }
    WindowServer& windowServer() override { return windows_; }
    SystemInfo& systemInfo() override { return systemInfo_; }
    CodeLoader& codeLoader() override { return codeLoader_; }
    EventTransport& eventTransport() override { return bus_; }
    const FolderMap& folderMap() const override { return folders_; }
    int runMainLoop() override;

    // The virtual clock. Timers and performs due on the way fire in order.
    [[nodiscard]] double now() const { return now_; }
    void advance(double seconds);
    // Makes the clock jump without running anything (as a blocked loop would).
    void jump(double seconds) { now_ += seconds; }
    // Run one turn: whatever is due now.
    int runDue() { return runLoop_.fireDue(); }

    // A person clicking the status item: the menu is rebuilt and shown in
    // the event-tracking mode; nothing else runs while it is open.
    void openMenu(const StatusItemPtr& item);
    // Choosing an item: the menu closes first, then the action runs.
    bool chooseMenuItem(const StatusItemPtr& item, std::int32_t tag);

    // A running application quits: its process goes and the workspace says so.
    void terminateApplication(const std::string& bundlePath);
    void postWorkspaceNotification(const std::string& name, ObjectPtr userInfo = nullptr);

    ModelApplication& app() { return application_; }
    ModelWorkspace& workspaceModel() { return workspace_; }
    ModelProcessManager& processes() { return processes_; }
    ModelStatusBar& statusBarModel() { return statusBar_; }
    ModelAlerts& alerts() { return alerts_; }
    ModelWindows& windows() { return windows_; }
    ModelSystemInfo& system() { return systemInfo_; }
    ModelCodeLoader& loader() { return codeLoader_; }
    ModelEventBus& bus() { return bus_; }
    ModelFolders& folders() { return folders_; }

private:
    std::string root_;
    double now_ = 1.0e9;  // a fixed, ordinary date
    RunLoop runLoop_;
    ModelApplication application_;
    ModelWorkspace workspace_;
    ModelProcessManager processes_;
    ModelStatusBar statusBar_;
    ModelAlerts alerts_;
    ModelWindows windows_;
    ModelSystemInfo systemInfo_;
    ModelCodeLoader codeLoader_;
    ModelEventBus bus_;
    ModelFolders folders_;
};

}  // namespace platform::model
