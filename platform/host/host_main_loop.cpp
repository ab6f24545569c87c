// The main loop, and the ends of it that bypass NSApp terminate: the loop
// quit by another hand (the session manager's quit event, a bare
// QCoreApplication::quit), or exit() called from inside it (Qt ends the
// process with exit(1) when the X server's connection breaks). Either way
// the delegate still hears applicationWillTerminate once, so the companion
// is asked to quit and the login item is settled.
#include <QApplication>
#include <utility>

#include "platform/host/host_services.h"

namespace platform::host {

namespace {

// A thread-local object of the main thread is destroyed first thing in an
// exit() called on that thread, before any static object goes: the sequence
// still finds everything it uses alive. Another thread's exit() passes it by.
struct ExitDuringLoop {
    Application* running = nullptr;
    ExitDuringLoop() = default;
    ExitDuringLoop(const ExitDuringLoop&) = delete;
    ExitDuringLoop& operator=(const ExitDuringLoop&) = delete;
    ~ExitDuringLoop() {
        if (Application* app = std::exchange(running, nullptr)) app->terminate(nullptr);
    }
};
thread_local ExitDuringLoop tExitDuringLoop;

}  // namespace

int runMainLoop(Application& application) {
    tExitDuringLoop.running = &application;
    const int status = QApplication::exec();
    tExitDuringLoop.running = nullptr;
    application.terminate(nullptr);  // nothing more when the loop ended through it
    return status;
}

}  // namespace platform::host
