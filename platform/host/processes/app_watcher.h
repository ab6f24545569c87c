// Watches the bundle applications of this user and posts
// NSWorkspaceDidTerminateApplicationNotification when one ends. Each is
// followed through a pidfd, which reports the end at once. Where pidfds are
// refused (an old kernel, a sandbox), its /proc entry and start time are
// looked at on a timer instead, running only while such a process is
// followed. Applications are learnt of once at start, when we launch them,
// and when one of them sends us an event (the bus names the sender's process).
#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "platform/foundation/core/notification_center.h"
#include "platform/host/processes/proc.h"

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
    // A process heard from: followed when it runs a bundle of this user.
    void watch(pid_t pid);

private:
    struct Tracked {
        BundleApplication app;
        int pidfd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        // Set when followed by looking at /proc: the process's start time.
        std::optional<unsigned long long> startTicks;
    };
    void ended(pid_t pid);
    void lookForEnds();

    NotificationCenter& center_;
    std::map<pid_t, Tracked> tracked_;
    QObject context_;  // queued posts die with the watcher
    QTimer look_;      // runs while a process is followed without a pidfd
    bool toldNoPidfd_ = false;
};

// A process that sent us an event, for the live watcher (if any) to follow.
void watchApplicationProcess(pid_t pid);

// Sleep, wake and power-off from logind on the system bus, with a delay
// lock so our handlers run before the machine sleeps or stops. Nothing when
// there is no system bus or no logind (said once in the log).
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
