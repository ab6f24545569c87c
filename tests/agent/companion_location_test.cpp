// Finding the companion through the SharedSupport alias, and the running test.
#include <array>
#include <filesystem>
#include <fstream>

#include "agent_world.h"
#include "platform/foundation/files/file_system.h"
#include "utility/Vantle_Utility.h"

using namespace platform;
namespace fs = std::filesystem;

namespace agent_test {
namespace {

// Finds the companion application by following the alias in the agent's SharedSupport folder, with
// the fixture's temporary folders standing in for a real installation. Each test rearranges the
// alias, its target or the agent's information dictionary, and then asks Vantle_Utility for the
// path or the bundle again. The parameterized half breaks the lookup and follows the empty result
// through a started agent, down to the launch that does not happen and the alert shown instead.
// The remaining tests cover the alias's name, the path comparison that decides whether the
// companion runs, and dictionary lookups without a key or a bundle.
class CompanionLocation : public AgentWorld {};

TEST_F(CompanionLocation, TheAliasResolvesToTheCompanion) {
    EXPECT_EQ(Vantle_Utility::getMainAppPath(), companionApp());
    ASSERT_TRUE(Vantle_Utility::mainAppBundle());
    EXPECT_EQ(Vantle_Utility::mainAppBundle()->bundleIdentifier(), "org.vantle.scan");
}

TEST_F(CompanionLocation, AChainOfAliasesEndsAtTheFinalTarget) {
    makeAlias(temp.path() + "/second", companionApp());
    makeAlias(temp.path() + "/first", temp.path() + "/second");
    // The SharedSupport alias now leads to first, first to second, and second to the companion. A
    // lookup that followed a single link would answer with temp/first.
    makeAlias(aliasPath(), temp.path() + "/first");
    EXPECT_EQ(Vantle_Utility::getMainAppPath(), companionApp());
}

TEST_F(CompanionLocation, AnAliasWrittenWithTheAgentsFolderNamesIsMapped) {
    const std::string installed = hostPath("/Applications/Vantle Scan.app");
    makeCompanion(installed);
    // The alias stores the path as the agent names it, while the bundle lies at the host path that
    // hostPath() gives. The lookup has to translate the stored target before it can find the
    // bundle or read its identifier.
    makeAlias(aliasPath(), "/Applications/Vantle Scan.app");
    EXPECT_EQ(Vantle_Utility::getMainAppPath(), installed);
    ASSERT_TRUE(Vantle_Utility::mainAppBundle());
    EXPECT_EQ(Vantle_Utility::mainAppBundle()->bundleIdentifier(), "org.vantle.scan");
}

// brokenName uses these values as indexes into its array, so both must keep the same order. A new
// value also needs a new name there, since at() throws beyond the sixth entry.
enum class Broken { TargetDeleted, RealBundleInPlace, PlainFileInPlace, NoEntry, NoAppNameKey, NoSharedSupport };

class BrokenAlias : public AgentWorld, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenAlias, GivesNoCompanionPath) {
    switch (GetParam()) {
        case Broken::TargetDeleted:
            fs::remove_all(companionApp());
            break;
        // A complete companion bundle standing where the alias should be is still refused: the
        // entry itself must be an alias.
        case Broken::RealBundleInPlace:
            fs::remove(aliasPath());
            makeCompanion(aliasPath());
            break;
        case Broken::PlainFileInPlace:
            fs::remove(aliasPath());
            std::ofstream(aliasPath()) << "x";
            break;
        case Broken::NoEntry:
            fs::remove(aliasPath());
            break;
        // The alias and its target stay intact here. Without WQMainAppName the agent has no name
        // under which to look for the alias.
        case Broken::NoAppNameKey:
            writeAgentInfo({}, {"WQMainAppName"});
            break;
        case Broken::NoSharedSupport:
            fs::remove_all(agentApp() + "/Contents/SharedSupport");
            break;
    }
    EXPECT_EQ(Vantle_Utility::getMainAppPath(), std::nullopt);
    EXPECT_EQ(Vantle_Utility::mainAppBundle(), nullptr);

