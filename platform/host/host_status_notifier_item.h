// A status item as a StatusNotifierItem (org.kde.StatusNotifierItem) on a
// session-bus connection of its own, with its menu exported next to it, and
// its registration with the bus's status-notifier watcher: kept up across
// watcher restarts and retried, with back-off, until the watcher takes it.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <functional>

#include "platform/foundation/ui/status_item.h"
#include "platform/host/host_dbus_menu.h"

namespace platform::host {

struct DBusImage {
    int width = 0;
    int height = 0;
    QByteArray argb;  // 32 bits a pixel, big-endian ARGB
};
using DBusImageList = QList<DBusImage>;

struct DBusToolTip {
    QString iconName;
    DBusImageList image;
    QString title;
    QString description;
};

// The image at the sizes panels ask for (16, 22, 24, 32 and 48 pixels), and
// at twice those from its two-pixels-per-point twin when it has one.
DBusImageList statusIconPixmaps(const Image& image);

class StatusNotifierItem final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ emptyName)
    Q_PROPERTY(QList<platform::host::DBusImage> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(QList<platform::host::DBusImage> OverlayIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(QList<platform::host::DBusImage> AttentionIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(QString IconThemePath READ emptyName)
    Q_PROPERTY(platform::host::DBusToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // `open` is called, after the caller has its answer, when the host asks
    // the item to open its menu at a point of the screen.
    StatusNotifierItem(RunLoopDriver& loop, QString id, QString title, std::function<void(QPoint)> open);
    ~StatusNotifierItem() override;

    // The service name it is known by on the bus; empty when it has no bus.
    [[nodiscard]] const QString& serviceName() const { return service_; }
    [[nodiscard]] const QDBusConnection& connection() const { return bus_; }
    void update(const StatusItem& item);
    // Hidden from hosts (Passive) while another presentation shows the item.
    void setShown(bool shown);

    [[nodiscard]] QString category() const { return QStringLiteral("Hardware"); }
    [[nodiscard]] QString id() const { return id_; }
    [[nodiscard]] QString title() const { return title_; }
    [[nodiscard]] QString status() const;
    [[nodiscard]] int windowId() const { return 0; }
    [[nodiscard]] QString emptyName() const { return {}; }
    [[nodiscard]] DBusImageList iconPixmap() const { return icon_; }
    [[nodiscard]] DBusImageList noPixmap() const { return {}; }
    [[nodiscard]] DBusToolTip toolTip() const { return {{}, {}, toolTip_, {}}; }
    [[nodiscard]] bool itemIsMenu() const { return true; }
    [[nodiscard]] QDBusObjectPath menu() const;

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);
    void ProvideXdgActivationToken(const QString& token);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    void openLater(int x, int y);

    QDBusConnection bus_;
    QString service_;
    QString id_;
    QString title_;
    std::function<void(QPoint)> open_;
    DBusMenuExporter menu_;
    DBusImageList icon_;
    QString toolTip_;
    bool hasContent_ = false;
    bool shown_ = false;
};

// Follows the watcher and registers the item with it whenever a watcher
// with a host is there. `changed` is told each change of the state.
class StatusNotifierRegistration final : public QObject {
    Q_OBJECT

public:
    enum class State {
        Unregistered,  // no watcher, no host, or waiting to try again
        Registering,   // a host is there; the watcher is being asked to take the item
        Registered,    // a host shows the item
    };
    StatusNotifierRegistration(QDBusConnection bus, QString service, std::function<void(State)> changed);
    [[nodiscard]] State state() const { return state_; }
    // Whether an answer about the watcher is still awaited.
    [[nodiscard]] bool pending() const { return pending_; }
    [[nodiscard]] const QString& watcherOwner() const { return owner_; }

private Q_SLOTS:
    void hostsChanged();

private:
    void watcherOwnerChanged(const QString& owner);
    void check();
    void retryLater();
    void setState(State state);

    QDBusConnection bus_;
    QString service_;
    std::function<void(State)> changed_;
    QString owner_;
    QTimer retry_;
    int backoffMs_ = 0;
    quint64 generation_ = 0;  // answers of an earlier check are ignored
    State state_ = State::Unregistered;
    bool pending_ = false;
    bool told_ = false;  // the first state is told even when it is the initial one
};

}  // namespace platform::host

Q_DECLARE_METATYPE(platform::host::DBusImage)
Q_DECLARE_METATYPE(platform::host::DBusToolTip)
