// Incoming events wait while the agent is busy in a nested loop (the modal
// alert, the menu's tracking, a send awaiting its reply) and are then
// handled in the order they came, each in a turn of its own.
#include <algorithm>
#include <filesystem>

#include "agent_world.h"

using namespace platform;

namespace agent_test {
namespace {

AppleEvent buttonAction(std::int32_t button, std::int32_t launch) {
    AppleEvent event;
    AECreateAppleEvent(fourCC("mwZK"), fourCC("Cnct"), nullptr, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AEPutParamPtr(&event, fourCC("PmSt"), typeSInt32, &button, sizeof button);
    AEPutParamPtr(&event, fourCC("PmLa"), typeSInt32, &launch, sizeof launch);
    return event;
}

class EventTurns : public AgentWorld {};

TEST_F(EventTurns, ABurstDuringTheAlertGivesOneAlertAtATime) {
    auto agent = startAgent();
    std::filesystem::remove(aliasPath());  // the companion cannot be located: every launch alerts
    int depth = 0, deepest = 0, burstLeft = 1;
    std::vector<std::uint32_t> statusAtAlert;
    w().alerts().whileShown = [&](const Alert&) {
        ++depth;
        deepest = std::max(deepest, depth);
        statusAtAlert.push_back(agent->mButtonStatus);
        if (burstLeft-- > 0) {
            for (int i = 0; i < 5; ++i) EXPECT_EQ(w().bus().deliverToAgent(buttonAction(i + 1, 1)), noErr);
        }
        --depth;
    };

    ASSERT_EQ(w().bus().deliverToAgent(buttonAction(9, 1)), noErr);
    EXPECT_EQ(w().alerts().shown.size(), 1u);
    EXPECT_EQ(w().bus().eventsWaiting(), 5u);

    w().advance(0);  // back in the default mode: the five, in order, one alert each
    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(w().alerts().shown.size(), 6u);
    for (const auto& shown : w().alerts().shown) EXPECT_EQ(shown.mode, RunLoopMode::ModalPanel);
    EXPECT_EQ(w().bus().eventsWaiting(), 0u);
    EXPECT_EQ(w().bus().laterAnswers.size(), 5u);
}

TEST_F(EventTurns, AnEventDuringAWaitingSendIsHandledAfterIt) {
    auto agent = startAgent();
    agent->mOpenAppStatus = 1;
    // The companion sends a button action while it answers the agent's Data.
    w().bus().addPeer("org.vantle.scan", [&](const AppleEvent& e, AppleEvent&) {
        if (e.event->eventID == fourCC("Data")) {
            EXPECT_EQ(w().bus().deliverToAgent(buttonAction(4, 0)), noErr);
        }
    });

    w().openMenu(statusItem());
    EXPECT_EQ(agent->mButtonStatus, 0u);  // not within the send, nor while the menu was open
    ASSERT_EQ(sentEvents(w().bus(), "mwZK/Cnct").size(), 0u);

    w().advance(0);
    EXPECT_EQ(agent->mButtonStatus, 4u);
    const auto back = sentEvents(w().bus(), "mwZK/Cnct");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->mode, RunLoopMode::Default);
}

TEST_F(EventTurns, TooManyWaitingAreRefusedNotKept) {
    auto agent = startAgent();
    std::filesystem::remove(aliasPath());
    std::vector<OSErr> statuses;
    w().alerts().whileShown = [&](const Alert&) {
        if (!statuses.empty()) return;
        for (int i = 0; i < 300; ++i) statuses.push_back(w().bus().deliverToAgent(buttonAction(1, 0)));
    };
    ASSERT_EQ(w().bus().deliverToAgent(buttonAction(1, 1)), noErr);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), noErr), 256);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), memFullErr), 44);
    w().advance(0);
    EXPECT_EQ(w().bus().eventsWaiting(), 0u);
}

}  // namespace
}  // namespace agent_test
