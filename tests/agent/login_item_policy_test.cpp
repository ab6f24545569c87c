// The agent's own login item and the junk of other copies of it, against
// the System Events double; the settings reader and the start-up drive it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "agent_world.h"
#include "platform/foundation/files/bundle.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/formats/typedstream.h"
#include "platform/model/model_system_events.h"

using namespace platform;
namespace fs = std::filesystem;

namespace agent_test {
namespace {

using Entries = std::vector<std::pair<std::string, ObjectPtr>>;

// Each test sets a list of login items, lets the agent work on it, and judges the result by two
// things: the items the double holds afterwards, and the Apple events that were sent to get there.
class LoginItemPolicy : public AgentWorld {
protected:
    void SetUp() override {
        AgentWorld::SetUp();
        systemEvents = std::make_unique<model::ModelSystemEvents>(w(), temp.path() + "/core/System Events.app");
        systemEvents->start();
        // These folders have to exist on disk: the URL made for an existing folder ends in a slash
        // and the one for a missing path does not, which matters when items are compared.
        for (const auto& folder : {otherApp(), elsewhereAgent(), elsewhereOther()}) fs::create_directories(folder);
    }
    void TearDown() override {
        // The agent goes first, while the double and the world it works with still exist.
        agent.reset();
        systemEvents.reset();
        AgentWorld::TearDown();
    }

    // A controller without its start-up sequence, for the three operations alone.
    VantleCntlr& policy() {
        // Only the first call starts the agent, and that start already acts on the login items. A
        // test that calls policy() before setItems() has this work behind it; one that calls
        // setItems() first sees start-up act on its own list.
        if (!agent) agent = startAgent();
        return *agent;
    }
    // Also forgets the events sent so far, so eventsSent() counts from here on. An error hook set
    // on the double stays in place.
    void setItems(const std::vector<std::string>& paths) {
        systemEvents->items.clear();
        for (const auto& p : paths) systemEvents->items.push_back({p, false, {}});
        w().bus().sent.clear();
    }
    // Gives class and ID of each event in the order of sending: "core/getd" is a listing,
    // "core/delo" a removal and "core/crel" an addition.
    std::vector<std::string> eventsSent() {
        std::vector<std::string> out;
        for (const auto& s : w().bus().sent)
            out.push_back(fourCCString(s.event.event->eventClass) + "/" + fourCCString(s.event.event->eventID));
        return out;
    }
    // The settings are wrapped twice: the dictionary becomes a typedstream, and its bytes are the
    // one data value of the outer property list. A second call replaces the whole file, so keys
    // from the earlier call do not linger.
    void writeSettings(const ObjectPtr& settings) {
        auto bytes = encodeTypedStream(settings);
        fs::create_directories(preferencesFolder());
        // The stream is a temporary, so the file is flushed and closed when the statement ends and
        // is complete before the agent reads it.
        std::ofstream(preferencesFolder() + "/org.vantle.scan.plist", std::ios::binary)
            << dataFromPropertyList(makeDictionary(Entries{{"ZK_AppSetting", makeData(std::move(bytes))}}));
    }

    // The three paths cover the ways to differ from the agent's own: this one shares its folder
    // but not its name, elsewhereAgent() shares the name but not the folder, and elsewhereOther()
    // shares neither.
    std::string otherApp() const { return apps() + "/Other.app"; }
    std::string elsewhereAgent() const { return temp.path() + "/elsewhere/Vantle Agent.app"; }
    std::string elsewhereOther() const { return temp.path() + "/elsewhere/Other.app"; }

    std::unique_ptr<model::ModelSystemEvents> systemEvents;
    std::shared_ptr<VantleCntlr> agent;
};

TEST_F(LoginItemPolicy, NoLoginItems) {
    policy();
    // Start-up without settings has added the agent's own item, so the list is emptied only after
    // policy().
    setItems({});
    EXPECT_FALSE(agent->checkLoginItem());
    EXPECT_FALSE(agent->deleteJunkLoginItem());
    agent->loginEntry(agentApp(), false);
    // One listing for each of the three calls; an empty list gives none of them a reason to send
    // anything more.
    EXPECT_EQ(eventsSent(), (std::vector<std::string>{"core/getd", "core/getd", "core/getd"}));
    agent->loginEntry(agentApp(), true);
    EXPECT_EQ(systemEvents->paths(), std::vector<std::string>{agentApp()});
    EXPECT_EQ(systemEvents->items[0].hidden, false);
    EXPECT_TRUE(agent->checkLoginItem());
}

// Element numbers shift down with each removal. Here the own item is at 0 and 2; once 0 is gone,
// index 2 names otherApp(), so removing by the listed numbers in rising order would delete the
// wrong item. One listing must serve for both removals.
TEST_F(LoginItemPolicy, RemovingTakesEveryCopyOfTheOwnItemAndNothingElse) {
    policy();
    setItems({agentApp(), elsewhereOther(), agentApp(), otherApp(), "/nowhere/x"});
    agent->loginEntry(agentApp(), false);
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{elsewhereOther(), otherApp(), "/nowhere/x"}));
    EXPECT_EQ(eventsSent(), (std::vector<std::string>{"core/getd", "core/delo", "core/delo"}));
}

