// The events between the agent and the companion.
#include <cstring>
#include <set>

#include "agent_world.h"
#include "platform/foundation/formats/property_list.h"

using namespace platform;

namespace agent_test {
namespace {

// Exchanges Apple events with a started agent over the test world's bus, in both directions.
// Status queries and button actions are built with incoming(), delivered to the agent, and judged
// by the reply, by the agent's fields and by any event or launch that follows. Events the agent
// sends are recorded by the bus and compared down to their parameter bytes, for which bytesOf()
// gives a value's memory image in host byte order. Several tests set the agent's fields directly
// before an event arrives, because the answer depends on that state as well as on the event.
template <class T>
std::vector<std::uint8_t> bytesOf(T value) {
    std::vector<std::uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// The array references of five characters accept a literal of exactly four characters plus its
// terminator, so a code of the wrong length does not compile.
AppleEvent incoming(const char (&eventClass)[5], const char (&eventID)[5],
                    std::vector<std::pair<AEKeyword, AEDesc>> params = {}) {
    AppleEvent event;
    AECreateAppleEvent(fourCC(eventClass), fourCC(eventID), nullptr, kAutoGenerateReturnID, kAnyTransactionID, &event);
    for (auto& [k, d] : params) AEPutParamDesc(&event, k, &d);
    return event;
}

AEDesc longDesc(std::int32_t v) {
    AEDesc d;
    AECreateDesc(typeSInt32, &v, sizeof v, &d);
    return d;
}

class EventProtocol : public AgentWorld {
protected:
    // Asks the agent's status and reads the launch status dictionary back.
    ObjectPtr statusQuery() {
        // A missing Rtrn parameter gives null, which callers turn into a failure with ASSERT_TRUE.
        // The EXPECT checks in here record a failure but let the query go on.
        AppleEvent reply;
        EXPECT_EQ(w().bus().deliverToAgent(incoming("rbJX", "CkSt"), &reply), noErr);
        AEDesc rtrn;
        // "****" is the wildcard type: the descriptor comes back as it was stored, without
        // coercion, so the next check sees the type the agent really used.
        if (AEGetParamDesc(&reply, fourCC("Rtrn"), fourCC("****"), &rtrn) != noErr) return nullptr;
        EXPECT_EQ(rtrn.descriptorType, fourCC("appa"));
        const std::string xml(rtrn.data.begin(), rtrn.data.end());
        // The document type line shows that the list was written as XML and not in the binary
        // form, which propertyListFromData might also read.
        EXPECT_NE(xml.find("<!DOCTYPE plist"), std::string::npos);
        return propertyListFromData(rtrn.data);
    }
};

// One state of the agent and the answer it must give. The button, job and connect values are
// copied into mButtonStatus, mScanModeNum and mConnectErr before the query.
struct StatusCase {
    const char* name;
    std::uint32_t button;
    std::int32_t job;
    std::int32_t connect;
    std::int64_t launchType;
    // Kept as text so that the sign is checked as written: button 0x80000000 must appear as
    // 2147483648, not as -2147483648.
    std::string dataXml;  // how the value is written
};

class StatusQuery : public EventProtocol, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusQuery, AnswersWhyTheCompanionWasLaunched) {
    const auto& c = GetParam();
    auto agent = startAgent();
    agent->mButtonStatus = c.button;
    agent->mScanModeNum = c.job;
    agent->mConnectErr = c.connect;

    // Parameters a query may carry are not the agent's to read: the answer comes from its fields.
    const std::vector<std::pair<AEKeyword, AEDesc>> stray{
        {fourCC("PmSt"), longDesc(77)}, {fourCC("PmLa"), longDesc(77)}, {fourCC("Parm"), longDesc(77)}};
    AppleEvent reply;
    ASSERT_EQ(w().bus().deliverToAgent(incoming("rbJX", "CkSt", stray), &reply), noErr);
    AEDesc rtrn;
    ASSERT_EQ(AEGetParamDesc(&reply, fourCC("Rtrn"), fourCC("****"), &rtrn), noErr);
    EXPECT_EQ(rtrn.descriptorType, fourCC("appa"));
    const std::string xml(rtrn.data.begin(), rtrn.data.end());
    // Matches the line break and the tab as well, so the layout of the written XML is fixed along
    // with the value.
    EXPECT_NE(xml.find("<key>KIVCom_DataForScan</key>\n\t<integer>" + c.dataXml + "</integer>"), std::string::npos)
        << xml;

    auto dict = propertyListFromData(rtrn.data);
    ASSERT_TRUE(dict && dict->is<Dictionary>());
    // The two entries are the data value matched in the text above and the launch type read below.
    EXPECT_EQ(dict->as<Dictionary>()->entries.size(), 2u);
    auto type = dict->as<Dictionary>()->objectForKey("KIVCom_LaunchType");
    ASSERT_TRUE(type && type->is<Number>());
    EXPECT_EQ(type->as<Number>()->int64Value(), c.launchType);

