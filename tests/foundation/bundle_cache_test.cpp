// Bundles are read once per path and read again when the bundle on disk
// changes, so a long-running process sees an edited, replaced or removed bundle.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "main_bundle_fixture.h"
#include "platform/foundation/files/bundle.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using testing::infoPlistXml;

// The identifier goes into the XML as it is, so it must not contain characters such as & or <.
std::string identifierPlist(const std::string& identifier) {
    return infoPlistXml("<key>CFBundleIdentifier</key><string>" + identifier + "</string>\n");
}

// Gives each test its own folder and fixes the language to English, because localized values can
// override the identifier that these tests use to tell which version was read.
class BundleCacheTest : public ::testing::Test {
protected:
    testing::TempFolder root;
    void SetUp() override { Bundle::setPreferredLanguages({"en"}); }

    // Calling it again for the same root overwrites the file in place.
    std::string writeInfo(const std::string& identifier) const {
        return root.write("Tool.app/Contents/Info.plist", identifierPlist(identifier));
    }
};

TEST_F(BundleCacheTest, SamePathGivesTheSameBundle) {
    writeInfo("first");
    const auto bundle = Bundle::bundleWithPath(root / "Tool.app");
    ASSERT_NE(bundle, nullptr);
    // These compare pointers, not contents: a trailing slash or a detour through "Contents/.."
    // must lead to the same kept object and not to a second equal one.
    EXPECT_EQ(Bundle::bundleWithPath(root / "Tool.app"), bundle);
    EXPECT_EQ(Bundle::bundleWithPath(root / "Tool.app/"), bundle);
    EXPECT_EQ(Bundle::bundleWithPath(root / "Tool.app/Contents/.."), bundle);
}

// Each change is made after the bundle was read once; the next lookup must see it.
TEST(BundleCache, ChangedInfoPlistIsReadAgain) {
    // Set here because this test does not use the fixture.
    Bundle::setPreferredLanguages({"en"});
    struct Case {
        const char* name;
        const char* expected;  // identifier read afterwards; null when there is none
        // A plain function pointer is enough, since the lambdas capture nothing and get the folder
        // and file as arguments.
        void (*change)(const testing::TempFolder& folder, const std::string& infoFile);
    };
    const Case cases[] = {
        {"rewritten in place, longer", "changed.longer",
         [](const testing::TempFolder& folder, const std::string&) {
             // The identifier grows from 7 to 14 characters, so the file size alone gives the
             // change away.
             folder.write("Tool.app/Contents/Info.plist", identifierPlist("changed.longer"));
         }},
        // Same size: only the modification time tells; set it so the test does
        // not depend on the clock having ticked between the two writes.
        {"rewritten in place, same size", "changed",
         [](const testing::TempFolder& folder, const std::string& infoFile) {
             // The new time is ten seconds earlier than the old one. A check for "newer than
             // before" would miss it, so the stored time has to be compared for being different.
             const auto before = std::filesystem::last_write_time(infoFile);
             folder.write("Tool.app/Contents/Info.plist", identifierPlist("changed"));
             std::filesystem::last_write_time(infoFile, before - std::chrono::seconds(10));
         }},
        {"replaced by another file", "changed",
         [](const testing::TempFolder& folder, const std::string& infoFile) {
             // "changed" and "initial" both have 7 characters, so the size stays the same, and the
             // times may be equal on a coarse clock. What surely differs is the file itself, which
             // the rename swaps in.
             const auto replacement = folder.write("Info.plist.new", identifierPlist("changed"));
             std::filesystem::rename(replacement, infoFile);
         }},
        {"removed", nullptr,
         [](const testing::TempFolder&, const std::string& infoFile) { std::filesystem::remove(infoFile); }},
    };
    for (const auto& c : cases) {
        const testing::TempFolder folder;  // a bundle of its own, so no case starts from another's stamp
        const std::string infoFile = folder.write("Tool.app/Contents/Info.plist", identifierPlist("initial"));
        const auto before = Bundle::bundleWithPath(folder / "Tool.app");
        ASSERT_NE(before, nullptr) << c.name;
        ASSERT_EQ(before->bundleIdentifier(), "initial") << c.name;

        c.change(folder, infoFile);
        const auto after = Bundle::bundleWithPath(folder / "Tool.app");
        ASSERT_NE(after, nullptr) << c.name;
        EXPECT_NE(after, before) << c.name;
        // Removing Info.plist leaves the folder in place, so the lookup still gives a bundle, but
        // one without an identifier.
        EXPECT_EQ(after->bundleIdentifier(), c.expected ? std::optional<std::string>(c.expected) : std::nullopt)
            << c.name;
        EXPECT_EQ(before->bundleIdentifier(), "initial") << c.name << ": a bundle already handed out stays as read";
    }
}

TEST_F(BundleCacheTest, RemovedBundleIsGoneAndARecreatedOneIsRead) {
    writeInfo("old");
    ASSERT_NE(Bundle::bundleWithPath(root / "Tool.app"), nullptr);
    std::filesystem::remove_all(root / "Tool.app");
    // The kept bundle must not answer for a folder that is gone, so the disk has to be looked at
    // on a repeated lookup too.
    EXPECT_EQ(Bundle::bundleWithPath(root / "Tool.app"), nullptr);

    // The failed lookup in between must not be remembered either.
    writeInfo("recreated");
    const auto recreated = Bundle::bundleWithPath(root / "Tool.app");
    ASSERT_NE(recreated, nullptr);
    EXPECT_EQ(recreated->bundleIdentifier(), "recreated");
}

TEST_F(BundleCacheTest, FlatBundleThatGainsContentsIsReadAgain) {
    root.write("Flat.bundle/Info.plist", identifierPlist("flat"));
    const auto flat = Bundle::bundleWithPath(root / "Flat.bundle");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->resourcePath(), root / "Flat.bundle");

    // The top-level Info.plist stays untouched, so watching just the file that was read would miss
    // this change. Once Contents has its own Info.plist, that one wins and the layout changes with
    // it.
    root.write("Flat.bundle/Contents/Info.plist", identifierPlist("nested"));
    const auto nested = Bundle::bundleWithPath(root / "Flat.bundle");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->bundleIdentifier(), "nested");
    // The folder was never created; the path follows from the layout.
    EXPECT_EQ(nested->resourcePath(), root / "Flat.bundle/Contents/Resources");
}

// No file changes between the lookups, so the bundle may be kept, but a localized value must not
// be stored with it as final. The same key gives "plain", "lokal" and "plain" again as the
// language switches.
TEST_F(BundleCacheTest, LocalizedValuesFollowTheLanguagesOfAKeptBundle) {
    writeInfo("plain");
    root.write("Tool.app/Contents/Resources/de.lproj/InfoPlist.strings", "\"CFBundleIdentifier\" = \"lokal\";\n");
    EXPECT_EQ(Bundle::bundleWithPath(root / "Tool.app")->bundleIdentifier(), "plain");
    Bundle::setPreferredLanguages({"de"});
    EXPECT_EQ(Bundle::bundleWithPath(root / "Tool.app")->bundleIdentifier(), "lokal");
    Bundle::setPreferredLanguages({"en"});
    EXPECT_EQ(Bundle::bundleWithPath(root / "Tool.app")->bundleIdentifier(), "plain");
}

}  // namespace
}  // namespace platform
