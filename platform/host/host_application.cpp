// The application object: termination and activation.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>
#include <cerrno>
#include <csignal>

#include "platform/host/host_services.h"

namespace platform::host {

namespace {

// A termination signal is a quit request, as a logout's is: the delegate
// hears applicationWillTerminate before the process ends. The handler only
// notes it and writes a byte; the main loop does the rest.
int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gQuitRequested = 0;

extern "C" void onTerminationSignal(int) {
    // The interrupted code may be about to read errno; a failed write must not change it.
    const int savedErrno = errno;
    gQuitRequested = 1;
    const char byte = 1;
    // The socket does not block: when it is full, a wake-up is pending already.
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = savedErrno;
}

class HostApplication final : public Application {
public:
    HostApplication() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalPipe) != 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            char bytes[256];
            while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
            }
            terminate(nullptr);
        });
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    }

    void terminate(const void* /*sender*/) override {
        if (terminating_) return;
        terminating_ = true;
        if (ApplicationDelegate* d = delegate())
            d->applicationWillTerminate(Notification{"NSApplicationWillTerminateNotification", nullptr});
        // Ends nested loops too. Before the main loop runs, exit() would be
        // lost: queue it for the loop's first pass.
        if (QThread::currentThread()->loopLevel() > 0)
            QCoreApplication::exit(0);
        else
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }

    void activateIgnoringOtherApps(bool /*flag*/) override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            w->raise();
            w->activateWindow();
        }
    }

private:
    bool terminating_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

bool quitRequested() {
    return gQuitRequested != 0;
}

int quitRequestDescriptor() {
    return gSignalPipe[0];
}

std::unique_ptr<Application> makeApplication() {
    return std::make_unique<HostApplication>();
}

}  // namespace platform::host
