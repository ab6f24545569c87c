// logind's sleep and shutdown signals as workspace notifications.
#include <QDBusConnection>
#include <QObject>

#include "platform/host/host_app_watcher.h"

namespace platform::host {

namespace {

const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindManager = "org.freedesktop.login1.Manager";

class LogindListener : public QObject {
    Q_OBJECT
public:
    explicit LogindListener(NotificationCenter& center) : center_(center) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return;
        bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
        bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForShutdown", this,
                    SLOT(prepareForShutdown(bool)));
    }

public slots:
    void prepareForSleep(bool start) {
        post(start ? NSWorkspaceWillSleepNotification : NSWorkspaceDidWakeNotification);
    }
    void prepareForShutdown(bool start) {
        if (start) post(NSWorkspaceWillPowerOffNotification);
    }

private:
    void post(const char* name) { center_.postNotification(Notification{name, nullptr}); }

    NotificationCenter& center_;
};

}  // namespace

PowerWatcher::PowerWatcher(NotificationCenter& center) : listener_(std::make_unique<LogindListener>(center)) {}

PowerWatcher::~PowerWatcher() = default;

}  // namespace platform::host

#include "host_power.moc"
