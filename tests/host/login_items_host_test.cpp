// What the login-item client needs of the host: launching a bundle by its
// parameter block, and events by process serial number to a process that
// takes its name late or hangs.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/foundation/events/apple_events.h"
#include "platform/host/processes/proc.h"
#include "platform/services/launch_services.h"
#include "support/temp_folder.h"
#include "tests/host/test_bundle.h"

namespace platform::host {
namespace {

// Starts a peer program from a freshly made test bundle and checks what sending it an event gives
// when it takes its name late, too late, or is stopped. launch() fills the fixture's psn,
// eventTo() turns that into an addressed event, and TearDown() kills the process psn names, so a
// test has to launch before it can send. Waits are timed on a clock started just before the send.
// The last test works on launch blocks directly and expects error codes.
constexpr AEEventClass kTestClass = fourCC("vtst");
// Send timeouts count in ticks of a sixtieth of a second, so 300 / 60 gives five seconds.
constexpr long kFiveSeconds = 300;

// The target descriptor is the eight raw bytes of the serial number, high half first, each half in
// the machine's own byte order.
AppleEvent eventTo(const ProcessSerialNumber& psn, AEEventID id) {
    std::uint8_t raw[8];
    std::memcpy(raw, &psn.highLongOfPSN, 4);
    std::memcpy(raw + 4, &psn.lowLongOfPSN, 4);
    AEDesc target;
    AECreateDesc(typeProcessSerialNumber, raw, sizeof raw, &target);
    AppleEvent e;
    AECreateAppleEvent(kTestClass, id, &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    return e;
}

class LaunchedPeer : public ::testing::Test {
protected:
    void TearDown() override {
        // The zero check matters: kill() with pid 0 would signal the test's own process group.
        // SIGKILL also ends a peer that a test has stopped.
        if (psn.lowLongOfPSN != 0) ::kill(static_cast<pid_t>(psn.lowLongOfPSN), SIGKILL);
        unsetenv("VANTLE_TEST_PEER_NAME_DELAY_MS");
    }

    // Starts a bundle whose executable is the event peer, as the client
    // starts System Events: found by path, launched with the extended block.
    OSErr launch(const std::string& identifier, int nameDelayMs) {
        const auto bundle = testing::makeTestBundle(folder.path(), "Late Peer", identifier, VANTLE_HOST_EVENT_PEER);
        // The delay travels in the environment, so it has to be set before LaunchApplication()
        // starts the peer.
        setenv("VANTLE_TEST_PEER_NAME_DELAY_MS", std::to_string(nameDelayMs).c_str(), 1);
        FSRef ref;
        EXPECT_TRUE(FSPathMakeRef(bundle.path, &ref));
        FSSpec spec;
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
        LaunchParamBlockRec block;
        block.launchBlockID = extendedBlock;
        block.launchEPBLength = extendedBlockLen;
        block.launchControlFlags = launchContinue | launchNoFileFlags;
        block.launchAppSpec = &spec;
        const OSErr err = LaunchApplication(&block);
        psn = block.launchProcessSN;
        return err;
    }

    ::platform::testing::TempFolder folder;
    ProcessSerialNumber psn;
};

TEST_F(LaunchedPeer, AnEventWaitsForTheNameOfAJustLaunchedApplication) {
    ASSERT_EQ(launch("org.vantle.test.late", 800), noErr);
    ASSERT_NE(psn.lowLongOfPSN, 0u);
    AppleEvent echo = eventTo(psn, fourCC("echo"));
    const std::int32_t value = 42;
    AEPutParamPtr(&echo, keyDirectObject, typeSInt32, &value, sizeof value);
    AppleEvent reply;
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(AESendMessage(&echo, &reply, kAEWaitReply, kFiveSeconds), noErr);
    // The peer holds its name back for 800 ms, part of which may pass before the clock starts; 500
    // leaves 300 ms for that.
    EXPECT_GE(clock.elapsed(), 500);
    std::int32_t answered = 0;
    EXPECT_EQ(AEGetParamPtr(&reply, keyAEResult, typeSInt32, nullptr, &answered, sizeof answered, nullptr), noErr);
    EXPECT_EQ(answered, 42);
}

TEST_F(LaunchedPeer, ANameTakenTooLateIsATimeOut) {
    ASSERT_EQ(launch("org.vantle.test.later", 4000), noErr);
    const AppleEvent echo = eventTo(psn, fourCC("echo"));
    AppleEvent reply;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(AESendMessage(&echo, &reply, kAEWaitReply, 30), errAETimeout);
    // 30 ticks are half a second. Ending below 3000 ms shows that the timeout ended the wait, not
    // the name arriving after 4000 ms.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(reply.isNull());
}

TEST_F(LaunchedPeer, APeerThatHangsWithoutDyingEndsTheWaitAfterFiveSeconds) {
    ASSERT_EQ(launch("org.vantle.test.hang", 0), noErr);
    AppleEvent reply;
    const AppleEvent count = eventTo(psn, fourCC("coun"));
    // This first answer proves the peer is up and named, so the later timeout can be put down to
    // the SIGSTOP.
    ASSERT_EQ(AESendMessage(&count, &reply, kAEWaitReply, kFiveSeconds), noErr);
    ::kill(static_cast<pid_t>(psn.lowLongOfPSN), SIGSTOP);
    AppleEvent late;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(AESendMessage(&count, &late, kAEWaitReply, kFiveSeconds), errAETimeout);
    EXPECT_GE(clock.elapsed(), 4500);  // the bus's own timer may end a little early
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_TRUE(late.isNull());
}

TEST_F(LaunchedPeer, ABundleWithoutAnExecutableIsNotLaunched) {
    const auto bundle = testing::makeTestBundle(folder.path(), "Empty", "org.vantle.test.empty", "");
    FSSpec spec{bundle.path};
    LaunchParamBlockRec block;
    block.launchBlockID = extendedBlock;
    block.launchEPBLength = extendedBlockLen;
    block.launchAppSpec = &spec;
    EXPECT_EQ(LaunchApplication(&block), fnfErr);
    // The bundle still has no executable, yet the answer changes to paramErr: the block's ID is
    // judged before the application is looked at.
    block.launchBlockID = 0;
    EXPECT_EQ(LaunchApplication(&block), paramErr);
}

}  // namespace
}  // namespace platform::host
