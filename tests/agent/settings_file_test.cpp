// The companion's settings file: where it is, how it is read, what it changes.
#include <plist/plist.h>

#include <filesystem>
#include <fstream>

#include "agent_world.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/formats/typedstream.h"
#include "utility/Vantle_Utility.h"

using namespace platform;
namespace fs = std::filesystem;

namespace agent_test {
namespace {

using Entries = std::vector<std::pair<std::string, ObjectPtr>>;

// The settings lie in layers: a dictionary of flags, archived to bytes, stored as data in a
// property list, written to a file. Each helper makes one layer, so a test can swap or damage one
// and keep the others valid.
class SettingsFile : public AgentWorld {
protected:
    std::string settingsPath(const std::string& name = "org.vantle.scan.plist") const {
        return preferencesFolder() + "/" + name;
    }

    static ObjectPtr archive(const ObjectPtr& settings) {
        auto bytes = encodeTypedStream(settings);
        EXPECT_FALSE(bytes.empty());
        return makeData(std::move(bytes));
    }

    void writeFile(const std::string& contents, const std::string& name = "org.vantle.scan.plist") {
        fs::create_directories(preferencesFolder());
        std::ofstream(settingsPath(name), std::ios::binary) << contents;
    }

    // `value` is stored as given, without archiving, so a test can put something there that is no
    // archive.
    void writeSettings(const ObjectPtr& value, bool binary = false, const std::string& name = "org.vantle.scan.plist") {
        const std::string xml = dataFromPropertyList(makeDictionary(Entries{{"ZK_AppSetting", value}}));
        if (!binary) return writeFile(xml, name);
        plist_t tree = nullptr;
        // The binary form is made from the XML text, so both variants hold the same content.
        plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &tree);
        char* bin = nullptr;
        uint32_t length = 0;
        plist_to_bin(tree, &bin, &length);
        // The explicit length matters because binary data can contain zero bytes. The string takes
        // its copy before libplist's buffer is released.
        writeFile(std::string(bin, length), name);
        plist_to_bin_free(bin);
        plist_free(tree);
    }

    // The start-on-connect flag is written as 7 and not 1: expectFlags looks for 1, so the agent
    // has to reduce a non-zero number to a plain yes.
    static ObjectPtr flags(bool modal, std::int64_t state, bool startOnConnect, bool login) {
        return makeDictionary(Entries{{"ZK_IsModal", makeBool(modal)},
                                      {"ZK_AppState", makeInt(state)},
                                      {"ZK_StartAppPlugInScn", makeInt(startOnConnect ? 7 : 0)},
                                      {"ZK_ShowIcnLogInPC", makeBool(login)}});
    }

    static void expectFlags(const VantleCntlr& a, int modal, std::uint32_t state, int startOnConnect, int login) {
        EXPECT_EQ(a.mModalFlag, modal);
        EXPECT_EQ(a.mAppState, state);
        EXPECT_EQ(a.mStartingAppPlugInScn, startOnConnect);
        EXPECT_EQ(a.mShowIcnLogInPC, login);
    }
};

// All four values differ from those of an agent without settings (0, 0, 0, 1), so a flag that was
// not applied shows up.
TEST_F(SettingsFile, StartUpAppliesTheFourFlagsFromXmlOrBinaryFiles) {
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        writeSettings(archive(flags(true, 306, true, false)), binary);
        auto agent = startAgent();
        expectFlags(*agent, 1, 306, 1, 0);
    }
}

// The file holds a single key. The 1 and 12 set by hand have to survive the reading, and the login
// flag keeps its start-up value of 1. The key is a boolean here, where flags() writes a number, so
// both forms are accepted.
TEST_F(SettingsFile, AbsentKeysLeaveTheirFieldsAlone) {
    auto agent = startAgent();
    agent->mModalFlag = 1;
    agent->mAppState = 12;
    writeSettings(archive(makeDictionary(Entries{{"ZK_StartAppPlugInScn", makeBool(true)}})));
    agent->checkAppDataPlist(false);
    expectFlags(*agent, 1, 12, 1, 1);
}

