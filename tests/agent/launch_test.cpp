// Launching the companion, and the error alert when it cannot be.
#include <filesystem>
#include <fstream>

#include "agent_world.h"
#include "platform/foundation/files/bundle.h"

using namespace platform;

namespace agent_test {
namespace {

// Calls launchMainApp() on a started agent and watches the polling timer, the recorded launches
// and the alerts. Hooks that run inside the launch and inside the alert capture the timer's state
// at that moment, since the order of the steps cannot be seen afterwards. The last test calls
// showAlert() directly to check how its text is built from the string table and the application's
// name.
class Launch : public AgentWorld {};

TEST_F(Launch, StopsPollingThenOpensTheCompanionWithoutADocument) {
    auto agent = startAgent();
    // Starts as true so that the check below also fails if the hook never runs.
    bool timerAtLaunch = true;
    w().workspaceModel().onLaunch = [&](const std::string&) { timerAtLaunch = agent->mConnectStatusTimer != nullptr; };

    EXPECT_TRUE(agent->launchMainApp());
    ASSERT_EQ(w().workspaceModel().launches.size(), 1u);
    const auto& launch = w().workspaceModel().launches[0];
    EXPECT_EQ(launch.file, std::nullopt);
    EXPECT_EQ(launch.application, companionApp());
    EXPECT_TRUE(launch.deactivate);
    EXPECT_FALSE(timerAtLaunch);
    EXPECT_EQ(agent->mConnectStatusTimer, nullptr);  // until the companion reports
    // A successful launch does not yet mark the companion as running; its status query does that.
    EXPECT_EQ(agent->mOpenAppStatus, 0);
    EXPECT_TRUE(w().alerts().shown.empty());
}

TEST_F(Launch, ARefusedLaunchRestartsPollingBeforeTheAlert) {
    auto agent = startAgent();
    w().workspaceModel().refuseLaunches = true;
    // Starts as false, so a hook that never ran cannot pass for a restarted timer.
    bool timerDuringAlert = false;
    w().alerts().whileShown = [&](const Alert&) { timerDuringAlert = agent->mConnectStatusTimer != nullptr; };

    EXPECT_FALSE(agent->launchMainApp());
    EXPECT_TRUE(timerDuringAlert);
    ASSERT_EQ(w().alerts().shown.size(), 1u);
    const auto& alert = w().alerts().shown[0];
    EXPECT_EQ(alert.message, "Error");
    EXPECT_EQ(alert.defaultButton, "OK");
    EXPECT_EQ(alert.informative, "Vantle Scan cannot be started.");
    EXPECT_EQ(alert.style, NSCriticalAlertStyle);
    EXPECT_EQ(alert.mode, RunLoopMode::ModalPanel);
    EXPECT_EQ(w().app().activations, 1);
}

TEST_F(Launch, DoesNothingWhileTheCompanionRuns) {
    auto agent = startAgent();
    // With the alias gone, an attempted launch would fail and show an alert. The true result and
    // the empty lists therefore prove that no attempt was made.
    std::filesystem::remove(aliasPath());
    agent->mOpenAppStatus = 1;
    auto timer = agent->mConnectStatusTimer;
    EXPECT_TRUE(agent->launchMainApp());
    EXPECT_EQ(agent->mConnectStatusTimer, timer);
    EXPECT_TRUE(w().workspaceModel().launches.empty());
    EXPECT_TRUE(w().alerts().shown.empty());
}

TEST_F(Launch, TheAlertTextsComeFromTheStringTableAndSurviveHostileFormats) {
    auto agent = startAgent();
    const std::string table = agentApp() + "/Contents/Resources/en.lproj/Localizable.strings";
    struct Case {
        std::string stringsFile;
        std::string appName;
        std::string message, button, informative;
    };
    // The name replaces just the first %s, so "%s%s %n %d" becomes "Vantle Scan%s %n %d" with the
    // rest left as plain text. In the third row %% shrinks to a single percent sign and %@ takes
    // the name. The names appear without ".app".
    const std::vector<Case> cases{
        {"", "Vantle Scan.app", "Error", "OK", "Err_Message"},  // every key missing: the key itself
        {"\"Err_Message\" = \"%s%s %n %d\";", "Vantle Scan.app", "Error", "OK", "Vantle Scan%s %n %d"},
        {"\"Err_Message\" = \"100%% sure: %@\";", "Scan \u00dcbersicht.app", "Error", "OK",
         "100% sure: Scan \u00dcbersicht"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stringsFile);
        // The temporary stream closes at the end of this statement, so the table is complete on
        // disk before it is read again.
        std::ofstream(table) << c.stringsFile;
        Bundle::setMainBundlePath(agentApp());  // read the table again
        writeAgentInfo({{"WQMainAppName", c.appName}});
        EXPECT_EQ(agent->showAlert(), NSAlertDefaultReturn);
        // The alerts of earlier cases stay in the list, so the newest one belongs to this case.
        const auto& alert = w().alerts().shown.back();
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.defaultButton, c.button);
        EXPECT_EQ(alert.informative, c.informative);
    }
}

}  // namespace
}  // namespace agent_test
