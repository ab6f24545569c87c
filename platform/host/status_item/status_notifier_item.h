// A status item as a StatusNotifierItem (org.kde.StatusNotifierItem) on a
// session-bus connection and a thread of its own, with its menu exported
// next to it, and its registration with the bus's status-notifier watcher:
// kept up across watcher restarts and retried, with back-off, until the
// watcher takes it.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/foundation/ui/status_item.h"
#include "platform/host/status_item/dbus_menu.h"
#include "platform/host/status_item/menu_publisher.h"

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

// The image at the sizes panels ask for (16, 22, 24, 32 and 48 pixels, and
// its two-pixels-per-point twin's own size when it has one), each as sharp
// as the art allows: art that nearly fits is centred, not scaled up.
DBusImageList statusIconPixmaps(const Image& image);

// Where a menu asked for at `asked` opens on X11: there when it lies on or
// near the icon (the pointer is on it: the person just clicked), else at the
// pointer. Some hosts pass a point of their own making (0, 25).
QPoint menuPointFor(QPoint asked, QPoint pointer);

// The item as hosts read it, on the item's own thread: answered from what
// was last published, whatever the agent's thread is doing.
class StatusNotifierItemObject final : public QObject, protected QDBusContext {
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
    struct Hooks {
        std::function<void(QPoint)> open;  // a host asks for the menu at a point
        std::function<void(QString)> activationToken;
    };
    // With `hostShowsMenu` (Wayland) the item opens no menu of its own: a
    // Qt menu there is a window of its own, placed as the compositor likes.
    StatusNotifierItemObject(QString id, QString title, bool hostShowsMenu, Hooks hooks);

    // What hosts read from now on; they are told what changed.
    void publish(const DBusImageList& icon, const QString& toolTip, bool active);

    [[nodiscard]] QString category() const { return QStringLiteral("Hardware"); }
    [[nodiscard]] QString id() const { return id_; }
    [[nodiscard]] QString title() const { return title_; }
    [[nodiscard]] QString status() const { return active_ ? QStringLiteral("Active") : QStringLiteral("Passive"); }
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
    void open(int x, int y);

    QString id_;
    QString title_;
    bool hostShowsMenu_;
    Hooks hooks_;
    DBusImageList icon_;
    QString toolTip_;
    bool active_ = false;
};

// A status item as a StatusNotifierItem with its menu, served on a bus
// connection and a thread of their own; the agent's thread publishes to them.
class StatusNotifierItem final {
public:
    // `open` is called on the agent's thread, after the host has its
    // answer, when a host asks the item to open its menu at a point.
    StatusNotifierItem(RunLoopDriver& loop, QString id, QString title, std::function<void(QPoint)> open);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The service name it is known by on the bus; empty when it has no bus.
    [[nodiscard]] const QString& serviceName() const { return service_; }
    [[nodiscard]] const QDBusConnection& connection() const { return bus_; }
    void update(const StatusItem& item);
    // Hidden from hosts (Passive) while another presentation shows the item;
    // while offered, its menu is kept current.
    void setShown(bool shown);
    [[nodiscard]] MenuPublisher& menuPublisher() { return *publisher_; }

private:
    void publish();

    QDBusConnection bus_;
    QString service_;
    std::function<void(QPoint)> open_;
    QThread thread_;
    QObject agentSide_;                         // what the item's thread hands back runs in its context
    StatusNotifierItemObject* item_ = nullptr;  // on thread_
    DBusMenuExporter* exporter_ = nullptr;      // on thread_
    std::unique_ptr<MenuPublisher> publisher_;
    DBusImageList icon_;
    QString toolTip_;
    bool hasContent_ = false;
    bool shown_ = false;
};

// Follows the watcher (org.kde's name, else freedesktop's) and registers the
// item with it whenever a watcher with a host is there. `changed` is told each change of the state.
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
    void watcherOwnerChanged(bool first = false);
    void hostLeft();
    void check();
    void retryLater();
    void setState(State state);

    QDBusConnection bus_;
    QString service_;
    std::function<void(State)> changed_;
    QHash<QString, QString> owners_;  // of each watcher's name
    QString watcher_;                 // the name followed
    QString owner_;
    QTimer retry_;
    int backoffMs_ = 0;
    int confirmations_ = 0;   // more looks after a host left
    quint64 generation_ = 0;  // answers of an earlier check are ignored
    State state_ = State::Unregistered;
    bool pending_ = false;
    bool told_ = false;  // the first state is told even when it is the initial one
};

}  // namespace platform::host

Q_DECLARE_METATYPE(platform::host::DBusImage)
Q_DECLARE_METATYPE(platform::host::DBusToolTip)
