// The workspace: launching bundle applications, finding them running, and
// hearing that they ended; sleep and power-off from logind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/host/host_services.h"
#include "platform/services/platform.h"
#include "tests/host/host_test_support.h"
#include "tests/host/test_bundle.h"

namespace platform {
namespace {

using host::testing::makeTestBundle;
using host::testing::ScopedEnv;
using host::testing::spinUntil;
using host::testing::TempFolder;

// Empty both for a missing key and for a value that is no Number, so a caller can compare the
// result with a pid directly: an empty optional equals no pid.
std::optional<std::int64_t> intIn(const Dictionary& dict, const char* key) {
    const ObjectPtr o = dict.objectForKey(key);
    if (!o || !o->as<Number>()) return std::nullopt;
    return o->as<Number>()->int64Value();
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The pid and argv[0] the stand-in wrote when it started.
std::pair<pid_t, std::string> startedAs(const std::string& release) {
    // If the file cannot be opened, pid stays 0 and argv0 empty, which the callers' check for a
    // pid above 0 catches.
    std::ifstream in(release + ".started");
    pid_t pid = 0;
    std::string argv0;
    in >> pid;
    // Skips the newline that ended the pid; without this, getline would stop at once and return an
    // empty argv0.
    in.ignore();
    std::getline(in, argv0);
    return {pid, argv0};
}

// Reads the kernel's status text line by line: "PPid:" is five characters, and stol skips the tab
// after it, so "PPid:\t1" gives 1. The answer is -1 when the process is gone.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
    return -1;
}

// Collects every end-of-application notification that comes while a test runs. The workspace is
// shared by the whole process and the callback holds the fixture's address, so the observer must
// be removed before the fixture is destroyed.
class HostWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's own address is the key; TearDown must pass the same one for the removal to
        // find this observer.
        const void* key = this;
        sharedWorkspace().notificationCenter().addObserver(key, NSWorkspaceDidTerminateApplicationNotification,
                                                           [this](const Notification& n) { ended_.push_back(n); });
    }
    void TearDown() override {
        sharedWorkspace().notificationCenter().removeObserver(this, NSWorkspaceDidTerminateApplicationNotification);
    }

    // The notification about `pid`, once it came.
    const Notification* endedNotice(pid_t pid) const {
        // The result points into ended_, so it holds only until the next notification is appended.
        // Take it anew after spinning the event loop.
        for (const Notification& n : ended_) {
            const auto* info = n.userInfo ? n.userInfo->as<Dictionary>() : nullptr;
            if (info && intIn(*info, "NSApplicationProcessIdentifier") == pid) return &n;
        }
        return nullptr;
    }

    TempFolder folder_;
    std::vector<Notification> ended_;
};

