// What the bus has told us about the owners of names: each name is asked
// once, right after subscribing to its NameOwnerChanged signals, and the
// signals keep it current from then on, so a send need not ask first.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

namespace platform::host {

class BusNameOwners final : public QObject {
    Q_OBJECT

public:
    explicit BusNameOwners(const QDBusConnection& bus);
    ~BusNameOwners() override;
    BusNameOwners(const BusNameOwners&) = delete;
    BusNameOwners& operator=(const BusNameOwners&) = delete;

    // Whether `name` has an owner. Only an owner is taken from what the
    // signals said; a name without one is asked again, so a peer that has
    // just taken it is never refused.
    bool hasOwner(const QString& name);

    // Calls `gone` once, when the connection `uniqueName` leaves the bus,
    // and forgets it. False (and no call) when it has left already.
    bool watchUntilGone(const QString& uniqueName, std::function<void()> gone);

private Q_SLOTS:
    void ownerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    struct Name {
        QString owner;  // empty: none
        std::function<void()> gone;
    };

    bool subscribe(const QString& name);
    void unsubscribe(const QString& name);
    // Signals the bus thread has read but not yet handed to us.
    void takeSignals();
    [[nodiscard]] QString askOwner(const QString& name) const;

    QDBusConnection bus_;
    QHash<QString, Name> names_;
};

}  // namespace platform::host
