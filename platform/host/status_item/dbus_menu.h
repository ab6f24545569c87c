// A status item's menu exported over D-Bus (com.canonical.dbusmenu), for
// hosts that draw the menu themselves. Hosts are answered at once from the
// menu last published, never from the agent's own menu: its refresh may wait
// on the companion. A host opening the menu asks for a refresh (see
// MenuPublisher), which publishes again when done; a choice names the item
// of the menu the person saw.
#pragma once

#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <string>

namespace platform::host {

struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// A title as a dbusmenu label: an underscore would mark a mnemonic.
QString dbusMenuLabel(const std::string& title);

// What hosts are shown: the root first, then the items in order.
struct PublishedMenuEntry {
    int id = 0;
    QVariantMap properties;
    friend bool operator==(const PublishedMenuEntry&, const PublishedMenuEntry&) = default;
};
struct PublishedMenu {
    quint64 serial = 0;  // which publication: a choice names it
    QList<PublishedMenuEntry> entries;
};

class DBusMenuExporter final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    struct Hooks {
        std::function<void()> opening;  // a host is about to show the menu
        // An enabled item of publication `serial` was chosen.
        std::function<void(int id, quint64 serial)> chosen;
    };
    explicit DBusMenuExporter(Hooks hooks, QObject* parent = nullptr);

    // What hosts are answered from from now on; they are told what changed:
    // a new layout, or only the properties of items they have.
    void publish(const PublishedMenu& menu);
    [[nodiscard]] uint revision() const { return revision_; }

    [[nodiscard]] uint version() const { return 3; }
    [[nodiscard]] QString textDirection() const { return QStringLiteral("ltr"); }
    [[nodiscard]] QString status() const { return QStringLiteral("normal"); }
    [[nodiscard]] QStringList iconThemePath() const { return {}; }

    // D-Bus finds the types of these by the names written here: in full.
public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   platform::host::DBusMenuLayoutItem& layout);
    QList<platform::host::DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids,
                                                                     const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const QList<platform::host::DBusMenuEvent>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const QList<platform::host::DBusMenuItemProperties>& updatedProps,
                                const QList<platform::host::DBusMenuItemKeys>& removedProps);
    void ItemActivationRequested(int id, uint timestamp);

private:
    [[nodiscard]] const PublishedMenuEntry* entry(int id) const;
    void opening();
    bool handleEvent(int id, const QString& eventId);

    Hooks hooks_;
    PublishedMenu menu_;
    uint revision_ = 1;
    bool opened_ = false;  // a refresh was asked for the present opening
    // Asked by the opening's "opened" event, which some hosts send just
    // before their AboutToShow of the same opening.
    bool openedByEvent_ = false;
};

}  // namespace platform::host

Q_DECLARE_METATYPE(platform::host::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(platform::host::DBusMenuItemProperties)
Q_DECLARE_METATYPE(platform::host::DBusMenuItemKeys)
Q_DECLARE_METATYPE(platform::host::DBusMenuEvent)
