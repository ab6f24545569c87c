// The application object: termination and activation.
#include <QApplication>
#include <QThread>
#include <QWidget>

#include "platform/host/host_services.h"

namespace platform::host {

namespace {

class HostApplication final : public Application {
public:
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
};

}  // namespace

std::unique_ptr<Application> makeApplication() {
    return std::make_unique<HostApplication>();
}

}  // namespace platform::host
