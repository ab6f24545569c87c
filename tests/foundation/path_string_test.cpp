/*
 * Checks the path functions with tables of inputs and expected results, most of them about
 * slashes, dots and empty strings. The functions are tested on text alone, so none of the paths
 * has to exist. Only expanding a tilde depends on something outside the string: the home folder of
 * the installed platform or, without one, the HOME variable.
 */
#include "platform/foundation/files/path_string.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_platform.h"

namespace platform {
namespace {

// Each failure prints its input, since one loop runs through many cases.
struct PathCase {
    const char* input;
    const char* expected;
};

TEST(PathString, LastPathComponent) {
    // Trailing slashes do not count as an empty last component. A path of slashes alone gives a
    // single "/", and only the empty string gives an empty result.
    for (const auto& c : std::initializer_list<PathCase>{{"/a/b/", "b"},
                                                         {"/a/b", "b"},
                                                         {"/", "/"},
                                                         {"//", "/"},
                                                         {"", ""},
                                                         {"a", "a"},
                                                         {"/a//", "a"},
                                                         {"X.app/Contents", "Contents"}})
        EXPECT_EQ(lastPathComponent(c.input), c.expected) << c.input;
}

TEST(PathString, DeletingLastPathComponent) {
    // The root is its own parent, while a lone relative name has an empty one. In "/a//b" both
    // slashes go with the last component, leaving "/a" and not "/a/".
    for (const auto& c : std::initializer_list<PathCase>{{"/a/b", "/a"},
                                                         {"/a/b/", "/a"},
                                                         {"/a", "/"},
                                                         {"a", ""},
                                                         {"/", "/"},
                                                         {"", ""},
                                                         {"a/b", "a"},
                                                         {"/a//b", "/a"}})
        EXPECT_EQ(stringByDeletingLastPathComponent(c.input), c.expected) << c.input;
}

TEST(PathString, DeletingPathExtensionTouchesOnlyTheLastComponent) {
    // A dot that starts the last component marks a hidden name, not an extension, and a dot in an
    // earlier folder does not matter. "a." loses its bare dot, and "x.app/" loses its slash along
    // with the extension.
    for (const auto& c : std::initializer_list<PathCase>{{"a.b.c", "a.b"},
                                                         {"Foo.app", "Foo"},
                                                         {".hidden", ".hidden"},
                                                         {"dir.d/file", "dir.d/file"},
                                                         {"dir.d/.profile", "dir.d/.profile"},
                                                         {"x.app/", "x"},
                                                         {"/p/Scan Tool.app", "/p/Scan Tool"},
                                                         {"a.", "a"},
                                                         {"/", "/"},
                                                         {"", ""}})
        EXPECT_EQ(stringByDeletingPathExtension(c.input), c.expected) << c.input;
}

TEST(PathString, PathExtension) {
    // Follows the same rules as deleting: ".hidden" has no extension, and the slash after "x.app"
    // is passed over.
    for (const auto& c : std::initializer_list<PathCase>{
             {"a.b.c", "c"}, {".hidden", ""}, {"dir.d/file", ""}, {"x.app/", "app"}, {"", ""}})
        EXPECT_EQ(pathExtension(c.input), c.expected) << c.input;
}

TEST(PathString, AppendingJoinsWithExactlyOneSlash) {
    struct Case {
        const char* path;
        const char* component;
        const char* expected;
    };
    // Extra slashes go at the joint and at the end, so "/a//" and "//b/" give "/a/b". An empty
    // path adds no slash, which keeps the result relative. An empty component still trims the
    // path, except for the root.
    for (const auto& c : std::initializer_list<Case>{{"/", "a", "/a"},
                                                     {"", "a", "a"},
                                                     {"/a", "b", "/a/b"},
                                                     {"/a/", "b", "/a/b"},
                                                     {"/a", "/b", "/a/b"},
                                                     {"/a//", "//b/", "/a/b"},
                                                     {"/a", "", "/a"},
                                                     {"/a/", "", "/a"},
                                                     {"/", "", "/"}})
        EXPECT_EQ(stringByAppendingPathComponent(c.path, c.component), c.expected) << c.path << " + " << c.component;
}

TEST(PathString, AppendingExtension) {
    EXPECT_EQ(stringByAppendingPathExtension("/a/b", "plist"), "/a/b.plist");
    // The trailing slash goes first; otherwise the result would be a file called ".plist" inside
    // b.
    EXPECT_EQ(stringByAppendingPathExtension("/a/b/", "plist"), "/a/b.plist");
    // No extension means no dot either.
    EXPECT_EQ(stringByAppendingPathExtension("/a/b", ""), "/a/b");
}

TEST(PathString, TildeUsesTheInstalledPlatformsHome) {
    testing::FakePlatform platform;
    // A made-up folder, so a match cannot come from the real HOME of whoever runs the test.
    platform.folders.home = "/home/tester";
    // Only a "~" that is the whole first component is replaced. "~other/x" and a tilde further
    // along stay as they are, and "~/" gives the home folder without a trailing slash.
    for (const auto& c : std::initializer_list<PathCase>{{"~", "/home/tester"},
                                                         {"~/", "/home/tester"},
                                                         {"~/Library/x", "/home/tester/Library/x"},
                                                         {"~other/x", "~other/x"},
                                                         {"/a/~", "/a/~"},
                                                         {"", ""}})
        EXPECT_EQ(stringByExpandingTildeInPath(c.input), c.expected) << c.input;
}

TEST(PathString, TildeWithoutPlatformUsesHomeVariable) {
    // No fake platform is created here, so the variable is what decides. Unset and empty are both
    // skipped, as neither gives a folder to compare with.
    const char* home = std::getenv("HOME");
    if (!home || !*home) GTEST_SKIP() << "HOME is not set";
    // Joined with the path function and not by hand, so a HOME that ends in a slash still matches.
    EXPECT_EQ(stringByExpandingTildeInPath("~/x"), stringByAppendingPathComponent(home, "x"));
}

}  // namespace
}  // namespace platform