TEST_F(HostWorkspace, LaunchesABundleAndHearsItEnd) {
    const auto bundle = makeTestBundle(folder_.path(), "Stand In", "org.example.standin");
    const std::string release = folder_.path() + "/release";
    ASSERT_TRUE(sharedWorkspace().openFile(release, bundle.path, true));

    // openFile may return before the program has got as far as writing its file, so the pid can
    // only be read after this wait.
    ASSERT_TRUE(spinUntil([&] { return fileExists(release + ".started"); }));
    const auto [pid, argv0] = startedAs(release);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(argv0, bundle.executable) << "started directly, not through a shell";

    // Running: among the launched applications, and known to the Process Manager.
    const auto launched = sharedWorkspace().launchedApplications();
    ASSERT_TRUE(launched);
    const Dictionary* entry = nullptr;
    // entry points into a dictionary that the launched array keeps alive, so launched has to stay
    // in scope for the checks below.
    for (const ObjectPtr& app : *launched)
        if (const auto* d = app->as<Dictionary>(); d && intIn(*d, "NSApplicationProcessIdentifier") == pid) entry = d;
    ASSERT_TRUE(entry);
    EXPECT_EQ(stringValue(entry->objectForKey("NSApplicationPath")), bundle.path);
    EXPECT_EQ(stringValue(entry->objectForKey("NSApplicationName")), "Stand In");
    EXPECT_EQ(stringValue(entry->objectForKey("NSApplicationBundleIdentifier")), "org.example.standin");

    // The serial number carries the pid in its low half, with the high half 0.
    const ObjectPtr info = ProcessInformationCopyDictionary(ProcessSerialNumber{0, static_cast<std::uint32_t>(pid)},
                                                            kProcessDictionaryIncludeAllInformationMask);
    ASSERT_TRUE(info && info->as<Dictionary>());
    const Dictionary& dict = *info->as<Dictionary>();
    EXPECT_EQ(stringValue(dict.objectForKey("CFBundleExecutable")), bundle.executable);
    EXPECT_EQ(stringValue(dict.objectForKey("CFBundleIdentifier")), "org.example.standin");
    EXPECT_EQ(stringValue(dict.objectForKey("CFBundleName")), "Stand In");
    EXPECT_EQ(stringValue(dict.objectForKey("FileCreator")), "TsAp");
    EXPECT_EQ(stringValue(dict.objectForKey("BundlePath")), bundle.path);

    // Not our child: it can never wait on us as a zombie.
    EXPECT_NE(parentOf(pid), getpid());
    // This has to be asked before the release file is written; from then on the end may be
    // reported at any time.
    EXPECT_FALSE(endedNotice(pid));
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the wait starts.
    std::ofstream(release) << "go";
    ASSERT_TRUE(spinUntil([&] { return endedNotice(pid) != nullptr; }));
    // Looked up again after the wait; the reference stays good because nothing below spins the
    // event loop.
    const Notification& notice = *endedNotice(pid);
    const auto& userInfo = *notice.userInfo->as<Dictionary>();
    EXPECT_EQ(stringValue(userInfo.objectForKey("NSApplicationPath")), bundle.path);
    EXPECT_EQ(stringValue(userInfo.objectForKey("NSApplicationName")), "Stand In");
}

// Six launches asked at once (six button actions) start one process; once it
// has ended, the next launch starts a new one.
TEST_F(HostWorkspace, OneProcessPerApplication) {
    const auto bundle = makeTestBundle(folder_.path(), "Only Once", "org.example.onlyonce");
    const std::string release = folder_.path() + "/release";
    // The exe links in /proc name the real file, so the path is resolved first. Otherwise a
    // temporary folder reached through a symbolic link would never match and the count would be 0.
    const std::string realExecutable = std::filesystem::canonical(bundle.executable).string();
    const auto instances = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code ec;
            // The error code form does not throw. Entries that are no process, processes of other
            // users and those that end during the walk just give an error and are not counted.
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
            if (!ec && exe.string() == realExecutable) ++n;
        }
        return n;
    };
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(sharedWorkspace().openFile(release, bundle.path, true));
    ASSERT_TRUE(spinUntil([&] { return fileExists(release + ".started"); }));
    EXPECT_EQ(instances(), 1);
    const pid_t first = startedAs(release).first;

    std::ofstream(release) << "go";
    ASSERT_TRUE(spinUntil([&] { return endedNotice(first) != nullptr; }));
    // Both files must go before the next launch: a release file left behind would let the new
    // process end at once, and an old ".started" would satisfy the wait below with the first pid.
    std::filesystem::remove(release);
    std::filesystem::remove(release + ".started");
    ASSERT_TRUE(sharedWorkspace().openFile(release, bundle.path, true));
    ASSERT_TRUE(spinUntil([&] { return fileExists(release + ".started"); }));
    EXPECT_NE(startedAs(release).first, first);
    EXPECT_EQ(instances(), 1);
    std::ofstream(release) << "go";
}

