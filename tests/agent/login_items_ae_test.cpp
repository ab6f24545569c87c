// The login-item client against the System Events double: the exact
// messages, the error-number rule, the list conversion, launching System
// Events, and the preconditions.
#include <cstring>

#include "LoginItemsAE/LoginItemsAE.h"
#include "LoginItemsAE/LoginItemsAE_internal.h"
#include "agent_world.h"
#include "platform/model/model_system_events.h"

using namespace platform;

namespace agent_test {
namespace {

// Descriptors written out by hand, so they do not share the code under test.
AEDesc code(const char (&type)[5], const char (&value)[5]) {
    // The array parameters take exactly four characters and the terminator, so a code of the wrong
    // length does not compile. The value is stored in the byte order of the host.
    AEDesc d;
    d.descriptorType = fourCC(type);
    const FourCharCode v = fourCC(value);
    d.data.resize(4);
    std::memcpy(d.data.data(), &v, 4);
    return d;
}

// Builds an object specifier. The order of the four entries matters, because the tests compare the
// items as an ordered list. An empty AEDesc as the container stands for the application itself.
AEDesc specifier(const char (&want)[5], AEDesc from, const char (&form)[5], AEDesc seld) {
    AEDesc d;
    d.descriptorType = fourCC("obj ");
    d.items = {{fourCC("want"), code("type", want)},
               {fourCC("from"), std::move(from)},
               {fourCC("form"), code("enum", form)},
               {fourCC("seld"), std::move(seld)}};
    return d;
}

// Two bytes per UTF-16 unit in host order, without a terminator: "x" gives 2 bytes.
AEDesc utxt(const std::u16string& text) {
    AEDesc d;
    d.descriptorType = fourCC("utxt");
    d.data.resize(text.size() * 2);
    std::memcpy(d.data.data(), text.data(), d.data.size());
    return d;
}

AEDesc longDesc(std::int32_t v) {
    AEDesc d;
    d.descriptorType = fourCC("long");
    d.data.resize(4);
    std::memcpy(d.data.data(), &v, 4);
    return d;
}

// A missing or non-string URL turns into "(none)", so the comparison fails with a readable
// message.
std::string urlOf(const ObjectPtr& entry) {
    return stringValue(entry->as<Dictionary>()->objectForKey("URL")).value_or("(none)");
}
// The value must be a true boolean number; an integer 1 counts as not hidden here.
bool hiddenOf(const ObjectPtr& entry) {
    const auto* n = entry->as<Dictionary>()->objectForKey("Hidden")->as<Number>();
    return n && n->kind == Number::Kind::Bool && n->boolValue();
}

// The double is created but not started, so a test decides whether System Events is already
// running or has to be launched first.
class LoginItemsAE : public AgentWorld {
protected:
    void SetUp() override {
        AgentWorld::SetUp();
        systemEvents = std::make_unique<model::ModelSystemEvents>(w(), temp.path() + "/core/System Events.app");
    }
    void TearDown() override {
        systemEvents.reset();
        AgentWorld::TearDown();
    }

    // The one message sent to System Events; checks what every message shares.
    const AEDesc& onlyMessage(const char (&eventClass)[5], const char (&eventID)[5]) {
        EXPECT_EQ(w().bus().sent.size(), 1u);
        const auto& sent = w().bus().sent.back();
        EXPECT_EQ(sent.sendMode, kAEWaitReply);
        EXPECT_EQ(sent.timeOut, 300);
        const auto& attributes = *sent.event.event;
        EXPECT_EQ(attributes.eventClass, fourCC(eventClass));
        EXPECT_EQ(attributes.eventID, fourCC(eventID));
        // The constant only asks for an ID to be generated; by the time of sending a real one must
        // have taken its place.
        EXPECT_NE(attributes.returnID, kAutoGenerateReturnID);
        EXPECT_EQ(attributes.transactionID, 0);
        AEDesc target;
        // The target is the process serial number as 8 bytes, the high half before the low half,
        // which ties the message to this very process.
        target.descriptorType = fourCC("psn ");
        target.data.resize(8);
        const auto psn = systemEvents->process().value_or(ProcessSerialNumber{});
        std::memcpy(target.data.data(), &psn.highLongOfPSN, 4);
        std::memcpy(target.data.data() + 4, &psn.lowLongOfPSN, 4);
        EXPECT_EQ(attributes.target, std::vector<AEDesc>{target});
        return sent.event;
    }

