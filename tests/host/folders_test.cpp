// The folder table of the host (platform/README.md).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/host/host_services.h"
#include "tests/host/host_test_support.h"

namespace platform {
namespace {

using host::testing::ScopedEnv;
using host::testing::TempFolder;

// Checks how Mac-style folder paths are turned into paths on the host, and which folder is given
// for temporary files. Each test sets the environment variables it depends on before it makes a
// folder map, and ScopedEnv puts them back at the end. The lookups are compared as strings, and
// where the answer depends on what exists, the test creates and removes real folders between the
// calls.
TEST(HostFolders, MapsTheAgentsFolders) {
    const ScopedEnv home("HOME", "/home/u");
    // Unset, so the preferences fall back to .config in the home folder.
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv data("XDG_DATA_HOME", "/data");
    const auto folders = host::makeFolderMap();
    // The home folder written out must give the same result as "~". A row matches whole path
    // components only: "/Librarian/x" is not inside "/Library", and "~user/x" is not the user's
    // own home.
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

// The installed system's copy is read only where the user has none; the
// preferences have no system copy.
TEST(HostFolders, TheUsersCopyComesBeforeTheInstalledOne) {
    TempFolder root;
    const ScopedEnv home("HOME", root / "home");
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv data("XDG_DATA_HOME", root / "data");
    const std::string user = root / "data/vantle";
    const std::string system = root / "usr/lib/vantle";
    // The slash at the end must not show up doubled in the results, which are compared with paths
    // built without it.
    const auto folders = host::makeFolderMap(system + "/");
    for (const std::string path : {"/Applications/A.app", "/Library/Image Capture/TWAIN Data Sources/S.ds/Contents"}) {
        EXPECT_EQ(folders->hostPath(path), user + path) << "in neither: where a new one goes";
        // The four checks go through every case in order: neither copy exists, the system's alone,
        // both, the user's alone. Each depends on what the steps before it left on disk.
        std::filesystem::create_directories(system + path);
        EXPECT_EQ(folders->hostPath(path), system + path) << "the system's alone";
        std::filesystem::create_directories(user + path);
        EXPECT_EQ(folders->hostPath(path), user + path) << "both";
        // Removes only the last, empty folder; the folders above it stay.
        std::filesystem::remove(system + path);
        EXPECT_EQ(folders->hostPath(path), user + path) << "the user's alone";
    }
    EXPECT_EQ(folders->hostFolders("/Applications"),
              (std::vector<std::string>{user + "/Applications", system + "/Applications"}));
    // Nothing was created under this path: the list names every place to look, the user's first,
    // whether or not it exists.
    EXPECT_EQ(folders->hostFolders("/Library/X"),
              (std::vector<std::string>{user + "/Library/X", system + "/Library/X"}));

    // Even with this folder present and the user's missing, the answer must stay the user's.
    std::filesystem::create_directories(system + "/Preferences");
    EXPECT_EQ(folders->hostPath("~/Library/Preferences"), root / "home/.config/vantle/Preferences");
    EXPECT_EQ(folders->hostFolders("~/Library/Preferences"),
              (std::vector<std::string>{root / "home/.config/vantle/Preferences"}));
    // A path without a row is its own single folder.
    EXPECT_EQ(folders->hostFolders("/usr/x"), (std::vector<std::string>{"/usr/x"}));
}

TEST(HostFolders, ConfigHomeMovesThePreferences) {
    // The slash at the end of HOME is dropped, as homeDirectory shows below.
    const ScopedEnv home("HOME", "/home/u/");
    const ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(host::makeFolderMap()->hostPath("~/Library/Preferences/p"), "/cfg/vantle/Preferences/p");
    EXPECT_EQ(host::makeFolderMap()->homeDirectory(), "/home/u");
}

TEST(HostFolders, TemporaryFolderIsPrivate) {
    TempFolder runtime;
    const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    // Asking for the folder also creates it: the runtime folder starts out empty, and stat finds
    // the result.
    const std::string folder = host::makeFolderMap()->temporaryDirectory();
    EXPECT_EQ(folder, runtime.path() + "/vantle-tmp");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Loosened by someone: tightened again.
    chmod(folder.c_str(), 0755);
    // Called only for its effect on the mode; a folder that already exists must be tightened too,
    // not just a new one.
    host::makeFolderMap()->temporaryDirectory();
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HostFolders, WithoutRuntimeFolderTheTemporaryFolderIsPerUser) {
    const ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    // This is the real folder of the user running the test, for instance /tmp/vantle-1000 for user
    // 1000, and the test leaves it there.
    const std::string folder = host::makeFolderMap()->temporaryDirectory();
    EXPECT_EQ(folder, "/tmp/vantle-" + std::to_string(getuid()));
    struct stat st {};
    // /tmp is shared by all users, so lstat is used: a symbolic link in the folder's place would
    // be seen as a link and fail the check. Owner and mode are checked for the same reason.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace platform
