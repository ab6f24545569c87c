/*
 * Serves a menu over D-Bus as a root with one level of items. Opening lets the menu update itself,
 * then snapshot rebuilds entries_ and reports whether ids or properties differ; a difference
 * raises the revision and emits LayoutUpdated. The layout and property queries answer from
 * entries_, not from the live menu. Hosts announce an opening in different ways or not at all, so
 * opened_ and openedByEvent_ record what has been done and keep one opening from refreshing
 * needlessly. Clicks are queued on the run loop instead of being performed inside the D-Bus call.
 */
#include "platform/host/host_dbus_menu.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QImage>
#include <cmath>
#include <utility>

#include "platform/host/host_qt.h"

namespace platform::host {

// D-Bus structures are positional, so the fields must be written in the order the reading operator
// takes them. Children travel as variants because a D-Bus signature cannot refer to itself; each
// variant holds another such structure and comes back through this operator.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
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
    // Cleared so that an item being reused does not keep its earlier children.
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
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

// The order and types of the fields form the wire signature; a change here needs the same change
// in the reading operator below.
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

constexpr int kRootId = 0;

QByteArray encodePng(const QImage& pixels) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    return png;
}

}  // namespace

// The job images are made anew at every opening, mostly with the same
// pixels: encoding them costs most of an opening, so the PNG is kept by
// content (a bounded number of them).
QByteArray DBusMenuExporter::pngOf(const Image& image) {
    QImage pixels = image.pixels();
    const Size size = image.size();
    if (pixels.isNull()) return {};
    // Pixels that do not match the rounded logical size go through toPixmap first: a 32x32 bitmap
    // with size 16x16 does, while 16x16 pixels with a size of 15.6x15.6 are used as they are.
    if (pixels.width() != static_cast<int>(std::lround(size.width)) ||
        pixels.height() != static_cast<int>(std::lround(size.height)))
        pixels = toPixmap(image).toImage();
    if (pixels.isNull()) return {};
    // This constructor copies the bytes, so the cache key stays valid after the QImage is gone.
    const QByteArray bytes(reinterpret_cast<const char*>(pixels.constBits()),
                           static_cast<qsizetype>(pixels.sizeInBytes()));
    // The bytes alone do not identify an image: 2x8 and 4x4 pixels of four bytes each both fill 64
    // bytes, hence the dimensions and format in the key.
    const auto key = std::make_tuple(pixels.width(), pixels.height(), static_cast<int>(pixels.format()), bytes);
    if (auto found = pngs_.find(key); found != pngs_.end()) return found->second;
    // A full cache is emptied as a whole; images still in use are simply encoded again when next
    // asked for.
    if (pngs_.size() >= kKeptPngs) pngs_.clear();
    return pngs_.emplace(key, encodePng(pixels)).first->second;
}

QVariantMap DBusMenuExporter::propertiesOf(const MenuItem& item) {
    if (item.isSeparatorItem()) return {{QStringLiteral("type"), QStringLiteral("separator")}};
    const auto& attributed = item.attributedTitle();
    QVariantMap properties{{QStringLiteral("label"), dbusMenuLabel(attributed ? attributed->text : item.title())},
                           {QStringLiteral("enabled"), item.isEnabled()}};
    if (item.image()) {
        const QByteArray png = pngOf(*item.image());
        if (!png.isEmpty()) properties.insert(QStringLiteral("icon-data"), png);
    }
    return properties;
}

namespace {

QVariantMap filtered(const QVariantMap& properties, const QStringList& names) {
    // An empty list asks for all properties. Otherwise names the item lacks are left out without
    // an error.
    if (names.isEmpty()) return properties;
    QVariantMap kept;
    for (const QString& name : names)
        if (auto found = properties.find(name); found != properties.end()) kept.insert(name, *found);
    return kept;
}

}  // namespace

// Menu hosts take a single underscore as the mark of an access key, so a literal one is doubled:
// "save_as" is sent as "save__as".
QString dbusMenuLabel(const std::string& title) {
    return qstr(title).replace(QLatin1Char('_'), QStringLiteral("__"));
}

DBusMenuExporter::DBusMenuExporter(RunLoopDriver& loop, QObject* parent) : QObject(parent), loop_(loop) {
    // QtDBus can marshal these types only once they are registered, so this comes before any call
    // is served.
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    qDBusRegisterMetaType<QList<int>>();
    snapshot();
}

void DBusMenuExporter::setMenu(MenuPtr menu) {
    // Setting the same menu again does nothing; changes inside it are picked up at the next
    // opening.
    if (menu == menu_) return;
    menu_ = std::move(menu);
    opened_ = false;
    if (snapshot()) Q_EMIT LayoutUpdated(++revision_, kRootId);
}

bool DBusMenuExporter::open() {
    // Asked again from within the delegate's own update (it may wait on a
    // send): the menu is not opened twice.
    if (updating_ || !menu_) return false;
    updating_ = true;
    {
        // The block ends the tracking mode before the snapshot, so it covers only the menu's own
        // update.
        RunLoop::ModeScope tracking(loop_.runLoop(), RunLoopMode::EventTracking);
        menu_->willOpen();
    }
    updating_ = false;
    // Set before the signal goes out, so that a GetLayout sent in response does not open the menu
    // again.
    opened_ = true;
    const bool changed = snapshot();
    if (changed) Q_EMIT LayoutUpdated(++revision_, kRootId);
    return changed;
}

