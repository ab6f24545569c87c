// The host backend's services, each made by its own file. Internal to the
// backend and its tests; the agent reaches them only through Platform.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/platform.h"

namespace platform::host {

// Drives the shared run loop from the Qt event loop. Must outlive nothing
// but the QApplication.
class RunLoopDriver {
public:
    virtual ~RunLoopDriver() = default;
    virtual RunLoop& runLoop() = 0;
};
std::unique_ptr<RunLoopDriver> makeRunLoopDriver();

std::unique_ptr<Application> makeApplication();
// Runs the Qt main loop; however it ends, even by exit() from inside it,
// `application` is terminated (its delegate told) on the way out.
int runMainLoop(Application& application);
// A termination signal came (it is a quit request); the descriptor turns
// readable when one comes (-1 before the application object exists).
bool quitRequested();
int quitRequestDescriptor();
std::unique_ptr<StatusBar> makeStatusBar(RunLoopDriver& loop);
std::unique_ptr<AlertPresenter> makeAlertPresenter();
std::unique_ptr<WindowServer> makeWindowServer();
std::unique_ptr<ProcessManager> makeProcessManager();
// `folders` maps the agent's paths; it must outlive the workspace.
std::unique_ptr<Workspace> makeWorkspace(const FolderMap& folders);
std::unique_ptr<SystemInfo> makeSystemInfo();
// `systemFolder` holds the installed copies of "/Library" and "/Applications"
// (by default the one the build was configured to install into).
std::unique_ptr<FolderMap> makeFolderMap();
std::unique_ptr<FolderMap> makeFolderMap(const std::string& systemFolder);
std::unique_ptr<CodeLoader> makeCodeLoader();
std::unique_ptr<EventTransport> makeEventTransport(RunLoop& loop);

// Gestalt('sysv'): the system version the agent is told it runs on.
constexpr std::int32_t kReportedSystemVersion = 0x1090;

}  // namespace platform::host
