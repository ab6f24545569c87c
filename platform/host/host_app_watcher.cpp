/*
 * Follows this user's bundle applications by pid and posts a termination notification when one
 * ends. A repeating timer drives rescan, which hands newly found processes to track; track waits
 * on a pidfd where it can get one. The notifier, the queued call for a process already gone and
 * the rescan of entries without a pidfd all lead to ended, which removes the entry from the shared
 * map before it posts.
 */
#include "platform/host/host_app_watcher.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace platform::host {

namespace {

constexpr int kRescanMilliseconds = 1000;

// Gives -1 both where the headers lack the call and where the call itself fails, so callers need
// just one test before falling back on /proc.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

ObjectPtr userInfoFor(const BundleApplication& app) {
    std::vector<std::pair<std::string, ObjectPtr>> entries;
    entries.emplace_back("NSApplicationPath", makeString(app.bundlePath));
    entries.emplace_back("NSApplicationName", makeString(app.name));
    if (app.identifier) entries.emplace_back("NSApplicationBundleIdentifier", makeString(*app.identifier));
    entries.emplace_back("NSApplicationProcessIdentifier", makeInt(app.pid));
    return makeDictionary(std::move(entries));
}

}  // namespace

ApplicationWatcher::ApplicationWatcher(NotificationCenter& center) : center_(center) {
    QObject::connect(&rescanTimer_, &QTimer::timeout, [this] { rescan(); });
    rescanTimer_.start(kRescanMilliseconds);
    rescan();
}

ApplicationWatcher::~ApplicationWatcher() {
    for (auto& [pid, t] : tracked_) {
        // The notifier must go before its descriptor is closed, or it would still be watching a
        // closed one.
        t.notifier.reset();
        if (t.pidfd >= 0) close(t.pidfd);
    }
}

void ApplicationWatcher::track(const BundleApplication& app) {
    if (app.pid <= 0 || tracked_.contains(app.pid)) return;
    Tracked& t = tracked_[app.pid];
    t.app = app;
    t.pidfd = openPidfd(app.pid);
    if (t.pidfd >= 0) {
        // A pidfd becomes readable when its process terminates, so activation alone means the end
        // and nothing is read.
        t.notifier = std::make_unique<QSocketNotifier>(t.pidfd, QSocketNotifier::Read);
        const pid_t pid = app.pid;
        QObject::connect(t.notifier.get(), &QSocketNotifier::activated, &context_, [this, pid] { ended(pid); });
    } else if (!processExists(app.pid)) {
        // Gone before we could look: report it from the loop, not from within our caller.
        const pid_t pid = app.pid;
        QMetaObject::invokeMethod(
            &context_, [this, pid] { ended(pid); }, Qt::QueuedConnection);
    }
}

void ApplicationWatcher::rescan() {
    // Ends that no pidfd reports.
    std::vector<pid_t> gone;
    // Collected first because ended erases from tracked_, which would invalidate the iterator of
    // this loop.
    for (const auto& [pid, t] : tracked_)
        if (t.pidfd < 0 && executableOf(pid) == std::nullopt) gone.push_back(pid);
    for (pid_t pid : gone) ended(pid);

    const uid_t uid = getuid();
    for (pid_t pid : runningPids()) {
        if (tracked_.contains(pid) || ownerOf(pid) != uid) continue;
        const auto exe = executableOf(pid);
        if (!exe || !bundleOfExecutable(*exe)) continue;
        if (auto app = bundleApplication(pid)) track(*app);
    }
}

void ApplicationWatcher::ended(pid_t pid) {
    const auto it = tracked_.find(pid);
    // A second report of the same end stops here, so one entry yields one notification.
    if (it == tracked_.end()) return;
    const BundleApplication app = it->second.app;
    if (it->second.notifier) {
        it->second.notifier->setEnabled(false);
        it->second.notifier.release()->deleteLater();  // we may be inside its signal
    }
    if (it->second.pidfd >= 0) close(it->second.pidfd);
    tracked_.erase(it);
    center_.postNotification(Notification{NSWorkspaceDidTerminateApplicationNotification, userInfoFor(app)});
}

}  // namespace platform::host
