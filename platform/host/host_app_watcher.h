// Watches the bundle applications of this user and posts
// NSWorkspaceDidTerminateApplicationNotification when one ends: each is
// followed through a pidfd, and a cheap /proc rescan every second learns
// of new ones (and of ends where no pidfd could be had).
#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "platform/foundation/notification_center.h"
#include "platform/host/host_proc.h"

class QSocketNotifier;

namespace platform::host {

class ApplicationWatcher {
public:
    explicit ApplicationWatcher(NotificationCenter& center);
    ~ApplicationWatcher();
    ApplicationWatcher(const ApplicationWatcher&) = delete;
    ApplicationWatcher& operator=(const ApplicationWatcher&) = delete;

    // An application we just started; it may have ended already.
    void track(const BundleApplication& app);
    void rescan();

private:
    struct Tracked {
        BundleApplication app;
        int pidfd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    void ended(pid_t pid);

    NotificationCenter& center_;
    std::map<pid_t, Tracked> tracked_;
    QTimer rescanTimer_;
    QObject context_;  // queued posts die with the watcher
};

// Sleep, wake and power-off from logind on the system bus; nothing when
// there is no system bus.
class PowerWatcher {
public:
    explicit PowerWatcher(NotificationCenter& center);
    ~PowerWatcher();
    PowerWatcher(const PowerWatcher&) = delete;
    PowerWatcher& operator=(const PowerWatcher&) = delete;

private:
    std::unique_ptr<QObject> listener_;
};

}  // namespace platform::host
