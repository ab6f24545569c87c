/*
 * Checks how Bundle finds, reads and localizes application folders, using small folder trees
 * written to a temporary directory. A typical test writes an Info.plist and resource files, gets
 * the bundle by path and asks it for paths or strings. The preferred languages, the main bundle
 * path and the environment are shared by the whole process, so the tests that change them set them
 * first, and the fixture puts the language back to English afterwards. Files must be written
 * before the bundle is asked for them.
 */
#include "platform/foundation/files/bundle.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>

#include "fake_platform.h"
#include "main_bundle_fixture.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using testing::infoPlistXml;

// German with a region comes first, then plain German, so tests can show one falling back to the
// other. The reset to English keeps that choice from reaching tests outside this fixture.
class BundleTest : public ::testing::Test {
protected:
    testing::TempFolder root;
    void SetUp() override { Bundle::setPreferredLanguages({"de_DE", "de"}); }
    void TearDown() override { Bundle::setPreferredLanguages({"en"}); }

    // Returns the path without a trailing slash. The extra text is raw plist XML, and an empty one
    // still writes an Info.plist, just with no added keys. The name may include parent folders.
    std::string makeApp(const std::string& name, const std::string& infoExtra) const {
        root.write(name + "/Contents/Info.plist", infoPlistXml(infoExtra));
        return root / name;
    }
};

TEST_F(BundleTest, ReadsInfoAndDerivesItsFolders) {
    const auto path = makeApp("Tool.app",
                              "<key>CFBundleIdentifier</key><string>com.example.tool</string>\n"
                              "<key>CFBundleExecutable</key><string>Tool</string>\n");
    // The slash is added on purpose; the reported path must come back without it.
    const auto bundle = Bundle::bundleWithPath(path + "/");
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->bundlePath(), path);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.tool");
    // No executable was written, so the path is put together from the plist entry without looking
    // for the file.
    EXPECT_EQ(bundle->executablePath(), path + "/Contents/MacOS/Tool");
    EXPECT_EQ(bundle->sharedSupportPath(), path + "/Contents/SharedSupport");  // even though missing
    EXPECT_EQ(bundle->resourcePath(), path + "/Contents/Resources");
}

TEST_F(BundleTest, FolderWithoutInfoIsABundleWithoutInfo) {
    // An existing folder is enough for a bundle. Callers therefore need two checks: a null bundle
    // means no folder, a null dictionary means no readable Info.plist.
    root.makeFolder("Bare.app/Contents");
    const auto bundle = Bundle::bundleWithPath(root / "Bare.app");
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->infoDictionary(), nullptr);
    EXPECT_EQ(bundle->bundleIdentifier(), std::nullopt);
    EXPECT_EQ(bundle->executablePath(), std::nullopt);
}

TEST_F(BundleTest, NothingOrAFileIsNoBundle) {
    root.write("file", "x");
    EXPECT_EQ(Bundle::bundleWithPath(root / "file"), nullptr);
    EXPECT_EQ(Bundle::bundleWithPath(root / "none"), nullptr);
    EXPECT_EQ(Bundle::bundleWithPath(""), nullptr);
}

TEST_F(BundleTest, ExecutableNameMustBeOneComponent) {
    // The name is joined below Contents/MacOS, so "../../bin/sh" would lead to bin/sh at the top
    // of the bundle, ".." to Contents and the empty name to the MacOS folder itself. None of them
    // names a file directly in MacOS, so there is no executable path.
    for (const char* hostile : {"../../bin/sh", "/bin/sh", "..", ""}) {
        const auto path =
            makeApp("Bad.app", std::string("<key>CFBundleExecutable</key><string>") + hostile + "</string>\n");
        // The same path is rewritten on each round, so this also needs the bundle to be read again
        // after its plist changed.
        EXPECT_EQ(Bundle::bundleWithPath(path)->executablePath(), std::nullopt) << hostile;
    }
}

