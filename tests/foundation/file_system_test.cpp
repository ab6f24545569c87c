/*
 * Tests file URLs, the mapping of paths to host folders, and the file and alias functions on real
 * files. Paths under "/Mac" are mapped by the fake platform's folder table to a temporary folder,
 * and symbolic links play the part of alias files. An item that is no alias keeps the "/Mac" path
 * it was asked for, while a resolved target comes back as a host path. Most alias tests go through
 * the fixture's resolve(), which makes a reference first and then lets FSResolveAliasFile rewrite
 * it.
 */
#include "platform/foundation/files/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_platform.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(FileURL, AbsoluteStringPercentEncodesThePath) {
    struct Case {
        URL url;
        const char* expected;
    };
    // A folder gets one closing slash, and no second one if the path has it already. Text outside
    // ASCII is escaped byte by byte in UTF-8, so one letter can give two escapes. The literal with
    // the umlaut is split because the "e" after \x9F would otherwise be read as another hex digit.
    for (const auto& c :
         std::initializer_list<Case>{{{"/Applications/Scan Tool.app", false}, "file:///Applications/Scan%20Tool.app"},
                                     {{"/Applications/Scan Tool.app", true}, "file:///Applications/Scan%20Tool.app/"},
                                     {{"/already/", true}, "file:///already/"},
                                     {{"/a%b#c?d", false}, "file:///a%25b%23c%3Fd"},
                                     {{"/Gr\xC3\xBC\xC3\x9F"
                                       "e",
                                       false},
                                      "file:///Gr%C3%BC%C3%9Fe"},
                                     {{"/keep-._~/x+y,z=1", false}, "file:///keep-._~/x+y,z=1"},
                                     {{"/\"<>\\", false}, "file:///%22%3C%3E%5C"}})
        EXPECT_EQ(c.url.absoluteString(), c.expected) << c.url.path;
}

TEST(FileURL, EmptyPathMakesNoURL) {
    EXPECT_FALSE(CFURLCreateWithFileSystemPath("", PathStyle::POSIX, false).has_value());
    const auto url = CFURLCreateWithFileSystemPath("/x", PathStyle::POSIX, false);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->path, "/x");
    EXPECT_FALSE(url->isDirectory);
}

TEST(HostPath, IdentityWithoutPlatformMappedWithOne) {
    // Called before a platform exists in this test, so the path must come back unchanged. The same
    // call is repeated below with the fake installed.
    EXPECT_EQ(hostPath("/Applications/X.app"), "/Applications/X.app");
    testing::FakePlatform platform;
    platform.folders.rows["/Applications"] = "/srv/apps";
    platform.folders.temporary = "/srv/tmp";
    EXPECT_EQ(hostPath("/Applications/X.app"), "/srv/apps/X.app");
    // A row matches whole path components, not just leading characters.
    EXPECT_EQ(hostPath("/ApplicationsX"), "/ApplicationsX");
    // The closing slash is added by the function; the folder was set without one.
    EXPECT_EQ(NSTemporaryDirectory(), "/srv/tmp/");
}

// Files live under a mapped folder, so every call must map its path first.
class FileSystemTest : public ::testing::Test {
protected:
    testing::TempFolder root;
    testing::FakePlatform platform;
    void SetUp() override { platform.folders.rows["/Mac"] = root.path(); }

    // The target is stored exactly as given: it may be relative, in which case it counts from the
    // link's folder, and it need not exist. Only the link's own place is under root.
    void link(const std::string& target, const std::string& relativeLink) const {
        fs::create_symlink(target, root / relativeLink);
    }
    // Resolves the agent's path; returns the status and fills the outputs.
    OSErr resolve(const std::string& path, bool chains, FSRef& ref, bool& folder, bool& aliased) const {
        // Cleared first so that an early return leaves no stale answers from a previous call.
        folder = aliased = false;
        if (!FSPathMakeRef(path, &ref)) return fnfErr;
        return FSResolveAliasFile(&ref, chains, &folder, &aliased);
    }
};

