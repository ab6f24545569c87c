// The Process Manager over /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "platform/host/processes/proc.h"
#include "platform/services/platform.h"

namespace platform {
namespace {

// Checks process enumeration, process information and start times against processes the tests
// know: their own and children they fork. A walk starts at kNoProcess and hands the same serial
// number back to GetNextProcess() until it stops answering noErr; the low half carries the pid and
// the high half is 0. The children give the tests processes that begin or end at a chosen moment,
// and are killed and reaped by whoever forked them. The system version query at the end stands
// apart.
std::string ownExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(HostProcesses, WalkFindsThisProcessWithItsExecutable) {
    ProcessSerialNumber psn{0, kNoProcess};
    bool found = false;
    std::uint32_t previous = 0;
    OSErr err = noErr;
    while ((err = GetNextProcess(&psn)) == noErr) {
        ASSERT_EQ(psn.highLongOfPSN, 0u);
        // Strictly rising pids also rule out duplicates and a walk that circles without ending.
        ASSERT_GT(psn.lowLongOfPSN, previous) << "pids come in ascending order";
        previous = psn.lowLongOfPSN;
        if (psn.lowLongOfPSN == static_cast<std::uint32_t>(getpid())) found = true;
    }
    EXPECT_EQ(err, procNotFound);
    EXPECT_TRUE(found);

    const ProcessSerialNumber self{0, static_cast<std::uint32_t>(getpid())};
    const ObjectPtr info = ProcessInformationCopyDictionary(self, kProcessDictionaryIncludeAllInformationMask);
    ASSERT_TRUE(info);
    const auto* dict = info->as<Dictionary>();
    ASSERT_TRUE(dict);
    EXPECT_EQ(stringValue(dict->objectForKey("CFBundleExecutable")), ownExecutable());
    const ObjectPtr pid = dict->objectForKey("pid");
    ASSERT_TRUE(pid && pid->as<Number>());
    EXPECT_EQ(pid->as<Number>()->int64Value(), getpid());
    // The test program is no bundle application.
    EXPECT_FALSE(dict->objectForKey("BundlePath"));
    EXPECT_FALSE(dict->objectForKey("CFBundleIdentifier"));
}

// A child that sleeps until it is killed (or this process ends).
class SleepingChild {
public:
    SleepingChild() : pid_(::fork()) {
        // The child must not leave this constructor, or it would run the rest of the test as a
        // second copy.
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // pause() returns after a handled signal, hence the loop.
            for (;;) ::pause();
        }
    }
    ~SleepingChild() {
        // A failed fork leaves -1 here, and kill() with -1 would signal every process this user
        // may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same pid a second time, when it might already belong to
    // another process.
    SleepingChild(const SleepingChild&) = delete;
    SleepingChild& operator=(const SleepingChild&) = delete;
    [[nodiscard]] std::uint32_t serial() const { return static_cast<std::uint32_t>(pid_); }

private:
    pid_t pid_;
};

// Takes the serial number by value, so the walk goes on from the caller's position without moving
// it.
bool walkMeets(ProcessSerialNumber psn, std::uint32_t wanted) {
    while (GetNextProcess(&psn) == noErr)
        if (psn.lowLongOfPSN == wanted) return true;
    return false;
}

// A walk works on the process list as it was when the walk began; starting
// again from the first process reads the list anew.
TEST(HostProcesses, AWalkSeesTheListAsItWasWhenItBegan) {
    ProcessSerialNumber psn{0, kNoProcess};
    ASSERT_EQ(GetNextProcess(&psn), noErr);
    const SleepingChild child;
    ASSERT_GT(child.serial(), 0u);
    // A child numbered below the current position would be missed by an ascending walk anyway, so
    // its absence would prove nothing.
    if (child.serial() <= psn.lowLongOfPSN) GTEST_SKIP() << "pids wrapped around";
    EXPECT_FALSE(walkMeets(psn, child.serial())) << "a process started during the walk";
    EXPECT_TRUE(walkMeets(ProcessSerialNumber{0, kNoProcess}, child.serial()));
}

TEST(HostProcesses, EndOfListAndUnknownProcesses) {
    ProcessSerialNumber last{0, static_cast<std::uint32_t>(INT_MAX)};
    EXPECT_EQ(GetNextProcess(&last), procNotFound);
    EXPECT_EQ(last.lowLongOfPSN, static_cast<std::uint32_t>(INT_MAX)) << "untouched at the end";

    ProcessSerialNumber foreign{1, 0};
    EXPECT_EQ(GetNextProcess(&foreign), paramErr);

    // In turn: pid 0, a pid far above what Linux hands out, a real pid spoiled by a nonzero high
    // half, and a low half that becomes -1 as a signed pid.
    for (const ProcessSerialNumber psn :
         {ProcessSerialNumber{0, 0}, ProcessSerialNumber{0, 0x7FFFFFF0u},
          ProcessSerialNumber{2, static_cast<std::uint32_t>(getpid())}, ProcessSerialNumber{0, 0xFFFFFFFFu}})
        EXPECT_FALSE(ProcessInformationCopyDictionary(psn, kProcessDictionaryIncludeAllInformationMask))
            << psn.highLongOfPSN << "/" << psn.lowLongOfPSN;
}

// What follows an application's end where pidfds are refused.
TEST(HostProcesses, StartTimeNamesOneProcessUntilItIsReaped) {
    const auto self = host::processStart(getpid());
    ASSERT_TRUE(self);
    EXPECT_GT(self->ticks, 0u);
    EXPECT_FALSE(self->ended);

    // A name with ") " in it must not shift the fields read after it.
    int ready[2];
    // The child writes its byte after renaming itself, so once the read returns the parent is sure
    // to see the new name.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // In /proc the name stands in parentheses, giving "(a) R 1 2 3 (x)". A parser that stopped
        // at the first ") " would take R for the state and 1 for the parent; the name ends at the
        // last parenthesis. Its 13 characters fit the limit of 15.
        prctl(PR_SET_NAME, "a) R 1 2 3 (x");
        char byte = 1;
        [[maybe_unused]] const ssize_t n = write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    const auto running = host::processStart(child);
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->ended);
    // Equal is allowed, since both processes may have started within the same clock tick.
    EXPECT_GE(running->ticks, self->ticks);

    kill(child, SIGKILL);
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its /proc entry can still be read; a plain wait would
    // remove it.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    const auto zombie = host::processStart(child);
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie->ended);
    // The start time survives the end of the process, so pid and ticks together still name the
    // same process until it is reaped.
    EXPECT_EQ(zombie->ticks, running->ticks);

    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(host::processStart(child));
    EXPECT_FALSE(host::processStart(0));
}

TEST(HostSystemInfo, AnswersOnlyTheSystemVersion) {
    std::int32_t response = 0;
    EXPECT_EQ(Gestalt(fourCC("sysv"), &response), noErr);
    EXPECT_EQ(response, 0x1090);
    EXPECT_EQ(Gestalt(fourCC("cpuT"), &response), gestaltUndefSelectorErr);
}

}  // namespace
}  // namespace platform