TEST_F(LoginItemPolicy, AddingOnlyWhenMissing) {
    policy();
    setItems({elsewhereOther(), agentApp()});
    agent->loginEntry(agentApp(), true);
    // The listing shows the item is there already, so no "core/crel" follows.
    EXPECT_EQ(eventsSent(), std::vector<std::string>{"core/getd"});
    EXPECT_EQ(systemEvents->items.size(), 2u);

    // A failing listing counts as missing: the add goes out.
    setItems({elsewhereOther()});
    // The hook picks the error number the double answers with, per event. Failing only the listing
    // leaves the addition free to succeed.
    systemEvents->errnFor = [](const AppleEvent& e) -> std::int16_t {
        return e.event->eventID == fourCC("getd") ? -1728 : 0;
    };
    agent->loginEntry(agentApp(), true);
    EXPECT_EQ(eventsSent(), (std::vector<std::string>{"core/getd", "core/crel"}));
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{elsewhereOther(), agentApp()}));
}

// The path is checked before anything is sent: no value, a missing bundle and an empty string all
// end without even a listing, for adding and removing alike.
TEST_F(LoginItemPolicy, PathsThatDoNotResolveChangeNothing) {
    policy();
    setItems({agentApp()});
    for (const bool add : {true, false}) {
        agent->loginEntry(std::nullopt, add);
        agent->loginEntry(temp.path() + "/missing/Vantle Agent.app", add);
        agent->loginEntry("", add);
    }
    EXPECT_TRUE(eventsSent().empty());
    EXPECT_EQ(systemEvents->items.size(), 1u);
}

// Each case is a list of one item, so the return value and the emptied list must both agree with
// the expected verdict. An item need not exist on disk to be junk, and the agent's folder is not
// an application inside itself.
TEST_F(LoginItemPolicy, JunkIsAnotherAppHereOrTheAgentElsewhere) {
    policy();
    struct Case {
        const char* name;
        std::string path;
        bool junk;
    };
    const std::vector<Case> cases{
        {"another application in the agent's folder", otherApp(), true},
        {"the agent's name in another folder", elsewhereAgent(), true},
        {"a bundle of that name that is gone", temp.path() + "/gone/Vantle Agent.app", true},
        {"another application elsewhere", elsewhereOther(), false},
        {"the agent itself", agentApp(), false},
        {"the agent's folder itself", apps(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setItems({c.path});
        EXPECT_EQ(agent->deleteJunkLoginItem(), c.junk);
        EXPECT_EQ(systemEvents->items.empty(), c.junk);
    }
}

TEST_F(LoginItemPolicy, AnItemThatDiffersOnlyByTheFinalSlashIsNeitherOwnNorJunk) {
    // The agent's bundle as the workspace sees it is gone from disk, so its
    // item's URL is made from the text and lacks the "/".
    const std::string gone = temp.path() + "/gone/Vantle Agent.app";
    // The mapping is set before policy(), so it already holds when the agent starts.
    w().workspaceModel().applicationsByName[agentApp()] = gone;
    policy();
    setItems({gone});
    EXPECT_FALSE(agent->checkLoginItem());
    EXPECT_FALSE(agent->deleteJunkLoginItem());
    agent->loginEntry(agentApp(), false);
    EXPECT_EQ(systemEvents->paths(), std::vector<std::string>{gone});
}

// The first call meets otherApp() as element 1, is refused, and goes on to elsewhereAgent() as
// element 3. The second call finds only the refusing item and returns false, which is what lets a
// loop over this method end.
TEST_F(LoginItemPolicy, AFailedRemovalIsPassedOverForTheNextCandidate) {
    policy();
    setItems({otherApp(), elsewhereOther(), elsewhereAgent()});
    systemEvents->errnFor = [](const AppleEvent& e) -> std::int16_t {
        if (e.event->eventID != fourCC("delo")) return 0;
        // The direct object is an object specifier whose fourth entry is the element number,
        // counted from 1; its first byte is enough to tell such small numbers apart.
        const auto& seld = e.items[0].second.items[3].second;
        return seld.data[0] == 1 ? -5000 : 0;  // element 1 refuses to go
    };
    EXPECT_TRUE(agent->deleteJunkLoginItem());
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{otherApp(), elsewhereOther()}));
    EXPECT_FALSE(agent->deleteJunkLoginItem());
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{otherApp(), elsewhereOther()}));
}

