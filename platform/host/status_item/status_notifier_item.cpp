#include "platform/host/status_item/status_notifier_item.h"

#include <unistd.h>

#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <vector>

#include "platform/host/host_qt.h"

namespace platform::host {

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

// Each watcher's interface has its bus name; the first one owned is followed.
constexpr const char* kWatcherServices[] = {"org.kde.StatusNotifierWatcher", "org.freedesktop.StatusNotifierWatcher"};
constexpr auto kWatcherPath = "/StatusNotifierWatcher";
constexpr auto kItemPath = "/StatusNotifierItem";
constexpr auto kMenuPath = "/MenuBar";
constexpr const char* kNamespacesOfHosts[] = {"org.kde*", "org.freedesktop*"};
constexpr const char* kHostNamePrefixes[] = {"org.kde.StatusNotifierHost", "org.freedesktop.StatusNotifierHost"};
constexpr int kFirstRetryMs = 100;
constexpr int kLongestRetryMs = 5000;
// After a host's name left the bus, the watcher is asked again this many
// times (0.1 s, doubling) while it still claims a host.
constexpr int kConfirmations = 5;

// Art at least this share of a size is centred in it rather than scaled.
constexpr int kLeastPaddedPercent = 85;

DBusImage argbImage(const QImage& source, int side) {
    // Centred in a square, the aspect kept: panels draw a square. Art that
    // fits is not scaled at all.
    QImage square(side, side, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    const bool fits = source.width() <= side && source.height() <= side &&
                      std::max(source.width(), source.height()) * 100 >= side * kLeastPaddedPercent;
    const QImage scaled = fits ? source : source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x)
            square.setPixel(x + (side - scaled.width()) / 2, y + (side - scaled.height()) / 2, scaled.pixel(x, y));
    DBusImage image{side, side, QByteArray(side * side * 4, Qt::Uninitialized)};
    auto* out = reinterpret_cast<uchar*>(image.argb.data());
    for (int y = 0; y < side; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(square.constScanLine(y));
        for (int x = 0; x < side; ++x) qToBigEndian(line[x], out + (y * side + x) * 4);
    }
    return image;
}

// Not Qt's own tray's name pattern: a connection of that name would be shared with it.
QString nextServiceName() {
    static std::atomic<int> count{0};
    return QStringLiteral("org.kde.StatusNotifierItem-vantle-%1-%2").arg(getpid()).arg(++count);
}

}  // namespace

DBusImageList statusIconPixmaps(const Image& image) {
    if (image.pixels().isNull()) return {};
    const QImage plain = toPixmap(image).toImage().convertToFormat(QImage::Format_ARGB32);
    if (plain.isNull()) return {};
    const QImage* dense = image.densePixels() && !image.densePixels()->isNull() ? image.densePixels() : nullptr;
    const QImage twin = dense ? toPixmap(image, 2).toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
    std::vector<const QImage*> art{&plain};
    if (!twin.isNull()) art.push_back(&twin);
    const auto sideOf = [](const QImage* i) { return std::max(i->width(), i->height()); };
    std::set<int> sides{16, 22, 24, 32, 48};
    if (!twin.isNull()) sides.insert(sideOf(&twin));
    DBusImageList images;
    for (int side : sides) {
        // Sharp at every size: art of that size; else art a little smaller,
        // centred (22 in 24, 44 in 48); else larger art scaled down. Only
        // when all of it is far smaller is it blown up.
        const QImage* smaller = nullptr;
        const QImage* larger = nullptr;
        for (const QImage* a : art) {
            if (sideOf(a) <= side && (!smaller || sideOf(a) > sideOf(smaller))) smaller = a;
            if (sideOf(a) > side && (!larger || sideOf(a) < sideOf(larger))) larger = a;
        }
        const bool padded = smaller && sideOf(smaller) * 100 >= side * kLeastPaddedPercent;
        images.append(argbImage(padded ? *smaller : larger ? *larger : *art.back(), side));
    }
    return images;
}

QPoint menuPointFor(QPoint asked, QPoint pointer) {
    if (asked.isNull()) return pointer;
    // A panel's icon is at most this far from where it was clicked.
    constexpr int kNear = 64;
    const QPoint off = asked - pointer;
    return std::abs(off.x()) <= kNear && std::abs(off.y()) <= kNear ? asked : pointer;
}

StatusNotifierItemObject::StatusNotifierItemObject(QString id, QString title, bool hostShowsMenu, Hooks hooks)
    : id_(std::move(id)), title_(std::move(title)), hostShowsMenu_(hostShowsMenu), hooks_(std::move(hooks)) {}

QDBusObjectPath StatusNotifierItemObject::menu() const {
    return QDBusObjectPath(kMenuPath);
}

