// The status item's D-Bus side, called as a host calls it: the menu's layout
// and its refresh, a choice, the icon's sizes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>
#include <QtEndian>

#include "platform/host/status_item/dbus_menu.h"
#include "platform/host/status_item/menu_presenter.h"
#include "platform/host/status_item/status_notifier_item.h"
#include "tests/host/host_test_support.h"

namespace platform {
namespace {

using host::testing::spinUntil;

// Drives the status item's menu and icon code from the host's end, partly by direct calls and
// partly over a real session bus. In the fixture, AboutToShow or an "opened" event makes the
// exporter ask the publisher to refresh; the delegate then rebuilds the job items, and the
// publisher hands the result to the exporter, which signals the difference. A click goes to the
// publisher as an id and a serial, and the item's action runs later from the run loop. Tests
// outside the fixture mostly feed tables of images, points and titles to free functions.
ImagePtr solid(int width, int height, QRgb colour) {
    QImage pixels(width, height, QImage::Format_ARGB32);
    pixels.fill(colour);
    return std::make_shared<Image>(std::move(pixels), std::string());
}

MenuItemPtr item(const std::string& title, std::int32_t tag, MenuItem::Action action = {}) {
    auto i = std::make_shared<MenuItem>(title, std::move(action), "");
    i->setTag(tag);
    return i;
}

ImagePtr jobImage(bool badge, bool icon, bool twin);

// Adds a job item at each opening, as the agent rebuilds its jobs.
class JobsDelegate final : public MenuDelegate {
public:
    explicit JobsDelegate(const RunLoop& loop) : loop_(loop) {}
    // Keeps the first two items, the fixture's Mail item and separator, and rebuilds the rest as
    // new objects: with jobs at 2 the menu ends as Mail, separator, 1001, 1002. Ids that stay the
    // same across updates therefore have to be matched by something other than the object.
    void menuNeedsUpdate(Menu& menu) override {
        modeWhenUpdated = loop_.currentMode();
        ++updates;
        while (menu.numberOfItems() > 2) menu.removeItemAtIndex(menu.numberOfItems() - 1);
        for (int job = 1; job <= jobs; ++job) {
            auto entry =
                item("Job_" + std::to_string(job), 1000 + job, [this](MenuItem& m) { chosen.push_back(m.tag()); });
            // Either image is 37 by 16; only the badged one has a transparent gap, x 16 to 20,
            // between a left and a right part.
            entry->setImage(badged ? jobImage(true, true, false) : solid(37, 16, qRgb(0, 0, 255)));
            entry->setEnabled(job != disabledJob);
            menu.addItem(entry);
        }
    }
    int jobs = 1;
    // Jobs count from 1, so 0 disables none.
    int disabledJob = 0;
    bool badged = false;
    int updates = 0;
    RunLoopMode modeWhenUpdated = RunLoopMode::Default;
    std::vector<std::int32_t> chosen;

private:
    const RunLoop& loop_;
};

// The agent's side and the hosts' side of a menu, on one thread: a host's
// opening refreshes at once, as the item's own thread would have it done.
struct MenuFixture : ::testing::Test {
    // The signals are connected before setMenu(), so nothing published goes unseen. The delegate
    // does not run here: its first update comes with the first opening.
    MenuFixture() : driver(host::makeRunLoopDriver()), delegate(driver->runLoop()) {
        QObject::connect(&exporter, &host::DBusMenuExporter::LayoutUpdated, [this] { ++layoutUpdates; });
        QObject::connect(
            &exporter, &host::DBusMenuExporter::ItemsPropertiesUpdated,
            [this](const QList<host::DBusMenuItemProperties>& updated, const QList<host::DBusMenuItemKeys>& removed) {
                propertyUpdates.append(updated);
                removedProperties.append(removed);
            });
        menu->setDelegate(&delegate);
        menu->addItem(item("Mail & Share", 101, [this](MenuItem& m) { delegate.chosen.push_back(m.tag()); }));
        menu->addItem(MenuItem::separatorItem());
        // Set before the menu is published, because the ratio decides which icon pixels are sent.
        publisher.setDevicePixelRatio(1);
        publisher.setMenu(menu);
        // Whatever setMenu() signalled is dropped, so the tests count from zero.
        layoutUpdates = 0;
    }
    // Asks for the whole tree: parent 0 is the root, depth -1 sets no limit, and the empty list
    // asks for all properties.
    host::DBusMenuLayoutItem layout() {
        host::DBusMenuLayoutItem root;
        exporter.GetLayout(0, -1, {}, root);
        return root;
    }
    // Works for job tags only, by label and with the underscore doubled: 1001 looks for "Job__1".
    // For 101 it would look for "Job__-899" and return -1.
    int idOfTag(std::int32_t tag) {
        for (const auto& child : layout().children)
            if (child.properties.value("label").toString() == QString("Job__%1").arg(tag - 1000)) return child.id;
        return -1;
    }
    // Comes first because the delegate keeps a reference to its run loop; members are destroyed in
    // reverse order, so the loop outlives its users.
    std::unique_ptr<host::RunLoopDriver> driver;
    JobsDelegate delegate;
    MenuPtr menu = std::make_shared<Menu>("m");
    // The callbacks name the publisher, which is built later; capturing `this` does not touch it
    // until a host's call arrives.
    host::DBusMenuExporter exporter{
        {[this] { publisher.refresh(); }, [this](int id, quint64 serial) { publisher.choose(id, serial); }}};
    // Publishing calls straight into the exporter, so the publisher is declared after it and
    // destroyed before it.
    host::MenuPublisher publisher{*driver, [this](const host::PublishedMenu& m) { exporter.publish(m); }};
    int layoutUpdates = 0;
    QList<host::DBusMenuItemProperties> propertyUpdates;
    QList<host::DBusMenuItemKeys> removedProperties;
};

TEST_F(MenuFixture, AboutToShowAnswersFromWhatWasPublishedAndTheRefreshRepublishes) {
    // Nothing for the host to fetch from the answer itself: the refresh's
    // change comes as one LayoutUpdated (a host would fetch twice otherwise).
    EXPECT_FALSE(exporter.AboutToShow(0));
    EXPECT_EQ(delegate.updates, 1);
    EXPECT_EQ(delegate.modeWhenUpdated, RunLoopMode::EventTracking);
    EXPECT_EQ(layoutUpdates, 1);
    const host::DBusMenuLayoutItem root = layout();
    EXPECT_EQ(delegate.updates, 1) << "the layout is answered, not refreshed";
    ASSERT_EQ(root.children.size(), 3);
    EXPECT_EQ(root.children[0].properties.value("label").toString(), "Mail & Share");
    EXPECT_EQ(root.children[1].properties.value("type").toString(), "separator");
    EXPECT_EQ(root.children[2].properties.value("label").toString(), "Job__1");
    EXPECT_TRUE(root.children[2].properties.value("enabled").toBool());

    // Opened again with nothing new: the same ids, nothing sent.
    EXPECT_FALSE(exporter.AboutToShow(0));
    EXPECT_EQ(delegate.updates, 2);
    EXPECT_EQ(layoutUpdates, 1);
    // The job item is a new object after the second update, yet its id is kept, so a host holding
    // the earlier layout can still name it.
    EXPECT_EQ(layout().children[2].id, root.children[2].id);

    delegate.jobs = 2;
    exporter.AboutToShow(0);
    EXPECT_EQ(layoutUpdates, 2);
    const auto children = layout().children;
    ASSERT_EQ(children.size(), 4);
    EXPECT_EQ(children[2].id, root.children[2].id);
}

// Every registration with a watcher brings a host's first GetLayout: no
// refresh (and no request to the companion) without a person.
TEST_F(MenuFixture, LayoutsAreAnsweredWithoutARefresh) {
    // Mail and the separator: the jobs come in only with a refresh.
    EXPECT_EQ(layout().children.size(), 2);
    layout();
    EXPECT_EQ(delegate.updates, 0);
    exporter.Event(0, "closed", QDBusVariant(QVariant(0)), 0);
    layout();
    EXPECT_EQ(delegate.updates, 0);
}

TEST_F(MenuFixture, AnEnabledStateChangeIsAPropertyUpdateNotANewLayout) {
    delegate.jobs = 2;
    exporter.AboutToShow(0);
    exporter.Event(0, "closed", QDBusVariant(QVariant(0)), 0);
    // The first opening with two jobs changed the layout; only what follows counts.
    layoutUpdates = 0;
    const int second = idOfTag(1002);
    delegate.disabledJob = 2;
    exporter.AboutToShow(0);
    EXPECT_EQ(layoutUpdates, 0);
    // This list is not cleared after the first opening, so a size of 1 also shows that the opening
    // with new items sent no property updates.
    ASSERT_EQ(propertyUpdates.size(), 1);
    EXPECT_EQ(propertyUpdates[0].id, second);
    EXPECT_EQ(propertyUpdates[0].properties, (QVariantMap{{"enabled", false}}));
    EXPECT_TRUE(removedProperties.isEmpty());
}

// Hosts announce an opening in either order: the menu is refreshed once.
TEST_F(MenuFixture, AnOpeningAnnouncedTwiceRefreshesOnce) {
    const QDBusVariant none(QVariant(0));
    exporter.Event(0, "opened", none, 0);
    exporter.AboutToShow(0);
    EXPECT_EQ(delegate.updates, 1) << "opened, then AboutToShow";
    exporter.Event(0, "closed", none, 0);
    exporter.AboutToShow(0);
    exporter.Event(0, "opened", none, 0);
    EXPECT_EQ(delegate.updates, 2) << "AboutToShow, then opened";
    exporter.Event(0, "closed", none, 0);
    // Two more openings, one announced by each call alone, bring the count from 2 to 4. Without
    // the "closed" between them, AboutToShow would pass for the second announcement of the
    // "opened" before it.
    exporter.Event(0, "opened", none, 0);
    exporter.Event(0, "closed", none, 0);
    exporter.AboutToShow(0);
    EXPECT_EQ(delegate.updates, 4) << "a new opening is refreshed anew";
}

// LXQt, MATE and Plasma close the menu before they tell the choice.
TEST_F(MenuFixture, AChoiceAfterTheMenuClosedActsOnTheItemThePersonSaw) {
    const QDBusVariant none(QVariant(0));
    exporter.AboutToShow(0);
    exporter.Event(0, "opened", none, 0);
    const int seen = idOfTag(1001);
    ASSERT_GT(seen, 0);
    delegate.jobs = 0;  // a refresh now would take the job away
    exporter.Event(0, "closed", none, 0);
    exporter.Event(seen, "clicked", none, 0);
    // The action waits on the run loop, so the loop has to turn before the choice is seen.
    ASSERT_TRUE(spinUntil([&] { return !delegate.chosen.empty(); }, 2000));
    EXPECT_EQ(delegate.chosen, std::vector<std::int32_t>{1001});
    EXPECT_EQ(delegate.updates, 1) << "no refresh between the choice and its action";
}

TEST_F(MenuFixture, ClickedRunsTheActionFromTheLoopInDefaultModeOnlyWhenEnabled) {
    delegate.jobs = 2;
    delegate.disabledJob = 2;
    exporter.AboutToShow(0);
    const auto children = layout().children;
    {
        // While this scope lives the loop is in tracking mode and choices wait; its end lets the
        // pending one run.
        RunLoop::ModeScope tracking(driver->runLoop(), RunLoopMode::EventTracking);
        // Index 3 is the disabled job 2, index 2 the enabled job 1.
        exporter.Event(children[3].id, "clicked", QDBusVariant(QVariant(0)), 0);
        exporter.Event(children[2].id, "clicked", QDBusVariant(QVariant(0)), 0);
        EXPECT_TRUE(delegate.chosen.empty()) << "not from within the call";
        // The condition never holds, so this turns the loop for the full 50 ms and gives a choice
        // that ignores the mode time to show up.
        spinUntil([] { return false; }, 50);
        EXPECT_TRUE(delegate.chosen.empty()) << "not while a menu is tracked";
    }
    ASSERT_TRUE(spinUntil([&] { return !delegate.chosen.empty(); }, 2000));
    // A second action could come just after the first; this lets it arrive before the list is
    // compared.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(delegate.chosen, std::vector<std::int32_t>{1001}) << "the disabled job does nothing";
    // EventGroup hands back the ids it could not find, here one that no item has.
    EXPECT_TRUE(exporter.EventGroup({{12345, "clicked", QDBusVariant(QVariant(0)), 0}}).contains(12345));
}

// Asked over the bus, as a host asks: the answer, or the error's name.
struct BusAnswer {
    QString error;
    QList<QVariant> values;
};

// `object` served at `path` on a connection of its own.
BusAnswer askOverTheBus(QObject& object, const QString& path, const QString& interface, const QString& method,
                        const QList<QVariant>& arguments) {
    // Numbers the connection names: connectToBus() returns the existing connection when a name is
    // already in use.
    static int count = 0;
    const QString server = QStringLiteral("served-%1").arg(++count);
    const QString client = QStringLiteral("asking-%1").arg(count);
    // Two connections, so the call crosses the session bus and its argument types are matched as
    // for a foreign host. A session bus has to be running.
    QDBusConnection serving = QDBusConnection::connectToBus(QDBusConnection::SessionBus, server);
    QDBusConnection asking = QDBusConnection::connectToBus(QDBusConnection::SessionBus, client);
    EXPECT_TRUE(serving.registerObject(path, &object, QDBusConnection::ExportAllContents));
    QDBusMessage call = QDBusMessage::createMethodCall(serving.baseService(), path, interface, method);
    call.setArguments(arguments);
    // Both ends live on this thread: a blocking call would keep the serving side from answering,
    // so the call is sent and the loop turned until it finishes.
    QDBusPendingCall pending = asking.asyncCall(call, 5000);
    EXPECT_TRUE(spinUntil([&] { return pending.isFinished(); }));
    // An empty error means success; on failure the values are the error reply's arguments, not
    // results.
    BusAnswer answer{pending.isError() ? pending.error().name() : QString(), pending.reply().arguments()};
    // The object belongs to the caller and may be gone after the return, so its path is withdrawn
    // first.
    serving.unregisterObject(path);
    QDBusConnection::disconnectFromBus(server);
    QDBusConnection::disconnectFromBus(client);
    return answer;
}

BusAnswer askOverTheBus(host::DBusMenuExporter& exporter, const QString& method, const QList<QVariant>& arguments) {
    return askOverTheBus(exporter, "/MenuBar", "com.canonical.dbusmenu", method, arguments);
}

TEST_F(MenuFixture, AnIdTheMenuDoesNotHaveIsAnErrorAndRunsNothing) {
    exporter.AboutToShow(0);
    // The bus matches a method by its signature: the data has to go as a D-Bus variant and the
    // time as an unsigned 0u, or the call would not reach Event and the error would be a different
    // one.
    const QVariant data = QVariant::fromValue(QDBusVariant(QVariant(0)));
    struct Case {
        QString method;
        QList<QVariant> arguments;
    };
    for (const Case& c : {Case{"Event", {12345, QStringLiteral("clicked"), data, 0u}},
                          Case{"Event", {12345, QStringLiteral("hovered"), data, 0u}}, Case{"AboutToShow", {12345}}}) {
        const BusAnswer answer = askOverTheBus(exporter, c.method, c.arguments);
        EXPECT_EQ(answer.error.toStdString(), "org.freedesktop.DBus.Error.InvalidArgs") << c.method.toStdString();
    }
    // A known item is answered as usual.
    const int job = layout().children[2].id;
    EXPECT_EQ(askOverTheBus(exporter, "AboutToShow", {job}).error.toStdString(), "");
    EXPECT_EQ(askOverTheBus(exporter, "Event", {job, QStringLiteral("hovered"), data, 0u}).error.toStdString(), "");
    spinUntil([] { return false; }, 50);
    EXPECT_TRUE(delegate.chosen.empty());
}

// A job image as the agent composes it: a badge at the left, the function
// icon at the right (x 21), each 16 points a side.
ImagePtr jobImage(bool badge, bool icon, bool twin) {
    // Draws at `unit` pixels per point: at 1 the image is 37x16 with the icon from x 21, at 2 it
    // is 74x32 with the icon from x 42. The icon is blue in its left half and green in its right,
    // so a crop that starts too early or takes in the badge does not begin with blue.
    auto draw = [&](int unit) {
        QImage pixels(37 * unit, 16 * unit, QImage::Format_ARGB32);
        pixels.fill(Qt::transparent);
        for (int y = 0; y < 16 * unit; ++y)
            for (int x = 0; x < 16 * unit; ++x) {
                if (badge) pixels.setPixel(x, y, qRgb(255, 0, 0));
                if (icon) pixels.setPixel(21 * unit + x, y, x < 8 * unit ? qRgb(0, 0, 255) : qRgb(0, 255, 0));
            }
        return pixels;
    };
    auto image = std::make_shared<Image>(draw(1), std::string());
    if (twin) image->setDensePixels(draw(2));
    return image;
}

// A badge is a mark only when an icon stands beside it; alone it becomes the icon. At ratio 2 the
// twin gives a 32 pixel square, but without one the 16 pixels are sent as they are, while a 48
// pixel square is brought down to 16.
TEST(MenuIcons, HostsGetASquareIconAndTheBadgeAsAMark) {
    struct Case {
        const char* what;
        ImagePtr image;
        double ratio;
        int side;  // 0: no icon
        bool marked;
        QRgb left;  // the icon's leftmost pixel
    };
    const Case cases[] = {
        {"badge and icon", jobImage(true, true, false), 1, 16, true, qRgb(0, 0, 255)},
        {"icon alone", jobImage(false, true, false), 1, 16, false, qRgb(0, 0, 255)},
        {"badge alone: it is the icon", jobImage(true, false, false), 1, 16, false, qRgb(255, 0, 0)},
        {"nothing drawn", jobImage(false, false, false), 1, 0, false, 0},
        {"a dense screen, with a twin", jobImage(true, true, true), 2, 32, true, qRgb(0, 0, 255)},
        {"a dense screen, no twin", jobImage(true, true, false), 2, 16, true, qRgb(0, 0, 255)},
        {"a square image", solid(16, 16, qRgb(1, 2, 3)), 1, 16, false, qRgb(1, 2, 3)},
        {"a larger square image", solid(48, 48, qRgb(1, 2, 3)), 1, 16, false, qRgb(1, 2, 3)},
    };
    for (const Case& c : cases) {
        const host::MenuIcon icon = host::menuIconOf(*c.image, c.ratio);
        EXPECT_EQ(icon.marked, c.marked) << c.what;
        if (c.side == 0) {
            EXPECT_TRUE(icon.square.isNull()) << c.what;
            continue;
        }
        ASSERT_FALSE(icon.square.isNull()) << c.what;
        EXPECT_EQ(icon.square.size(), QSize(c.side, c.side)) << c.what;
        // Column 0 at half height: blue shows that the cut starts at the icon's own edge and not
        // in the gap or at the red badge.
        EXPECT_EQ(icon.square.pixel(0, c.side / 2), c.left) << c.what;
    }
}

TEST_F(MenuFixture, AJobItemIsSentWithASquareIconAndItsBadgeAsACheck) {
    delegate.badged = true;
    exporter.AboutToShow(0);
    const QVariantMap job = layout().children[2].properties;
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(job.value("icon-data").toByteArray(), "PNG"));
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_EQ(job.value("toggle-type").toString(), "checkmark");
    EXPECT_EQ(job.value("toggle-state").toInt(), 1);
    // Mail has no image and so no badge: the key is left out, not sent with an empty value.
    EXPECT_FALSE(layout().children[0].properties.contains("toggle-type"));
}

// The host's point is used when it lies close to the pointer, and the pointer otherwise. (700,60)
// is 50 below and kept; (700,200) is 190 below and gives way to (700,10), as does (0,25), 700 to
// the left. The table leaves open where between 50 and 190 the limit lies.
TEST(StatusNotifierMenuPoint, TheHostsPointOnlyNearTheIcon) {
    struct Case {
        QPoint asked, pointer, expected;
    };
    const Case cases[] = {
        {{0, 25}, {700, 10}, {700, 10}},     // MATE's point, far from the icon clicked
        {{690, 0}, {700, 10}, {690, 0}},     // the icon's corner
        {{0, 0}, {700, 10}, {700, 10}},      // none given
        {{700, 60}, {700, 10}, {700, 60}},   // just below a tall panel
        {{700, 200}, {700, 10}, {700, 10}},  // nowhere near
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::menuPointFor(c.asked, c.pointer), c.expected) << c.asked.x() << "," << c.asked.y();
}

// Called over the bus, as a host calls it: the error's name, or empty.
QString callItem(QObject& object, const QString& method, const QList<QVariant>& arguments) {
    return askOverTheBus(object, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, arguments).error;
}

// On X11 the three calls each open the menu, on Wayland they answer NotSupported and open nothing.
// Tokens are treated alike on both: the empty one is accepted without an error but not passed on,
// so only "t-1" arrives.
TEST(StatusNotifierItemCalls, OnWaylandTheHostShowsTheMenuAndAnEmptyTokenIsNoToken) {
    for (const bool wayland : {false, true}) {
        std::vector<QPoint> opened;
        std::vector<QString> tokens;
        // The callbacks write to the two lists above, which are declared first and so outlive the
        // object.
        host::StatusNotifierItemObject object(
            "id", "title", wayland,
            {[&](QPoint at) { opened.push_back(at); }, [&](const QString& token) { tokens.push_back(token); }});
        for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
            const QString error = callItem(object, method, {3, 4});
            EXPECT_EQ(error.toStdString(), wayland ? "org.freedesktop.DBus.Error.NotSupported" : "")
                << method << (wayland ? " on Wayland" : " on X11");
        }
        EXPECT_EQ(opened.size(), wayland ? 0u : 3u);
        EXPECT_EQ(callItem(object, "ProvideXdgActivationToken", {QString()}), "");
        EXPECT_EQ(callItem(object, "ProvideXdgActivationToken", {QString("t-1")}), "");
        EXPECT_EQ(tokens, std::vector<QString>{"t-1"});
    }
}