TEST_F(HostWorkspace, AnApplicationThatEndsAtOnceIsStillReported) {
    const auto bundle = makeTestBundle(folder_.path(), "Quick", "org.example.quick");
    const std::size_t before = ended_.size();
    // Without a document there is no release file to hold the application and no ".started" to
    // read a pid from, so its end is recognised by the bundle path. The path also tells it from an
    // application of an earlier test whose end is reported late.
    ASSERT_TRUE(sharedWorkspace().openFile(std::nullopt, bundle.path, false));
    ASSERT_TRUE(spinUntil([&] {
        for (std::size_t i = before; i < ended_.size(); ++i)
            if (stringValue(ended_[i].userInfo->as<Dictionary>()->objectForKey("NSApplicationPath")) == bundle.path)
                return true;
        return false;
    }));
}

TEST_F(HostWorkspace, ALaunchedProgramFindsItsOwnBundle) {
    const auto bundle =
        makeTestBundle(folder_.path(), "Finder Probe", "org.example.finder", VANTLE_HOST_MAIN_BUNDLE_PROBE);
    const std::string answer = folder_.path() + "/main-bundle";
    ASSERT_TRUE(sharedWorkspace().openFile(answer, bundle.path, false));
    ASSERT_TRUE(spinUntil([&] { return fileExists(answer); }, 10000));
    std::ifstream in(answer);
    std::string found;
    std::getline(in, found);
    EXPECT_EQ(found, bundle.path);
}

// Each refusal must show in openFile's own result, as the caller gets no other word that nothing
// was started.
TEST_F(HostWorkspace, RefusesWhatCannotBeLaunched) {
    const auto noExecutable = makeTestBundle(folder_.path(), "Hollow", "org.example.hollow", "");
    EXPECT_FALSE(sharedWorkspace().openFile(std::nullopt, noExecutable.path, false));
    EXPECT_FALSE(sharedWorkspace().openFile(std::nullopt, folder_.path() + "/Missing.app", false));
    EXPECT_FALSE(sharedWorkspace().openFile(std::nullopt, "", false));
}

// Uses a workspace of its own over temporary folders. The environment is set before the folder map
// is made, so the user's real folders stay out of the search, and folders is declared before
// workspace so that it outlives it.
TEST(HostWorkspaceFolders, FindsApplicationsByPathOrName) {
    TempFolder root;
    const ScopedEnv home("HOME", root.path() + "/home");
    const ScopedEnv data("XDG_DATA_HOME", root.path() + "/data");
    auto folders = host::makeFolderMap();
    auto workspace = host::makeWorkspace(*folders);
    const std::string applications = root.path() + "/data/vantle/Applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(root.path() + "/home/Applications");
    const auto shared = makeTestBundle(applications, "Shared", "org.example.shared");
    const auto own = makeTestBundle(root.path() + "/home/Applications", "Own", "org.example.own");

    // A full path comes back as it is, a path under /Applications is looked up in the data folder,
    // and a bare name is searched for with or without ".app".
    EXPECT_EQ(workspace->fullPathForApplication(shared.path), shared.path);
    EXPECT_EQ(workspace->fullPathForApplication("/Applications/Shared.app"), shared.path);
    EXPECT_EQ(workspace->fullPathForApplication("Shared"), shared.path);
    EXPECT_EQ(workspace->fullPathForApplication("Shared.app"), shared.path);
    EXPECT_EQ(workspace->fullPathForApplication("Own"), own.path);
    // Relative paths are neither full paths nor plain names, so they find nothing, even where such
    // a folder exists below the root.
    for (const char* missing : {"", "Nowhere", "/Applications/Nowhere.app", "../Shared", "data/vantle"})
        EXPECT_EQ(workspace->fullPathForApplication(missing), std::nullopt) << missing;
}

