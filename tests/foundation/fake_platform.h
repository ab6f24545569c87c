// A small platform for the foundation tests: a clock the test sets, a
// folder table with one row, and recorders in place of the desktop. It
// installs itself for its lifetime.
#pragma once

#include <gmock/gmock.h>

#include <map>
#include <string>
#include <vector>

#include "platform/services/platform.h"

namespace platform::testing {

class RecordingApplication : public Application {
public:
    // Counts the request and returns, so the test carries on where a real application would quit.
    void terminate(const void* /*sender*/) override { ++terminations; }
    void activateIgnoringOtherApps(bool /*flag*/) override {}
    int terminations = 0;
};

// Answers as a desktop that knows nothing and opens nothing. The application list is nullopt,
// which callers can tell apart from an empty list.
class EmptyWorkspace : public Workspace {
public:
    std::optional<std::vector<ObjectPtr>> launchedApplications() override { return std::nullopt; }
    bool openFile(const std::optional<std::string>&, const std::string&, bool) override { return false; }
    std::optional<std::string> fullPathForApplication(const std::string&) override { return std::nullopt; }
    ImagePtr iconForFile(const std::string&) override { return nullptr; }
    std::optional<std::string> applicationForURL(const std::string&) override { return std::nullopt; }
};

class MockProcessManager : public ProcessManager {
public:
    // When a test sets no action, gMock returns a zero OSErr, which means success, and leaves psn
    // untouched. Tests that walk the process list must therefore program its end themselves.
    MOCK_METHOD(OSErr, getNextProcess, (ProcessSerialNumber * psn), (override));
    MOCK_METHOD(ObjectPtr, processInformationCopyDictionary, (const ProcessSerialNumber& psn, std::uint32_t mask),
                (override));
};

class NoStatusBar : public StatusBar {
public:
    // Gives a real item that is shown nowhere, so code that needs a status item can still set it
    // up.
    StatusItemPtr statusItemWithLength(double length) override { return std::make_shared<StatusItem>(length); }
};

// Answers with `answer` and notes the loop's mode while the alert was up.
class RecordingAlertPresenter : public AlertPresenter {
public:
    // Keeps a reference, so the loop must outlive the presenter.
    explicit RecordingAlertPresenter(const RunLoop& loop) : loop_(loop) {}
    int runModal(const Alert& alert) override {
        shown.push_back(alert.messageText());
        // Read during the call, because the mode may have changed back by the time the test can
        // look.
        modeWhileShown = loop_.currentMode();
        return answer;
    }
    int answer = NSAlertDefaultReturn;
    std::vector<std::string> shown;
    RunLoopMode modeWhileShown = RunLoopMode::Default;

private:
    const RunLoop& loop_;
};

class RecordingWindowServer : public WindowServer {
public:
    void adopt(const WindowPtr& window) override { adopted.push_back(window); }
    std::vector<WindowPtr> adopted;
};

class MockSystemInfo : public SystemInfo {
public:
    // Without an action this returns 0 and does not write to response.
    MOCK_METHOD(OSErr, gestalt, (OSType selector, std::int32_t* response), (override));
};

class MockCodeLoader : public CodeLoader {
public:
    // By default load and symbol return null, so a test that programs nothing sees a loader that
    // fails.
    MOCK_METHOD(void*, load, (const std::string& hostFile), (override));
    MOCK_METHOD(void*, symbol, (void* handle, const std::string& name), (override));
    MOCK_METHOD(void, unload, (void* handle), (override));
};

class NoEventTransport : public EventTransport {
public:
    // Fails as if the target were not running and leaves the reply as the caller passed it.
    OSStatus send(const AEDesc& /*event*/, AEDesc* /*reply*/, std::int32_t /*sendMode*/, long /*timeOut*/) override {
        return procNotFound;
    }
};

// Rows "prefix -> host folder"; a path under no row stays as it is.
class TableFolderMap : public FolderMap {
public:
    std::string hostPath(const std::string& path) const override {
        for (const auto& [prefix, host] : rows) {
            if (path == prefix) return host;
            // The slash check keeps "/ApplicationsX" out of a row for "/Applications". The index
            // is in range because an equal path has already returned, so the path is longer than
            // the prefix here. Rows are tried in key order, so of two nested prefixes the shorter
            // one answers.
            if (path.starts_with(prefix) && path[prefix.size()] == '/') return host + path.substr(prefix.size());
        }
        return path;
    }
    std::string homeDirectory() const override { return home; }
    std::string temporaryDirectory() const override { return temporary; }

    std::map<std::string, std::string> rows;
    std::string home = "/home/tester";
    std::string temporary = "/tmp/fake-tmp";
};

class FakePlatform : public Platform {
public:
    // Installing in the constructor body means that the members are ready before other code can
    // reach them, and the destructor uninstalls before they go. It resets to null and not to an
    // earlier platform, so two must not be alive at once.
    FakePlatform() { install(this); }
    ~FakePlatform() override { install(nullptr); }
    // The installed pointer and the loop's clock function both hold this object's address, so a
    // copy would still refer to the original.
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    RunLoop& runLoop() override { return loop; }
    Application& application() override { return app; }
    Workspace& workspace() override { return space; }
    ProcessManager& processManager() override { return processes; }
    StatusBar& statusBar() override { return bar; }
    AlertPresenter& alertPresenter() override { return alerts; }
    WindowServer& windowServer() override { return windows; }
    SystemInfo& systemInfo() override { return system; }
    CodeLoader& codeLoader() override { return code; }
    EventTransport& eventTransport() override { return events; }
    const FolderMap& folderMap() const override { return folders; }
    // Returns at once; no loop is run.
    int runMainLoop() override { return mainLoopResult; }

    double clock = 1000.0;
    // Reads the clock member at each call, so a test moves time by assigning to it.
    RunLoop loop{[this] { return clock; }};
    RecordingApplication app;
    EmptyWorkspace space;
    ::testing::NiceMock<MockProcessManager> processes;
    NoStatusBar bar;
    // Must stay below loop, since members are built in order of declaration and this one takes a
    // reference to it.
    RecordingAlertPresenter alerts{loop};
    RecordingWindowServer windows;
    ::testing::NiceMock<MockSystemInfo> system;
    ::testing::NiceMock<MockCodeLoader> code;
    NoEventTransport events;
    TableFolderMap folders;
    int mainLoopResult = 0;
};

}  // namespace platform::testing
