// logind's sleep and shutdown signals as workspace notifications. A delay
// lock, taken at start and again after each wake, holds the machine until
// the notification's handlers have run (the companion's quit request is out
// before the machine sleeps or stops); it is given back right after. Only a
// process that observes sleep or power-off takes it.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>
#include <cstdio>

#include "platform/host/host_app_watcher.h"

namespace platform::host {

namespace {

const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindManager = "org.freedesktop.login1.Manager";

class LogindListener : public QObject {
    Q_OBJECT
public:
    explicit LogindListener(NotificationCenter& center) : center_(center), bus_(QDBusConnection::systemBus()) {
        if (bus_.isConnected()) {
            bus_.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                         SLOT(prepareForSleep(bool)));
            bus_.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForShutdown", this,
                         SLOT(prepareForShutdown(bool)));
        }
        // Observers register while the application starts: look once the loop runs.
        QTimer::singleShot(0, this, [this] {
            if (!wanted()) return;
            if (!bus_.isConnected())
                sayOnce("no system bus: sleep, wake and power-off go unnoticed");
            else
                takeLock();
        });
    }

public slots:
    void prepareForSleep(bool start) {
        post(start ? NSWorkspaceWillSleepNotification : NSWorkspaceDidWakeNotification);
        if (start)
            releaseLock();
        else
            takeLock();
    }
    void prepareForShutdown(bool start) {
        if (!start) {  // called off
            takeLock();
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
                if (error.type() == QDBusError::ServiceUnknown)
                    sayOnce("no logind on the system bus: sleep, wake and power-off go unnoticed");
                else
                    sayOnce(("logind refused the delay lock (" + error.message().toStdString() +
                             "): sleep and power-off may come before the agent has finished")
                                .c_str());
                return;
            }
            lock_ = reply.value();
        });
    }

    void releaseLock() { lock_ = QDBusUnixFileDescriptor(); }

    void sayOnce(const char* what) {
        if (said_) return;
        said_ = true;
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), what);
    }

    NotificationCenter& center_;
    QDBusConnection bus_;
    QDBusUnixFileDescriptor lock_;
    bool asking_ = false;
    bool said_ = false;
};

}  // namespace

PowerWatcher::PowerWatcher(NotificationCenter& center) : listener_(std::make_unique<LogindListener>(center)) {}

PowerWatcher::~PowerWatcher() = default;

}  // namespace platform::host

#include "host_power.moc"
