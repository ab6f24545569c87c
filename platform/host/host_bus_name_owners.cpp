#include "platform/host/host_bus_name_owners.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEvent>
#include <QStringList>
#include <utility>

namespace platform::host {
namespace {

QString daemonName() {
    return QStringLiteral("org.freedesktop.DBus");
}

QString daemonPath() {
    return QStringLiteral("/org/freedesktop/DBus");
}

}  // namespace

BusNameOwners::BusNameOwners(const QDBusConnection& bus) : bus_(bus) {}

// Our signal subscriptions go with this object: the connection drops the
// hooks of a receiver that is destroyed.
BusNameOwners::~BusNameOwners() = default;

bool BusNameOwners::hasOwner(const QString& name) {
    takeSignals();
    auto it = names_.find(name);
    if (it != names_.end() && !it->owner.isEmpty()) return true;
    if (it == names_.end()) {
        // Subscribed before asking: a change after the answer is then signalled.
        if (!subscribe(name)) return !askOwner(name).isEmpty();
        it = names_.insert(name, Name{});
    }
    it->owner = askOwner(name);
    return !it->owner.isEmpty();
}

bool BusNameOwners::watchUntilGone(const QString& uniqueName, std::function<void()> gone) {
    takeSignals();
    if (names_.contains(uniqueName) || !subscribe(uniqueName)) return false;
    if (askOwner(uniqueName).isEmpty()) {
        unsubscribe(uniqueName);
        return false;
    }
    names_.insert(uniqueName, Name{uniqueName, std::move(gone)});
    return true;
}

void BusNameOwners::ownerChanged(const QString& name, const QString& /*oldOwner*/, const QString& newOwner) {
    const auto it = names_.find(name);
    if (it == names_.end()) return;
    it->owner = newOwner;
    if (!newOwner.isEmpty() || !it->gone) return;
    // A connection's unique name never comes back: stop following it.
    const auto gone = std::move(it->gone);
    const QString leaving = name;  // `name` may live in the event being handled
    names_.erase(it);
    unsubscribe(leaving);
    gone();
}

bool BusNameOwners::subscribe(const QString& name) {
    return bus_.connect(daemonName(), daemonPath(), daemonName(), QStringLiteral("NameOwnerChanged"), QStringList{name},
                        QString(), this, SLOT(ownerChanged(QString, QString, QString)));
}

void BusNameOwners::unsubscribe(const QString& name) {
    bus_.disconnect(daemonName(), daemonPath(), daemonName(), QStringLiteral("NameOwnerChanged"), QStringList{name},
                    QString(), this, SLOT(ownerChanged(QString, QString, QString)));
}

void BusNameOwners::takeSignals() {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

QString BusNameOwners::askOwner(const QString& name) const {
    const QDBusReply<QString> owner = bus_.interface()->serviceOwner(name);
    return owner.isValid() ? owner.value() : QString();
}

}  // namespace platform::host