void StatusNotifierItemObject::publish(const DBusImageList& icon, const QString& toolTip, bool active) {
    const bool iconChanged = icon.size() != icon_.size() ||
                             !std::equal(icon.begin(), icon.end(), icon_.begin(), [](const auto& a, const auto& b) {
                                 return a.width == b.width && a.argb == b.argb;
                             });
    icon_ = icon;
    if (iconChanged) Q_EMIT NewIcon();
    if (toolTip != toolTip_) {
        toolTip_ = toolTip;
        Q_EMIT NewToolTip();
    }
    if (active != active_) {
        active_ = active;
        Q_EMIT NewStatus(status());
    }
}

void StatusNotifierItemObject::open(int x, int y) {
    if (hostShowsMenu_) {
        // Hosts that get no menu opened show the item's dbusmenu instead.
        if (calledFromDBus())
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("the menu is shown by the host (dbusmenu)"));
        return;
    }
    if (hooks_.open) hooks_.open(QPoint(x, y));
}

void StatusNotifierItemObject::Activate(int x, int y) {
    open(x, y);
}

void StatusNotifierItemObject::SecondaryActivate(int x, int y) {
    open(x, y);
}

void StatusNotifierItemObject::ContextMenu(int x, int y) {
    open(x, y);
}

void StatusNotifierItemObject::Scroll(int /*delta*/, const QString& /*orientation*/) {}

void StatusNotifierItemObject::ProvideXdgActivationToken(const QString& token) {
    // An empty token activates nothing: the one we may hold stays.
    if (!token.isEmpty() && hooks_.activationToken) hooks_.activationToken(token);
}

StatusNotifierItem::StatusNotifierItem(RunLoopDriver& loop, QString id, QString title, std::function<void(QPoint)> open)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, nextServiceName())), open_(std::move(open)) {
    qDBusRegisterMetaType<DBusImage>();
    qDBusRegisterMetaType<DBusImageList>();
    qDBusRegisterMetaType<DBusToolTip>();
    // Whatever the item's thread asks of the agent runs on the agent's
    // thread, from its event loop: the host has its answer by then.
    auto onAgentSide = [this](std::function<void()> work) {
        QMetaObject::invokeMethod(&agentSide_, std::move(work), Qt::QueuedConnection);
    };
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    item_ = new StatusNotifierItemObject(std::move(id), std::move(title), wayland,
                                         {[this, onAgentSide](QPoint at) {
                                              onAgentSide([this, at] {
                                                  if (open_) open_(menuPointFor(at, QCursor::pos()));
                                              });
                                          },
                                          [onAgentSide](const QString& token) {
                                              // A window we raise next presents it to the compositor (Wayland).
                                              onAgentSide([token] { qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8()); });
                                          }});
    exporter_ = new DBusMenuExporter({[this, onAgentSide] { onAgentSide([this] { publisher_->refresh(); }); },
                                      [this, onAgentSide](int chosen, quint64 serial) {
                                          onAgentSide([this, chosen, serial] { publisher_->choose(chosen, serial); });
                                      }});
    // Registered before they move: the bus gives them helpers of their own.
    const QString name = bus_.isConnected() ? bus_.name() : QString();
    if (!name.isEmpty() && bus_.registerObject(kMenuPath, exporter_, QDBusConnection::ExportAllContents) &&
        bus_.registerObject(kItemPath, item_, QDBusConnection::ExportAllContents) && bus_.registerService(name))
        service_ = name;
    item_->moveToThread(&thread_);
    exporter_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("status item"));
    thread_.start();
    publisher_ = std::make_unique<MenuPublisher>(loop, [this](const PublishedMenu& menu) {
        QMetaObject::invokeMethod(
            exporter_, [exporter = exporter_, menu] { exporter->publish(menu); }, Qt::QueuedConnection);
    });
}