TEST_F(FileSystemTest, FileFunctionsMapTheirPaths) {
    // The parent "a" does not exist yet, so missing folders on the way must be created too.
    EXPECT_TRUE(createDirectoryAtPath("/Mac/a/b"));
    bool folder = false;
    EXPECT_TRUE(fileExistsAtPath("/Mac/a/b", &folder));
    EXPECT_TRUE(folder);
    root.write("a/file", "x");
    EXPECT_TRUE(fileExistsAtPath("/Mac/a/file", &folder));
    EXPECT_FALSE(folder);
    EXPECT_TRUE(fileURLWithPath("/Mac/a").isDirectory);
    EXPECT_FALSE(fileURLWithPath("/Mac/a/file").isDirectory);
    // The folder still holds "b" and "file", so removal must take the contents along. Removing it
    // a second time reports false.
    EXPECT_TRUE(removeFileAtPath("/Mac/a"));
    EXPECT_FALSE(fileExistsAtPath("/Mac/a"));
    EXPECT_FALSE(removeFileAtPath("/Mac/a"));
    EXPECT_FALSE(fileExistsAtPath(""));
}

TEST_F(FileSystemTest, GetFSRefNeedsSomethingThere) {
    FSRef ref;
    EXPECT_FALSE(CFURLGetFSRef(URL{"/Mac/none", false}, &ref));
    link(root / "missing", "dangling");
    EXPECT_TRUE(CFURLGetFSRef(URL{"/Mac/dangling", false}, &ref));  // the alias file itself exists
    EXPECT_EQ(ref.path, "/Mac/dangling");
}

TEST_F(FileSystemTest, PlainItemsAreNoAlias) {
    root.makeFolder("Real.app");
    FSRef ref;
    bool folder = false, aliased = true;
    EXPECT_EQ(resolve("/Mac/Real.app", true, ref, folder, aliased), noErr);
    EXPECT_FALSE(aliased);
    EXPECT_TRUE(folder);
    EXPECT_EQ(ref.path, "/Mac/Real.app");
}

TEST_F(FileSystemTest, ChainIsFollowedToItsEnd) {
    root.makeFolder("apps/Tool.app");
    // One link holds an absolute host path and the other a bare name, so a single chain covers
    // both forms.
    link(root / "apps/Tool.app", "second");
    link("second", "first");  // relative to the link's folder
    FSRef ref;
    bool folder = false, aliased = false;
    EXPECT_EQ(resolve("/Mac/first", true, ref, folder, aliased), noErr);
    EXPECT_TRUE(aliased);
    EXPECT_TRUE(folder);
    EXPECT_EQ(ref.path, root / "apps/Tool.app");
    EXPECT_EQ(CFURLCreateFromFSRef(ref).isDirectory, true);
    EXPECT_EQ(CFURLCreateFromFSRef(ref).path, root / "apps/Tool.app");
}

// Targets longer than the link reader's first buffer, up to the longest
// path a link may hold.
TEST_F(FileSystemTest, LongTargetsResolve) {
    // The lengths lie just below, at and just above 256 bytes, where an off-by-one in growing the
    // buffer would cut the target short, and one lies well past it.
    for (const std::size_t length : {255u, 256u, 257u, 600u}) {
        const std::string name = "t" + std::to_string(length);
        std::string target = root.makeFolder(name);
        // Each turn adds 101 bytes while at least two more will still be missing, a slash and one
        // letter. From a folder path of 40 bytes and a length of 257 it goes to 141 and 242, and
        // the file name then takes 257 - 242 - 1 = 14. Splitting is needed because a single name
        // may usually not exceed 255 bytes.
        while (target.size() + 1 + 100 + 1 < length) {  // names of 100 bytes, the last one at least 1
            target += "/" + std::string(100, 'd');
            std::filesystem::create_directory(target);
        }
        target += "/" + std::string(length - target.size() - 1, 'f');
        ASSERT_EQ(target.size(), length);
        ASSERT_TRUE(std::ofstream(target) << "x");
        link(target, "alias" + name);
        FSRef ref;
        bool isFolder = true, aliased = false;
        EXPECT_EQ(resolve("/Mac/alias" + name, true, ref, isFolder, aliased), noErr) << length;
        EXPECT_EQ(ref.path, target) << length;
    }
}

TEST_F(FileSystemTest, WithoutChainsOneStepIsTaken) {
    root.write("target", "x");
    link("target", "second");
    link("second", "first");
    FSRef ref;
    bool folder = false, aliased = false;
    // The result is "second", itself still a link, yet it counts as aliased because one step was
    // taken. The folder flag is false because the chain ends at a plain file.
    EXPECT_EQ(resolve("/Mac/first", false, ref, folder, aliased), noErr);
    EXPECT_TRUE(aliased);
    EXPECT_FALSE(folder);
    EXPECT_EQ(ref.path, root / "second");
}