TEST_F(BundleTest, FlatBundleKeepsInfoAtItsTop) {
    root.write("Flat.bundle/Info.plist", infoPlistXml("<key>CFBundleIdentifier</key><string>flat</string>\n"));
    root.write("Flat.bundle/icon.png", "");
    const auto bundle = Bundle::bundleWithPath(root / "Flat.bundle");
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->bundleIdentifier(), "flat");
    // Without a Contents folder the bundle's top serves as the resource folder too.
    EXPECT_EQ(bundle->resourcePath(), root / "Flat.bundle");
    EXPECT_EQ(bundle->pathForResource("icon", "png"), root / "Flat.bundle/icon.png");
}

TEST_F(BundleTest, PathIsMappedButReportedAsGiven) {
    makeApp("Mapped.app", "<key>CFBundleIdentifier</key><string>mapped</string>\n");
    testing::FakePlatform platform;
    // Requests below /Applications now go to the temporary folder, where the app was really
    // written.
    platform.folders.rows["/Applications"] = root.path();
    const auto bundle = Bundle::bundleWithPath("/Applications/Mapped.app");
    ASSERT_NE(bundle, nullptr);
    // The mapping is used for reading alone. Paths handed out keep the form the caller used, so
    // they can be passed back in and mapped again.
    EXPECT_EQ(bundle->bundlePath(), "/Applications/Mapped.app");
    EXPECT_EQ(bundle->bundleIdentifier(), "mapped");
    EXPECT_EQ(bundle->sharedSupportPath(), "/Applications/Mapped.app/Contents/SharedSupport");
}

TEST_F(BundleTest, BinaryInfoPlistIsRead) {
    plist_t dict = plist_new_dict();
    // The dictionary takes over the string node, so freeing the dictionary later frees both.
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("binary.id"));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    ASSERT_NE(bytes, nullptr);
    // Binary data can contain zero bytes, so the string is built with its length and not up to the
    // first zero.
    root.write("Bin.app/Contents/Info.plist", std::string(bytes, length));
    std::free(bytes);  // libplist hands the buffer over to be freed by the caller
    plist_free(dict);
    EXPECT_EQ(Bundle::bundleWithPath(root / "Bin.app")->bundleIdentifier(), "binary.id");
}

TEST_F(BundleTest, LocalizedInfoValuesArePreferred) {
    const auto path = makeApp("Loc.app",
                              "<key>CFBundleName</key><string>Plain</string>\n"
                              "<key>CFBundleVersion</key><string>1.2</string>\n");
    root.write("Loc.app/Contents/Resources/de.lproj/InfoPlist.strings", "\"CFBundleName\" = \"Lokal\";\n");
    root.write("Loc.app/Contents/Resources/en.lproj/InfoPlist.strings", "\"CFBundleName\" = \"Local\";\n");
    const auto bundle = Bundle::bundleWithPath(path);
    // There is no de_DE folder, so the search moves on to de and stops there, before the English
    // value.
    EXPECT_EQ(stringValue(bundle->objectForInfoDictionaryKey("CFBundleName")), "Lokal");
    // The strings file has no entry for the version, so the value from Info.plist is used.
    // Localization replaces single keys, not the whole dictionary.
    EXPECT_EQ(stringValue(bundle->objectForInfoDictionaryKey("CFBundleVersion")), "1.2");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), nullptr);
}

