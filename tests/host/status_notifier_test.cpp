// The status item's D-Bus side, called as a host calls it: the menu's layout
// and its refresh, a choice, the icon's sizes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>
#include <QtEndian>

#include "platform/host/host_dbus_menu.h"
#include "platform/host/host_menu_presenter.h"
#include "platform/host/host_status_notifier_item.h"
#include "tests/host/host_test_support.h"

namespace platform {
namespace {

using host::testing::spinUntil;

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

// Adds a job item at each opening, as the agent rebuilds its jobs.
class JobsDelegate final : public MenuDelegate {
public:
    explicit JobsDelegate(const RunLoop& loop) : loop_(loop) {}
    void menuNeedsUpdate(Menu& menu) override {
        modeWhenUpdated = loop_.currentMode();
        ++updates;
        while (menu.numberOfItems() > 2) menu.removeItemAtIndex(menu.numberOfItems() - 1);
        for (int job = 1; job <= jobs; ++job) {
            auto entry =
                item("Job_" + std::to_string(job), 1000 + job, [this](MenuItem& m) { chosen.push_back(m.tag()); });
            entry->setImage(solid(37, 16, qRgb(0, 0, 255)));
            entry->setEnabled(job != disabledJob);
            menu.addItem(entry);
        }
    }
    int jobs = 1;
    int disabledJob = 0;
    int updates = 0;
    RunLoopMode modeWhenUpdated = RunLoopMode::Default;
    std::vector<std::int32_t> chosen;

private:
    const RunLoop& loop_;
};

struct MenuFixture : ::testing::Test {
    MenuFixture() : driver(host::makeRunLoopDriver()), delegate(driver->runLoop()), exporter(*driver) {
        menu->setDelegate(&delegate);
        menu->addItem(item("Mail & Share", 101, [this](MenuItem& m) { delegate.chosen.push_back(m.tag()); }));
        menu->addItem(MenuItem::separatorItem());
        exporter.setMenu(menu);
    }
    host::DBusMenuLayoutItem layout() {
        host::DBusMenuLayoutItem root;
        exporter.GetLayout(0, -1, {}, root);
        return root;
    }
    std::unique_ptr<host::RunLoopDriver> driver;
    JobsDelegate delegate;
    MenuPtr menu = std::make_shared<Menu>("m");
    host::DBusMenuExporter exporter;
};

TEST_F(MenuFixture, AboutToShowRefreshesInTrackingModeAndTellsWhetherItChanged) {
    EXPECT_TRUE(exporter.AboutToShow(0));
    EXPECT_EQ(delegate.updates, 1);
    EXPECT_EQ(delegate.modeWhenUpdated, RunLoopMode::EventTracking);
    // The host fetches the layout it was told of: no second refresh.
    const host::DBusMenuLayoutItem root = layout();
    EXPECT_EQ(delegate.updates, 1);
    ASSERT_EQ(root.children.size(), 3);
    EXPECT_EQ(root.children[0].properties.value("label").toString(), "Mail & Share");
    EXPECT_EQ(root.children[1].properties.value("type").toString(), "separator");
    EXPECT_EQ(root.children[2].properties.value("label").toString(), "Job__1");
    EXPECT_TRUE(root.children[2].properties.value("enabled").toBool());
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(root.children[2].properties.value("icon-data").toByteArray(), "PNG"));
    EXPECT_EQ(icon.size(), QSize(37, 16));
    EXPECT_EQ(icon.pixel(20, 8), qRgb(0, 0, 255));

    // Opened again with nothing new: the same ids, nothing to fetch.
    EXPECT_FALSE(exporter.AboutToShow(0));
    EXPECT_EQ(delegate.updates, 2);
    EXPECT_EQ(layout().children[2].id, root.children[2].id);

