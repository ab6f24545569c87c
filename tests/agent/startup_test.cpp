// Start-up: the state record, the status item and the fixed menu items.
#include "agent_world.h"

using namespace platform;

namespace agent_test {
namespace {

class StartUp : public AgentWorld {};

// With no scanner set up and no companion process, mConnectErr stays at -1 and mOpenAppStatus at
// 0. Two of the tests below change one of these conditions each and expect 0 and 1 instead.
TEST_F(StartUp, WithoutScannerOrCompanionRunning) {
    auto agent = startAgent();
    ASSERT_TRUE(agent);

    EXPECT_EQ(agent->mVersionPanel, nullptr);  // the interface file connects it later
    ASSERT_TRUE(agent->mStatusItemMenu);
    EXPECT_EQ(agent->mStatusItemMenu->title(), "");
    ASSERT_TRUE(agent->mStatusItem);
    EXPECT_EQ(agent->mStartingAppPlugInScn, 0);
    EXPECT_EQ(agent->mShowIcnLogInPC, 1);
    EXPECT_EQ(agent->mModalFlag, 0);
    EXPECT_EQ(agent->mOpenAppStatus, 0);
    EXPECT_EQ(agent->mConnectErr, -1);
    EXPECT_EQ(agent->mButtonStatus, 0u);
    EXPECT_EQ(agent->mAppState, 0u);
    EXPECT_EQ(agent->mScanModeNum, 0);
    ASSERT_TRUE(agent->mConnectStatusTimer);
    EXPECT_DOUBLE_EQ(agent->mConnectStatusTimer->interval(), 2.0);
    ASSERT_TRUE(agent->mDammyImage);
    // The extra parentheses keep the comma inside the braces from being read as a separator
    // between macro arguments.
    EXPECT_EQ(agent->mDammyImage->size(), (Size{16.0, 16.0}));
    ASSERT_TRUE(agent->mTargetAppAed);

    EXPECT_EQ(agent->mStatusItem->length(), NSVariableStatusItemLength);
    EXPECT_TRUE(agent->mStatusItem->highlightMode());
    EXPECT_EQ(agent->mStatusItem->menu(), agent->mStatusItemMenu);
    EXPECT_EQ(agent->mStatusItem->toolTip(), "Scripted Scanner");
    EXPECT_EQ(iconName(), "kiv_osx_disable");
    EXPECT_EQ(agent->mStatusItemMenu->delegate(), agent.get());
    // With automatic enabling off, the items keep the enabled state that the agent sets on them
    // itself.
    EXPECT_FALSE(agent->mStatusItemMenu->autoenablesItems());
}

TEST_F(StartUp, TheMenuHoldsTheThreeFixedItemsAndTwoSeparators) {
    auto agent = startAgent();
    const auto& items = agent->mStatusItemMenu->itemArray();
    // This has to stop the test when it fails, because the loop indexes expected with positions
    // taken from items.
    ASSERT_EQ(items.size(), 5u);
    // A first value of 0 marks a separator, so the loop derives from it both the tag and the kind
    // of item to expect. The empty title in such a row is never compared.
    const std::vector<std::pair<std::int32_t, std::string>> expected{
        {101, "Quit"}, {0, ""}, {102, "About"}, {103, "Open Scan"}, {0, ""}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->isSeparatorItem(), expected[i].first == 0);
        EXPECT_EQ(items[i]->tag(), expected[i].first);
        if (!items[i]->isSeparatorItem()) {
            EXPECT_EQ(items[i]->title(), expected[i].second);
            EXPECT_EQ(items[i]->image(), agent->mDammyImage);
            EXPECT_EQ(items[i]->keyEquivalent(), "");
        }
    }
}

TEST_F(StartUp, AConnectedScannerShowsTheReadyIcon) {
    installScanner();
    // The status is set before the agent starts, because the checks look at what start-up alone
    // leaves behind.
    scanner.connectStatus = 0;
    auto agent = startAgent();
    EXPECT_EQ(agent->mConnectErr, 0);
    EXPECT_EQ(iconName(), "kiv_osx");
}

TEST_F(StartUp, ARunningCompanionIsKnownFromTheStart) {
    runProcess(companionExecutable(), "org.vantle.scan", companionApp());
    auto agent = startAgent();
    EXPECT_EQ(agent->mOpenAppStatus, 1);
}

TEST_F(StartUp, TheToolTipIsTheDriverNameWithoutItsExtension) {
    // Only the last extension is cut, so "Scanner.Driver.ds" keeps its inner dot. A name that is
    // nothing but ".ds" stays whole, and a missing name gives no tool tip at all instead of an
    // empty one.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {"Scanner Driver.ds", "Scanner Driver"},
        {"Scanner Driver", "Scanner Driver"},
        {"Scanner.Driver.ds", "Scanner.Driver"},
        {".ds", ".ds"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [driver, tip] : cases) {
        SCOPED_TRACE(driver.value_or("(missing)"));
        // A missing key is a case of its own, so it is named in the second argument instead of
        // being written with an empty value.
        if (driver)
            writeAgentInfo({{"WQTwainDriverName", *driver}});
        else
            writeAgentInfo({}, {"WQTwainDriverName"});
        auto agent = startAgent();
        EXPECT_EQ(statusItem()->toolTip(), tip);
    }
}

TEST_F(StartUp, MissingStatusImagesLeaveTheItemWithoutImage) {
    std::filesystem::remove(agentApp() + "/Contents/Resources/kiv_osx_disable.png");
    auto agent = startAgent();
    ASSERT_TRUE(agent);
    EXPECT_EQ(statusItem()->image(), nullptr);
}

TEST_F(StartUp, TheTargetDescriptorHoldsTheIdentifierBytes) {
    const std::vector<std::string> identifiers{"org.vantle.scan", "abc"};
    for (const auto& id : identifiers) {
        SCOPED_TRACE(id);
        makeCompanion(companionApp(), id);
        auto agent = startAgent();
        ASSERT_TRUE(agent->mTargetAppAed);
        EXPECT_EQ(agent->mTargetAppAed->descriptorType(), fourCC("bund"));
        // The data is the bare identifier without a closing zero byte: "abc" gives exactly three
        // bytes.
        EXPECT_EQ(agent->mTargetAppAed->data(), std::vector<std::uint8_t>(id.begin(), id.end()));
    }
    // An empty identifier gives no descriptor at all, not one with empty data.
    makeCompanion(companionApp(), "");
    EXPECT_EQ(startAgent()->mTargetAppAed, nullptr);
}

}  // namespace
}  // namespace agent_test
