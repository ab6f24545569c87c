// The folder table of the host (platform/README.md).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/host/host_services.h"
#include "tests/host/host_test_support.h"

namespace platform {
namespace {

using host::testing::ScopedEnv;
using host::testing::TempFolder;

TEST(HostFolders, MapsTheAgentsFolders) {
    const ScopedEnv home("HOME", "/home/u");
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv data("XDG_DATA_HOME", "/data");
    const auto folders = host::makeFolderMap();
    const struct {
        const char* agent;
        const char* host;
    } cases[] = {
        {"~", "/home/u"},
        {"~/Documents/x", "/home/u/Documents/x"},
        {"~/Library/Preferences", "/home/u/.config/vantle/Preferences"},
        {"~/Library/Preferences/a.plist", "/home/u/.config/vantle/Preferences/a.plist"},
        {"/home/u/Library/Preferences/a.plist", "/home/u/.config/vantle/Preferences/a.plist"},
        {"/Library/Application Support/X", "/data/vantle/Library/Application Support/X"},
        {"/Applications/Y.app", "/data/vantle/Applications/Y.app"},
        {"/Applications", "/data/vantle/Applications"},
        // No row: as it is.
        {"/Librarian/x", "/Librarian/x"},
        {"~user/x", "~user/x"},
        {"/usr/lib/x", "/usr/lib/x"},
        {"relative/Library", "relative/Library"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(folders->hostPath(c.agent), c.host) << c.agent;
    EXPECT_EQ(folders->homeDirectory(), "/home/u");
}

TEST(HostFolders, ConfigHomeMovesThePreferences) {
    const ScopedEnv home("HOME", "/home/u/");
    const ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(host::makeFolderMap()->hostPath("~/Library/Preferences/p"), "/cfg/vantle/Preferences/p");
    EXPECT_EQ(host::makeFolderMap()->homeDirectory(), "/home/u");
}

TEST(HostFolders, TemporaryFolderIsPrivate) {
    TempFolder runtime;
    const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    const std::string folder = host::makeFolderMap()->temporaryDirectory();
    EXPECT_EQ(folder, runtime.path() + "/vantle-tmp");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Loosened by someone: tightened again.
    chmod(folder.c_str(), 0755);
    host::makeFolderMap()->temporaryDirectory();
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HostFolders, WithoutRuntimeFolderTheTemporaryFolderIsPerUser) {
    const ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    const std::string folder = host::makeFolderMap()->temporaryDirectory();
    EXPECT_EQ(folder, "/tmp/vantle-" + std::to_string(getuid()));
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace platform