TEST_F(SettingsFile, UnusableFilesReadAsNoSettings) {
    // These flags differ from the start-up values in all four fields, so settings that leak
    // through from a damaged file are noticed.
    const auto setting = flags(true, 5, true, false);
    struct Case {
        const char* name;
        // A function and not a finished file, because the folder is wiped before each case and the
        // writing has to come after that.
        std::function<void()> write;
    };
    const std::vector<Case> cases{
        {"no file", [] {}},
        {"a directory at the path", [&] { fs::create_directories(settingsPath()); }},
        {"not a property list", [&] { writeFile("this is not a property list"); }},
        {"truncated XML", [&] { writeFile("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ZK_App"); }},
        {"top level is an array",
         [&] {
             writeFile(dataFromPropertyList(makeArray({makeDictionary(Entries{{"ZK_AppSetting", archive(setting)}})})));
         }},
        {"no ZK_AppSetting",
         [&] {
             writeFile(dataFromPropertyList(makeDictionary(Entries{{"Other", makeInt(1)}})));
         }},
        {"ZK_AppSetting is a dictionary, not data", [&] { writeSettings(setting); }},
        {"data that is no archive",
         [&] {
             writeSettings(makeData({1, 2, 3, 4}));
         }},
        {"a truncated archive",
         [&] {
             auto bytes = encodeTypedStream(setting);
             // Half the bytes keep the start of a real archive, so the decoder gets into the data
             // before it runs out.
             bytes.resize(bytes.size() / 2);
             writeSettings(makeData(bytes));
         }},
        {"an archived array", [&] { writeSettings(archive(makeArray({makeInt(1)}))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears the directory that one case leaves at the settings path, which would keep
        // the next case from opening a file there.
        fs::remove_all(preferencesFolder());
        c.write();
        auto agent = startAgent();
        ASSERT_TRUE(agent);
        // The values of an agent that found no settings: three zeros, and the login icon switched
        // on.
        expectFlags(*agent, 0, 0, 0, 1);
    }
}

// The job list and the flags share one dictionary, but a list that cannot be used must not cost
// the user the flags. ZK_AppState and ZK_StartAppPlugInScn are absent here and so stay 0.
TEST_F(SettingsFile, AMalformedJobListStillLetsTheFlagsApply) {
    const std::vector<std::pair<const char*, ObjectPtr>> cases{
        {"a job list that is no array", makeInt(3)},
        {"a job that is no dictionary", makeArray({makeString("job")})},
    };
    for (const auto& [name, jobs] : cases) {
        SCOPED_TRACE(name);
        writeSettings(archive(makeDictionary(Entries{
            {"ZK_IsModal", makeBool(true)}, {"ZK_ShowIcnLogInPC", makeBool(false)}, {"ZK_JobMdlArray", jobs}})));
        auto agent = startAgent();
        ASSERT_TRUE(agent);
        expectFlags(*agent, 1, 0, 0, 0);
    }
}

TEST_F(SettingsFile, TheBareNameIsUsedAboveVersion107FWhenBothFilesExist) {
    writeSettings(archive(flags(true, 1, false, true)), false, "org.vantle.scan.plist");
    writeSettings(archive(flags(false, 2, false, true)), false, "org.vantle.scan");
    struct Case {
        std::int32_t version;
        bool bothFiles;
        const char* expectedName;
    };
    // 0x107F is the last version that keeps the .plist name and 0x1080 the first that takes the
    // bare one. The 0x1090 row falls back to .plist because the bare file is gone. It has to stay
    // last, since it deletes that file for good.
    const std::vector<Case> cases{{0x1070, true, "org.vantle.scan.plist"},
                                  {0x107F, true, "org.vantle.scan.plist"},
                                  {0x1080, true, "org.vantle.scan"},
                                  {0x1090, false, "org.vantle.scan.plist"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The version is cached once a query succeeds, so without this reset the rows after the
        // first would be judged by 0x1070.
        Vantle_Utility::resetProcessCaches();
        w().system().systemVersion = c.version;
        if (!c.bothFiles) fs::remove(settingsPath("org.vantle.scan"));
        // The agent names the platform's folder; the file lies where the machine keeps it.
        EXPECT_EQ(Vantle_Utility::getPlistPath(), temp.path() + "/home/Library/Preferences/" + c.expectedName);
    }
}

TEST_F(SettingsFile, AFailedVersionQueryGivesZeroAndIsAskedAgain) {
    w().system().failuresLeft = 1;
    w().system().systemVersion = 0x1090;
    EXPECT_EQ(Vantle_Utility::currentOSVersion(), 0);
    EXPECT_EQ(Vantle_Utility::currentOSVersion(), 0x1090);
    EXPECT_EQ(Vantle_Utility::currentOSVersion(), 0x1090);
    // Three calls make two queries: the first fails and its 0 is not kept, the second gets 0x1090,
    // and the third is answered from the cache.
    EXPECT_EQ(w().system().queries, 2);
}

TEST_F(SettingsFile, NoCompanionMeansNoSettingsPath) {
    fs::remove(aliasPath());
    EXPECT_EQ(Vantle_Utility::getPlistPath(), std::nullopt);
    // The alias is put back first, so the second nullopt comes from the companion it leads to and
    // not from a missing alias.
    makeAlias(aliasPath(), companionApp());
    makeCompanion(companionApp(), "");
    EXPECT_EQ(Vantle_Utility::getPlistPath(), std::nullopt);
}

// Button state, function type and number run on from one job to the next until a job sets them,
// starting at -1, -1 and 0. Title and path belong to their own job.
TEST_F(SettingsFile, JobEntriesCarryRunningValuesAndTheirOwnTitleAndPath) {
    auto jobs = makeArray({
        makeDictionary(Entries{{"ZKMenu_TitleStr", makeString("First")}}),
        makeDictionary(Entries{{"ZKMenu_Num", makeInt(4)},
                               {"ZKMenu_BtnState", makeInt(1)},
                               {"ZKMenu_FuncType", makeInt(3)},
                               {"ZKMenu_FuncIcnsPath", makeString("/Applications/Viewer.app")},
                               {"ZKMenu_TitleStr", makeString("Second")}}),
        makeDictionary(Entries{{"ZKMenu_TitleStr", makeInt(12)}, {"ZKMenu_FuncIcnsPath", makeInt(5)}}),
        makeDictionary(Entries{{"ZKMenu_Num", makeInt(-1)}, {"ZKMenu_FuncType", makeInt(0)}}),
    });
    const auto entries = VantleCntlr::readJobEntries(*jobs->as<Array>());
    ASSERT_EQ(entries.size(), 4u);
    struct Expected {
        std::int32_t btn, type, num;
        std::optional<std::string> title, path;
    };
    // The third job sets no numbers and so repeats 1, 3, 4 from the second; its title and path are
    // numbers, not strings, and read as absent. The fourth sets type 0 and number -1, which count
    // as real values, and still inherits button state 1.
    const std::vector<Expected> expected{{-1, -1, 0, "First", std::nullopt},
                                         {1, 3, 4, "Second", "/Applications/Viewer.app"},
                                         {1, 3, 4, std::nullopt, std::nullopt},
                                         {1, 0, -1, std::nullopt, std::nullopt}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].btnState, expected[i].btn);
        EXPECT_EQ(entries[i].funcType, expected[i].type);
        EXPECT_EQ(entries[i].num, expected[i].num);
        EXPECT_EQ(entries[i].title, expected[i].title);
        EXPECT_EQ(stringValue(entries[i].funcIcnsPath), expected[i].path);
    }
}

TEST_F(SettingsFile, TheReplyToTheDataEventRereadsTheFile) {
    auto agent = startAgent();
    agent->mOpenAppStatus = 1;
    bool fileWrittenBeforeReply = false;
    // The peer writes the file while it handles the event, before the reply goes back. The agent
    // can report 44 only if it reads the file after the send.
    w().bus().addPeer("org.vantle.scan", [&](const AppleEvent&, AppleEvent&) {
        writeSettings(archive(flags(true, 44, false, true)));
        fileWrittenBeforeReply = true;
    });
    agent->transAppDataCheck(true);
    EXPECT_TRUE(fileWrittenBeforeReply);
    expectFlags(*agent, 1, 44, 0, 1);

    // A send that fails still reads the file.
    w().bus().failSendsWith = OSStatus{-609};
    writeSettings(archive(flags(false, 45, false, true)));
    agent->transAppDataCheck(true);
    expectFlags(*agent, 0, 45, 0, 1);
}

}  // namespace
}  // namespace agent_test