    // Starts from a null pointer on every call, since LIAECopyLoginItems asserts that the place it
    // fills is empty.
    ObjectPtr list(OSStatus* status) {
        ObjectPtr items;
        *status = LIAECopyLoginItems(&items);
        return items;
    }

    std::unique_ptr<model::ModelSystemEvents> systemEvents;
};

TEST_F(LoginItemsAE, ListingAsksForAllPropertiesOfEveryLoginItem) {
    systemEvents->start();
    OSStatus status = -1;
    ASSERT_TRUE(list(&status));
    EXPECT_EQ(status, noErr);
    const AEDesc& event = onlyMessage("core", "getd");
    // Read from the inside out: every login item of the application, then all properties of those.
    // One message thus fetches the whole list.
    const AEDesc every = specifier("logi", AEDesc{}, "indx", code("abso", "all "));
    const AEDesc expected = specifier("prop", every, "prop", code("type", "pALL"));
    EXPECT_EQ(event.items, (std::vector<std::pair<AEKeyword, AEDesc>>{{fourCC("----"), expected}}));
}

TEST_F(LoginItemsAE, AddingSendsClassPropertiesAndTheEndAsLocation) {
    systemEvents->start();
    const std::string app = apps() + "/Caf\xC3\xA9.app";
    std::filesystem::create_directories(app);
    // The byte 7 is a Boolean that is neither 0 nor 1; it must reach the message unchanged.
    for (const Boolean hidden : {Boolean{0}, Boolean{1}, Boolean{7}}) {
        SCOPED_TRACE(int{hidden});
        // Needed in each round, because onlyMessage() expects exactly one event on record.
        w().bus().sent.clear();
        FSRef ref;
        ASSERT_TRUE(FSPathMakeRef(app, &ref));
        EXPECT_EQ(LIAEAddRefAtEnd(&ref, hidden), noErr);
        const AEDesc& event = onlyMessage("core", "crel");

        AEDesc properties;
        properties.descriptorType = fourCC("reco");
        std::u16string path16;
        // Widening byte by byte is right only for ASCII, which the folder's path is taken to be.
        // The accented letter is two bytes in UTF-8 but one unit in UTF-16, so the last part is
        // written by hand.
        for (const char c : apps()) path16 += static_cast<char16_t>(static_cast<unsigned char>(c));
        path16 += u"/Caf\u00E9.app";
        AEDesc flag;
        flag.descriptorType = fourCC("bool");
        flag.data = {hidden};
        properties.items = {{fourCC("ppth"), utxt(path16)}, {fourCC("hidn"), flag}};
        // The insertion location is the end of the application's own list: a null container with
        // the position "end ".
        AEDesc location;
        location.descriptorType = fourCC("insl");
        location.items = {{fourCC("kobj"), AEDesc{}}, {fourCC("kpos"), code("enum", "end ")}};
        EXPECT_EQ(event.items, (std::vector<std::pair<AEKeyword, AEDesc>>{{fourCC("kocl"), code("type", "logi")},
                                                                          {fourCC("prdt"), properties},
                                                                          {fourCC("insh"), location}}));
    }
    // The same application is added three times over: at this level nothing looks for an existing
    // item, which is left to the caller.
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{app, app, app}));
}

// Callers count from 0 and the message from 1, so LIAERemove(0) must ask for element 1. After that
// removal the list is Two, Three, and index 1 now means Three.
TEST_F(LoginItemsAE, RemovingNamesTheElementByItsNumberFromOne) {
    systemEvents->start();
    systemEvents->items = {{"/a/One.app", {}, {}}, {"/a/Two.app", {}, {}}, {"/a/Three.app", {}, {}}};
    EXPECT_EQ(LIAERemove(0), noErr);
    const AEDesc& event = onlyMessage("core", "delo");
    EXPECT_EQ(event.items, (std::vector<std::pair<AEKeyword, AEDesc>>{
                               {fourCC("----"), specifier("logi", AEDesc{}, "indx", longDesc(1))}}));
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{"/a/Two.app", "/a/Three.app"}));
    EXPECT_EQ(LIAERemove(1), noErr);
    EXPECT_EQ(systemEvents->paths(), (std::vector<std::string>{"/a/Two.app"}));
    // Past the end: System Events' own error number.
    EXPECT_EQ(LIAERemove(5), errAENoSuchObject);
}