TEST_F(LoginItemPolicy, StartUpRemovesAllJunkThenAddsTheAgentWithoutSettings) {
    setItems({otherApp(), elsewhereOther(), elsewhereAgent(), "/nowhere/x", otherApp()});
    policy();
    // The own item is added last, so it ends up behind the foreign items, which keep their order.
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{elsewhereOther(), "/nowhere/x", agentApp()}));
    // Three junk items: four listings and three removals, then the settings read.
    EXPECT_EQ(eventsSent(), (std::vector<std::string>{"core/getd", "core/delo", "core/getd", "core/delo", "core/getd",
                                                      "core/delo", "core/getd", "core/getd", "core/crel"}));
}

// Installed, the agent has a folder of its own, and the programs installed
// with it sit elsewhere: their login items are no junk.
TEST_F(LoginItemPolicy, InstalledTheAgentLeavesTheItemsOfWhatCameWithIt) {
    const std::string installed = temp.path() + "/usr/lib/vantle";
    const std::string agentCopy = installed + "/agent/Vantle Agent.app";
    const std::string companion = installed + "/Applications/Vantle Scan.app";
    const std::string keeper = installed + "/Applications/System Events.app";
    fs::create_directories(fs::path(agentCopy).parent_path());
    // Links inside the bundle are copied as links, not as what they point to.
    fs::copy(agentApp(), agentCopy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    makeCompanion(companion);
    makeAlias(agentCopy + "/Contents/SharedSupport/Vantle Scan", companion);
    fs::create_directories(keeper);
    // Must come before policy(): start-up then takes the copy as the agent's own bundle, and
    // "agent" rather than "Applications" as the folder in which other applications count as junk.
    Bundle::setMainBundlePath(agentCopy);

    setItems({companion, keeper, "/usr/bin/other"});
    policy();
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{companion, keeper, "/usr/bin/other", agentCopy}));
}

TEST_F(LoginItemPolicy, ASystemEventsThatNeverRemovesDoesNotHoldStartUpForEver) {
    setItems({otherApp(), elsewhereOther()});
    // The double now reports removals as done but keeps the items, so the same junk item is found
    // again on every pass. Start-up has to stop by itself, here after 200 removals, and still add
    // the agent.
    systemEvents->keepDeletedItems = true;
    policy();
    ASSERT_TRUE(agent);
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{otherApp(), elsewhereOther(), agentApp()}));
    const auto sent = eventsSent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "core/delo"), 200);
}

TEST_F(LoginItemPolicy, TheSettingsFlagAddsAndRemovesTheOwnItem) {
    setItems({elsewhereOther(), agentApp()});
    writeSettings(makeDictionary(Entries{{"ZK_ShowIcnLogInPC", makeBool(true)}}));
    policy();
    EXPECT_EQ(agent->mShowIcnLogInPC, 1);
    EXPECT_EQ(systemEvents->items.size(), 2u);
    EXPECT_EQ(eventsSent(), std::vector<std::string>{"core/getd"});  // only the junk check

    // The job array holds a bare string; the flag next to it must take effect all the same.
    writeSettings(makeDictionary(
        Entries{{"ZK_ShowIcnLogInPC", makeBool(false)}, {"ZK_JobMdlArray", makeArray({makeString("junk")})}}));
    agent->checkAppDataPlist(false);
    EXPECT_EQ(agent->mShowIcnLogInPC, 0);
    EXPECT_EQ(systemEvents->paths(), std::vector<std::string>{elsewhereOther()});

    // The same flag again changes nothing and sends nothing.
    w().bus().sent.clear();
    // The flag is compared with the value already held, so reading an unchanged file does not even
    // cause a listing.
    agent->checkAppDataPlist(false);
    EXPECT_TRUE(eventsSent().empty());

    writeSettings(makeDictionary(Entries{{"ZK_ShowIcnLogInPC", makeBool(true)}}));
    agent->checkAppDataPlist(false);
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{elsewhereOther(), agentApp()}));
}

