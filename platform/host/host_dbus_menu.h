// A status item's menu exported over D-Bus (com.canonical.dbusmenu), for
// hosts that draw the menu themselves. The host asking for the menu as it
// opens refreshes it the way a click on the tray icon does; a choice runs the
// item's action from the run loop, after the host was answered.
#pragma once

#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/foundation/ui/menu.h"
#include "platform/host/host_services.h"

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

class DBusMenuExporter final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuExporter(RunLoopDriver& loop, QObject* parent = nullptr);

    void setMenu(MenuPtr menu);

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
    struct Entry {
        int id;
        MenuItemPtr item;  // null for the root
        QVariantMap properties;
    };

    // The menu's opening: the delegate updates it, as before a tray menu
    // shows. Answers whether what the host sees changed.
    bool open();
    bool snapshot();
    [[nodiscard]] const Entry* entry(int id) const;
    int idFor(std::int32_t tag, int occurrence);
    bool handleEvent(int id, const QString& eventId);
    QVariantMap propertiesOf(const MenuItem& item);
    QByteArray pngOf(const Image& image);

    RunLoopDriver& loop_;
    MenuPtr menu_;
    std::vector<Entry> entries_;  // the root first, then the items in order
    uint revision_ = 1;
    // Ids follow the tag (the items' identity) and its occurrence, so a menu
    // opened again unchanged keeps its ids and a host's cached ids stay right.
    std::map<std::pair<std::int32_t, int>, int> ids_;
    int nextId_ = 1;
    static constexpr std::size_t kKeptPngs = 64;
    std::map<std::tuple<int, int, int, QByteArray>, QByteArray> pngs_;
    bool opened_ = false;  // refreshed for the present opening
    // Refreshed by the opening's "opened" event, which some hosts send just
    // before their AboutToShow of the same opening.
    bool openedByEvent_ = false;
    bool updating_ = false;
};

}  // namespace platform::host

Q_DECLARE_METATYPE(platform::host::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(platform::host::DBusMenuItemProperties)
Q_DECLARE_METATYPE(platform::host::DBusMenuItemKeys)
Q_DECLARE_METATYPE(platform::host::DBusMenuEvent)
