// The object form of descriptors.
#include "platform/foundation/events/apple_event_descriptor.h"

#include <gtest/gtest.h>

#include "tests/foundation/descriptor_builders.h"

namespace platform {
namespace {

using namespace platform::testing;

// A zero from int32Value has two meanings, a real zero or a value that cannot be given, so the
// rows pair both kinds and callers cannot tell them apart from the result.
TEST(AppleEventDescriptor, Int32ValueCoercesOrGivesZero) {
    struct Case {
        const char* name;
        AEDesc desc;
        std::int32_t expected;
    };
    // The unsigned row 0x80000000 is 2147483648, one more than the largest signed 32-bit value, so
    // it gives 0 and not a wrapped negative. The boolean types without data carry their value in
    // the type itself, and two bytes for a long count as no value.
    const Case cases[] = {
        {"long", scalar<std::int32_t>(typeSInt32, -70000), -70000},
        {"short_sign_extended", scalar<std::int16_t>(typeSInt16, -3), -3},
        {"magn_fits", scalar<std::uint32_t>(typeUInt32, 123), 123},
        {"magn_too_big", scalar<std::uint32_t>(typeUInt32, 0x80000000u), 0},
        {"comp_fits", scalar<std::int64_t>(typeSInt64, -5), -5},
        {"comp_too_big", scalar<std::int64_t>(typeSInt64, std::int64_t{1} << 33), 0},
        {"bool", bytes(typeBoolean, {1}), 1},
        {"true", bytes(typeTrue, {}), 1},
        {"false", bytes(typeFalse, {}), 0},
        {"text", text(typeUTF8Text, "42"), 0},
        {"truncated_long", bytes(typeSInt32, {1, 0}), 0},
        {"null", AEDesc{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(AppleEventDescriptor(c.desc).int32Value(), c.expected) << c.name;
}

TEST(AppleEventDescriptor, EventWithParameters) {
    // The length 7 covers exactly the characters of "org.x.y", without the terminator.
    const auto target = AppleEventDescriptor::descriptorWithDescriptorType(typeApplicationBundleID, "org.x.y", 7);
    const auto e = AppleEventDescriptor::appleEventWithEventClass(fourCC("VnTl"), fourCC("Scan"), target,
                                                                  kAutoGenerateReturnID, kAnyTransactionID);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->descriptorType(), typeAppleEvent);
    ASSERT_EQ(e->aeDesc().event->target.size(), 1u);
    EXPECT_EQ(e->aeDesc().event->target[0], target->aeDesc());
    // The generated number is not fixed, so just its sign is checked.
    EXPECT_GT(e->aeDesc().event->returnID, 0);

    // The bytes {5, 0, 0, 0} read as 5 in little-endian order, which ties this expectation to such
    // a host.
    e->setParamDescriptor(AppleEventDescriptor::descriptorWithDescriptorType(typeSInt32, {5, 0, 0, 0}),
                          keyDirectObject);
    // Setting a null descriptor stores nothing; the two lookups of "nope" below rely on that.
    e->setParamDescriptor(nullptr, fourCC("nope"));
    const auto p = e->paramDescriptorForKeyword(keyDirectObject);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->int32Value(), 5);
    EXPECT_EQ(e->descriptorForKeyword(keyDirectObject)->aeDesc(), p->aeDesc());
    EXPECT_FALSE(e->paramDescriptorForKeyword(fourCC("nope")));
    EXPECT_FALSE(e->descriptorForKeyword(fourCC("nope")));
}

TEST(AppleEventDescriptor, RecordFieldsByKeyword) {
    const AppleEventDescriptor r(record(typeAERecord, {{fourCC("pnam"), text(typeUTF8Text, "Agent")}}));
    const auto name = r.descriptorForKeyword(fourCC("pnam"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->data(), text(typeUTF8Text, "Agent").data);
    EXPECT_FALSE(r.descriptorForKeyword(fourCC("ppth")));
    // A flat descriptor has no fields, and asking it for one gives an empty result, the same as a
    // missing keyword.
    EXPECT_FALSE(AppleEventDescriptor(text(typeUTF8Text, "flat")).descriptorForKeyword(fourCC("pnam")));
}

TEST(AppleEventDescriptor, NoCopyTakesTheDescriptorOver) {
    AEDesc source = text(typeUTF8Text, "mine");
    const auto taken = AppleEventDescriptor::initWithAEDescNoCopy(source);
    // The source is left null, so the object alone holds the data afterwards.
    EXPECT_TRUE(source.isNull());
    EXPECT_EQ(taken->aeDesc(), text(typeUTF8Text, "mine"));
    // Null data with a length of 4 gives no object at all.
    EXPECT_FALSE(AppleEventDescriptor::descriptorWithDescriptorType(typeUTF8Text, nullptr, 4));
}

}  // namespace
}  // namespace platform