// What the answer's error number makes of the status, for all three messages.
TEST_F(LoginItemsAE, TheErrorNumberOfTheAnswerIsTheStatus) {
    struct Case {
        const char* name;
        std::optional<AEDesc> errn;
        OSStatus expected;
    };
    auto shor = [](std::int16_t v) {
        AEDesc d;
        d.descriptorType = fourCC("shor");
        d.data.resize(2);
        std::memcpy(d.data.data(), &v, 2);
        return d;
    };
    const std::vector<Case> cases{
        {"none", std::nullopt, noErr},
        {"zero", shor(0), noErr},
        {"negative", shor(-1728), -1728},
        {"positive", shor(3), 3},
        {"long that fits", longDesc(-10000), -10000},
        {"long too large for shor", longDesc(70000), errAECoercionFail},
        {"text", utxt(u"-5"), errAECoercionFail},
    };
    const auto psn = systemEvents->start();
    FSRef ref;
    ASSERT_TRUE(FSPathMakeRef(agentApp(), &ref));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int handled = 0;
        // This handler takes the double's place for the same process. It puts a valid empty list
        // into each reply, so only the error number can make the listing fail.
        w().bus().addPeer(psn, [&](const AppleEvent&, AppleEvent& reply) {
            ++handled;
            AEDescList empty;
            AECreateList(nullptr, 0, false, &empty);
            AEPutParamDesc(&reply, keyDirectObject, &empty);
            if (c.errn) AEPutParamDesc(&reply, keyErrorNumber, &*c.errn);
        });
        // 1 is none of the expected results, so a status that was not written would show.
        OSStatus status = 1;
        const ObjectPtr items = list(&status);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(items != nullptr, c.expected == noErr);
        EXPECT_EQ(LIAEAddRefAtEnd(&ref, 0), c.expected);
        EXPECT_EQ(LIAERemove(0), c.expected);
        // Each of the three calls must have reached the handler once, even where the answer was an
        // error.
        EXPECT_EQ(handled, 3);
    }
}

// An existing folder gets a final slash, a missing path does not, and spaces are escaped. The
// third path shows that ".." is kept as written, although the folder is still found on disk.
// Without "hidn" the item counts as visible.
TEST_F(LoginItemsAE, ListConversion) {
    systemEvents->start();
    const std::string bundle = apps() + "/Some App.app";
    std::filesystem::create_directories(bundle);
    systemEvents->items = {
        {bundle, std::nullopt, {}},       // an existing folder, no hidn
        {"/nowhere/Gone.app", true, {}},  // names nothing
        {apps() + "/../apps/Some App.app", false, {}},
    };
    OSStatus status = -1;
    const ObjectPtr items = list(&status);
    ASSERT_EQ(status, noErr);
    const auto& entries = items->as<Array>()->items;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(urlOf(entries[0]), "file://" + apps() + "/Some%20App.app/");
    EXPECT_FALSE(hiddenOf(entries[0]));
    EXPECT_EQ(urlOf(entries[1]), "file:///nowhere/Gone.app");
    EXPECT_TRUE(hiddenOf(entries[1]));
    EXPECT_EQ(urlOf(entries[2]), "file://" + apps() + "/../apps/Some%20App.app/");
    // Just "URL" and "Hidden", with no further keys.
    EXPECT_EQ(entries[0]->as<Dictionary>()->entries.size(), 2u);

    systemEvents->items.clear();
    const ObjectPtr none = list(&status);
    EXPECT_EQ(status, noErr);
    // No items gives an empty array and not null, so a caller can tell it from a failed listing.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->as<Array>()->items.empty());
}

TEST_F(LoginItemsAE, APathLongerThanTheBufferIsReadWhole) {
    systemEvents->start();
    // This path has 1511 bytes and the other 1022, which puts one well above and one just below
    // 1024.
    const std::string longPath = "/" + std::string(1500, 'x') + "/Agent.app";
    systemEvents->items = {{longPath, false, {}}, {"/a/" + std::string(1019, 'y'), false, {}}};
    OSStatus status = -1;
    const ObjectPtr items = list(&status);
    ASSERT_EQ(status, noErr);
    EXPECT_EQ(urlOf(items->as<Array>()->items[0]), "file://" + longPath);
    EXPECT_EQ(urlOf(items->as<Array>()->items[1]), "file:///a/" + std::string(1019, 'y'));  // 1022 bytes
}

