// A fresh model desktop for one test: the agent's bundle with its resources,
// the companion's bundle behind the SharedSupport alias, and a scriptable
// scanner data source, all as real files below a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/VantleCntlr.h"
#include "platform/model/model_platform.h"
#include "support/temp_folder.h"

namespace agent_test {

// What the scanner's exported function reports; the tests script it.
struct ScannerScript {
    std::int32_t connectStatus = 0;
    std::uint32_t buttonStatus = 0;
    bool writeButton = true;
    int calls = 0;
    // Seconds the model clock moves on each call (a slow data source).
    double secondsPerCall = 0;
    // Button status per call, overriding buttonStatus while it lasts.
    std::vector<std::uint32_t> buttonSequence;
    // Connect status per call, overriding connectStatus while it lasts.
    std::vector<std::int32_t> connectSequence;
};

class AgentWorld : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Paths of this world.
    std::string agentApp() const { return apps() + "/Vantle Agent.app"; }
    std::string companionApp() const { return apps() + "/Vantle Scan.app"; }
    std::string aliasPath() const { return agentApp() + "/Contents/SharedSupport/Vantle Scan"; }
    std::string apps() const { return temp.path() + "/apps"; }
    std::string agentExecutable() const { return agentApp() + "/Contents/MacOS/VantleAgent"; }
    std::string companionExecutable() const { return companionApp() + "/Contents/MacOS/VantleScan"; }
    // Where "~/Library/Preferences" lies on this (model) machine.
    std::string preferencesFolder() const { return temp.path() + "/Preferences"; }

    // Bundles.
    void writeInfoPlist(const std::string& bundle, const std::map<std::string, std::string>& keys);
    void writeAgentInfo(const std::map<std::string, std::string>& overrides = {},
                        const std::vector<std::string>& without = {});
    void makeCompanion(const std::string& path, const std::string& identifier = "org.vantle.scan");
    void makeAlias(const std::string& link, const std::string& target);

    // A one-colour picture among the agent's bundle images.
    void writeAgentImage(const std::string& name, unsigned rgb);
    // The companion's settings file holding `settings` (archived) as ZK_AppSetting.
    void writeCompanionSettings(const platform::ObjectPtr& settings);

    // The scanner's data source, installed where the agent looks.
    void installScanner();
    std::string dataSourceFolder() const;

    // Processes.
    platform::ProcessSerialNumber runProcess(std::optional<std::string> executable,
                                             std::optional<std::string> identifier,
                                             std::optional<std::string> bundlePath = std::nullopt);

    std::shared_ptr<VantleCntlr> startAgent();
    platform::model::ModelPlatform& w() { return *world; }
    platform::StatusItemPtr statusItem() {
        return w().statusBarModel().items.empty() ? nullptr : w().statusBarModel().items.back();
    }
    std::string iconName() {
        auto item = statusItem();
        return item && item->image() ? item->image()->name() : std::string("(none)");
    }

    platform::testing::TempFolder temp;
    std::unique_ptr<platform::model::ModelPlatform> world;
    ScannerScript& scanner;

public:
    AgentWorld();
};

// Events the agent sent, by class and ID ("mwZK/Cnct").
std::vector<const platform::model::ModelEventBus::Sent*> sentEvents(const platform::model::ModelEventBus& bus,
                                                                    const std::string& classAndID);
std::vector<std::uint8_t> paramBytes(const platform::AEDesc& event, const char (&keyword)[5]);

}  // namespace agent_test
