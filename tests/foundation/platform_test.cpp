/*
 * Checks that the free functions pass their calls to whichever backend is installed. Constructing
 * a FakePlatform makes it the current one and leaving its scope removes it, so the place of that
 * declaration in a test decides which calls have a backend. With one installed, answers come from
 * its mocks and its settable clock. With none, the process and system calls report failure, while
 * the time still comes from a real clock.
 */
#include "platform/services/platform.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace platform {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;

TEST(Platform, InstallAndRemove) {
    EXPECT_FALSE(hasCurrent());
    {
        testing::FakePlatform platform;
        EXPECT_TRUE(hasCurrent());
        EXPECT_EQ(&current(), &platform);
        EXPECT_EQ(&NSApp(), &platform.app);
    }
    EXPECT_FALSE(hasCurrent());
}

TEST(Platform, FreeFunctionsForwardToTheBackend) {
    testing::FakePlatform platform;
    platform.clock = 1234.5;
    EXPECT_EQ(timeIntervalSince1970(), 1234.5);

    EXPECT_CALL(platform.processes, getNextProcess(_))
        .WillOnce(DoAll(SetArgPointee<0>(ProcessSerialNumber{0, 7}), Return(noErr)));
    // Filled only through the pointer, by the mock's SetArgPointee action, so the comparison below
    // proves that the out-parameter reached the backend.
    ProcessSerialNumber psn;
    EXPECT_EQ(GetNextProcess(&psn), noErr);
    EXPECT_EQ(psn, (ProcessSerialNumber{0, 7}));

    const auto info = makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"pid", makeInt(7)}});
    EXPECT_CALL(platform.processes, processInformationCopyDictionary(psn, kProcessDictionaryIncludeAllInformationMask))
        .WillOnce(Return(info));
    EXPECT_EQ(ProcessInformationCopyDictionary(psn, kProcessDictionaryIncludeAllInformationMask), info);

    EXPECT_CALL(platform.system, gestalt(fourCC("sysv"), _)).WillOnce(DoAll(SetArgPointee<1>(0x1040), Return(noErr)));
    std::int32_t version = 0;
    EXPECT_EQ(Gestalt(fourCC("sysv"), &version), noErr);
    EXPECT_EQ(version, 0x1040);
}

TEST(Platform, WithoutBackendOrOutputTheAnswersAreFailures) {
    // These calls have to precede the FakePlatform below, which would otherwise answer them.
    ProcessSerialNumber psn;
    std::int32_t response = 0;
    EXPECT_EQ(GetNextProcess(&psn), procNotFound);
    EXPECT_EQ(ProcessInformationCopyDictionary(psn, 0), nullptr);
    EXPECT_EQ(Gestalt(fourCC("sysv"), &response), gestaltUndefSelectorErr);
    EXPECT_GT(timeIntervalSince1970(), 1.0e9);  // the wall clock
    testing::FakePlatform platform;
    // With a backend present, a null output gives paramErr, distinct from the procNotFound above.
    EXPECT_EQ(GetNextProcess(nullptr), paramErr);
    EXPECT_EQ(Gestalt(fourCC("sysv"), nullptr), paramErr);
}

}  // namespace
}  // namespace platform