// The bad element stands between two good ones, so a conversion that skipped it or stopped early
// would return a partial list. The call must return null with the status of the failing step.
TEST_F(LoginItemsAE, ABadElementFailsTheWholeList) {
    systemEvents->start();
    AEDesc text = utxt(u"/a/App.app");
    AERecord withoutPath;
    AECreateList(nullptr, 0, true, &withoutPath);
    const Boolean yes = 1;
    AEPutParamPtr(&withoutPath, fourCC("hidn"), typeBoolean, &yes, 1);
    AERecord emptyPath;
    AECreateList(nullptr, 0, true, &emptyPath);
    AEPutParamDesc(&emptyPath, fourCC("ppth"), &text);
    // The text is emptied only after it was put into the record, so the key is present but its
    // value has no bytes.
    emptyPath.items[0].second.data.clear();
    AERecord badText;
    AECreateList(nullptr, 0, true, &badText);
    AEDesc odd = utxt(u"x");
    odd.data.pop_back();  // half a UTF-16 unit
    AEPutParamDesc(&badText, fourCC("ppth"), &odd);
    const std::vector<std::pair<const char*, std::pair<AEDesc, OSStatus>>> cases{
        {"not a record", {text, errAECoercionFail}},
        {"no path", {withoutPath, errAEDescNotFound}},
        {"empty path", {emptyPath, kCFGeneralFailure}},
        {"path not text", {badText, errAECoercionFail}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        // The third member of the middle item is the descriptor the double sends in place of a
        // normal record.
        systemEvents->items = {{"/a/First.app", false, {}}, {{}, {}, c.first}, {"/a/Last.app", false, {}}};
        OSStatus status = 0;
        EXPECT_EQ(list(&status), nullptr);
        EXPECT_EQ(status, c.second);
    }
    // A reply without the list at all.
    w().bus().addPeer(*systemEvents->process(), [](const AppleEvent&, AppleEvent&) {});
    OSStatus status = 0;
    EXPECT_EQ(list(&status), nullptr);
    EXPECT_EQ(status, errAEDescNotFound);
}

TEST_F(LoginItemsAE, SystemEventsIsLaunchedWhenNotRunning) {
    // Processes the walk passes over: no information, no creator, a creator of another case.
    const auto silent = runProcess("/bin/a", std::nullopt);
    w().processes().withoutInformation.push_back(silent.lowLongOfPSN);
    runProcess("/bin/b", "org.example.b");
    model::ModelProcess upper;
    upper.creator = "SEVS";
    w().processes().add(upper);

    OSStatus status = -1;
    ASSERT_TRUE(list(&status));
    EXPECT_EQ(status, noErr);
    // A reference, so the size check after the second listing sees the current record and not a
    // copy.
    const auto& launches = w().processes().launches;
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].bundlePath, systemEvents->bundlePath());
    EXPECT_EQ(launches[0].controlFlags, 0x4800);
    ASSERT_TRUE(systemEvents->process());
    // The message must go to the process this launch created, which onlyMessage() checks through
    // its target.
    EXPECT_EQ(launches[0].psn, *systemEvents->process());
    onlyMessage("core", "getd");  // to the new process

    // Running now: found by the walk, not launched again.
    EXPECT_EQ(list(&status) != nullptr, true);
    EXPECT_EQ(launches.size(), 1u);
}

// Each of the three operations looks for System Events anew, so an earlier failure is not
// remembered and every call ends with the same status.
TEST_F(LoginItemsAE, FailuresBeforeTheSendEndWithTheirStatusAndSendNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        OSStatus expected;
        std::size_t launches;
    };
    const std::vector<Case> cases{
        {"not installed", [this] { w().processes().applicationsByCreator.clear(); }, -10814, 0},
        {"bundle gone", [this] { std::filesystem::remove_all(systemEvents->bundlePath()); }, -10814, 0},
        {"launch refused", [this] { w().processes().refuseLaunchWith = -23; }, -23, 1},
        {"process walk fails", [this] { w().processes().failWalkWith = paramErr; }, paramErr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The world is rebuilt by hand so that one case's arrangement does not reach the next. The
        // lambdas look up the world through "this" when called, so they change the new one.
        TearDown();
        SetUp();
        c.arrange();
        OSStatus status = 0;
        EXPECT_EQ(list(&status), nullptr);
        EXPECT_EQ(status, c.expected);
        FSRef ref;
        ASSERT_TRUE(FSPathMakeRef(agentApp(), &ref));
        EXPECT_EQ(LIAEAddRefAtEnd(&ref, 0), c.expected);
        EXPECT_EQ(LIAERemove(0), c.expected);
        EXPECT_TRUE(w().bus().sent.empty());
        // A refused launch is recorded too: three operations make 3 * 1 attempts, and the other
        // cases end before any launch.
        EXPECT_EQ(w().processes().launches.size(), 3 * c.launches);
    }
}