    // Fields stay as they were.
    EXPECT_EQ(agent->mButtonStatus, c.button);
    EXPECT_EQ(agent->mScanModeNum, c.job);
}

// The rows fix a precedence. A button gives type 2 even with job 3 set, a job without a button
// gives type 1, and with neither the type is 0 and the data is the connect status, here -1. Button
// 5 is reported as 5 while the connect status is 0, but as 0 when it is 7.
INSTANTIATE_TEST_SUITE_P(EventProtocol, StatusQuery,
                         ::testing::Values(StatusCase{"ButtonWhileConnected", 5, 0, 0, 2, "5"},
                                           StatusCase{"ButtonWithAConnectCondition", 5, 3, 7, 2, "0"},
                                           StatusCase{"PendingJob", 0, 3, 0, 1, "3"},
                                           StatusCase{"PendingFirstScanJob", 0, -1, 0, 1, "-1"},
                                           StatusCase{"NothingPendingNoScanner", 0, 0, -1, 0, "-1"},
                                           StatusCase{"ButtonAboveTwoToThe31", 0x80000000u, 0, 0, 2, "2147483648"}),
                         [](const ::testing::TestParamInfo<StatusCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(EventProtocol, TheStatusQueryMarksTheCompanionRunningAndResumesPolling) {
    auto agent = startAgent();
    ASSERT_TRUE(agent->launchMainApp());
    // Launching stops the polling, which gives the query below something to resume.
    EXPECT_EQ(agent->mConnectStatusTimer, nullptr);
    auto panel = std::make_shared<Vantle_AboutWindow>("About", Rect{0, 0, 100, 100});
    // The panel is made visible first, so that finding it hidden later shows the query closed it.
    panel->makeKeyAndOrderFront();
    agent->connectOutlet("mVersionPanel", panel);

    ASSERT_TRUE(statusQuery());
    EXPECT_EQ(agent->mOpenAppStatus, 1);
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(agent->mConnectStatusTimer);

    auto timer = agent->mConnectStatusTimer;
    ASSERT_TRUE(statusQuery());  // a second query: answered again, still one timer
    EXPECT_EQ(agent->mConnectStatusTimer, timer);
    EXPECT_EQ(w().runLoop().pendingTimerCount(), 1u);
}

TEST_F(EventProtocol, OutgoingMessagesByteForByte) {
    auto agent = startAgent();
    // The peer answers each event with 42, so the sends that wait for a reply get one.
    w().bus().addPeer("org.vantle.scan", [](const AppleEvent&, AppleEvent& reply) {
        AEDesc r = longDesc(42);
        AEPutParamDesc(&reply, fourCC("Rtrn"), &r);
    });

    // The order of these six calls is the order of the table below, since the two are compared by
    // index.
    agent->transConnectInfo(-1, 0, 1);
    agent->transScanInfo(-1);
    agent->transAppActiveWindowInfo();
    agent->transVersionPanelInfo();
    agent->transCloseAppInfo();
    agent->transAppDataCheck(false);

    struct Param {
        const char* keyword;
        const char* type;
        std::vector<std::uint8_t> bytes;
    };
    // One recorded event: its class and ID joined by a slash, its parameters in order, and the
    // mode and timeout it was sent with. Mode 35 marks the sends that wait for a reply; those also
    // use timeout -2 where the others use -1.
    struct Expected {
        const char* name;
        std::vector<Param> params;
        std::int32_t mode;
        long timeOut;
    };
    // Parm is 16 bits wide in Cnct but 32 bits in the other events that carry it, so the same -1
    // is two bytes in the first row and four in the second. The flag given to transAppDataCheck
    // does not travel: Data has no parameters.
    const std::vector<Expected> expected{
        {"mwZK/Cnct",
         {{"Parm", "shor", bytesOf<std::int16_t>(-1)},
          {"PmSt", "long", bytesOf<std::uint32_t>(0)},
          {"PmLa", "long", bytesOf<std::uint32_t>(1)}},
         32,
         -1},
        {"mwZK/Scan", {{"Parm", "long", bytesOf<std::int32_t>(-1)}}, 32, -1},
        {"mwZK/actW", {{"Parm", "long", bytesOf<std::int32_t>(1)}}, 32, -1},
        {"mwZK/verI", {{"Parm", "long", bytesOf<std::int32_t>(1)}}, 35, -2},
        {"aevt/quit", {}, 32, -1},
        {"mwZK/Data", {}, 35, -2},
    };
    // Stops the test on a mismatch, because the loop indexes the sent events by positions taken
    // from the expected table.
    ASSERT_EQ(w().bus().sent.size(), expected.size());
    std::set<AEReturnID> returnIDs;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        const auto& sent = w().bus().sent[i];
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(sent.event.event);
        EXPECT_EQ(fourCCString(sent.event.event->eventClass) + "/" + fourCCString(sent.event.event->eventID), e.name);
        ASSERT_EQ(sent.event.event->target.size(), 1u);
        // The target is addressed by bundle identifier, not by process serial number.
        EXPECT_EQ(sent.event.event->target[0].descriptorType, fourCC("bund"));
        EXPECT_EQ(sent.event.event->transactionID, 0);
        // Asked for with kAutoGenerateReturnID: each event gets a fresh one.
        EXPECT_NE(sent.event.event->returnID, 0);
        returnIDs.insert(sent.event.event->returnID);
        ASSERT_EQ(sent.event.items.size(), e.params.size());
        for (std::size_t p = 0; p < e.params.size(); ++p) {
            EXPECT_EQ(fourCCString(sent.event.items[p].first), e.params[p].keyword);
            EXPECT_EQ(fourCCString(sent.event.items[p].second.descriptorType), e.params[p].type);
            EXPECT_EQ(sent.event.items[p].second.data, e.params[p].bytes);
        }
        EXPECT_EQ(sent.sendMode, e.mode);
        EXPECT_EQ(sent.timeOut, e.timeOut);
        EXPECT_EQ(sent.replyRecordGiven, e.mode == 35) << "a reply record only where the reply is awaited";
    }
    // The set drops duplicates, so it holds six IDs only if no two events share one.
    EXPECT_EQ(returnIDs.size(), expected.size());
}

TEST_F(EventProtocol, WithoutATargetNothingIsSentAndTheSettingsAreNotRead) {
    // Removed before the agent starts, so that it comes up without a target address.
    std::filesystem::remove(aliasPath());
    auto agent = startAgent();
    ASSERT_EQ(agent->mTargetAppAed, nullptr);
    // With the companion marked as running, that status cannot be the reason why nothing is sent.
    agent->mOpenAppStatus = 1;
    // Taken after the start, so that just the queries made by the three calls below would show as
    // a difference.
    const int versionQueries = w().system().queries;
    agent->transAppDataCheck(true);
    agent->transConnectInfo(0, 1, 1);
    agent->transCloseAppInfo();
    EXPECT_TRUE(w().bus().sent.empty());
    EXPECT_EQ(w().system().queries, versionQueries);
}

// One button action: the agent's state before it, the parameters it carries, and what must follow.
// An empty pmSt or pmLa leaves that parameter out of the event altogether.
struct ButtonCase {
    const char* name;
    std::uint8_t companionRuns;
    std::uint8_t launchOnConnect;
    std::optional<std::int32_t> pmSt, pmLa;
    bool expectConnectEvent, expectLaunch;
    std::uint32_t expectedButton;
};

class ButtonAction : public EventProtocol, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonAction, IsForwardedOrLaunchesTheCompanion) {
    const auto& c = GetParam();
    auto agent = startAgent();
    agent->mOpenAppStatus = c.companionRuns;
    agent->mStartingAppPlugInScn = c.launchOnConnect;
    // No row sends 9, so finding it afterwards means that the action left the field alone.
    agent->mButtonStatus = 9;
    std::vector<std::pair<AEKeyword, AEDesc>> params;
    if (c.pmSt) params.emplace_back(fourCC("PmSt"), longDesc(*c.pmSt));
    if (c.pmLa) params.emplace_back(fourCC("PmLa"), longDesc(*c.pmLa));
    AppleEvent reply;
    ASSERT_EQ(w().bus().deliverToAgent(incoming("mwZK", "Cnct", params), &reply), noErr);