// The target comes without links among its folders, the form in which the
// process table reports a running bundle.
TEST_F(FileSystemTest, TargetsComeWithoutLinksOnTheWay) {
    root.makeFolder("real/Tool.app");
    link(root / "real", "via");
    root.makeFolder("support");
    // Starting from "support" this goes up, through the link "via" and over a "." component.
    // Joining the strings alone would leave those parts in the path, so the result has to be
    // normalised.
    link("../via/./Tool.app", "support/Tool");
    link(root / "via/Tool.app", "support/Absolute");
    FSRef ref;
    bool folder = false, aliased = false;
    for (const char* alias : {"/Mac/support/Tool", "/Mac/support/Absolute"}) {
        EXPECT_EQ(resolve(alias, true, ref, folder, aliased), noErr) << alias;
        EXPECT_EQ(ref.path, root / "real/Tool.app") << alias;
        EXPECT_TRUE(folder);
    }
    // Not following chains, the last link stays as named.
    link("Tool", "support/Again");
    EXPECT_EQ(resolve("/Mac/support/Again", false, ref, folder, aliased), noErr);
    EXPECT_EQ(ref.path, root / "support/Tool");
}

// A target written with the agent's folder names (as an alias made on the
// other platform holds it) lies where the folder table puts it.
TEST_F(FileSystemTest, AbsoluteTargetsGoThroughTheFolderTable) {
    root.makeFolder("apps/Tool.app");
    // The kernel would look for "/Mac" on the host and find nothing there. The resolver therefore
    // has to read each link and map its target itself, at each step of the chain.
    link("/Mac/apps/Tool.app", "second");
    link("/Mac/second", "first");
    FSRef ref;
    bool folder = false, aliased = false;
    EXPECT_EQ(resolve("/Mac/first", true, ref, folder, aliased), noErr);
    EXPECT_TRUE(aliased);
    EXPECT_TRUE(folder);
    EXPECT_EQ(ref.path, root / "apps/Tool.app");
    EXPECT_EQ(resolve("/Mac/first", false, ref, folder, aliased), noErr);
    EXPECT_EQ(ref.path, root / "second");
}

TEST_F(FileSystemTest, BrokenAliasesAndLoopsAreNotFound) {
    link("nowhere", "broken");
    // Two links that point at each other must end in fnfErr and not in an endless walk.
    link("loopB", "loopA");
    link("loopA", "loopB");
    link("broken", "toBroken");
    FSRef ref;
    bool folder = false, aliased = false;
    EXPECT_EQ(resolve("/Mac/broken", true, ref, folder, aliased), fnfErr);
    EXPECT_EQ(resolve("/Mac/loopA", true, ref, folder, aliased), fnfErr);
    EXPECT_EQ(resolve("/Mac/toBroken", true, ref, folder, aliased), fnfErr);
    // Built directly, because resolve() would already stop at FSPathMakeRef for a missing item and
    // never reach the function under test. A null reference is a different error, paramErr.
    FSRef none{"/Mac/none"};
    EXPECT_EQ(FSResolveAliasFile(&none, true, &folder, &aliased), fnfErr);
    EXPECT_EQ(FSResolveAliasFile(nullptr, true, &folder, &aliased), paramErr);
}

TEST_F(FileSystemTest, LongChainWithinTheLimitResolves) {
    root.write("end", "x");
    link("end", "l0");
    // Each link points to the one before it, so l31 is 32 links away from "end", the longest chain
    // that resolves. Adding l32 makes it 33, which is reported as not found although the file
    // exists.
    for (int i = 1; i < 32; ++i) link("l" + std::to_string(i - 1), "l" + std::to_string(i));
    FSRef ref;
    bool folder = false, aliased = false;
    EXPECT_EQ(resolve("/Mac/l31", true, ref, folder, aliased), noErr);
    EXPECT_EQ(ref.path, root / "end");
    link("l31", "l32");
    EXPECT_EQ(resolve("/Mac/l32", true, ref, folder, aliased), fnfErr);
}

}  // namespace
}  // namespace platform