// Ids follow tag and occurrence, not position, so they survive a reordering. Items tagged 5, 5, 7
// have the keys (5,0), (5,1), (7,0); moving 7 to the front keeps its id, but removing the first 5
// passes its id to the second.
int DBusMenuExporter::idFor(std::int32_t tag, int occurrence) {
    auto [found, added] = ids_.try_emplace({tag, occurrence}, nextId_);
    if (added) ++nextId_;
    return found->second;
}

bool DBusMenuExporter::snapshot() {
    std::vector<Entry> entries;
    // The root is entry 0 even without a menu; GetLayout relies on this when it starts the
    // children at index 1.
    entries.push_back({kRootId, nullptr, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}});
    std::map<std::int32_t, int> seen;
    if (menu_) {
        for (const MenuItemPtr& item : menu_->itemArray()) {
            if (!item) continue;
            // Separators share tag 0 with items that have that tag, and the occurrence count keeps
            // their ids apart.
            const std::int32_t tag = item->isSeparatorItem() ? 0 : item->tag();
            entries.push_back({idFor(tag, seen[tag]++), item, propertiesOf(*item)});
        }
    }
    // The sizes are compared first because std::equal reads as many elements from entries_ as
    // entries has.
    const bool changed =
        entries.size() != entries_.size() ||
        !std::equal(entries.begin(), entries.end(), entries_.begin(),
                    [](const Entry& a, const Entry& b) { return a.id == b.id && a.properties == b.properties; });
    // Replaced even when nothing changed for the host: the item pointers are not compared, and a
    // click must reach the current item.
    entries_ = std::move(entries);
    return changed;
}

const DBusMenuExporter::Entry* DBusMenuExporter::entry(int id) const {
    for (const Entry& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout) {
    // A host that shows the menu without announcing it asks for it first.
    if (parentId == kRootId && !opened_) open();
    const Entry* parent = entry(parentId);
    if (!parent) {
        // An error reply needs a D-Bus message to answer; on a direct call there is none, and the
        // caller just gets 0.
        if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(parentId));
        return 0;
    }
    layout.id = parent->id;
    layout.properties = filtered(parent->properties, propertyNames);
    // Depth 0 asks for the parent alone. Any other value, -1 included, gives the same single
    // level, as the items have no children here.
    if (parentId == kRootId && recursionDepth != 0) {
        for (std::size_t i = 1; i < entries_.size(); ++i)
            layout.children.append({entries_[i].id, filtered(entries_[i].properties, propertyNames), {}});
    }
    return revision_;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                                const QStringList& propertyNames) {
    DBusMenuItemPropertiesList answer;
    // An empty id list selects every entry, the root included; unknown ids are skipped without an
    // error.
    for (const Entry& e : entries_)
        if (ids.isEmpty() || ids.contains(e.id)) answer.append({e.id, filtered(e.properties, propertyNames)});
    return answer;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    const Entry* e = entry(id);
    if (!e || !e->properties.contains(name)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property %1 of item %2").arg(name).arg(id));
        // Once an error reply has been sent, QtDBus does not send this return value, so the 0
        // matters only to a direct caller.
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(e->properties.value(name));
}

// The result says whether the id is known, not whether anything was done: an unrecognised event
// name on a known id still succeeds.
bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    if (eventId == QLatin1String("opened")) {
        if (id == kRootId && !opened_) {
            open();
            openedByEvent_ = true;
        }
    } else if (eventId == QLatin1String("closed")) {
        if (id == kRootId) opened_ = openedByEvent_ = false;
    } else if (eventId == QLatin1String("clicked")) {
        // A host that never announced the opening: the states are made current first.
        if (!opened_) open();
        opened_ = openedByEvent_ = false;
        // Looked up after open(), which replaces entries_ and would leave an earlier pointer
        // dangling. The root has no item and cannot be clicked.
        const Entry* e = entry(id);
        if (!e || !e->item) return false;
        // After the host has its answer, and like any choice once the loop
        // is back in its default mode.
        loop_.runLoop().performAfterDelay(0, {RunLoopMode::Default}, [item = e->item] {
            // Checked when the action runs, since the item may have been disabled after the click.
            // The lambda holds the item rather than the entry, which a snapshot may replace
            // meanwhile.
            if (item->isEnabled()) item->performAction();
        });
    }
    return entry(id) != nullptr;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant& /*data*/, uint /*timestamp*/) {
    if (!handleEvent(id, eventId) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
    QList<int> idErrors;
    // An unknown id is noted and the remaining events are still handled, in the order given.
    for (const DBusMenuEvent& event : events)
        if (!handleEvent(event.id, event.eventId)) idErrors.append(event.id);
    return idErrors;
}

// True tells the host to fetch the layout again. The flag is used up by the first call after an
// "opened" event, so the next one refreshes the menu.
bool DBusMenuExporter::AboutToShow(int id) {
    if (id == kRootId) {
        // Already refreshed for this opening, and the host told of any change.
        if (std::exchange(openedByEvent_, false)) return false;
        return open();
    }
    if (!entry(id) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
    return false;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    QList<int> updatesNeeded;
    for (int id : ids) {
        // Tested here so that an unknown id lands in idErrors; passed on to AboutToShow, it would
        // turn the answer for the whole group into an error.
        if (!entry(id))
            idErrors.append(id);
        else if (AboutToShow(id))
            updatesNeeded.append(id);
    }
    return updatesNeeded;
}

}  // namespace platform::host
