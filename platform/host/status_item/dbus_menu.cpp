/*
 * Serves a menu of one level to hosts over D-Bus and brings their events back. publish replaces
 * the menu and tells hosts what differs, either as a new layout or as changed properties, and the
 * Get calls answer from that same menu. A host may announce an opening by an "opened" event, by
 * AboutToShow or by both; two flags shared by these paths keep such a pair from calling the
 * opening hook twice. A click reaches the chosen hook with the serial of the menu published at
 * that moment. The stream operators define the wire form, so each pair must keep the same field
 * order.
 */
#include "platform/host/status_item/dbus_menu.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <algorithm>
#include <utility>

#include "platform/host/host_qt.h"

namespace platform::host {

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    // A D-Bus signature cannot describe a type that contains itself, so each child travels inside
    // a variant. The element type is named up front because an empty array needs it too.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children) argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    // The target may be reused, and old children would otherwise stay in front of the new ones.
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Unpacking the variant comes back to this operator for the child, and ends at items with
        // no children.
        item.children.append(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument << keys.id << keys.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument >> keys.id >> keys.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

// The root is the first entry of a published menu: publish refuses other menus, and GetLayout
// counts on it when it starts the children at index 1.
constexpr int kRootId = 0;

// An empty list of names asks for all properties. A name the item lacks is left out, not answered
// with an empty value.
QVariantMap filtered(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty()) return properties;
    QVariantMap kept;
    for (const QString& name : names)
        if (auto found = properties.find(name); found != properties.end()) kept.insert(name, *found);
    return kept;
}

// Order and length count as well: 0, 1, 2 differs from 0, 2, 1. publish relies on this to compare
// both menus index by index.
bool sameIds(const QList<PublishedMenuEntry>& a, const QList<PublishedMenuEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const PublishedMenuEntry& x, const PublishedMenuEntry& y) { return x.id == y.id; });
}

}  // namespace

// In a menu label a single underscore marks the access key and a double one stands for itself:
// "Save_As" becomes "Save__As".
QString dbusMenuLabel(const std::string& title) {
    return qstr(title).replace(QLatin1Char('_'), QStringLiteral("__"));
}

DBusMenuExporter::DBusMenuExporter(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    // QtDBus can only marshal types it knows, so they are registered before the object can answer
    // a call.
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    qDBusRegisterMetaType<QList<int>>();
    // A root without children, so that a host asking before the first publish gets an empty menu,
    // not an error.
    menu_.entries.append({kRootId, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}});
}

