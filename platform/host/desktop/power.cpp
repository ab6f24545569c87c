// logind's sleep and shutdown signals as workspace notifications. A delay
// lock, taken at start and again after each wake, holds the machine until
// the notification's handlers have run (the companion's quit request is out
// before the machine sleeps or stops); it is given back right after. Only a
// process that observes sleep or power-off takes it. A lock logind refused
// is asked for again after a pause that doubles each time, a few times; a
// logind that (re)appears on the bus is asked at once.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/host/processes/app_watcher.h"

namespace platform::host {

namespace {

const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindManager = "org.freedesktop.login1.Manager";

// Pauses before asking again for a refused lock: the first, doubled up to the
// last, then no more until a wake or a new logind.
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{60000};
constexpr int kRetries = 8;

class LogindListener : public QObject {
    Q_OBJECT
public:
    explicit LogindListener(NotificationCenter& center) : center_(center), bus_(QDBusConnection::systemBus()) {
        retry_.setSingleShot(true);
        connect(&retry_, &QTimer::timeout, this, [this] { takeLock(); });
        if (bus_.isConnected()) {
            bus_.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                         SLOT(prepareForSleep(bool)));
            bus_.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForShutdown", this,
                         SLOT(prepareForShutdown(bool)));
            // A lock held from a logind that went is void: a new one is asked for.
            auto* watcher =
                new QDBusServiceWatcher(kLogindService, bus_, QDBusServiceWatcher::WatchForRegistration, this);
            connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
                releaseLock();
                takeFreshLock();
            });
        }
        // Observers register while the application starts: look once the loop runs.
        QTimer::singleShot(0, this, [this] {
            if (!wanted()) return;
            if (!bus_.isConnected())
                sayOnce("no system bus: sleep, wake and power-off go unnoticed");
            else
                takeFreshLock();
        });
    }

public slots:
    void prepareForSleep(bool start) {
        post(start ? NSWorkspaceWillSleepNotification : NSWorkspaceDidWakeNotification);
        if (start)
            releaseLock();
        else
            takeFreshLock();
    }
    void prepareForShutdown(bool start) {
        if (!start) {  // called off
            takeFreshLock();
            return;
        }
        post(NSWorkspaceWillPowerOffNotification);
        releaseLock();
    }

private:
    void post(const char* name) { center_.postNotification(Notification{name, nullptr}); }

    // Only a process that acts on sleep or power-off holds the machine for it.
    [[nodiscard]] bool wanted() const {
        return center_.hasObserver(NSWorkspaceWillSleepNotification) ||
               center_.hasObserver(NSWorkspaceWillPowerOffNotification);
    }

    // A new chance for the lock: the pauses between tries start again.
    void takeFreshLock() {
        retry_.stop();
        retries_ = 0;
        takeLock();
    }

    // Asked without waiting: a slow or absent logind must not hold up start-up.
    void takeLock() {
        if (lock_.isValid() || asking_ || !wanted()) return;
        asking_ = true;
        QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
        call << QStringLiteral("sleep:shutdown") << QStringLiteral("Vantle scanner monitor")
             << QStringLiteral("Stops polling the scanner and closes the scanning application first")
             << QStringLiteral("delay");
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            asking_ = false;
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
            if (reply.isError()) {
                const QDBusError error = reply.error();
                if (error.type() == QDBusError::ServiceUnknown) {
                    sayOnce("no logind on the system bus: sleep, wake and power-off go unnoticed");
                    return;  // asked again when it comes
                }
                sayOnce(("logind refused the delay lock (" + error.message().toStdString() +
                         "): sleep and power-off may come before the agent has finished")
                            .c_str());
                if (retries_ < kRetries) {
                    retry_.start(std::min(kFirstRetry * (1 << retries_), kLongestRetry));
                    ++retries_;
                }
                return;
            }
            retries_ = 0;
            lock_ = reply.value();
        });
    }

    // Also no new lock asked for while the machine goes to sleep or stops.
    void releaseLock() {
        retry_.stop();
        lock_ = QDBusUnixFileDescriptor();
    }

    void sayOnce(const char* what) {
        if (said_) return;
        said_ = true;
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), what);
    }

    NotificationCenter& center_;
    QDBusConnection bus_;
    QDBusUnixFileDescriptor lock_;
    QTimer retry_;
    int retries_ = 0;
    bool asking_ = false;
    bool said_ = false;
};

}  // namespace

PowerWatcher::PowerWatcher(NotificationCenter& center) : listener_(std::make_unique<LogindListener>(center)) {}

PowerWatcher::~PowerWatcher() = default;

}  // namespace platform::host

#include "power.moc"
