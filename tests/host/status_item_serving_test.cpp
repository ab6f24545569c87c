// The status item as hosts meet it: answered at once from what the agent
// last published, even while the agent's own refresh of the menu waits (on a
// companion that does not answer); and a published menu kept current by
// watching what the refresh read.
#include <gtest/gtest.h>
#include <stdio.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/foundation/core/object.h"
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/host/status_item/menu_publisher.h"
#include "platform/host/status_item/status_notifier_item.h"
#include "tests/host/host_test_support.h"

namespace platform {
namespace {

using host::testing::spinUntil;
using host::testing::TempFolder;

MenuItemPtr job(int number) {
    auto item = std::make_shared<MenuItem>("Job " + std::to_string(number), MenuItem::Action{}, "");
    item->setTag(1000 + number);
    return item;
}

// Rebuilds `jobs` job items at each update; with `release` set, first waits
// for it as the agent waits for the companion's answer.
class WaitingDelegate final : public MenuDelegate {
public:
    void menuNeedsUpdate(Menu& menu) override {
        ++updates;
        if (release.valid()) {
            waiting = true;
            release.wait_for(std::chrono::seconds(60));
            waiting = false;
            release = {};
        }
        while (menu.numberOfItems() > 0) menu.removeItemAtIndex(menu.numberOfItems() - 1);
        for (int n = 1; n <= jobs; ++n) menu.addItem(job(n));
    }
    std::atomic<int> updates{0};
    std::atomic<bool> waiting{false};
    int jobs = 1;
    std::shared_future<void> release;
};

ImagePtr icon(QRgb colour = qRgb(255, 0, 0)) {
    QImage pixels(16, 16, QImage::Format_ARGB32);
    pixels.fill(colour);
    return std::make_shared<Image>(std::move(pixels), std::string());
}

// An item with a menu, offered to hosts: brought up to date once, with no
// host asking.
struct OfferedItem : ::testing::Test {
    void SetUp() override {
        menu->setDelegate(&delegate);
        status.setMenu(menu);
        status.setImage(icon());
        ASSERT_FALSE(item.serviceName().isEmpty());
        item.update(status);
        item.setShown(true);
        ASSERT_TRUE(spinUntil([&] { return delegate.updates == 1; }));
    }
    std::unique_ptr<host::RunLoopDriver> driver = host::makeRunLoopDriver();
    WaitingDelegate delegate;
    MenuPtr menu = std::make_shared<Menu>("m");
    StatusItem status{NSVariableStatusItemLength};
    host::StatusNotifierItem item{*driver, "id", "title", {}};
};

TEST_F(OfferedItem, HostsAreAnsweredAtOnceWhileTheRefreshWaits) {
    delegate.jobs = 3;
    std::promise<void> release;
    delegate.release = release.get_future().share();
    const QString service = item.serviceName();
    std::mutex lock;
    std::vector<std::string> failures;
    std::atomic<bool> done{false};
    std::thread host([&] {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "serving-test-host");
        auto call = [&](const char* path, const char* interface, const char* method, const QList<QVariant>& args) {
            QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
            message.setArguments(args);
            // Far beyond an answer at once; far below the refresh's wait.
            const QDBusMessage reply = bus.call(message, QDBus::Block, 5000);
            if (reply.type() != QDBusMessage::ReplyMessage) {
                const std::lock_guard<std::mutex> hold(lock);
                failures.push_back(std::string(method) + ": " + reply.errorName().toStdString());
            }
            return reply;
        };
        const QVariant none = QVariant::fromValue(QDBusVariant(QVariant(0)));
        call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", {0});
        for (int i = 0; i < 500 && !delegate.waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!delegate.waiting) {
            const std::lock_guard<std::mutex> hold(lock);
            failures.emplace_back("the refresh never began");
        }
        const char* properties = "org.freedesktop.DBus.Properties";
        call("/StatusNotifierItem", properties, "Get", {"org.kde.StatusNotifierItem", "Status"});
        call("/StatusNotifierItem", properties, "GetAll", {"org.kde.StatusNotifierItem"});
        const QDBusMessage layout = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
        call("/MenuBar", "com.canonical.dbusmenu", "Event", {0, QString("opened"), none, 0u});
        call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", {0});
        call("/MenuBar", "com.canonical.dbusmenu", "Event", {0, QString("closed"), none, 0u});
        if (!delegate.waiting) {
            const std::lock_guard<std::mutex> hold(lock);
            failures.emplace_back("the refresh was over before the calls were answered");
        }
        release.set_value();
        QDBusConnection::disconnectFromBus("serving-test-host");
        done = true;
    });
    const bool finished = spinUntil([&] { return done.load(); }, 90000);
    host.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    // The refresh, once its wait is over, is what hosts get.
    EXPECT_TRUE(spinUntil([&] { return delegate.updates >= 2 && !delegate.waiting; }));
    QDBusMessage ask = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    ask.setArguments({0, -1, QStringList()});
    std::size_t shown = 0;
    EXPECT_TRUE(spinUntil([&] {
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(ask, 5000);
        spinUntil([&] { return pending.isFinished(); });
        const auto arguments = pending.reply().arguments();
        if (arguments.size() != 2) return false;
        const QDBusArgument root = arguments[1].value<QDBusArgument>();
        int id = 0;
        QVariantMap properties;
        root.beginStructure();
        root >> id >> properties;
        root.beginArray();
        for (shown = 0; !root.atEnd(); ++shown) {
            QDBusVariant child;
            root >> child;
        }
        return shown == 3;
    })) << shown
        << " items";
}

// The icon tells the scanner's state, which the items' enabled states follow.
TEST_F(OfferedItem, AnIconChangeRefreshesTheMenuWhileHostsAreOfferedIt) {
    status.setImage(icon(qRgb(128, 128, 128)));
    item.update(status);
    EXPECT_TRUE(spinUntil([&] { return delegate.updates == 2; }));
    item.update(status);  // the same icon again
    item.setShown(false);
    status.setImage(icon());
    item.update(status);
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(delegate.updates, 2);
}

// Reads the number of jobs from a property list, as the agent reads its
// settings: only when the file is there.
class FileDelegate final : public MenuDelegate {
public:
    explicit FileDelegate(std::string path) : path_(std::move(path)) {}
    void menuNeedsUpdate(Menu& menu) override {
        ++updates;
        while (menu.numberOfItems() > 0) menu.removeItemAtIndex(menu.numberOfItems() - 1);
        int jobs = 0;
        if (fileExistsAtPath(path_))
            if (auto file = dictionaryWithContentsOfFile(path_))
                if (auto n = file->as<Dictionary>()->objectForKey("jobs"); n && n->as<Number>())
                    jobs = n->as<Number>()->int32Value();
        for (int n = 1; n <= jobs; ++n) menu.addItem(job(n));
    }
    int updates = 0;

private:
    std::string path_;
};

// Written as the companion writes its settings: a new file renamed into place.
void writeJobs(const std::string& path, int jobs) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string temporary = path + ".new";
    std::ofstream(temporary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>jobs"
                                "</key><integer>"
                             << jobs << "</integer></dict></plist>\n";
    std::filesystem::rename(temporary, path);
}

TEST(StatusItemServing, ThePublishedMenuFollowsTheFilesItsRefreshRead) {
    TempFolder home;
    // The folder does not exist yet: the companion makes it with the file.
    const std::string path = home / "Preferences/settings.plist";
    auto driver = host::makeRunLoopDriver();
    FileDelegate delegate(path);
    auto menu = std::make_shared<Menu>("m");
    menu->setDelegate(&delegate);
    host::PublishedMenu published;
    host::MenuPublisher publisher(*driver, [&](const host::PublishedMenu& m) { published = m; });
    publisher.setMenu(menu);
    auto shownJobs = [&] { return published.entries.size() - 1; };

    publisher.setKeptCurrent(true);
    ASSERT_TRUE(spinUntil([&] { return delegate.updates == 1; }));
    EXPECT_EQ(shownJobs(), 0u);

    writeJobs(path, 2);
    EXPECT_TRUE(spinUntil([&] { return shownJobs() == 2; })) << "a settings file made";
    writeJobs(path, 3);
    EXPECT_TRUE(spinUntil([&] { return shownJobs() == 3; })) << "a settings file replaced";
    const int updates = delegate.updates;
    // The same contents written again (the companion writes at every
    // request the refresh makes): no refresh, or they would never end.
    writeJobs(path, 3);
    spinUntil([] { return false; }, 600);
    EXPECT_EQ(delegate.updates, updates);

    // Not shown by hosts: nothing watched; shown again, brought up to date.
    publisher.setKeptCurrent(false);
    writeJobs(path, 1);
    spinUntil([] { return false; }, 600);
    EXPECT_EQ(delegate.updates, updates);
    publisher.setKeptCurrent(true);
    EXPECT_TRUE(spinUntil([&] { return shownJobs() == 1; }));

    std::filesystem::remove(path);
    EXPECT_TRUE(spinUntil([&] { return shownJobs() == 0; })) << "a settings file removed";
}

}  // namespace
}  // namespace platform