void DBusMenuExporter::publish(const PublishedMenu& menu) {
    if (menu.entries.isEmpty() || menu.entries.front().id != kRootId) return;
    // The new menu is in place before any signal goes out, so a host that asks in response reads
    // the new state.
    PublishedMenu before = std::exchange(menu_, menu);
    if (!sameIds(before.entries, menu_.entries)) {
        // The revision rises only when the items themselves change. Property changes need no
        // signal of their own here, as the host fetches the layout again.
        Q_EMIT LayoutUpdated(++revision_, kRootId);
        return;
    }
    // The same items: hosts keep their layout and take the new properties.
    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    for (qsizetype i = 0; i < menu_.entries.size(); ++i) {
        const QVariantMap& was = before.entries[i].properties;
        const QVariantMap& now = menu_.entries[i].properties;
        if (was == now) continue;
        // Going from label "A", enabled false to label "B" gives changed = label "B" and gone =
        // enabled. A property that is new compares with an invalid value, so it lands in changed.
        QVariantMap changed;
        for (auto it = now.begin(); it != now.end(); ++it)
            if (was.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
        QStringList gone;
        for (auto it = was.begin(); it != was.end(); ++it)
            if (!now.contains(it.key())) gone.append(it.key());
        if (!changed.isEmpty()) updated.append({menu_.entries[i].id, changed});
        if (!gone.isEmpty()) removed.append({menu_.entries[i].id, gone});
    }
    if (!updated.isEmpty() || !removed.isEmpty()) Q_EMIT ItemsPropertiesUpdated(updated, removed);
}

// The pointer leads into menu_ and must not be kept across a publish.
const PublishedMenuEntry* DBusMenuExporter::entry(int id) const {
    for (const PublishedMenuEntry& e : menu_.entries)
        if (e.id == id) return &e;
    return nullptr;
}

void DBusMenuExporter::opening() {
    // Set before the hook runs, so that an "opened" arriving during the hook does not call it
    // again.
    opened_ = true;
    if (hooks_.opening) hooks_.opening();
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout) {
    const PublishedMenuEntry* parent = entry(parentId);
    if (!parent) {
        // An error reply needs a D-Bus call to answer. A direct caller recognises the failure by
        // the 0 and an untouched layout.
        if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(parentId));
        return 0;
    }
    layout.id = parent->id;
    layout.properties = filtered(parent->properties, propertyNames);
    // Everything hangs directly below the root, so a depth of 1 and the unlimited -1 give the same
    // answer; 0 gives the parent alone.
    if (parentId == kRootId && recursionDepth != 0) {
        for (qsizetype i = 1; i < menu_.entries.size(); ++i)
            layout.children.append({menu_.entries[i].id, filtered(menu_.entries[i].properties, propertyNames), {}});
    }
    return revision_;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                                const QStringList& propertyNames) {
    // Answers come in menu order, not in the order asked. Unknown ids are skipped without an
    // error, a repeated id is answered once, and an empty list means every entry, the root
    // included.
    DBusMenuItemPropertiesList answer;
    for (const PublishedMenuEntry& e : menu_.entries)
        if (ids.isEmpty() || ids.contains(e.id)) answer.append({e.id, filtered(e.properties, propertyNames)});
    return answer;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    const PublishedMenuEntry* e = entry(id);
    if (!e || !e->properties.contains(name)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property %1 of item %2").arg(name).arg(id));
        // An invalid QVariant cannot be sent over D-Bus, so a plain 0 fills the place.
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(e->properties.value(name));
}

// Returns whether the item exists, not whether anything happened: an event of another name, or a
// click on a disabled item, still counts as delivered.
bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    const PublishedMenuEntry* e = entry(id);
    if (eventId == QLatin1String("opened")) {
        // If AboutToShow came first, opened_ is already set and the hook is not called again.
        // Otherwise openedByEvent_ notes that the AboutToShow still to come belongs to this
        // opening.
        if (id == kRootId && !opened_) {
            opening();
            openedByEvent_ = true;
        }
    } else if (eventId == QLatin1String("closed")) {
        if (id == kRootId) opened_ = openedByEvent_ = false;
    } else if (eventId == QLatin1String("clicked")) {
        // The item the person saw, whatever a refresh made meanwhile; some
        // hosts close the menu before they tell the choice.
        opened_ = openedByEvent_ = false;
        // An item without an "enabled" property counts as enabled.
        if (e && id != kRootId && e->properties.value(QStringLiteral("enabled"), true).toBool() && hooks_.chosen)
            hooks_.chosen(id, menu_.serial);
    }
    // Only a null test is made after the hooks: if one of them publishes, e no longer points to a
    // current entry.
    return e != nullptr;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant& /*data*/, uint /*timestamp*/) {
    if (!handleEvent(id, eventId) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
    QList<int> idErrors;
    // An unknown id does not stop the group: the events after it are still handled, in order.
    for (const DBusMenuEvent& event : events)
        if (!handleEvent(event.id, event.eventId)) idErrors.append(event.id);
    return idErrors;
}

// Answered from what is published: nothing for the host to fetch now. What
// the refresh changes reaches it as LayoutUpdated or ItemsPropertiesUpdated.
bool DBusMenuExporter::AboutToShow(int id) {
    if (id == kRootId) {
        // Asked already by this opening's "opened".
        if (!std::exchange(openedByEvent_, false)) opening();
        return false;
    }
    if (!entry(id) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
    return false;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    for (int id : ids) {
        // Unknown ids are sorted out here because AboutToShow would answer the whole call with an
        // error.
        if (!entry(id))
            idErrors.append(id);
        else
            AboutToShow(id);
    }
    // No item needs its layout fetched again, in line with the false from AboutToShow.
    return {};
}

}  // namespace platform::host
