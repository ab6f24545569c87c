/*
 * Publishes a status item on the session bus and keeps it registered with the watcher. update()
 * renders the image into square pixmaps, stores them with the tooltip and menu, and emits signals
 * for an icon, tooltip or status that changed; hosts read the values back through the properties.
 * Clicks arrive as slot calls and reach the open callback from the event loop. Registration is a
 * small state machine: owner changes, host changes and the retry timer all lead to check(), where
 * a generation number discards answers that a later check has overtaken.
 */
#include "platform/host/host_status_notifier_item.h"

#include <unistd.h>

#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <set>

#include "platform/host/host_qt.h"

namespace platform::host {

// The D-Bus structure (iiay). The order of the fields is the wire format, so it has to stay the
// same as in the reading operator.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.argb;
    argument.endStructure();
    return argument;
}

// The structure (sa(iiay)ss); the image list inside it goes through the DBusImage operators.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.image << tip.title << tip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.image >> tip.title >> tip.description;
    argument.endStructure();
    return argument;
}

namespace {

constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr auto kWatcherPath = "/StatusNotifierWatcher";
constexpr auto kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr auto kItemPath = "/StatusNotifierItem";
constexpr auto kMenuPath = "/MenuBar";
// Qt matches such a pattern by whole dot-separated elements, so a pattern on the host prefix would
// miss a name that goes on with "-123". The wider namespace is watched and filtered by
// kHostNamePrefix instead.
constexpr auto kNamespaceOfHosts = "org.kde*";
constexpr auto kHostNamePrefix = "org.kde.StatusNotifierHost";
constexpr int kFirstRetryMs = 100;
constexpr int kLongestRetryMs = 5000;

// With side 22, a 44 by 22 source is scaled to 22 by 11 and starts at row (22 - 11) / 2 = 5, with
// transparent rows above and below.
DBusImage argbImage(const QImage& source, int side) {
    // Centred in a square, the aspect kept: panels draw a square.
    QImage square(side, side, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels; without the fill the margins would hold garbage.
    square.fill(Qt::transparent);
    const QImage scaled = source.size() == QSize(side, side)
                              ? source
                              : source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x)
            square.setPixel(x + (side - scaled.width()) / 2, y + (side - scaled.height()) / 2, scaled.pixel(x, y));
    // Left uninitialised because the loop below writes each of the side * side * 4 bytes.
    DBusImage image{side, side, QByteArray(side * side * 4, Qt::Uninitialized)};
    auto* out = reinterpret_cast<uchar*>(image.argb.data());
    for (int y = 0; y < side; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(square.constScanLine(y));
        // QImage keeps a pixel as a native 32-bit value, while the bus wants the bytes A, R, G, B
        // on any machine. At side 16, the pixel x = 3, y = 1 lands at byte (16 + 3) * 4 = 76.
        for (int x = 0; x < side; ++x) qToBigEndian(line[x], out + (y * side + x) * 4);
    }
    return image;
}

// Not Qt's own tray's name pattern: a connection of that name would be shared with it.
QString nextServiceName() {
    // Shared by all items of the process, so no two get the same name: in process 4321 the names
    // end in 4321-1, 4321-2 and so on.
    static std::atomic<int> count{0};
    return QStringLiteral("org.kde.StatusNotifierItem-vantle-%1-%2").arg(getpid()).arg(++count);
}

}  // namespace

// An empty list means there is nothing to draw, and update() then counts the item as having no
// icon.
DBusImageList statusIconPixmaps(const Image& image) {
    if (image.pixels().isNull()) return {};
    const QImage plain = toPixmap(image).toImage().convertToFormat(QImage::Format_ARGB32);
    if (plain.isNull()) return {};
    const QImage* dense = image.densePixels() && !image.densePixels()->isNull() ? image.densePixels() : nullptr;
    const QImage twin = dense ? toPixmap(image, 2).toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
    // A set, because doubled sizes overlap the plain ones: with a twin the sides are 16, 22, 24,
    // 32, 44, 48, 64 and 96, in rising order and without repeats.
    std::set<int> sides{16, 22, 24, 32, 48};
    if (!twin.isNull())
        for (int side : {16, 22, 24, 32, 48}) sides.insert(side * 2);
    DBusImageList images;
    // The longer edge decides. For a plain image of 22 by 22 pixels, sides 16 and 22 are drawn
    // from it and 24 upwards from the twin.
    const int plainSide = std::max(plain.width(), plain.height());
    for (int side : sides) {
        // Larger than the image's own pixels: drawn from its twin, not blown up.
        const QImage& source = !twin.isNull() && side > plainSide ? twin : plain;
        images.append(argbImage(source, side));
    }
    return images;
}

