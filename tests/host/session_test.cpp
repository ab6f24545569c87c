// Applications are looked for in our own login session: a process of the
// same user on another session bus (another login) is not ours to count,
// reopen or talk to.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/processes/login_session.h"
#include "platform/services/platform.h"
#include "tests/host/host_test_support.h"
#include "tests/host/test_bundle.h"

extern char** environ;

namespace platform {
namespace {

using host::testing::makeTestBundle;
using host::testing::spinUntil;
using host::testing::TempFolder;

TEST(HostSession, BusAddressAndLogindSessionFromWhatAProcessShows) {
    struct BusCase {
        std::optional<std::string_view> bus, runtime;
        std::string expected;
    };
    for (const BusCase& c : std::initializer_list<BusCase>{
             {"unix:path=/run/user/1000/bus", "/run/user/1000", "unix:path=/run/user/1000/bus"},
             {"unix:abstract=/tmp/dbus-x,guid=1", std::nullopt, "unix:abstract=/tmp/dbus-x,guid=1"},
             {std::nullopt, "/run/user/1000", "unix:path=/run/user/1000/bus"},
             {"", "/run/user/7", "unix:path=/run/user/7/bus"},
             {std::nullopt, std::nullopt, ""},
             {std::nullopt, "", ""}})
        EXPECT_EQ(host::sessionBusAddress(c.bus, c.runtime), c.expected)
            << c.bus.value_or("-") << " / " << c.runtime.value_or("-");

    struct GroupCase {
        const char* text;
        std::optional<std::string> expected;
    };
    for (const GroupCase& c : std::initializer_list<GroupCase>{
             {"0::/user.slice/user-1000.slice/session-3.scope\n", "3"},
             {"0::/user.slice/user-1000.slice/session-c12.scope", "c12"},
             // A user service (the desktop's application scopes): no session.
             {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-x.scope\n", std::nullopt},
             // cgroup v1: systemd's own hierarchy tells; other controllers do not.
             {"12:cpu,cpuacct:/session-9.scope\n1:name=systemd:/user.slice/user-1000.slice/session-4.scope\n", "4"},
             {"12:cpu,cpuacct:/user.slice/session-9.scope\n", std::nullopt},
             {"0::/session-.scope\n", std::nullopt},
             {"0::/\n", std::nullopt},
             {"garbage", std::nullopt},
             {"", std::nullopt}})
        EXPECT_EQ(host::logindSessionOfControlGroup(c.text), c.expected) << c.text;

    const host::SessionIdentity bus{"unix:path=/a", std::nullopt};
    EXPECT_TRUE(host::sameSession(bus, {"unix:path=/a", "2"})) << "one side in no logind session";
    EXPECT_TRUE(host::sameSession({"unix:path=/a", "2"}, {"unix:path=/a", "2"}));
    EXPECT_FALSE(host::sameSession({"unix:path=/a", "2"}, {"unix:path=/a", "3"})) << "another logind session";
    EXPECT_FALSE(host::sameSession(bus, {"unix:path=/b", std::nullopt})) << "another bus";
}

// A test bundle's stand-in started directly (not through the workspace),
// with our environment but for the session bus's address.
class StartedStandIn {
public:
    StartedStandIn(const std::string& executable, const std::string& release, const std::string& busAddress) {
        std::vector<std::string> variables;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0) variables.emplace_back(*e);
        variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
        std::vector<char*> envp;
        for (std::string& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string exe = executable;
        std::string arg = release;
        char* argv[] = {exe.data(), arg.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    }
    ~StartedStandIn() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    StartedStandIn(const StartedStandIn&) = delete;
    StartedStandIn& operator=(const StartedStandIn&) = delete;
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

bool walkMeets(pid_t pid) {
    ProcessSerialNumber psn{0, kNoProcess};
    while (GetNextProcess(&psn) == noErr)
        if (psn.lowLongOfPSN == static_cast<std::uint32_t>(pid)) return true;
    return false;
}

bool launched(pid_t pid) {
    for (const ObjectPtr& app : sharedWorkspace().launchedApplications().value_or(std::vector<ObjectPtr>{})) {
        const auto* d = app->as<Dictionary>();
        const ObjectPtr n = d ? d->objectForKey("NSApplicationProcessIdentifier") : nullptr;
        if (n && n->as<Number>() && n->as<Number>()->int64Value() == pid) return true;
    }
    return false;
}

// The companion of another login of the same user, from the same installed
// bundle: the walk, the running applications and the workspace's launch all
// pass it by, and a launch starts one in this session.
TEST(HostSession, AnApplicationOfAnotherSessionIsNotOurs) {
    const char* ours = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(ours && *ours) << "runs with a session bus";
    TempFolder folder;
    const auto bundle = makeTestBundle(folder.path(), "Beside", "org.example.beside");
    const std::string release = folder.path() + "/release";
    const StartedStandIn here(bundle.executable, folder.path() + "/here", ours);
    const StartedStandIn there(bundle.executable, release, "unix:path=" + folder.path() + "/another-bus");
    ASSERT_GT(here.pid(), 0);
    ASSERT_GT(there.pid(), 0);
    ASSERT_TRUE(spinUntil([&] {
        return std::filesystem::exists(folder.path() + "/here.started") &&
               std::filesystem::exists(release + ".started");
    }));

    EXPECT_TRUE(host::inOwnSession(here.pid()));
    EXPECT_FALSE(host::inOwnSession(there.pid()));
    EXPECT_TRUE(walkMeets(here.pid()));
    EXPECT_FALSE(walkMeets(there.pid())) << "the walk passes another session's process by";
    EXPECT_FALSE(ProcessInformationCopyDictionary(ProcessSerialNumber{0, static_cast<std::uint32_t>(there.pid())},
                                                  kProcessDictionaryIncludeAllInformationMask));
    EXPECT_TRUE(launched(here.pid()));
    EXPECT_FALSE(launched(there.pid())) << "not among our running applications";

    // Only the other session's copy runs now: opening the application
    // starts one here instead of reopening that one.
    ::kill(here.pid(), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return !launched(here.pid()); }));
    const std::string ownRelease = folder.path() + "/own";
    ASSERT_TRUE(sharedWorkspace().openFile(ownRelease, bundle.path, true));
    EXPECT_TRUE(spinUntil([&] { return std::filesystem::exists(ownRelease + ".started"); }))
        << "a launch in this session";
    std::ofstream(ownRelease) << "go";
    std::ofstream(release) << "go";
}

}  // namespace
}  // namespace platform
