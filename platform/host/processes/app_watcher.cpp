/*
 * Keeps a table of running bundle applications by pid and posts a notification when one ends.
 * track() picks how a process is followed: by a notifier on its pidfd, by a start time that the
 * timer compares, or, when it has already gone, by a queued call. All three paths meet in ended(),
 * which erases the entry before posting, so one entry gives one notification.
 */
#include "platform/host/processes/app_watcher.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform::host {

namespace {

// The one watcher of the process (the workspace's).
ApplicationWatcher* gWatcher = nullptr;

// How soon an end is seen without a pidfd.
constexpr std::chrono::milliseconds kLookInterval{300};

// Both branches report failure as -1 with errno set, which track() relies on.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

ObjectPtr userInfoFor(const BundleApplication& app) {
    std::vector<std::pair<std::string, ObjectPtr>> entries;
    entries.emplace_back("NSApplicationPath", makeString(app.bundlePath));
    entries.emplace_back("NSApplicationName", makeString(app.name));
    // The key is left out for a bundle without an identifier, so receivers have to allow for its
    // absence.
    if (app.identifier) entries.emplace_back("NSApplicationBundleIdentifier", makeString(*app.identifier));
    entries.emplace_back("NSApplicationProcessIdentifier", makeInt(app.pid));
    return makeDictionary(std::move(entries));
}

}  // namespace

void watchApplicationProcess(pid_t pid) {
    if (gWatcher) gWatcher->watch(pid);
}

ApplicationWatcher::ApplicationWatcher(NotificationCenter& center) : center_(center) {
    look_.setInterval(kLookInterval);
    QObject::connect(&look_, &QTimer::timeout, &context_, [this] { lookForEnds(); });
    // Those already running when we start.
    for (const BundleApplication& app : bundleApplicationsOfUser(getuid())) track(app);
    // The first watcher keeps the place; the destructor clears it only for the watcher that holds
    // it.
    if (!gWatcher) gWatcher = this;
}

ApplicationWatcher::~ApplicationWatcher() {
    if (gWatcher == this) gWatcher = nullptr;
    for (auto& [pid, t] : tracked_) {
        // The notifier goes before its descriptor is closed, so it never watches a closed or
        // reused number.
        t.notifier.reset();
        if (t.pidfd >= 0) close(t.pidfd);
    }
}

void ApplicationWatcher::watch(pid_t pid) {
    if (pid <= 0 || pid == getpid() || tracked_.contains(pid) || ownerOf(pid) != getuid()) return;
    if (auto app = bundleApplication(pid)) track(*app);
}

void ApplicationWatcher::track(const BundleApplication& app) {
    // An application learnt of twice, say at launch and again by an event, keeps its first entry.
    if (app.pid <= 0 || app.pid == getpid() || tracked_.contains(app.pid)) return;
    const pid_t pid = app.pid;
    const int pidfd = openPidfd(pid);
    // Saved at once, before later calls can overwrite errno. ESRCH means the process has gone, so
    // /proc is not consulted; other errors lead to the timer.
    const int error = pidfd < 0 ? errno : 0;
    std::optional<ProcessStart> start;
    if (pidfd < 0 && error != ESRCH) {
        if (!toldNoPidfd_) {
            toldNoPidfd_ = true;
            std::fprintf(stderr, "%s: no pidfd for applications (%s): their ends are looked for in /proc\n",
                         qPrintable(QCoreApplication::applicationName()), std::strerror(error));
        }
        start = processStart(pid);
    }
    Tracked& t = tracked_[pid];
    t.app = app;
    t.pidfd = pidfd;
    // Without a pidfd, a missing or ended start entry falls through to the last branch and is
    // reported as an end.
    if (start && !start->ended) {
        t.startTicks = start->ticks;
        if (!look_.isActive()) look_.start();
    } else if (pidfd >= 0) {
        // Readable once the process has ended, zombie or reaped.
        t.notifier = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
        QObject::connect(t.notifier.get(), &QSocketNotifier::activated, &context_, [this, pid] { ended(pid); });
    } else {
        // Gone already: say so from the loop, not from within our caller.
        QMetaObject::invokeMethod(
            &context_, [this, pid] { ended(pid); }, Qt::QueuedConnection);
    }
}

void ApplicationWatcher::ended(pid_t pid) {
    const auto it = tracked_.find(pid);
    if (it == tracked_.end()) return;
    // A copy, because the entry is erased before the notification is built from it.
    const BundleApplication app = it->second.app;
    if (it->second.notifier) {
        it->second.notifier->setEnabled(false);
        it->second.notifier.release()->deleteLater();  // we may be inside its signal
    }
    if (it->second.pidfd >= 0) close(it->second.pidfd);
    tracked_.erase(it);
    // The timer stops with the last process followed through /proc; those with a pidfd do not need
    // it.
    if (std::none_of(tracked_.begin(), tracked_.end(), [](const auto& e) { return e.second.startTicks.has_value(); }))
        look_.stop();
    center_.postNotification(Notification{NSWorkspaceDidTerminateApplicationNotification, userInfoFor(app)});
}

void ApplicationWatcher::lookForEnds() {
    // Collected first: ended() erases from tracked_, which would invalidate the iterator of the
    // loop.
    std::vector<pid_t> gone;
    for (const auto& [pid, t] : tracked_) {
        if (!t.startTicks) continue;
        const auto now = processStart(pid);
        // Another process with the same pid has another start time.
        if (!now || now->ended || now->ticks != *t.startTicks) gone.push_back(pid);
    }
    for (const pid_t pid : gone) ended(pid);
}

}  // namespace platform::host