StatusNotifierItem::~StatusNotifierItem() {
    if (bus_.isConnected()) {
        bus_.unregisterObject(kItemPath);
        bus_.unregisterObject(kMenuPath);
    }
    // Ended on their own thread, which then stops; nothing it posted runs after.
    QMetaObject::invokeMethod(
        exporter_,
        [this] {
            delete item_;
            delete exporter_;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    if (bus_.isConnected()) QDBusConnection::disconnectFromBus(bus_.name());
}

void StatusNotifierItem::update(const StatusItem& item) {
    DBusImageList icon = item.image() ? statusIconPixmaps(*item.image()) : DBusImageList();
    const bool iconChanged = icon.size() != icon_.size() ||
                             !std::equal(icon.begin(), icon.end(), icon_.begin(), [](const auto& a, const auto& b) {
                                 return a.width == b.width && a.argb == b.argb;
                             });
    const bool hadIcon = !icon_.isEmpty();
    icon_ = std::move(icon);
    toolTip_ = item.toolTip() ? qstr(*item.toolTip()) : QString();
    hasContent_ = item.menu() || !icon_.isEmpty();
    publisher_->setMenu(item.menu());
    publish();
    // The icon tells the scanner's state, which the menu's items follow.
    if (iconChanged && hadIcon && publisher_->keptCurrent()) publisher_->refreshSoon();
}

void StatusNotifierItem::setShown(bool shown) {
    shown_ = shown;
    publish();
    publisher_->setKeptCurrent(shown);
}

void StatusNotifierItem::publish() {
    QMetaObject::invokeMethod(
        item_,
        [item = item_, icon = icon_, tip = toolTip_, active = shown_ && hasContent_] {
            item->publish(icon, tip, active);
        },
        Qt::QueuedConnection);
}

// --- registration -----------------------------------------------------------

StatusNotifierRegistration::StatusNotifierRegistration(QDBusConnection bus, QString service,
                                                       std::function<void(State)> changed)
    : bus_(std::move(bus)), service_(std::move(service)), changed_(std::move(changed)) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { check(); });
    if (service_.isEmpty() || !bus_.isConnected()) return;
    auto* watchers = new QDBusServiceWatcher(this);
    watchers->setConnection(bus_);
    watchers->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    for (const char* name : kWatcherServices) {
        watchers->addWatchedService(name);
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus_.connect(name, kWatcherPath, name, signal, this, SLOT(hostsChanged()));
    }
    connect(watchers, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString& name, const QString&, const QString& owner) {
                owners_[name] = owner;
                watcherOwnerChanged();
            });
    // Not every watcher says when a host goes (Debian's never does): a host's
    // name leaving the bus is asked about as well.
    for (const char* space : kNamespacesOfHosts) {
        auto* hosts = new QDBusServiceWatcher(space, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(hosts, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
            for (const char* prefix : kHostNamePrefixes)
                if (name.startsWith(QLatin1String(prefix))) return hostLeft();
        });
    }
    for (const char* name : kWatcherServices) {
        const QDBusReply<QString> owner = bus_.interface()->serviceOwner(name);
        owners_[name] = owner.isValid() ? owner.value() : QString();
    }
    watcherOwnerChanged(true);
}

void StatusNotifierRegistration::watcherOwnerChanged(bool first) {
    QString watcher;
    QString owner;
    for (const char* name : kWatcherServices) {
        if (owners_.value(name).isEmpty()) continue;
        watcher = name;
        owner = owners_.value(name);
        break;
    }
    if (!first && watcher == watcher_ && owner == owner_) return;
    watcher_ = watcher;
    owner_ = owner;
    retry_.stop();
    backoffMs_ = 0;
    // A new watcher knows nothing of us. The first look waits for the
    // watcher's answer before telling anything.
    if (told_) setState(State::Unregistered);
    check();
}

void StatusNotifierRegistration::hostsChanged() {
    retry_.stop();
    check();
}

void StatusNotifierRegistration::hostLeft() {
    // The watcher may learn of it after us and still claim the host a while.
    confirmations_ = kConfirmations;
    hostsChanged();
}

void StatusNotifierRegistration::check() {
    const quint64 generation = ++generation_;
    if (owner_.isEmpty()) {
        pending_ = false;
        setState(State::Unregistered);
        return;
    }
    pending_ = true;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        watcher_, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << watcher_ << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* asked = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this,
            [this, generation, watcher = watcher_](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (generation != generation_) return;
                const QDBusPendingReply<QDBusVariant> hosts = *call;
                if (hosts.isError()) return retryLater();
                if (!hosts.value().variant().toBool()) {
                    // Nobody would show it: wait for a host to come.
                    pending_ = false;
                    confirmations_ = 0;
                    return setState(State::Unregistered);
                }
                if (state_ == State::Registered) {
                    pending_ = false;
                    if (confirmations_ > 0) retry_.start(kFirstRetryMs << (kConfirmations - confirmations_--));
                    return;
                }
                setState(State::Registering);
                QDBusMessage add = QDBusMessage::createMethodCall(watcher, kWatcherPath, watcher,
                                                                  QStringLiteral("RegisterStatusNotifierItem"));
                add << service_;
                auto* added = new QDBusPendingCallWatcher(bus_.asyncCall(add), this);
                connect(added, &QDBusPendingCallWatcher::finished, this,
                        [this, generation](QDBusPendingCallWatcher* reply) {
                            reply->deleteLater();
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
    backoffMs_ = backoffMs_ == 0 ? kFirstRetryMs : std::min(backoffMs_ * 2, kLongestRetryMs);
    retry_.start(backoffMs_);
}

void StatusNotifierRegistration::setState(State state) {
    if (state == state_ && told_) return;
    told_ = true;
    state_ = state;
    if (changed_) changed_(state);
}

}  // namespace platform::host