    auto sent = sentEvents(w().bus(), "mwZK/Cnct");
    ASSERT_EQ(sent.size(), c.expectConnectEvent ? 1u : 0u);
    if (c.expectConnectEvent) {
        EXPECT_EQ(paramBytes(sent[0]->event, "Parm"), bytesOf<std::int16_t>(0));
        EXPECT_EQ(paramBytes(sent[0]->event, "PmSt"), bytesOf<std::uint32_t>(c.expectedButton));
        // The forwarded PmLa is 1 whether the incoming one was 0, 1 or absent; it is not passed
        // through.
        EXPECT_EQ(paramBytes(sent[0]->event, "PmLa"), bytesOf<std::uint32_t>(1));
    }
    EXPECT_EQ(w().workspaceModel().launches.size(), c.expectLaunch ? 1u : 0u);
    EXPECT_EQ(agent->mButtonStatus, c.expectedButton);
    EXPECT_TRUE(reply.items.empty());
}

// With the companion running, PmSt 4 is stored and forwarded, and a missing PmSt counts as 0.
// Otherwise PmLa 1 or the launch-on-connect setting starts the companion, and with neither nothing
// happens; in these three rows the button field keeps its 9.
INSTANTIATE_TEST_SUITE_P(
    EventProtocol, ButtonAction,
    ::testing::Values(ButtonCase{"ForwardedWhileRunning", 1, 0, 4, 0, true, false, 4},
                      ButtonCase{"ForwardedWhateverPmLaSays", 1, 0, 4, 1, true, false, 4},
                      ButtonCase{"MissingValuesReadAsZero", 1, 0, std::nullopt, std::nullopt, true, false, 0},
                      ButtonCase{"LaunchAsked", 0, 0, 4, 1, false, true, 9},
                      ButtonCase{"LaunchOnConnectSetting", 0, 1, 4, 0, false, true, 9},
                      ButtonCase{"Ignored", 0, 0, 4, 0, false, false, 9}),
    [](const ::testing::TestParamInfo<ButtonCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace agent_test