TEST(StatusNotifierIcon, EverySizeAPanelAsksForFromTheNearestArt) {
    auto image = solid(16, 16, qRgb(255, 0, 0));
    QImage dense(32, 32, QImage::Format_ARGB32);
    dense.fill(qRgb(0, 255, 0));
    auto plainOnly = host::statusIconPixmaps(*image);
    std::vector<int> sides;
    for (const auto& p : plainOnly) sides.push_back(p.width);
    EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 48}));
    // Big-endian ARGB: alpha first.
    const auto* first = reinterpret_cast<const uchar*>(plainOnly[0].argb.constData());
    EXPECT_EQ(qFromBigEndian<quint32>(first), 0xffff0000u);

    // With 32 pixel art added, 16 stays red and the sizes above it turn green, as they now come
    // from the larger art.
    image->setDensePixels(dense);
    sides.clear();
    for (const auto& p : host::statusIconPixmaps(*image)) {
        sides.push_back(p.width);
        // Samples the centre, away from any border: at width 22 that is pixel 11 * 22 + 11 = 253,
        // byte 1012.
        const auto* px = reinterpret_cast<const uchar*>(p.argb.constData()) + (p.width / 2 * p.width + p.width / 2) * 4;
        EXPECT_EQ(qFromBigEndian<quint32>(px), p.width > 16 ? 0xff00ff00u : 0xffff0000u) << p.width;
        // Four bytes a pixel and no padding at the row ends; the offset above depends on it.
        EXPECT_EQ(p.argb.size(), p.width * p.height * 4);
    }
    EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 48}));
}

