// The single-instance guard: another installed copy of the agent or of the
// companion stops the new agent; the same executable never does.
#include "agent_world.h"
#include "controller/agent_entry.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace agent_test {
namespace {

// Fills the process table with made-up applications and asks isAppLaunched() whether one of them
// should stop this agent. A process counts when its identifier is the agent's or the companion's
// and its executable is known but is not the one belonging to this installation. Further tests
// follow the walk through the table: where it stops, what it skips and how an error ends it. The
// last one starts VantleAgentMain to see what a positive answer does.
class InstanceGuard : public AgentWorld {};

struct GuardCase {
    const char* name;
    std::optional<std::string> executable;  // "@agent"/"@companion" stand for the real ones
    std::optional<std::string> identifier;
    std::uint8_t expected;
};

TEST_F(InstanceGuard, CountsOnlyOtherCopiesOfTheAgentOrTheCompanion) {
    const std::vector<GuardCase> cases{
        {"agent copy elsewhere", "/elsewhere/Vantle Agent.app/Contents/MacOS/VantleAgent", "org.vantle.agent", 1},
        {"companion copy elsewhere", "/elsewhere/Vantle Scan.app/Contents/MacOS/VantleScan", "org.vantle.scan", 1},
        {"this very agent", "@agent", "org.vantle.agent", 0},
        {"the located companion", "@companion", "org.vantle.scan", 0},
        {"no executable path", std::nullopt, "org.vantle.agent", 0},
        {"no identifier", "/elsewhere/VantleAgent", std::nullopt, 0},
        {"identifier differs in case", "/elsewhere/VantleAgent", "org.vantle.Agent", 0},
        {"unrelated application", "/usr/bin/other", "org.example.other", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The serials are collected first because removing entries while iterating over the table
        // could invalidate the iterator. Emptying the table leaves each case alone with its own
        // process.
        std::vector<std::uint32_t> serials;
        for (const auto& entry : w().processes().table()) serials.push_back(entry.first);
        for (auto serial : serials) w().processes().remove({0, serial});
        std::optional<std::string> exe = c.executable;
        // The placeholders are replaced here because the real paths are known only once the
        // fixture has been set up. An empty optional equals neither and stays empty.
        if (exe == "@agent") exe = agentExecutable();
        if (exe == "@companion") exe = companionExecutable();
        runProcess(exe, c.identifier);
        EXPECT_EQ(Vantle_Utility::isAppLaunched(), c.expected);
    }
}

TEST_F(InstanceGuard, StopsAtTheFirstProcessThatCounts) {
    runProcess("/usr/bin/first", "org.example.first");
    runProcess("/elsewhere/VantleAgent", "org.vantle.agent");
    runProcess("/usr/bin/third", "org.example.third");
    runProcess("/usr/bin/fourth", "org.example.fourth");
    EXPECT_EQ(Vantle_Utility::isAppLaunched(), 1);
    // One request for the unrelated first process and one for the agent copy; the third and fourth
    // are not looked at.
    EXPECT_EQ(w().processes().informationRequests, 2);
}

TEST_F(InstanceGuard, SkipsProcessesWithoutInformationAndEndsOnAWalkError) {
    auto hidden = runProcess("/elsewhere/VantleAgent", "org.vantle.agent");
    w().processes().withoutInformation.push_back(hidden.lowLongOfPSN);
    // The hidden process is an agent copy that would count if its information could be read.
    EXPECT_EQ(Vantle_Utility::isAppLaunched(), 0);
    // The walk goes on past it.
    runProcess("/elsewhere/Vantle Scan.app/Contents/MacOS/VantleScan", "org.vantle.scan");
    EXPECT_EQ(Vantle_Utility::isAppLaunched(), 1);

    w().processes().withoutInformation.clear();
    w().processes().failWalkWith = OSErr{-50};
    // Both processes are readable again and either would count, so the 0 comes from the failed
    // walk: an error lets the agent start.
    EXPECT_EQ(Vantle_Utility::isAppLaunched(), 0);
}

TEST_F(InstanceGuard, WithoutACompanionOnlyTheAgentItselfIsTested) {
    std::filesystem::remove(aliasPath());
    runProcess("/elsewhere/Vantle Scan.app/Contents/MacOS/VantleScan", "org.vantle.scan");
    // Without the alias the agent does not know the companion's identifier, so a copy that counted
    // in the earlier tests is now ignored.
    EXPECT_EQ(Vantle_Utility::isAppLaunched(), 0);
    runProcess("/elsewhere/Vantle Agent.app/Contents/MacOS/VantleAgent", "org.vantle.agent");
    EXPECT_EQ(Vantle_Utility::isAppLaunched(), 1);
}

TEST_F(InstanceGuard, ARefusedStartExitsWithZeroAndShowsNothing) {
    runProcess("/elsewhere/Vantle Scan.app/Contents/MacOS/VantleScan", "org.vantle.scan");
    // A writable array, because argv takes char* and a string literal cannot be used for it.
    char name[] = "VantleAgent";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(VantleAgentMain(1, argv), 0);
    // The refusal must come before the status item is created.
    EXPECT_TRUE(w().statusBarModel().items.empty());
}

}  // namespace
}  // namespace agent_test