    // Nothing can be launched or addressed either.
    runProcess(std::nullopt, "org.vantle.scan", companionApp());
    // The process just added has the companion's exact path and identifier, yet the agent must
    // report it as not running, because it has no located path to compare with.
    auto agent = startAgent();
    ASSERT_TRUE(agent);
    EXPECT_FALSE(agent->checkLaunchedMainApp());
    EXPECT_EQ(agent->mTargetAppAed, nullptr);
    EXPECT_FALSE(agent->launchMainApp());
    EXPECT_TRUE(w().workspaceModel().launches.empty());
    // The one alert comes from the failed launchMainApp(). Starting the agent and checking for the
    // companion must stay silent.
    EXPECT_EQ(w().alerts().shown.size(), 1u);
}

std::string brokenName(const ::testing::TestParamInfo<Broken>& info) {
    static const std::array<const char*, 6> names{"TargetDeleted", "RealBundleInPlace", "PlainFileInPlace",
                                                  "NoEntry",       "NoAppNameKey",      "NoSharedSupport"};
    return names.at(static_cast<std::size_t>(info.param));
}

INSTANTIATE_TEST_SUITE_P(CompanionLocation, BrokenAlias,
                         ::testing::Values(Broken::TargetDeleted, Broken::RealBundleInPlace, Broken::PlainFileInPlace,
                                           Broken::NoEntry, Broken::NoAppNameKey, Broken::NoSharedSupport),
                         brokenName);

TEST_F(CompanionLocation, TheAliasIsNamedAfterTheAppNameWithoutItsLastExtension) {
    // Just the last extension goes: "Vantle.Scan.app" becomes "Vantle.Scan", not "Vantle", and a
    // name without a dot is used unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Vantle Scan.app", "Vantle Scan"}, {"Vantle Scan", "Vantle Scan"}, {"Vantle.Scan.app", "Vantle.Scan"}};
    for (const auto& [appName, aliasName] : cases) {
        SCOPED_TRACE(appName);
        writeAgentInfo({{"WQMainAppName", appName}});
        // The first two cases give the same alias name, so an alias left over from the first would
        // let the second pass without its own.
        fs::remove_all(agentApp() + "/Contents/SharedSupport");
        makeAlias(agentApp() + "/Contents/SharedSupport/" + aliasName, companionApp());
        EXPECT_EQ(Vantle_Utility::getMainAppPath(), companionApp());
    }
}

// Every process here carries the companion's identifier, so the path alone decides. A difference
// in case, the alias's own path or a trailing slash is enough to make it not match.
TEST_F(CompanionLocation, OnlyTheExactCompanionPathCountsAsRunning) {
    auto agent = startAgent();
    ASSERT_TRUE(agent);
    const std::vector<std::pair<std::string, bool>> cases{
        {companionApp(), true},
        {apps() + "/vantle Scan.app", false},
        {aliasPath(), false},
        {companionApp() + "/", false},
        {temp.path() + "/elsewhere/Vantle Scan.app", false},
    };
    for (const auto& [path, running] : cases) {
        SCOPED_TRACE(path);
        auto psn = runProcess(std::nullopt, "org.vantle.scan", path);
        EXPECT_EQ(agent->checkLaunchedMainApp(), running);
        // Without this, the matching process of the first case would still be listed and turn the
        // later answers true.
        w().processes().remove(psn);
    }
    w().workspaceModel().listUnavailable = true;
    // This process would match, so the false answer below comes from the unavailable list.
    runProcess(std::nullopt, "org.vantle.scan", companionApp());
    EXPECT_FALSE(agent->checkLaunchedMainApp());
}

TEST_F(CompanionLocation, InformationLookupsAnswerNullWithoutKeyOrBundle) {
    EXPECT_EQ(Vantle_Utility::objectFromInfoDict(std::nullopt), nullptr);
    EXPECT_EQ(Vantle_Utility::objectFromInfoDict("WQMainAppName", nullptr), nullptr);
    EXPECT_EQ(stringValue(Vantle_Utility::objectFromInfoDict("WQMainAppName")), "Vantle Scan.app");
    // Comes last because the successful lookup above, which names no bundle, needs the main bundle
    // still in place.
    Bundle::setMainBundlePath(std::nullopt);
    EXPECT_EQ(Vantle_Utility::objectFromInfoDict("WQMainAppName"), nullptr);
}

}  // namespace
}  // namespace agent_test