// The search goes key by key through the languages, not file by file. "OK" is in the de_DE table,
// but "Error" is missing there and comes from de, so finding one table must not end the search for
// other keys.
TEST_F(BundleTest, LocalizedStringsFollowTheLanguageOrder) {
    const auto path = makeApp("Str.app", "");
    root.write("Str.app/Contents/Resources/de_DE.lproj/Localizable.strings", "\"OK\" = \"Gut\";\n");
    root.write("Str.app/Contents/Resources/de.lproj/Localizable.strings",
               "\"OK\" = \"Okay\";\n\"Error\" = \"Fehler\";");
    root.write("Str.app/Contents/Resources/en.lproj/Localizable.strings", "\"Quit\" = \"Quit now\";\n");
    root.write("Str.app/Contents/Resources/en.lproj/Other.strings", "\"Quit\" = \"Leave\";\n");
    // French is not among the preferred languages, so this value must not turn up in an answer.
    root.write("Str.app/Contents/Resources/fr.lproj/Localizable.strings", "\"OK\" = \"Bon\";\n");
    const auto bundle = Bundle::bundleWithPath(path);
    EXPECT_EQ(bundle->localizedStringForKey("OK", "", std::nullopt), "Gut");
    EXPECT_EQ(bundle->localizedStringForKey("Error", "", std::nullopt), "Fehler");
    EXPECT_EQ(bundle->localizedStringForKey("Quit", "", std::nullopt), "Quit now");  // from the English fallback
    // The table name picks the strings file, so the same key has another text in Other.strings.
    EXPECT_EQ(bundle->localizedStringForKey("Quit", "", std::string("Other")), "Leave");
    // With an empty default the key itself is returned, so a missing translation still shows some
    // text; a default that is not empty comes before the key.
    EXPECT_EQ(bundle->localizedStringForKey("Absent", "", std::nullopt), "Absent");
    EXPECT_EQ(bundle->localizedStringForKey("Absent", "Default", std::nullopt), "Default");
    // A table name with path parts is not looked up, even though "OK" exists in the standard
    // table; the key comes back.
    EXPECT_EQ(bundle->localizedStringForKey("OK", "", std::string("../../x")), "OK");
}

TEST_F(BundleTest, ChangingLanguagesChangesTheAnswers) {
    const auto path = makeApp("Switch.app", "");
    root.write("Switch.app/Contents/Resources/de.lproj/Localizable.strings", "\"OK\" = \"Gut\";\n");
    root.write("Switch.app/Contents/Resources/en.lproj/Localizable.strings", "\"OK\" = \"Fine\";\n");
    // The same object is asked before and after the switch, so strings already loaded for German
    // must not be used for English.
    const auto bundle = Bundle::bundleWithPath(path);
    EXPECT_EQ(bundle->localizedStringForKey("OK", "", std::nullopt), "Gut");
    Bundle::setPreferredLanguages({"en"});
    EXPECT_EQ(bundle->localizedStringForKey("OK", "", std::nullopt), "Fine");
}

TEST_F(BundleTest, DamagedStringsFileIsIgnored) {
    const auto path = makeApp("Dmg.app", "");
    // The first entry lacks its semicolon and the second never closes its quote. The whole file is
    // dropped, including the part that looks readable, and the search goes on to English instead
    // of giving "Gut".
    root.write("Dmg.app/Contents/Resources/de.lproj/Localizable.strings", "\"OK\" = \"Gut\"\n\"broken");
    root.write("Dmg.app/Contents/Resources/en.lproj/Localizable.strings", "\"OK\" = \"Fine\";\n");
    EXPECT_EQ(Bundle::bundleWithPath(path)->localizedStringForKey("OK", "", std::nullopt), "Fine");
}

// Installed, Resources is a link into share/.
TEST_F(BundleTest, ResourcesBehindALinkAreFound) {
    const auto path = makeApp("lib/Linked.app", "");
    root.write("share/Linked.app/Resources/de.lproj/Localizable.strings", "\"OK\" = \"Gut\";\n");
    root.write("share/Linked.app/Resources/icon.png", "");
    // A relative link is resolved from the folder that holds it, here lib/Linked.app/Contents, so
    // three steps up reach the root and then share/.
    std::filesystem::create_symlink("../../../share/Linked.app/Resources", path + "/Contents/Resources");
    const auto bundle = Bundle::bundleWithPath(path);
    EXPECT_EQ(bundle->localizedStringForKey("OK", "", std::nullopt), "Gut");
    // The path runs through the link and not to its target in share/, so callers see one layout
    // whether Resources is linked or not.
    EXPECT_EQ(bundle->pathForResource("icon", "png"), path + "/Contents/Resources/icon.png");
}

