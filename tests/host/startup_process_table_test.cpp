// The start-up's one reading of the process table: it answers every walk as
// a reading of its own would, and never past the moment it stands for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <fstream>
#include <map>

#include "platform/foundation/events/apple_events.h"
#include "platform/host/processes/process_table.h"
#include "platform/services/platform.h"
#include "tests/host/host_test_support.h"
#include "tests/host/test_bundle.h"

namespace platform {
namespace {

using host::testing::makeTestBundle;
using host::testing::spinUntil;
using host::testing::TempFolder;

// A bundle application started by the test itself, not launched through the
// platform (which would end the shared reading).
class RunningBundle {
public:
    RunningBundle(const std::string& folder, const std::string& name)
        : bundle_(makeTestBundle(folder, name, "org.example." + name)), release_(folder + "/" + name + ".release") {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execl(bundle_.executable.c_str(), bundle_.executable.c_str(), release_.c_str(), nullptr);
            ::_exit(127);
        }
        // Waited for without turning the event loop, which would end the shared reading.
        for (int tries = 0; pid_ > 0 && !started_ && tries < 500; ++tries) {
            started_ = std::ifstream(release_ + ".started").good();
            if (!started_) ::usleep(10'000);
        }
    }
    ~RunningBundle() {
        if (pid_ <= 0) return;
        std::ofstream(release_) << "go";
        ::waitpid(pid_, nullptr, 0);
    }
    RunningBundle(const RunningBundle&) = delete;
    RunningBundle& operator=(const RunningBundle&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::string& path() const { return bundle_.path; }

private:
    host::testing::TestBundle bundle_;
    std::string release_;
    pid_t pid_ = -1;
    bool started_ = false;
};

// What a walk of the Process Manager says of each process, by pid.
std::map<pid_t, std::string> walkAnswers() {
    std::map<pid_t, std::string> answers;
    ProcessSerialNumber psn{0, kNoProcess};
    while (GetNextProcess(&psn) == noErr) {
        const ObjectPtr info = ProcessInformationCopyDictionary(psn, kProcessDictionaryIncludeAllInformationMask);
        const auto* dict = info ? info->as<Dictionary>() : nullptr;
        std::string answer = dict ? "process" : "gone";
        for (const char* key :
             {"CFBundleExecutable", "CFBundleIdentifier", "CFBundleName", "FileCreator", "BundlePath"})
            if (dict) answer += std::string(" ") + key + "=" + stringValue(dict->objectForKey(key)).value_or("-");
        answers[static_cast<pid_t>(psn.lowLongOfPSN)] = answer;
    }
    return answers;
}

// The bundle paths of the running applications, by pid.
std::map<pid_t, std::string> launchedAnswers() {
    std::map<pid_t, std::string> answers;
    for (const ObjectPtr& app : sharedWorkspace().launchedApplications().value_or(std::vector<ObjectPtr>{})) {
        const auto* dict = app ? app->as<Dictionary>() : nullptr;
        const ObjectPtr pid = dict ? dict->objectForKey("NSApplicationProcessIdentifier") : nullptr;
        if (pid && pid->as<Number>())
            answers[static_cast<pid_t>(pid->as<Number>()->int64Value())] =
                stringValue(dict->objectForKey("NSApplicationPath")).value_or("-") + " " +
                stringValue(dict->objectForKey("NSApplicationBundleIdentifier")).value_or("-");
    }
    return answers;
}

class StartupProcessTable : public ::testing::Test {
protected:
    void TearDown() override { host::stopSharingProcessTable(); }
    TempFolder folder_;
};

TEST_F(StartupProcessTable, AnswersEveryWalkAsAReadingOfItsOwn) {
    const RunningBundle app(folder_.path(), "Early");
    ASSERT_TRUE(app.started());
    const auto freshWalk = walkAnswers();
    const auto freshLaunched = launchedAnswers();

    host::beginSharedProcessTable();
    const auto sharedWalk = walkAnswers();
    const auto sharedLaunched = launchedAnswers();

    // Other people's processes come and go: compare this test's own.
    for (const pid_t pid : {getpid(), app.pid()}) {
        ASSERT_TRUE(freshWalk.contains(pid) && sharedWalk.contains(pid)) << pid;
        EXPECT_EQ(sharedWalk.at(pid), freshWalk.at(pid));
    }
    ASSERT_TRUE(freshLaunched.contains(app.pid()) && sharedLaunched.contains(app.pid()));
    EXPECT_EQ(sharedLaunched.at(app.pid()), freshLaunched.at(app.pid()));
    EXPECT_EQ(sharedLaunched.at(app.pid()), app.path() + " org.example.Early");
    EXPECT_FALSE(sharedLaunched.contains(getpid())) << "the test program runs no bundle";
}

// Started after the reading: not in any walk until the event loop turns.
TEST_F(StartupProcessTable, EndsAtTheFirstTurnOfTheEventLoop) {
    host::beginSharedProcessTable();
    host::endSharedProcessTableAtFirstTurn();
    (void)walkAnswers();  // the reading is taken by now
    const RunningBundle late(folder_.path(), "Late");
    ASSERT_TRUE(late.started());
    EXPECT_FALSE(walkAnswers().contains(late.pid())) << "one reading for the whole start-up";
    EXPECT_FALSE(launchedAnswers().contains(late.pid()));

    QCoreApplication::processEvents();
    EXPECT_TRUE(walkAnswers().contains(late.pid()));
    EXPECT_TRUE(launchedAnswers().contains(late.pid()));
}

// What this process launches shows at the next walk, before the loop turns.
TEST_F(StartupProcessTable, EndsWhenThisProcessLaunchesSomething) {
    host::beginSharedProcessTable();
    (void)walkAnswers();
    const auto bundle = makeTestBundle(folder_.path(), "Launched", "org.example.launched");
    const std::string release = folder_.path() + "/release";
    ASSERT_TRUE(sharedWorkspace().openFile(release, bundle.path, true));
    bool listed = false;
    for (const auto& [pid, answer] : launchedAnswers()) listed = listed || answer.starts_with(bundle.path + " ");
    EXPECT_TRUE(listed);
    ASSERT_TRUE(spinUntil([&] { return std::ifstream(release + ".started").good(); }));
    std::ofstream(release) << "go";

    // The Process Manager's launch (System Events is found by a walk, launched
    // when missing, then looked for again).
    host::beginSharedProcessTable();
    ASSERT_TRUE(host::sharedProcessTable(getuid()));
    ProcessSerialNumber psn{};
    ASSERT_EQ(current().processManager().launchApplication(bundle.path, 0, &psn), noErr);
    EXPECT_FALSE(host::sharedProcessTable(getuid()));
}

// A peer may end while we talk to it (or start others): the next walk reads
// the table again. System Events killed while the agent waits on it at
// start-up must be looked for afresh, and launched anew.
TEST_F(StartupProcessTable, EndsWhenAnEventIsSent) {
    host::beginSharedProcessTable();
    ASSERT_TRUE(host::sharedProcessTable(getuid()));
    const std::string nobody = "org.example.nobody-takes-this";
    AEDesc target;
    AECreateDesc(typeApplicationBundleID, nobody.data(), nobody.size(), &target);
    AppleEvent event;
    AECreateAppleEvent(fourCC("vtst"), fourCC("ping"), &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
    EXPECT_NE(AESendMessage(&event, nullptr, kAENoReply, kAEDefaultTimeout), noErr);
    EXPECT_FALSE(host::sharedProcessTable(getuid()));
}

}  // namespace
}  // namespace platform
