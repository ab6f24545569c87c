// The wire form of descriptors: round trips, the documented layout, and
// refusal of damaged or hostile input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/events/apple_events.h"
#include "tests/foundation/descriptor_builders.h"

namespace platform {
namespace {

using namespace platform::testing;

// Builds an event with a fixed class and ID. The target is a vector because it may be absent: it
// holds no descriptor or one, and the damage test below shows a count of two being refused. The
// negative -77 makes sure that the sign survives the trip.
AEDesc eventWith(AEReturnID returnID, std::vector<AEDesc> target, std::vector<std::pair<AEKeyword, AEDesc>> params) {
    AEDesc e;
    e.descriptorType = typeAppleEvent;
    e.event = AEDesc::EventAttributes{fourCC("VnTl"), fourCC("Data"), std::move(target), returnID, -77};
    e.items = std::move(params);
    return e;
}

// The innermost integer counts as level 1 and each list adds one, so nested(3) is a list in a list
// around the integer 3.
AEDesc nested(int depth) {
    AEDesc d = scalar<std::int32_t>(typeSInt32, depth);
    for (int i = 1; i < depth; ++i) d = list({d});
    return d;
}

std::optional<AEDesc> decode(const std::vector<std::uint8_t>& b) {
    return decodeDescriptor(b.data(), b.size());
}

TEST(DescriptorCodec, RoundTrips) {
    // Edge cases sit among the plain ones: text with a nul inside, kept by the explicit length of
    // 8, an empty list in a list, the largest 16-bit return ID, and 64 levels, the deepest nesting
    // that is accepted.
    const AEDesc cases[] = {
        AEDesc{},
        scalar<std::int32_t>(typeSInt32, -1),
        text(typeUTF8Text, std::string("with\0nul", 8)),
        list({text(typeUTF8Text, "a"), list({}), bytes(typeTrue, {})}),
        record(typeObjectSpecifier,
               {{keyAEDesiredClass, scalar<FourCharCode>(typeType, fourCC("logi"))}, {keyAEContainer, AEDesc{}}}),
        eventWith(-1, {}, {}),
        eventWith(32767, {text(typeApplicationBundleID, "org.vantle.peer")},
                  {{keyDirectObject, list({scalar<std::int16_t>(typeSInt16, 2)})}, {keyErrorNumber, AEDesc{}}}),
        // Attributes on a descriptor that is not typed as an event survive too.
        [] {
            AEDesc odd = eventWith(3, {}, {});
            odd.descriptorType = typeAERecord;
            odd.data = {9, 9};
            return odd;
        }(),
        nested(64),
    };
    for (const auto& desc : cases) {
        const auto wire = encodeDescriptor(desc);
        // An empty result is how the encoder refuses, so it is ruled out before decoding.
        ASSERT_FALSE(wire.empty());
        const auto back = decode(wire);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, desc);
    }
}

TEST(DescriptorCodec, LayoutIsTheDocumentedOne) {
    AEDesc l = list({bytes(fourCC("blob"), {0xAB})});
    // Lengths count what follows them. The item's 10 is 4 for its data length, 1 data byte, 1
    // event flag and 4 for its item count. The list's 31 is 4 + 1 + 4, then 4 for the keyword and
    // 18 for the item with its type and length.
    const std::vector<std::uint8_t> expected = {
        'V', 'A', 'E', 'D', 1,                                 // magic, version
        'l', 'i', 's', 't', 31, 0, 0, 0,                       // type, value length
        0,   0,   0,   0,                                      // no data
        0,                                                     // no event attributes
        1,   0,   0,   0,                                      // one item
        0,   0,   0,   0,                                      // its keyword
        'b', 'l', 'o', 'b', 10, 0, 0, 0, 1, 0, 0, 0, 0xAB, 0,  // the item
        0,   0,   0,   0,                                      // no items inside it
    };
    EXPECT_EQ(encodeDescriptor(l), expected);

    const auto e = encodeDescriptor(eventWith(0x0102, {}, {}));
    const std::vector<std::uint8_t> attributes = {1,   'V',  'n',  'T',  'l',  'D',  'a',  't',
                                                  'a', 0x02, 0x01, 0xB3, 0xFF, 0xFF, 0xFF, 0};  // -77, no target
    // The attributes start at 17: 5 bytes of magic and version, 4 of type, 4 of value length and 4
    // of data length, with no data after it. The return ID 0x0102 appears low byte first, as 02
    // 01.
    ASSERT_GE(e.size(), 17u + attributes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(e.begin() + 17, e.begin() + 17 + static_cast<long>(attributes.size())),
              attributes);
}

TEST(DescriptorCodec, EveryTruncationAndAnyTrailingByteIsRefused) {
    const auto wire = encodeDescriptor(
        eventWith(5, {text(typeApplicationBundleID, "x.y")}, {{keyDirectObject, list({text(typeUTF8Text, "z")})}}));
    // Tries each proper prefix, from no bytes up to all but the last one. A cut at any point must
    // be noticed, also where it falls between two fields.
    for (std::size_t n = 0; n < wire.size(); ++n) EXPECT_FALSE(decodeDescriptor(wire.data(), n)) << n;
    auto longer = wire;
    longer.push_back(0);
    EXPECT_FALSE(decode(longer));
    EXPECT_FALSE(decodeDescriptor(nullptr, 0));
}

TEST(DescriptorCodec, DamagedFieldsAreRefused) {
    // Offsets in this message: magic at 0, version at 4, type at 5, value length at 9, data length
    // at 13, the four data bytes at 17, event flag at 21, item count at 22 to 25.
    const auto plain = encodeDescriptor(scalar<std::int32_t>(typeSInt32, 1));
    // With no data the event flag moves up to 17. Class and ID follow at 18 and 22, the return ID
    // at 26, the -77 at 28, and the target count at 32.
    const auto withEvent = encodeDescriptor(eventWith(1, {AEDesc{}}, {}));
    struct Damage {
        const char* name;
        std::vector<std::uint8_t> base;
        std::size_t at;
        std::uint8_t value;
    };
    // Each row changes one byte of a valid message. A data length of 5, for example, leaves 13 - 4
    // - 5 = 4 bytes for the flag and item count, which need 5. The huge count sets the top byte of
    // the little-endian field, giving 0xFF000000 items.
    const Damage cases[] = {
        {"magic", plain, 0, 'X'},
        {"version", plain, 4, 2},
        {"value_length_short", plain, 9, 12},  // the value is 13 bytes
        {"value_length_long", plain, 9, 14},
        {"data_length_past_the_value", plain, 13, 5},
        {"event_flag_not_0_or_1", plain, 21, 2},
        {"target_count_two", withEvent, 32, 2},
        {"item_count_past_the_end", plain, 22, 1},
        {"item_count_huge", plain, 25, 0xFF},
    };
    for (const auto& c : cases) {
        auto damaged = c.base;
        // Keeps the write below inside the buffer should the layout ever get shorter.
        ASSERT_LT(c.at, damaged.size()) << c.name;
        damaged[c.at] = c.value;
        EXPECT_FALSE(decode(damaged)) << c.name;
    }
}

TEST(DescriptorCodec, NestingDeeperThan64IsRefused) {
    // The encoder refuses such a descriptor itself, so the decoder's own limit needs a message put
    // together by hand.
    EXPECT_TRUE(encodeDescriptor(nested(65)).empty());

    // Hand-built: 65 lists, each holding the next, the innermost empty.
    std::vector<std::uint8_t> body = {'l', 'i', 's', 't', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int depth = 2; depth <= 65; ++depth) {
        const auto inner = body;
        // What follows the length field: data length, event flag, item count and keyword, then the
        // inner list. It is 13 + 17 = 30 at depth 2 and 1353 at depth 65, so the two low bytes
        // written below are enough.
        const std::uint32_t length = static_cast<std::uint32_t>(4 + 1 + 4 + 4 + inner.size());
        body = {'l',
                'i',
                's',
                't',
                static_cast<std::uint8_t>(length),
                static_cast<std::uint8_t>(length >> 8),
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                1,
                0,
                0,
                0,
                0,
                0,
                0,
                0};
        body.insert(body.end(), inner.begin(), inner.end());
    }
    std::vector<std::uint8_t> wire = {'V', 'A', 'E', 'D', 1};
    wire.insert(wire.end(), body.begin(), body.end());
    EXPECT_FALSE(decode(wire));
    // The same minus the outermost level decodes.
    std::vector<std::uint8_t> shallower = {'V', 'A', 'E', 'D', 1};
    // Each outer level adds 21 bytes before its inner list: 8 for type and length and 13 for the
    // fields counted above. Skipping them leaves 64 levels, which shows that depth alone caused
    // the refusal.
    shallower.insert(shallower.end(), body.begin() + 21, body.end());
    EXPECT_TRUE(decode(shallower));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer reserves large ranges of address space, so a cap on it would say nothing about the
// decoder. GCC announces sanitizers by these macros, Clang through __has_feature, which is tested
// in a nested #if because other preprocessors could not parse the call.
constexpr bool kAddressSpaceLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// Low byte first, as the wire form has it; bits above the 32nd are dropped.
void appendLittle32(std::vector<std::uint8_t>& out, std::size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// 63 lists, each claiming as many items as its bytes could hold, around 1 MiB
// of filler that is no descriptor: nothing in it is valid past the claims.
std::vector<std::uint8_t> listsClaimingTheMost() {
    // Read as fields, the filler gives a data length of 0xEEEEEEEE, far past the value, so the
    // message must be refused in the end. With the 63 lists around it the nesting is 64, so the
    // depth limit does not refuse it earlier.
    std::vector<std::uint8_t> body = {'n', 'u', 'l', 'l'};
    appendLittle32(body, 1u << 20);
    body.resize(body.size() + (1u << 20), 0xEE);
    for (int level = 0; level < 63; ++level) {
        std::vector<std::uint8_t> value;
        appendLittle32(value, 0);  // no data
        value.push_back(0);        // no event
        const std::size_t after = 4 + 4 + body.size();
        // The divisor 21 is the smallest possible item: keyword, type, value length, data length,
        // event flag and item count. The innermost list thus claims 1048592 / 21 = 49932 items and
        // each outer one claims one more, over three million in total, while each really holds
        // one.
        appendLittle32(value, after / (4 + 4 + 4 + 4 + 1 + 4));
        value.insert(value.end(), {'k', 'e', 'y', ' '});
        value.insert(value.end(), body.begin(), body.end());
        body = {'l', 'i', 's', 't'};
        appendLittle32(body, value.size());
        body.insert(body.end(), value.begin(), value.end());
    }
    std::vector<std::uint8_t> wire = {'V', 'A', 'E', 'D', 1};
    wire.insert(wire.end(), body.begin(), body.end());
    return wire;
}

// The first number in statm is the total virtual size in pages, which is the quantity that
// RLIMIT_AS limits.
std::size_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Exits 0 when the message is refused with at most 64 MiB more address space.
[[noreturn]] void decodeWithLittleMemory(const std::vector<std::uint8_t>& wire) {
    const rlim_t limit = addressSpaceInUse() + (64u << 20);
    const rlimit cap{limit, limit};
    // Lowers the hard limit as well, which an ordinary process cannot raise again, so this must
    // run in a process that is about to end.
    setrlimit(RLIMIT_AS, &cap);
    // Leaves at once, without destructors or exit handlers. A message that is accepted gives 2,
    // and an allocation failure that nobody catches ends the process abnormally, so neither can
    // pass for the expected 0.
    std::_Exit(decode(wire) ? 2 : 0);
}

// Counts are claims until the message has been walked: a hostile one must not
// make the reader ask for hundreds of megabytes (a limited process dies of it).
TEST(DescriptorCodecDeathTest, NothingIsAllocatedForUncheckedCounts) {
    if (!kAddressSpaceLimitWorks) GTEST_SKIP() << "sanitizers reserve address space of their own";
    const auto wire = listsClaimingTheMost();
    // The statement runs in a child process, so the memory limit does not touch the other tests.
    EXPECT_EXIT(decodeWithLittleMemory(wire), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