TEST_F(BundleTest, ResourcesAreFoundInLanguageFoldersFirst) {
    const auto path = makeApp("Res.app", "");
    // Main.interface exists just in Base.lproj, which shows that this folder is searched although
    // it is not a preferred language.
    root.write("Res.app/Contents/Resources/Base.lproj/Main.interface", "");
    root.write("Res.app/Contents/Resources/icon.png", "");
    root.write("Res.app/Contents/Resources/de.lproj/icon.png", "");
    const auto bundle = Bundle::bundleWithPath(path);
    EXPECT_EQ(bundle->pathForResource("Main", "interface"), path + "/Contents/Resources/Base.lproj/Main.interface");
    // The icon exists both at the top of Resources and in de.lproj, and the language folder wins.
    EXPECT_EQ(bundle->pathForResource("icon", "png"), path + "/Contents/Resources/de.lproj/icon.png");
    // The extension may be part of the name when the type is empty.
    EXPECT_EQ(bundle->pathForResource("icon.png", ""), path + "/Contents/Resources/de.lproj/icon.png");
    EXPECT_EQ(bundle->pathForResource("none", "png"), std::nullopt);
    // Contents/Info.plist does exist and this name would reach it from Resources, so the empty
    // answer comes from refusing path parts and not from a missing file.
    EXPECT_EQ(bundle->pathForResource("../Info", "plist"), std::nullopt);
    EXPECT_EQ(bundle->pathForResource("de.lproj", ""), std::nullopt);  // a folder is no resource file
}

TEST(MainBundle, FollowsTheSetPath) {
    // The path is shared by the process, so it is cleared first in case an earlier test left one
    // set. Without a path there is no main bundle.
    Bundle::setMainBundlePath(std::nullopt);
    EXPECT_EQ(Bundle::mainBundle(), nullptr);
    testing::MainBundle main("<key>CFBundleIdentifier</key><string>main.id</string>\n");
    ASSERT_NE(Bundle::mainBundle(), nullptr);
    EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), "main.id");
    // Repeated calls must give the same object, so callers can compare main bundles by pointer.
    EXPECT_EQ(Bundle::mainBundle(), Bundle::mainBundle());
}

// Sets a variable for the object's lifetime.
class ScopedEnvironment {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid after the change. The name is kept as a pointer, so its text must
    // outlive the object; string literals do.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    // A variable that did not exist before is removed again and not set to an empty string, since
    // other code may treat the two differently.
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the same variable a second time, perhaps after someone else had changed
    // it.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    // Empty when the variable was not set at all, which is different from set to an empty text.
    std::optional<std::string> old_;
};

TEST(PreferredLanguages, DefaultComesFromTheEnvironment) {
    testing::TempFolder root;
    root.write("L.app/Contents/Resources/pt.lproj/Localizable.strings", "\"k\" = \"pt\";\n");
    root.write("L.app/Contents/Resources/pt_BR.lproj/Localizable.strings", "\"k\" = \"br\";\n");
    root.write("L.app/Contents/Resources/en.lproj/Localizable.strings", "\"k\" = \"en\";\n");
    struct Case {
        const char* language;
        const char* all;
        const char* lang;
        const char* expected;
    };
    // An empty variable counts as not set. In the first row LANG decides, and "pt_BR.UTF-8" loses
    // its encoding to match pt_BR. In the second LC_ALL beats LANG, and pt_PT, having no folder,
    // falls back to pt. In the third LANGUAGE is a list split at the colon, where xx has no folder
    // and pt is next. In the last the C locale names no language, so English is used.
    for (const auto& c : std::initializer_list<Case>{{"", "", "pt_BR.UTF-8", "br"},
                                                     {"", "pt_PT.UTF-8@euro", "de_DE.UTF-8", "pt"},
                                                     {"xx:pt", "", "", "pt"},
                                                     {"", "C", "", "en"}}) {
        // LC_MESSAGES is emptied too, so a value from the machine running the test cannot decide a
        // row. All four variables are restored at the end of each round.
        const ScopedEnvironment language("LANGUAGE", c.language), all("LC_ALL", c.all), messages("LC_MESSAGES", ""),
            lang("LANG", c.lang);
        // The reset has to follow the variables, since it makes the defaults come from the
        // environment again.
        Bundle::resetPreferredLanguages();
        EXPECT_EQ(Bundle::bundleWithPath(root / "L.app")->localizedStringForKey("k", "", std::nullopt), c.expected)
            << c.language << "|" << c.all << "|" << c.lang;
    }
    // By now the variables have their old values back, so this drops the last row's languages and
    // leaves later tests with the real defaults.
    Bundle::resetPreferredLanguages();
}

}  // namespace
}  // namespace platform