TEST_F(LoginItemPolicy, ASettingsFileThatTurnsTheItemOffRemovesItAtStartUp) {
    setItems({agentApp(), elsewhereOther()});
    writeSettings(makeDictionary(Entries{{"ZK_ShowIcnLogInPC", makeBool(false)}}));
    policy();
    EXPECT_EQ(systemEvents->paths(), std::vector<std::string>{elsewhereOther()});
}

// From random login items and random failures: only the agent's own item
// and junk items ever change, the rest keep their order, and what the
// policy asks for holds whenever nothing failed.
TEST_F(LoginItemPolicy, OnlyTheOwnItemAndJunkEverChange) {
    policy();
    enum class Kind { Own, Junk, Foreign };
    const std::vector<std::pair<std::string, Kind>> pool{
        {agentApp(), Kind::Own},           {otherApp(), Kind::Junk},
        {elsewhereAgent(), Kind::Junk},    {apps() + "/Never There.app", Kind::Junk},
        {elsewhereOther(), Kind::Foreign}, {apps(), Kind::Foreign},
        {"/nowhere/x", Kind::Foreign},     {temp.path() + "/elsewhere", Kind::Foreign},
    };
    auto kindOf = [&](const std::string& path) {
        for (const auto& [p, k] : pool)
            if (p == path) return k;
        // A path outside the pool counts as foreign, so an unexpected new item would break the
        // comparison of foreign items.
        return Kind::Foreign;
    };
    // Returns the foreign paths in list order with repeats, so comparing two results checks order
    // and number as well as presence.
    auto foreign = [&] {
        std::vector<std::string> out;
        for (const auto& p : systemEvents->paths())
            if (kindOf(p) == Kind::Foreign) out.push_back(p);
        return out;
    };
    auto count = [&](Kind k) {
        int n = 0;
        for (const auto& p : systemEvents->paths()) n += kindOf(p) == k ? 1 : 0;
        return n;
    };

    // The fixed seed makes every run draw the same sequence, and the traced round number then
    // points at the failing case.
    std::mt19937 random(20261216);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> paths;
        // From 0 to 6 items, so the empty list and repeated paths both come up.
        const int size = static_cast<int>(random() % 7);
        for (int i = 0; i < size; ++i) paths.push_back(pool[random() % pool.size()].first);
        setItems(paths);
        // The value sets the rate: with 1 every event fails, as any number modulo 1 is 0; with 2
        // about half do, with 3 about a third.
        const unsigned failEvery = random() % 4;  // 0: no failures
        systemEvents->errnFor = [&random, failEvery](const AppleEvent&) -> std::int16_t {
            return failEvery != 0 && random() % failEvery == 0 ? -1728 : 0;
        };
        // The bus keeps this setting between rounds, so it has to be reset before the draw that
        // may set it again.
        w().bus().failSendsWith.reset();
        if (failEvery == 3 && random() % 2 == 0) w().bus().failSendsWith = errAETimeout;

        const auto foreignBefore = foreign();
        const int ownBefore = count(Kind::Own);
        const int junkBefore = count(Kind::Junk);
        const int operation = static_cast<int>(random() % 4);
        if (operation == 0) {
            while (agent->deleteJunkLoginItem()) {
            }
        } else if (operation == 1) {
            agent->loginEntry(agentApp(), true);
        } else if (operation == 2) {
            agent->loginEntry(agentApp(), false);
        } else {
            agent->checkLoginItem();
        }

        EXPECT_EQ(foreign(), foreignBefore);
        EXPECT_LE(count(Kind::Junk), junkBefore);
        // An add adds at most one (a failed listing sends it even when present).
        EXPECT_LE(count(Kind::Own), operation == 1 ? ownBefore + 1 : ownBefore);
        if (operation == 3) {
            EXPECT_EQ(systemEvents->items.size(), paths.size());
        }
        // With failures in play only the bounds above hold; the exact outcome is checked in
        // undisturbed rounds.
        if (failEvery == 0 && !w().bus().failSendsWith) {
            switch (operation) {
                case 0:
                    EXPECT_EQ(count(Kind::Junk), 0);
                    EXPECT_EQ(count(Kind::Own), ownBefore);
                    break;
                case 1:
                    // None becomes one, while three stay three: adding does not thin out repeats.
                    EXPECT_EQ(count(Kind::Own), std::max(ownBefore, 1));
                    break;
                case 2:
                    EXPECT_EQ(count(Kind::Own), 0);
                    break;
                default:
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace agent_test