// service_ is set only when every step has worked. An empty name makes StatusNotifierRegistration
// do nothing.
StatusNotifierItem::StatusNotifierItem(RunLoopDriver& loop, QString id, QString title, std::function<void(QPoint)> open)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, nextServiceName())),
      id_(std::move(id)),
      title_(std::move(title)),
      open_(std::move(open)),
      menu_(loop) {
    // Qt can marshal the property types only once they are registered; doing it again for a later
    // item does no harm.
    qDBusRegisterMetaType<DBusImage>();
    qDBusRegisterMetaType<DBusImageList>();
    qDBusRegisterMetaType<DBusToolTip>();
    if (!bus_.isConnected()) return;
    const QString name = bus_.name();
    // The name is claimed last, so a host that sees it finds the menu and the item already
    // exported.
    if (!bus_.registerObject(kMenuPath, &menu_, QDBusConnection::ExportAllContents) ||
        !bus_.registerObject(kItemPath, this, QDBusConnection::ExportAllContents) || !bus_.registerService(name))
        return;
    service_ = name;
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!bus_.isConnected()) return;
    bus_.unregisterObject(kItemPath);
    bus_.unregisterObject(kMenuPath);
    const QString name = bus_.name();
    // Qt keeps a named connection open in a table of its own until it is disconnected by name;
    // dropping bus_ would not close it.
    QDBusConnection::disconnectFromBus(name);
}

QString StatusNotifierItem::status() const {
    return shown_ && hasContent_ ? QStringLiteral("Active") : QStringLiteral("Passive");
}

QDBusObjectPath StatusNotifierItem::menu() const {
    return QDBusObjectPath(kMenuPath);
}

void StatusNotifierItem::update(const StatusItem& item) {
    const QString before = status();
    DBusImageList icon = item.image() ? statusIconPixmaps(*item.image()) : DBusImageList();
    const QString tip = item.toolTip() ? qstr(*item.toolTip()) : QString();
    // A menu alone is content enough: an item without an image can still be Active.
    hasContent_ = item.menu() || !icon.isEmpty();
    // The sizes are compared first because std::equal would otherwise read past the end of icon_.
    // Heights need no look, since the images are squares.
    const bool iconChanged = icon.size() != icon_.size() ||
                             !std::equal(icon.begin(), icon.end(), icon_.begin(), [](const auto& a, const auto& b) {
                                 return a.width == b.width && a.argb == b.argb;
                             });
    // Stored before NewIcon goes out: the signal carries no data, and hosts answer it by reading
    // IconPixmap again.
    icon_ = std::move(icon);
    menu_.setMenu(item.menu());
    if (iconChanged) Q_EMIT NewIcon();
    if (tip != toolTip_) {
        toolTip_ = tip;
        Q_EMIT NewToolTip();
    }
    if (status() != before) Q_EMIT NewStatus(status());
}

// Showing an item without content leaves it Passive and emits nothing; the signal then comes from
// update() once there is content.
void StatusNotifierItem::setShown(bool shown) {
    const QString before = status();
    shown_ = shown;
    if (status() != before) Q_EMIT NewStatus(status());
}

// A host that knows no position sends zeros or negative numbers, and the cursor's place is used.
// One positive coordinate is enough: (0, 30) is taken as given, (0, 0) and (-1, -1) are not.
void StatusNotifierItem::openLater(int x, int y) {
    // Answered first: the menu runs a loop of its own until it closes.
    const QPoint at = x > 0 || y > 0 ? QPoint(x, y) : QCursor::pos();
    // The timer is bound to this object, so an open still waiting is dropped when the item is
    // destroyed.
    QTimer::singleShot(0, this, [this, at] {
        if (open_) open_(at);
    });
}

void StatusNotifierItem::Activate(int x, int y) {
    openLater(x, y);
}

void StatusNotifierItem::SecondaryActivate(int x, int y) {
    openLater(x, y);
}

void StatusNotifierItem::ContextMenu(int x, int y) {
    openLater(x, y);
}

// Takes the call and ignores it; without the slot a host would get an unknown-method error.
void StatusNotifierItem::Scroll(int /*delta*/, const QString& /*orientation*/) {}

