// The Linux desktop backend: every service, on one QApplication.
#include <unistd.h>

#include <QApplication>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/foundation/events/apple_events.h"
#include "platform/foundation/files/bundle.h"
#include "platform/host/host_services.h"
#include "platform/host/processes/proc.h"
#include "platform/host/processes/process_table.h"
#include "platform/services/backends.h"

namespace platform {

namespace {

// The bundle we run from, when our executable sits at <X.app>/Contents/MacOS/<exe>.
std::optional<std::string> ownBundlePath() {
    const auto exe = host::executableOf(getpid());
    if (!exe) return std::nullopt;
    const auto inBundle = host::bundleExecutableOf(getpid(), *exe);
    if (!inBundle) return std::nullopt;
    return host::bundleOfExecutable(*inBundle);
}

// Makes the toolkit that starts while it lives use no display, and leaves the
// environment as it was afterwards, for the programs this process starts.
class WindowlessToolkit {
public:
    explicit WindowlessToolkit(bool windowless) : active_(windowless) {
        if (!active_) return;
        if (const char* old = std::getenv(kVariable)) old_ = old;
        setenv(kVariable, "offscreen", 1);
    }
    void restore() {
        if (!active_) return;
        active_ = false;
        if (old_)
            setenv(kVariable, old_->c_str(), 1);
        else
            unsetenv(kVariable);
    }

private:
    static constexpr const char* kVariable = "QT_QPA_PLATFORM";
    bool active_;
    std::optional<std::string> old_;
};

class HostPlatform final : public Platform {
public:
    HostPlatform(int& argc, char** argv, bool windowless)
        : windowless_(windowless),
          app_(argc, argv),
          loop_(host::makeRunLoopDriver()),
          application_(host::makeApplication()),
          folders_(host::makeFolderMap()),
          workspace_(host::makeWorkspace(*folders_)),
          processes_(host::makeProcessManager()),
          statusBar_(host::makeStatusBar(*loop_)),
          alerts_(host::makeAlertPresenter()),
          windows_(host::makeWindowServer()),
          systemInfo_(host::makeSystemInfo()),
          codeLoader_(host::makeCodeLoader()),
          events_(host::makeEventTransport(loop_->runLoop())) {
        windowless_.restore();
        QApplication::setQuitOnLastWindowClosed(false);
        // The standard quit event ends the application unless it handles it itself.
        if (auto* manager = AppleEventManager::sharedAppleEventManager())
            manager->setEventHandler([](const AppleEvent&, AppleEvent&) { NSApp().terminate(nullptr); }, fourCC("aevt"),
                                     fourCC("quit"));
        // Opened again while running (from the desktop's menu, a login item,
        // a second start that handed over): its windows come to the front.
        if (auto* manager = AppleEventManager::sharedAppleEventManager())
            manager->setEventHandler(
                [](const AppleEvent&, AppleEvent&) {
                    std::fprintf(stderr, "%s: opened again while running: its windows come to the front\n",
                                 qPrintable(QCoreApplication::applicationName()));
                    NSApp().activateIgnoringOtherApps(true);
                },
                fourCC("aevt"), fourCC("rapp"));
    }

    RunLoop& runLoop() override { return loop_->runLoop(); }
    Application& application() override { return *application_; }
    Workspace& workspace() override { return *workspace_; }
    ProcessManager& processManager() override { return *processes_; }
    StatusBar& statusBar() override { return *statusBar_; }
    AlertPresenter& alertPresenter() override { return *alerts_; }
    WindowServer& windowServer() override { return *windows_; }
    SystemInfo& systemInfo() override { return *systemInfo_; }
    CodeLoader& codeLoader() override { return *codeLoader_; }
    EventTransport& eventTransport() override { return *events_; }
    const FolderMap& folderMap() const override { return *folders_; }
    int runMainLoop() override { return host::runMainLoop(*application_); }

private:
    WindowlessToolkit windowless_;  // read as the application starts
    // Before every other Qt object: they all go before the application does.
    QApplication app_;
    std::unique_ptr<host::RunLoopDriver> loop_;
    std::unique_ptr<Application> application_;
    std::unique_ptr<FolderMap> folders_;
    std::unique_ptr<Workspace> workspace_;
    std::unique_ptr<ProcessManager> processes_;
    std::unique_ptr<StatusBar> statusBar_;
    std::unique_ptr<AlertPresenter> alerts_;
    std::unique_ptr<WindowServer> windows_;
    std::unique_ptr<SystemInfo> systemInfo_;
    std::unique_ptr<CodeLoader> codeLoader_;
    std::unique_ptr<EventTransport> events_;
};

}  // namespace

std::unique_ptr<Platform> makeHostPlatform(int& argc, char** argv, HostStart start) {
    if (start.shareStartupProcessTable) host::beginSharedProcessTable();
    auto platform = std::make_unique<HostPlatform>(argc, argv, start.windowless);
    if (start.shareStartupProcessTable) host::endSharedProcessTableAtFirstTurn();
    if (auto bundle = ownBundlePath()) Bundle::setMainBundlePath(*bundle);
    return platform;
}

}  // namespace platform