    delegate.jobs = 2;
    delegate.disabledJob = 2;
    EXPECT_TRUE(exporter.AboutToShow(0));
    const auto children = layout().children;
    ASSERT_EQ(children.size(), 4);
    EXPECT_EQ(children[2].id, root.children[2].id);
    EXPECT_FALSE(children[3].properties.value("enabled").toBool());
}

TEST_F(MenuFixture, TheFirstLayoutOfAnOpeningRefreshesOnceUntilTheMenuCloses) {
    layout();
    layout();
    EXPECT_EQ(delegate.updates, 1);
    exporter.Event(0, "closed", QDBusVariant(QVariant(0)), 0);
    delegate.jobs = 3;
    EXPECT_EQ(layout().children.size(), 5);
    EXPECT_EQ(delegate.updates, 2);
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
    exporter.Event(0, "opened", none, 0);
    exporter.Event(0, "closed", none, 0);
    exporter.AboutToShow(0);
    EXPECT_EQ(delegate.updates, 4) << "a new opening is refreshed anew";
}

TEST_F(MenuFixture, ClickedRunsTheActionFromTheLoopInDefaultModeOnlyWhenEnabled) {
    delegate.jobs = 2;
    delegate.disabledJob = 2;
    exporter.AboutToShow(0);
    const auto children = layout().children;
    {
        RunLoop::ModeScope tracking(driver->runLoop(), RunLoopMode::EventTracking);
        exporter.Event(children[3].id, "clicked", QDBusVariant(QVariant(0)), 0);
        exporter.Event(children[2].id, "clicked", QDBusVariant(QVariant(0)), 0);
        EXPECT_TRUE(delegate.chosen.empty()) << "not from within the call";
        spinUntil([] { return false; }, 50);
        EXPECT_TRUE(delegate.chosen.empty()) << "not while a menu is tracked";
    }
    ASSERT_TRUE(spinUntil([&] { return !delegate.chosen.empty(); }, 2000));
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(delegate.chosen, std::vector<std::int32_t>{1001}) << "the disabled job does nothing";
    EXPECT_TRUE(exporter.EventGroup({{12345, "clicked", QDBusVariant(QVariant(0)), 0}}).contains(12345));
}

// Asked over the bus, as a host asks: the answer, or the error's name.
struct BusAnswer {
    QString error;
    QList<QVariant> values;
};

BusAnswer askOverTheBus(host::DBusMenuExporter& exporter, const QString& method, const QList<QVariant>& arguments) {
    static int count = 0;
    const QString server = QStringLiteral("menu-server-%1").arg(++count);
    const QString client = QStringLiteral("menu-client-%1").arg(count);
    QDBusConnection serving = QDBusConnection::connectToBus(QDBusConnection::SessionBus, server);
    QDBusConnection asking = QDBusConnection::connectToBus(QDBusConnection::SessionBus, client);
    EXPECT_TRUE(serving.registerObject("/MenuBar", &exporter, QDBusConnection::ExportAllContents));
    QDBusMessage call =
        QDBusMessage::createMethodCall(serving.baseService(), "/MenuBar", "com.canonical.dbusmenu", method);
    call.setArguments(arguments);
    QDBusPendingCall pending = asking.asyncCall(call, 5000);
    EXPECT_TRUE(spinUntil([&] { return pending.isFinished(); }));
    BusAnswer answer{pending.isError() ? pending.error().name() : QString(), pending.reply().arguments()};
    serving.unregisterObject("/MenuBar");
    QDBusConnection::disconnectFromBus(server);
    QDBusConnection::disconnectFromBus(client);
    return answer;
}

TEST_F(MenuFixture, AnIdTheMenuDoesNotHaveIsAnErrorAndRunsNothing) {
    exporter.AboutToShow(0);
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

TEST(StatusNotifierIcon, EverySizeAPanelAsksForAndTheTwinsDoubles) {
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

    image->setDensePixels(dense);
    sides.clear();
    for (const auto& p : host::statusIconPixmaps(*image)) {
        sides.push_back(p.width);
        const auto* px = reinterpret_cast<const uchar*>(p.argb.constData());
        EXPECT_EQ(qFromBigEndian<quint32>(px), p.width > 16 ? 0xff00ff00u : 0xffff0000u) << p.width;
        EXPECT_EQ(p.argb.size(), p.width * p.height * 4);
    }
    EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 44, 48, 64, 96}));
}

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