// A failure of the send itself is passed on as it is, and the item is still there afterwards.
TEST_F(LoginItemsAE, ASendThatFailsGivesItsStatusAndNoList) {
    systemEvents->start();
    systemEvents->items = {{"/a/One.app", false, {}}};
    for (const OSStatus failure : {OSStatus{errAETimeout}, OSStatus{connectionInvalid}, OSStatus{procNotFound}}) {
        SCOPED_TRACE(failure);
        w().bus().failSendsWith = failure;
        OSStatus status = 0;
        EXPECT_EQ(list(&status), nullptr);
        EXPECT_EQ(status, failure);
        EXPECT_EQ(LIAERemove(0), failure);
    }
    EXPECT_EQ(systemEvents->items.size(), 1u);
}

TEST_F(LoginItemsAE, APathThatDoesNotFitTheBufferIsNotAdded) {
    systemEvents->start();
    // Each step adds 201 bytes until the path has at least 1024; names of 200 bytes stay within
    // the usual limit for a single name.
    std::string deep = temp.path();
    while (deep.size() < 1024) deep += "/" + std::string(200, 'd');
    // The folder must really exist, or FSPathMakeRef would fail before the length is ever tested.
    std::filesystem::create_directories(deep);
    FSRef ref;
    ASSERT_TRUE(FSPathMakeRef(deep, &ref));
    // System Events is running, so the status comes from the length check alone, and that check
    // stands before the send.
    EXPECT_EQ(LIAEAddRefAtEnd(&ref, 0), pathTooLongErr);
    EXPECT_TRUE(w().bus().sent.empty());
}

using LoginItemsAEDeathTest = LoginItemsAE;

// GoogleTest runs suites whose name ends in DeathTest ahead of the others. The alias gives this
// test such a name with the same fixture.
TEST_F(LoginItemsAEDeathTest, BrokenPreconditionsPrintTheAssertionAndAbort) {
    // In this style the child process runs the test from its start again up to the expected death,
    // instead of going on from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string prefix = "Sources/LoginItemsAE/LoginItemsAE:";
    // The expected text is a regular expression, hence the escaped stars, bars and brackets below.
    // The number belongs to the printed message and has to match as well.
    EXPECT_DEATH(LIAECopyLoginItems(nullptr), prefix + "446: failed assertion `itemsPtr != NULL'");
    ObjectPtr held = makeArray({});
    EXPECT_DEATH(LIAECopyLoginItems(&held), prefix + "447: failed assertion `\\*itemsPtr == NULL'");
    EXPECT_DEATH(LIAEAddRefAtEnd(nullptr, 0), prefix + "530: failed assertion `item != NULL'");
    EXPECT_DEATH(LIAERemove(-1), prefix + "618: failed assertion `itemIndex >= 0'");
    AppleEvent notNull = code("type", "logi");
    // The parameters are pairs of keyword and descriptor, ended by a keyword of 0; here the list
    // is empty, and only the reply breaks the rule.
    EXPECT_DEATH(SendEventToSystemEventsWithParameters(fourCC("core"), fourCC("getd"), &notNull, 0u),
                 prefix +
                     "368: failed assertion `\\(reply == NULL\\) \\|\\| "
                     "\\(reply->descriptorType == typeNull\\)'");
    systemEvents->start();
    // The keyword is valid and its descriptor is null. The cast gives the variadic argument the
    // pointer type that belongs in that place.
    EXPECT_DEATH(SendEventToSystemEventsWithParameters(fourCC("core"), fourCC("getd"), nullptr, keyDirectObject,
                                                       static_cast<AEDesc*>(nullptr), 0u),
                 prefix + "402: failed assertion `thisDesc != NULL'");
}

}  // namespace
}  // namespace agent_test
