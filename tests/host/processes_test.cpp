// The Process Manager over /proc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "platform/services/platform.h"

namespace platform {
namespace {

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

TEST(HostProcesses, EndOfListAndUnknownProcesses) {
    ProcessSerialNumber last{0, static_cast<std::uint32_t>(INT_MAX)};
    EXPECT_EQ(GetNextProcess(&last), procNotFound);
    EXPECT_EQ(last.lowLongOfPSN, static_cast<std::uint32_t>(INT_MAX)) << "untouched at the end";

    ProcessSerialNumber foreign{1, 0};
    EXPECT_EQ(GetNextProcess(&foreign), paramErr);

    for (const ProcessSerialNumber psn :
         {ProcessSerialNumber{0, 0}, ProcessSerialNumber{0, 0x7FFFFFF0u},
          ProcessSerialNumber{2, static_cast<std::uint32_t>(getpid())}, ProcessSerialNumber{0, 0xFFFFFFFFu}})
        EXPECT_FALSE(ProcessInformationCopyDictionary(psn, kProcessDictionaryIncludeAllInformationMask))
            << psn.highLongOfPSN << "/" << psn.lowLongOfPSN;
}

TEST(HostSystemInfo, AnswersOnlyTheSystemVersion) {
    std::int32_t response = 0;
    EXPECT_EQ(Gestalt(fourCC("sysv"), &response), noErr);
    EXPECT_EQ(response, 0x1090);
    EXPECT_EQ(Gestalt(fourCC("cpuT"), &response), gestaltUndefSelectorErr);
}

}  // namespace
}  // namespace platform