void StatusNotifierItem::ProvideXdgActivationToken(const QString& token) {
    // A window we raise next presents it to the compositor (Wayland).
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

// --- registration -----------------------------------------------------------

StatusNotifierRegistration::StatusNotifierRegistration(QDBusConnection bus, QString service,
                                                       std::function<void(State)> changed)
    : bus_(std::move(bus)), service_(std::move(service)), changed_(std::move(changed)) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { check(); });
    // Without a name or a bus nothing is watched, changed_ is never called and the state stays
    // Unregistered.
    if (service_.isEmpty() || !bus_.isConnected()) return;
    auto* watcher = new QDBusServiceWatcher(kWatcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { watcherOwnerChanged(owner); });
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus_.connect(kWatcherService, kWatcherPath, kWatcherInterface, signal, this, SLOT(hostsChanged()));
    // Not every watcher says when a host goes (Debian's never does): a host's
    // name leaving the bus is asked about as well.
    auto* hosts = new QDBusServiceWatcher(kNamespaceOfHosts, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(hosts, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        if (name.startsWith(QLatin1String(kHostNamePrefix))) hostsChanged();
    });
    // Asked once the watches are in place, so a watcher appearing in between is not missed. The
    // call blocks, and an error counts as no owner.
    const QDBusReply<QString> owner = bus_.interface()->serviceOwner(kWatcherService);
    watcherOwnerChanged(owner.isValid() ? owner.value() : QString());
}

// Also called with an empty owner when the watcher has gone. The back-off starts afresh, as
// earlier failures say nothing about a new watcher.
void StatusNotifierRegistration::watcherOwnerChanged(const QString& owner) {
    owner_ = owner;
    retry_.stop();
    backoffMs_ = 0;
    // A new watcher knows nothing of us. The first look waits for the
    // watcher's answer before telling anything.
    if (told_) setState(State::Unregistered);
    check();
}

// Cuts a waiting retry short but keeps backoffMs_, so a further failure goes on from the longer
// wait.
void StatusNotifierRegistration::hostsChanged() {
    retry_.stop();
    check();
}

void StatusNotifierRegistration::check() {
    // Outdates the callbacks of earlier checks: if check 6 starts while 5 awaits its answer, the
    // answer to 5 finds 5 != 6 and returns without touching the state.
    const quint64 generation = ++generation_;
    if (owner_.isEmpty()) {
        pending_ = false;
        setState(State::Unregistered);
        return;
    }
    pending_ = true;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QString(kWatcherInterface) << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* asked = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (generation != generation_) return;
        const QDBusPendingReply<QDBusVariant> hosts = *call;
        if (hosts.isError()) return retryLater();
        if (!hosts.value().variant().toBool()) {
            // Nobody would show it: wait for a host to come.
            pending_ = false;
            return setState(State::Unregistered);
        }
        // This watcher has the item already. A new one would have reset the state through
        // watcherOwnerChanged().
        if (state_ == State::Registered) {
            pending_ = false;
            return;
        }
        setState(State::Registering);
        QDBusMessage add = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherInterface,
                                                          QStringLiteral("RegisterStatusNotifierItem"));
        add << service_;
        auto* added = new QDBusPendingCallWatcher(bus_.asyncCall(add), this);
        connect(added, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* reply) {
            reply->deleteLater();
            // Tested a second time, since the owner or the hosts may have changed while the
            // watcher was handling the request.
            if (generation != generation_) return;
            if (reply->isError()) return retryLater();
            backoffMs_ = 0;
            pending_ = false;
            setState(State::Registered);
        });
    });
}

void StatusNotifierRegistration::retryLater() {
    // A watcher that owns its name before its object answers errors for a
    // while; one that restarts may be gone and back in between.
    pending_ = false;
    setState(State::Unregistered);
    // The waits run 100, 200, 400, 800, 1600, 3200 and then 5000 ms, where they stay. Zero stands
    // for no failure since the last reset.
    backoffMs_ = backoffMs_ == 0 ? kFirstRetryMs : std::min(backoffMs_ * 2, kLongestRetryMs);
    retry_.start(backoffMs_);
}

void StatusNotifierRegistration::setState(State state) {
    if (state == state_ && told_) return;
    // Both fields are set before the callback runs, so state() already gives the new value inside
    // it.
    told_ = true;
    state_ = state;
    if (changed_) changed_(state);
}

}  // namespace platform::host