// The status art is drawn at 22 px and twice that: a panel of 24 or 48 px
// gets it pixel for pixel, centred, not blown up.
TEST(StatusNotifierIcon, ArtThatNearlyFitsIsCentredNotScaled) {
    // Squares of a single pixel: scaling would blend or repeat them, and a shift by one pixel
    // would swap black and white.
    auto checkers = [](int side) {
        QImage pixels(side, side, QImage::Format_ARGB32);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) pixels.setPixel(x, y, (x + y) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        return pixels;
    };
    auto image = std::make_shared<Image>(checkers(22), std::string());
    image->setDensePixels(checkers(44));
    std::vector<int> sides;
    for (const auto& p : host::statusIconPixmaps(*image)) {
        sides.push_back(p.width);
        // Width 24 takes the 22 pixel art with a border of 1, 48 the 44 pixel art with a border of
        // 2; 22 and 44 fit with none. 32 would pick 22 here, so it is left out by name below.
        const int art = p.width >= 44 ? 44 : p.width >= 22 ? 22 : 0;
        if (art == 0 || p.width == 32) continue;  // scaled down from larger art
        const int border = (p.width - art) / 2;
        auto at = [&](int x, int y) {
            return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(p.argb.constData()) + (y * p.width + x) * 4);
        };
        // The top byte is alpha: 0 in a border, 0xff at the corner when the art fills the pixmap.
        EXPECT_EQ(at(0, 0) >> 24, border ? 0u : 0xffu) << p.width << ": a transparent border";
        for (int y = 0; y < art; ++y)
            for (int x = 0; x < art; ++x)
                ASSERT_EQ(at(border + x, border + y), (x + y) % 2 ? 0xff000000u : 0xffffffffu)
                    << p.width << " px, at " << x << "," << y;
    }
    // 44 joins the usual sizes because the dense art has it; 22 is among them already.
    EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 44, 48}));
}

// Qt reads & as a mnemonic mark and the D-Bus menu reads _ as one, so each label doubles only its
// own: the QMenu text gets "&&", the bus label keeps a single &.
TEST(HostMenuTitles, AnAmpersandOrUnderscoreIsShownAsItself) {
    Menu menu("m");
    menu.addItem(item("Mail & Share", 1));
    menu.addItem(item("a_b", 2));
    const host::BuiltMenu built = host::buildQMenu(menu);
    EXPECT_EQ(built.menu->actions()[0]->text(), "Mail && Share");
    EXPECT_EQ(host::dbusMenuLabel("a_b"), "a__b");
    EXPECT_EQ(host::dbusMenuLabel("Mail & Share"), "Mail & Share");
}

}  // namespace
}  // namespace platform