// The copies are added from the weakest place to the strongest: system, home, then the data
// folder. The same workspace is asked after each step, so an answer kept from an earlier lookup
// would fail the test.
TEST(HostWorkspaceFolders, InstalledApplicationsComeAfterTheUsersOwn) {
    TempFolder root;
    const ScopedEnv home("HOME", root.path() + "/home");
    const ScopedEnv data("XDG_DATA_HOME", root.path() + "/data");
    auto folders = host::makeFolderMap(root.path() + "/usr/lib/vantle");
    auto workspace = host::makeWorkspace(*folders);
    const std::string system = root.path() + "/usr/lib/vantle/Applications";
    const std::string mapped = root.path() + "/data/vantle/Applications";
    const std::string own = root.path() + "/home/Applications";
    for (const auto& folder : {system, mapped, own}) std::filesystem::create_directories(folder);

    const auto installed = makeTestBundle(system, "Tool", "org.example.tool");
    EXPECT_EQ(workspace->fullPathForApplication("Tool"), installed.path);
    // The data folder has no Tool yet, so the /Applications path falls through to the installed
    // copy. Once a copy is there, the same path gives that one.
    EXPECT_EQ(workspace->fullPathForApplication("/Applications/Tool.app"), installed.path);
    const auto homeCopy = makeTestBundle(own, "Tool", "org.example.tool");
    EXPECT_EQ(workspace->fullPathForApplication("Tool"), homeCopy.path);
    const auto copy = makeTestBundle(mapped, "Tool", "org.example.tool");
    EXPECT_EQ(workspace->fullPathForApplication("Tool"), copy.path);
    EXPECT_EQ(workspace->fullPathForApplication("/Applications/Tool.app"), copy.path);
}

TEST(HostWorkspaceIcons, AFolderHasASixteenPointIcon) {
    TempFolder folder;
    const ImagePtr icon = sharedWorkspace().iconForFile(folder.path());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), (Size{16, 16}));
    // The size alone would not show that there is a picture, so the pixels are checked too.
    EXPECT_FALSE(icon->pixels().isNull());
}

// logind, played on the bus the backend takes for the system bus.
TEST(HostWorkspacePower, SleepWakeAndPowerOffFromLogind) {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Without a private bus the test is skipped, since it must not claim logind's name on the
    // machine's real system bus.
    if (!address) GTEST_SKIP() << "no private bus to play logind on";
    QDBusConnection logind = QDBusConnection::connectToBus(QString::fromUtf8(address), "fake-logind");
    ASSERT_TRUE(logind.isConnected());
    // The name is taken before the first signal, because a receiver that matches signals by this
    // service name accepts them only from its owner.
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));

    std::vector<std::string> heard;
    NotificationCenter& center = sharedWorkspace().notificationCenter();
    int key = 0;
    for (const char* name :
         {NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification, NSWorkspaceWillPowerOffNotification})
        center.addObserver(&key, name, [&heard](const Notification& n) { heard.push_back(n.name); });

    // logind sends true before the sleep or shutdown and false afterwards. The four signals below
    // therefore make three notifications.
    const auto sendSignal = [&](const char* member, bool start) {
        QDBusMessage signal =
            QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", member);
        signal << start;
        ASSERT_TRUE(logind.send(signal));
    };
    sendSignal("PrepareForSleep", true);
    sendSignal("PrepareForSleep", false);
    sendSignal("PrepareForShutdown", false);  // a cancelled shutdown says nothing
    sendSignal("PrepareForShutdown", true);
    // Only an EXPECT, so that a timeout still reaches the clean-up at the end.
    EXPECT_TRUE(spinUntil([&] { return heard.size() >= 3; }));
    spinUntil([] { return false; }, 100);  // nothing more may come
    EXPECT_EQ(heard, (std::vector<std::string>{NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification,
                                               NSWorkspaceWillPowerOffNotification}));

    // The callbacks refer to heard, a local variable, and the shared center outlives this test, so
    // they must be removed here.
    for (const char* name :
         {NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification, NSWorkspaceWillPowerOffNotification})
        center.removeObserver(&key, name);
    logind.unregisterService("org.freedesktop.login1");
    QDBusConnection::disconnectFromBus("fake-logind");
}

}  // namespace
}  // namespace platform
