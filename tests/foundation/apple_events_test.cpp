// The descriptor operations, their coercions, the handler table and AESendMessage.
#include "platform/foundation/events/apple_events.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/foundation/descriptor_builders.h"
#include "tests/foundation/fake_platform.h"

namespace platform {
namespace {

using namespace platform::testing;

// Makes an event without a target and with the fixed return ID 7, so repeated calls do not differ
// by a generated ID. EXPECT is used because the fatal ASSERT form cannot stand in a function that
// returns a value.
AppleEvent event(AEEventClass c, AEEventID id) {
    AppleEvent e;
    EXPECT_EQ(AECreateAppleEvent(c, id, nullptr, 7, kAnyTransactionID, &e), noErr);
    return e;
}

// --- coercion ---

struct CoercionCase {
    // Also becomes the suffix of the generated test name, so it must be unique in the table and
    // hold just letters, digits and underscores.
    const char* name;
    AEDesc from;
    DescType to;
    OSErr status;
    AEDesc expected;  // checked when status is noErr
};

class Coercion : public ::testing::TestWithParam<CoercionCase> {};

// Runs each row through AECoerceDesc and, where the source has no items, through AECoercePtr as
// well, so both entry points are held to the same status and result.
TEST_P(Coercion, GivesTheValueOrFails) {
    const auto& c = GetParam();
    AEDesc result;
    // Stops the row on a wrong status, since the result would mean nothing after that.
    ASSERT_EQ(AECoerceDesc(&c.from, c.to, &result), c.status);
    if (c.status == noErr) {
        EXPECT_EQ(result, c.expected);
    }
    // The pointer form agrees for flat descriptors.
    if (c.from.items.empty()) {
        // The pointer form is given a type and raw bytes, with no way to pass keyed items, so
        // sources with items are left out here.
        AEDesc viaPtr;
        EXPECT_EQ(AECoercePtr(c.from.descriptorType, c.from.data.data(), c.from.data.size(), c.to, &viaPtr), c.status);
        if (c.status == noErr) {
            EXPECT_EQ(viaPtr, c.expected);
        }
    }
}

// Shared by the table and by later tests as a parameter value. It is const, so no test can change
// what another one sees.
const AEDesc kFields = record(typeAERecord, {{fourCC("kind"), scalar<std::int32_t>(typeSInt32, 3)}});

// Numbers convert by value and fail when the target cannot hold them: 40000 is above the 32767 of
// a short, and -1 to unsigned fails instead of becoming 4294967295. A boolean takes 0 or 1, so 2
// fails. The mixed text has characters of 1, 2, 3 and 4 UTF-8 bytes; the last needs a surrogate
// pair, giving 5 UTF-16 units. Malformed text fails as a whole, with no replacement characters.
// Records and object specifiers convert by changing the type over the same fields, while text
// never becomes a number here.
INSTANTIATE_TEST_SUITE_P(
    Table, Coercion,
    ::testing::Values(
        CoercionCase{"identity", text(fourCC("blob"), "xyz"), fourCC("blob"), noErr, text(fourCC("blob"), "xyz")},
        CoercionCase{"wildcard", scalar<std::int16_t>(typeSInt16, 4), typeWildCard, noErr,
                     scalar<std::int16_t>(typeSInt16, 4)},
        CoercionCase{"long_to_short", scalar<std::int32_t>(typeSInt32, -5), typeSInt16, noErr,
                     scalar<std::int16_t>(typeSInt16, -5)},
        CoercionCase{
            "long_too_big_for_short", scalar<std::int32_t>(typeSInt32, 40000), typeSInt16, errAECoercionFail, {}},
        CoercionCase{"short_sign_extends", scalar<std::int16_t>(typeSInt16, -2), typeSInt32, noErr,
                     scalar<std::int32_t>(typeSInt32, -2)},
        CoercionCase{"negative_to_unsigned", scalar<std::int16_t>(typeSInt16, -1), typeUInt32, errAECoercionFail, {}},
        CoercionCase{
            "unsigned_max_to_long", scalar<std::uint32_t>(typeUInt32, 0xFFFFFFFFu), typeSInt32, errAECoercionFail, {}},
        CoercionCase{"unsigned_to_long", scalar<std::uint32_t>(typeUInt32, 7), typeSInt32, noErr,
                     scalar<std::int32_t>(typeSInt32, 7)},
        CoercionCase{
            "comp_too_big", scalar<std::int64_t>(typeSInt64, std::int64_t{1} << 40), typeSInt32, errAECoercionFail, {}},
        CoercionCase{"comp_fits", scalar<std::int64_t>(typeSInt64, -3), typeSInt32, noErr,
                     scalar<std::int32_t>(typeSInt32, -3)},
        CoercionCase{"long_to_comp", scalar<std::int32_t>(typeSInt32, -9), typeSInt64, noErr,
                     scalar<std::int64_t>(typeSInt64, -9)},
        CoercionCase{"one_to_bool", scalar<std::int32_t>(typeSInt32, 1), typeBoolean, noErr, bytes(typeBoolean, {1})},
        CoercionCase{"two_to_bool", scalar<std::int32_t>(typeSInt32, 2), typeBoolean, errAECoercionFail, {}},
        CoercionCase{"true_to_long", bytes(typeTrue, {}), typeSInt32, noErr, scalar<std::int32_t>(typeSInt32, 1)},
        CoercionCase{"false_to_short", bytes(typeFalse, {}), typeSInt16, noErr, scalar<std::int16_t>(typeSInt16, 0)},
        CoercionCase{"bool_to_true", bytes(typeBoolean, {1}), typeTrue, noErr, bytes(typeTrue, {})},
        CoercionCase{"false_bool_to_true", bytes(typeBoolean, {0}), typeTrue, errAECoercionFail, {}},
        CoercionCase{"short_data_wrong_size", bytes(typeSInt32, {1, 2, 3}), typeSInt16, errAECoercionFail, {}},
        CoercionCase{"utf8_to_utxt", text(typeUTF8Text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), typeUnicodeText,
                     noErr, utf16(u"a\u00E9\u20AC\U0001F600")},
        CoercionCase{"utxt_to_utf8", utf16(u"a\u00E9\u20AC\U0001F600"), typeUTF8Text, noErr,
                     text(typeUTF8Text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        CoercionCase{"empty_text", text(typeUTF8Text, ""), typeUnicodeText, noErr, bytes(typeUnicodeText, {})},
        CoercionCase{"overlong_utf8", text(typeUTF8Text, "\xC0\x80"), typeUnicodeText, errAECoercionFail, {}},
        CoercionCase{"truncated_utf8", text(typeUTF8Text, "\xE2\x82"), typeUnicodeText, errAECoercionFail, {}},
        CoercionCase{"encoded_surrogate", text(typeUTF8Text, "\xED\xA0\x80"), typeUnicodeText, errAECoercionFail, {}},
        CoercionCase{"lone_surrogate", utf16(u"\xD800x"), typeUTF8Text, errAECoercionFail, {}},
        CoercionCase{"odd_utf16", bytes(typeUnicodeText, {0x41}), typeUTF8Text, errAECoercionFail, {}},
        CoercionCase{"record_to_insl", kFields, typeInsertionLoc, noErr, record(typeInsertionLoc, kFields.items)},
        CoercionCase{"object_to_record", record(typeObjectSpecifier, kFields.items), typeAERecord, noErr, kFields},
        CoercionCase{"record_to_long", kFields, typeSInt32, errAECoercionFail, {}},
        CoercionCase{"record_to_list", kFields, typeAEList, errAECoercionFail, {}},
        CoercionCase{"list_stays_list", list({scalar<std::int32_t>(typeSInt32, 1)}), typeAEList, noErr,
                     list({scalar<std::int32_t>(typeSInt32, 1)})},
        CoercionCase{"list_to_record", list({}), typeAERecord, errAECoercionFail, {}},
        CoercionCase{"text_to_number", text(typeUTF8Text, "12"), typeSInt32, errAECoercionFail, {}},
        CoercionCase{
            "type_to_enum", scalar<FourCharCode>(typeType, fourCC("cwin")), typeEnumerated, errAECoercionFail, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// --- operations ---

TEST(AppleEvents, CreateDescCopiesBytesAndRefusesMissingData) {
    // The array has four bytes with its terminator; passing 3 keeps the terminator out of the
    // descriptor.
    const char raw[] = "abc";
    AEDesc d;
    ASSERT_EQ(AECreateDesc(fourCC("blob"), raw, 3, &d), noErr);
    EXPECT_EQ(d, text(fourCC("blob"), "abc"));
    // Null data is refused when the size says there should be some.
    EXPECT_EQ(AECreateDesc(fourCC("blob"), nullptr, 3, &d), paramErr);
    // With size 0 the null pointer is fine, and a record type gives an empty record to fill later.
    ASSERT_EQ(AECreateDesc(typeAERecord, nullptr, 0, &d), noErr);
    EXPECT_EQ(d.descriptorType, typeAERecord);
}

// Disposing the original must leave the duplicate whole, so the two cannot share storage that
// AEDisposeDesc releases.
TEST(AppleEvents, DisposeAndDuplicate) {
    AEDesc d = record(typeAERecord, {{fourCC("kind"), text(typeUTF8Text, "x")}});
    AEDesc copy;
    ASSERT_EQ(AEDuplicateDesc(&d, &copy), noErr);
    EXPECT_EQ(copy, d);
    EXPECT_EQ(AEDisposeDesc(&d), noErr);
    EXPECT_TRUE(d.isNull());
    EXPECT_FALSE(copy.isNull());
}

TEST(AppleEvents, CreateAppleEventSetsAttributes) {
    const AEDesc target = text(typeApplicationBundleID, "org.vantle.peer");
    AppleEvent e;
    ASSERT_EQ(AECreateAppleEvent(fourCC("VnTl"), fourCC("Data"), &target, 12, 34, &e), noErr);
    EXPECT_EQ(e.descriptorType, typeAppleEvent);
    ASSERT_TRUE(e.event);
    EXPECT_EQ(e.event->eventClass, fourCC("VnTl"));
    EXPECT_EQ(e.event->eventID, fourCC("Data"));
    // The target is a list holding either one descriptor or, when the caller passes null, none.
    ASSERT_EQ(e.event->target.size(), 1u);
    EXPECT_EQ(e.event->target[0], target);
    EXPECT_EQ(e.event->returnID, 12);
    EXPECT_EQ(e.event->transactionID, 34);
    // Class, ID, target and the two numbers live beside the parameters, not among them, so
    // counting the items of a fresh event gives 0.
    EXPECT_TRUE(e.items.empty());
}

TEST(AppleEvents, AutoGeneratedReturnIDsArePositiveAndFresh) {
    AppleEvent a;
    AppleEvent b;
    // A null target is allowed here and leaves the target list empty, as checked at the end.
    ASSERT_EQ(AECreateAppleEvent(1, 2, nullptr, kAutoGenerateReturnID, 0, &a), noErr);
    ASSERT_EQ(AECreateAppleEvent(1, 2, nullptr, kAutoGenerateReturnID, 0, &b), noErr);
    EXPECT_GT(a.event->returnID, 0);
    EXPECT_GT(b.event->returnID, 0);
    // Two events made one after the other must differ, or their replies could not be told apart by
    // return ID. No particular sequence of numbers is promised.
    EXPECT_NE(a.event->returnID, b.event->returnID);
    EXPECT_TRUE(a.event->target.empty());
}

// Putting "aaaa", "bbbb" and "aaaa" again must leave two items with "aaaa" still first and now
// holding 2. Removing and appending would give the right values in the wrong order.
TEST(AppleEvents, PutParamReplacesInPlaceAndAppendsNew) {
    AppleEvent e = event(1, 2);
    const std::int32_t one = 1;
    const std::int32_t two = 2;
    ASSERT_EQ(AEPutParamPtr(&e, fourCC("aaaa"), typeSInt32, &one, sizeof one), noErr);
    ASSERT_EQ(AEPutParamPtr(&e, fourCC("bbbb"), typeSInt32, &one, sizeof one), noErr);
    ASSERT_EQ(AEPutParamPtr(&e, fourCC("aaaa"), typeSInt32, &two, sizeof two), noErr);
    ASSERT_EQ(e.items.size(), 2u);
    EXPECT_EQ(e.items[0].first, fourCC("aaaa"));
    EXPECT_EQ(e.items[0].second, scalar<std::int32_t>(typeSInt32, 2));
    EXPECT_EQ(e.items[1].first, fourCC("bbbb"));
}

TEST(AppleEvents, PutParamOfItsOwnParameter) {
    AppleEvent e = event(1, 2);
    AEPutParamDesc(&e, fourCC("aaaa"), &kFields);
    // The source pointer refers to the very item being replaced. An implementation that clears the
    // old value before it copies the new one would read its own cleared data.
    ASSERT_EQ(AEPutParamDesc(&e, fourCC("aaaa"), &e.items[0].second), noErr);
    EXPECT_EQ(e.items[0].second, kFields);
}

// Keyed parameters need a record or an event. A list is refused although it too holds items,
// because its items have no keywords.
TEST(AppleEvents, PutParamRefusesFlatDescriptorsAndLists) {
    AEDesc flat = scalar<std::int32_t>(typeSInt32, 1);
    AEDesc l = list({});
    EXPECT_EQ(AEPutParamDesc(&flat, fourCC("aaaa"), &kFields), errAEWrongDataType);
    EXPECT_EQ(AEPutParamDesc(&l, fourCC("aaaa"), &kFields), errAEWrongDataType);
    AEDesc rec;
    // The third argument chooses the kind: true makes a record, which takes parameters, and false
    // makes a plain list.
    ASSERT_EQ(AECreateList(nullptr, 0, true, &rec), noErr);
    EXPECT_EQ(AEPutParamDesc(&rec, fourCC("aaaa"), &kFields), noErr);
}

TEST(AppleEvents, GetParamDescCoercesOrReports) {
    AppleEvent e = event(1, 2);
    AEPutParamDesc(&e, keyDirectObject, &kFields);
    const AEDesc small = scalar<std::int16_t>(typeSInt16, -4);
    AEPutParamDesc(&e, fourCC("numb"), &small);

    AEDesc out;
    // A missing keyword has its own status, different from a value that is present but cannot be
    // converted.
    EXPECT_EQ(AEGetParamDesc(&e, fourCC("none"), typeWildCard, &out), errAEDescNotFound);
    // The wildcard asks for the stored value in its own type, so a record comes back unchanged.
    ASSERT_EQ(AEGetParamDesc(&e, keyDirectObject, typeWildCard, &out), noErr);
    EXPECT_EQ(out, kFields);
    ASSERT_EQ(AEGetParamDesc(&e, fourCC("numb"), typeSInt32, &out), noErr);
    EXPECT_EQ(out, scalar<std::int32_t>(typeSInt32, -4));
    // The value -4 widens to a signed long but has no unsigned form, so the same parameter
    // succeeds or fails depending on the wanted type.
    EXPECT_EQ(AEGetParamDesc(&e, fourCC("numb"), typeUInt32, &out), errAECoercionFail);
    // Reading from a null descriptor reports a missing parameter and not a wrong data type, so a
    // reader needs no check of its own for an empty event.
    const AEDesc nothing;
    EXPECT_EQ(AEGetParamDesc(&nothing, keyDirectObject, typeWildCard, &out), errAEDescNotFound);
}

TEST(AppleEvents, GetParamPtrCopiesAtMostTheBufferAndReportsTheFullSize) {
    AppleEvent e = event(1, 2);
    const std::string s = "hello";
    AEPutParamPtr(&e, keyDirectObject, typeUTF8Text, s.data(), s.size());

    // Shorter than the five bytes stored, to force a partial copy.
    char buffer[3] = {};
    DescType type = 0;
    std::size_t size = 0;
    ASSERT_EQ(AEGetParamPtr(&e, keyDirectObject, typeUTF8Text, &type, buffer, sizeof buffer, &size), noErr);
    EXPECT_EQ(type, typeUTF8Text);
    // The size is that of the whole value, 5, while 3 bytes were copied. The call still returns
    // noErr, so a caller finds a cut value by comparing this size with its buffer.
    EXPECT_EQ(size, 5u);
    // The buffer gets no terminator, so the string is built with an explicit length.
    EXPECT_EQ(std::string(buffer, 3), "hel");

    std::int32_t n = 0;
    EXPECT_EQ(AEGetParamPtr(&e, fourCC("none"), typeSInt32, &type, &n, sizeof n, &size), errAEDescNotFound);
    EXPECT_EQ(AEGetParamPtr(&e, keyDirectObject, typeSInt32, &type, &n, sizeof n, &size), errAECoercionFail);

    // Stored as two bytes and read as a long: the size reported afterwards is 4, that of the
    // converted value and not of the stored one.
    const std::int16_t v = 300;
    AEPutParamPtr(&e, fourCC("numb"), typeSInt16, &v, sizeof v);
    ASSERT_EQ(AEGetParamPtr(&e, fourCC("numb"), typeSInt32, &type, &n, sizeof n, &size), noErr);
    EXPECT_EQ(n, 300);
    EXPECT_EQ(size, 4u);
}

TEST(AppleEvents, ListsCountGetAndPut) {
    // Positions count from 1. Index 0 and index count + 1 both append, an index in between
    // replaces, and the rest are refused. The puts below go from a, to a and b, to c and b.
    AEDescList l;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &l), noErr);
    EXPECT_EQ(l.descriptorType, typeAEList);
    const AEDesc a = text(typeUTF8Text, "a");
    const AEDesc b = text(typeUTF8Text, "b");
    const AEDesc c = text(typeUTF8Text, "c");
    EXPECT_EQ(AEPutDesc(&l, 0, &a), noErr);
    EXPECT_EQ(AEPutDesc(&l, 2, &b), noErr);  // count + 1 appends
    EXPECT_EQ(AEPutDesc(&l, 1, &c), noErr);  // replaces
    // With two items, 3 would still append; 4 would leave a gap and is refused.
    EXPECT_EQ(AEPutDesc(&l, 4, &a), errAEIllegalIndex);
    EXPECT_EQ(AEPutDesc(&l, -1, &a), errAEIllegalIndex);
    long count = 0;
    ASSERT_EQ(AECountItems(&l, &count), noErr);
    EXPECT_EQ(count, 2);

    struct Nth {
        long index;
        OSErr status;
        AEDesc value;
    };
    // An index below 1 is illegal, while one past the end is reported as not found. Callers that
    // loop until an item is missing depend on that difference.
    for (const auto& [index, status, value] : {Nth{1, noErr, c}, Nth{2, noErr, b}, Nth{0, errAEIllegalIndex, {}},
                                               Nth{-3, errAEIllegalIndex, {}}, Nth{3, errAEDescNotFound, {}}}) {
        AEKeyword key = 0;
        AEDesc out;
        EXPECT_EQ(AEGetNthDesc(&l, index, typeWildCard, &key, &out), status) << index;
        if (status == noErr) {
            EXPECT_EQ(out, value);
            // List items have no keyword, so the wildcard value is given in its place.
            EXPECT_EQ(key, typeWildCard);
        }
    }
    const AEDesc flat = scalar<std::int32_t>(typeSInt32, 1);
    // Counting a flat descriptor is an error and not a count of 0 or 1.
    EXPECT_EQ(AECountItems(&flat, &count), errAEWrongDataType);
}

TEST(AppleEvents, NthOfARecordGivesItsKeyword) {
    const AEDesc r = record(typeAERecord, {{fourCC("aaaa"), scalar<std::int16_t>(typeSInt16, 1)},
                                           {fourCC("bbbb"), scalar<std::int16_t>(typeSInt16, 2)}});
    AEKeyword key = 0;
    AEDesc out;
    // Getting by position converts just as getting by keyword does: the stored short 2 comes out
    // as a long, along with the keyword of its item.
    ASSERT_EQ(AEGetNthDesc(&r, 2, typeSInt32, &key, &out), noErr);
    EXPECT_EQ(key, fourCC("bbbb"));
    EXPECT_EQ(out, scalar<std::int32_t>(typeSInt32, 2));
    AEDescList copy = r;
    // Even an append is refused on a record, because a positional put has no keyword to give the
    // new item.
    EXPECT_EQ(AEPutDesc(&copy, 0, &out), errAEWrongDataType);
}

TEST(AppleEvents, ObjectSpecifierHoldsItsFourFields) {
    // An empty specifier stands for the outermost container here.
    AEDesc container = record(typeObjectSpecifier, {});
    AEDesc key = scalar<std::int32_t>(typeSInt32, 2);
    AEDesc specifier;
    ASSERT_EQ(CreateObjSpecifier(fourCC("logi"), &container, fourCC("indx"), &key, false, &specifier), noErr);
    // The wanted class is stored as a type and the key form as an enumerated value. The two do not
    // convert into each other, as the type_to_enum row shows, so a reader must ask for the
    // matching one.
    EXPECT_EQ(specifier,
              record(typeObjectSpecifier, {{keyAEDesiredClass, scalar<FourCharCode>(typeType, fourCC("logi"))},
                                           {keyAEContainer, container},
                                           {keyAEKeyForm, scalar<FourCharCode>(typeEnumerated, fourCC("indx"))},
                                           {keyAEKeyData, key}}));
    // The false flag leaves the inputs with the caller, which is why the key can be used again
    // below.
    EXPECT_FALSE(key.isNull());

    AEDesc nested;
    // With true the call disposes both inputs, so the caller must not use the container or the key
    // afterwards.
    ASSERT_EQ(CreateObjSpecifier(fourCC("prop"), &specifier, fourCC("prop"), &key, true, &nested), noErr);
    EXPECT_TRUE(specifier.isNull());
    EXPECT_TRUE(key.isNull());
    AEDesc from;
    // The nested container is still complete although the descriptor it came from is now null.
    ASSERT_EQ(AEGetParamDesc(&nested, keyAEContainer, typeWildCard, &from), noErr);
    EXPECT_EQ(from.descriptorType, typeObjectSpecifier);
}

// --- handlers ---

TEST(AppleEventManager, DispatchesByClassAndID) {
    AppleEventManager manager;
    int calls = 0;
    // The handler holds a reference to the local counter, so the table entry must not be run after
    // this test's scope ends. Here the manager is local as well.
    manager.setEventHandler(
        [&calls](const AppleEvent&, AppleEvent& reply) {
            ++calls;
            const std::int32_t v = 9;
            AEPutParamPtr(&reply, keyDirectObject, typeSInt32, &v, sizeof v);
        },
        fourCC("VnTl"), fourCC("Data"));
    EXPECT_TRUE(manager.hasHandler(fourCC("VnTl"), fourCC("Data")));

    // The caller makes the reply and the handler fills it in; dispatch does not create one.
    AppleEvent reply = event(fourCC("aevt"), fourCC("ansr"));
    EXPECT_EQ(manager.dispatch(event(fourCC("VnTl"), fourCC("Data")), reply), noErr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reply.items.size(), 1u);
    // Both codes must match: the class is registered, but this ID is not.
    EXPECT_EQ(manager.dispatch(event(fourCC("VnTl"), fourCC("verI")), reply), errAEEventNotHandled);
    // A descriptor that is no event is told apart from an event without a handler.
    EXPECT_EQ(manager.dispatch(text(typeUTF8Text, "no event"), reply), errAENotAEDesc);

    manager.removeEventHandler(fourCC("VnTl"), fourCC("Data"));
    EXPECT_FALSE(manager.hasHandler(fourCC("VnTl"), fourCC("Data")));
    EXPECT_EQ(manager.dispatch(event(fourCC("VnTl"), fourCC("Data")), reply), errAEEventNotHandled);
}

// Removing the entry may destroy the stored function while it is still running. The write to the
// string after the removal goes through the function's captures, so dispatch has to keep the
// function alive until it returns.
TEST(AppleEventManager, AHandlerMayRemoveItself) {
    AppleEventManager manager;
    std::string seen = "before";
    manager.setEventHandler(
        [&](const AppleEvent&, AppleEvent&) {
            manager.removeEventHandler(fourCC("aevt"), fourCC("quit"));
            seen = "still alive";
        },
        fourCC("aevt"), fourCC("quit"));
    AppleEvent reply;
    EXPECT_EQ(manager.dispatch(event(fourCC("aevt"), fourCC("quit")), reply), noErr);
    EXPECT_EQ(seen, "still alive");
}

TEST(AppleEventManager, SharedIsOneInstance) {
    EXPECT_EQ(AppleEventManager::sharedAppleEventManager(), AppleEventManager::sharedAppleEventManager());
}

// --- sending ---

class RecordingTransport : public EventTransport {
public:
    // Keeps a copy of the event and the last mode and timeout, then hands back whatever the test
    // set. The reply is filled even when the status is an error, which lets a test check what the
    // caller does with a half-finished answer.
    OSStatus send(const AEDesc& e, AEDesc* reply, std::int32_t mode, long timeOut) override {
        sent.push_back(e);
        lastMode = mode;
        lastTimeOut = timeOut;
        // The sender may pass a null reply when it wants no answer.
        if (reply != nullptr) *reply = answer;
        return status;
    }
    std::vector<AEDesc> sent;
    std::int32_t lastMode = 0;
    long lastTimeOut = 0;
    AEDesc answer;
    OSStatus status = noErr;
};

// Supplies the recording transport in place of the fake platform's own. AESendMessage takes no
// platform argument, so creating this object before the call is what puts the transport in use.
class TransportPlatform : public testing::FakePlatform {
public:
    EventTransport& eventTransport() override { return transport; }
    RecordingTransport transport;
};

TEST(AESendMessage, ForwardsToTheInstalledTransport) {
    TransportPlatform platform;
    platform.transport.answer = event(fourCC("aevt"), fourCC("ansr"));
    const AppleEvent e = event(fourCC("VnTl"), fourCC("verI"));
    AppleEvent reply;
    EXPECT_EQ(AESendMessage(&e, &reply, kAEWaitReply | kAECanInteract, 300), noErr);
    ASSERT_EQ(platform.transport.sent.size(), 1u);
    EXPECT_EQ(platform.transport.sent[0], e);
    // Wait-for-reply is 3 and can-interact is 32; the combined 35 must arrive with no bit added or
    // dropped.
    EXPECT_EQ(platform.transport.lastMode, 35);
    EXPECT_EQ(platform.transport.lastTimeOut, 300);
    EXPECT_EQ(reply, platform.transport.answer);
}

TEST(AESendMessage, RefusesANonNullReplyAndClearsItOnFailure) {
    TransportPlatform platform;
    const AppleEvent e = event(fourCC("VnTl"), fourCC("verI"));
    // The reply must be null on entry. One that still holds something is refused before the
    // transport is reached, so the old value is not lost unnoticed and nothing is sent.
    AppleEvent reply = text(typeUTF8Text, "left over");
    EXPECT_EQ(AESendMessage(&e, &reply, kAEWaitReply, kAEDefaultTimeout), paramErr);
    EXPECT_TRUE(platform.transport.sent.empty());

    // The transport now writes a partial answer and then fails. The caller must see the
    // transport's own status and a null reply, never the partial text.
    platform.transport.status = procNotFound;
    platform.transport.answer = text(typeUTF8Text, "partial");
    AppleEvent fresh;
    EXPECT_EQ(AESendMessage(&e, &fresh, kAEWaitReply, kAEDefaultTimeout), procNotFound);
    EXPECT_TRUE(fresh.isNull());

    // The type of the event is checked as well, even when no reply is wanted.
    const AEDesc notAnEvent = text(typeUTF8Text, "x");
    EXPECT_EQ(AESendMessage(&notAnEvent, nullptr, kAENoReply, kAEDefaultTimeout), errAENotAEDesc);
}

}  // namespace
}  // namespace platform
