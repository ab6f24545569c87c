/*
 * Checks the typedstream encoder and decoder against each other and against byte sequences spelled
 * out by hand. Encoder tests compare output with streams assembled by StreamBuilder. Round trips
 * encode an object tree, decode it and compare with deepEqual. Decoder tests feed streams the
 * encoder would not produce, both valid and malformed, and look at the resulting values or at the
 * error text. The last group reads archives from a samples directory and is skipped where that is
 * absent. The tests share no mutable state and can run in any order.
 */
#include "platform/foundation/formats/typedstream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hand-made streams: byte values and literal text appended in order.
class StreamBuilder {
public:
    // Takes ints so that literals such as 0x84 and 'F' need no cast at the call; each is cut to
    // its low byte. Returning the builder lets a whole stream be written as one chained
    // expression.
    StreamBuilder& b(std::initializer_list<int> values) {
        for (int v : values) bytes_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Appends the characters with no length or tag, so the caller must have written the length
    // byte first, as in b({0x02}).text("Hi").
    StreamBuilder& text(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    // A new shared string: 84, length, bytes.
    StreamBuilder& shared(std::string_view s) {
        // The length goes out as a single plain byte, so s must stay below 128 bytes: from 0x80
        // on, the byte would be read as a tag or as a negative number.
        b({0x84, static_cast<int>(s.size())});
        return text(s);
    }
    // 0x04 is the stream version and 0x0B the length of the 11-character signature. 0x81 announces
    // a 16-bit integer, and E8 03 is 1000 in little-endian order.
    StreamBuilder& header() { return b({0x04, 0x0B}).text("streamtyped").b({0x81, 0xE8, 0x03}); }
    // Moves the buffer out, so this has to be the last call on a builder.
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

Bytes readFile(const std::filesystem::path& p) {
    // Binary mode keeps bytes such as 0x0D 0x0A from being translated on platforms that do so. A
    // file that cannot be opened yields an empty vector rather than an error, which is why the
    // callers' checks notice it later.
    std::ifstream in(p, std::ios::binary);
    // istreambuf_iterator hands over raw bytes; a formatted istream_iterator would drop whitespace
    // bytes such as 0x20 and 0x0A.
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the type letter and leaves the value alone, to ask for an encoding other than the one
// picked from kind and size: a signed 1 would go out as "i", and with "q" here it goes out as "q".
Number numberWithType(Number n, std::string type) {
    n.objcType = std::move(type);
    return n;
}

// ---- encoder: byte for byte against hand-made streams

TEST(TypedStreamEncoder, StringMatchesHandMadeBytes) {
    // The markers used throughout: 0x84 introduces something new, 0x85 is nil or "no superclass",
    // 0x86 closes an object. So 84 84 after "@" is a new object with a new class, whose name is
    // followed by its version (1 for NSString) and its superclass. NSObject has version 0, and its
    // 0x85 ends the chain. The text itself is a "+" group: length 2, then "Hi".
    const Bytes expected = StreamBuilder()
                               .header()
                               .shared("@")
                               .b({0x84, 0x84})
                               .shared("NSString")
                               .b({0x01, 0x84})
                               .shared("NSObject")
                               .b({0x00, 0x85})
                               .shared("+")
                               .b({0x02})
                               .text("Hi")
                               .b({0x86})
                               .take();
    EXPECT_EQ(encodeTypedStream(makeString("Hi")), expected);
}

TEST(TypedStreamEncoder, IntegerMatchesHandMadeBytes) {
    // Strings: 0 "@", 1 NSNumber, 2 NSValue, 3 NSObject, 4 "*", 5 "i" (ref 0x97).
    const Bytes expected = StreamBuilder()
                               .header()
                               .shared("@")
                               .b({0x84, 0x84})
                               .shared("NSNumber")
                               .b({0x00, 0x84})
                               .shared("NSValue")
                               .b({0x00, 0x84})
                               .shared("NSObject")
                               .b({0x00, 0x85})
                               .shared("*")
                               .b({0x84})
                               .shared("i")
                               .b({0x97, 0x81, 0x58, 0x02, 0x86})  // 600 needs the 16-bit form
                               .take();
    EXPECT_EQ(encodeTypedStream(makeInt(600)), expected);
}

TEST(TypedStreamEncoder, DictionaryMatchesHandMadeBytes) {
    // The two-entry dictionary {k2: "v", k1: 1 as "q"}, written in stored order.
    const Bytes expected = StreamBuilder()
                               .header()
                               .shared("@")
                               .b({0x84, 0x84})  // object #0, class #1
                               .shared("NSDictionary")
                               .b({0x00, 0x84})  // class #2
                               .shared("NSObject")
                               .b({0x00, 0x85})
                               .shared("i")      // string #3
                               .b({0x02, 0x92})  // count 2; group "@"
                               .b({0x84, 0x84})  // object #3, class #4
                               .shared("NSString")
                               .b({0x01, 0x94})  // superclass: ref to #2
                               .shared("+")      // string #5
                               .b({0x02})
                               .text("k2")
                               .b({0x86, 0x92, 0x84, 0x96, 0x97, 0x01})  // object #5 of class #4, "+" by ref
                               .text("v")
                               .b({0x86, 0x92, 0x84, 0x96, 0x97, 0x02})  // object #6
                               .text("k1")
                               .b({0x86, 0x92, 0x84, 0x84})  // object #7, class #8
                               .shared("NSNumber")
                               .b({0x00, 0x84})  // class #9
                               .shared("NSValue")
                               .b({0x00, 0x94})
                               .shared("*")
                               .b({0x84})  // C string #10
                               .shared("q")
                               .b({0x9B, 0x01, 0x86, 0x86})
                               .take();
    // Built from a vector of pairs because the order is part of the expected bytes: k2 must come
    // out ahead of k1, and each key's value directly after the key.
    const ObjectPtr dict = makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{
        {"k2", makeString("v")}, {"k1", makeNumber(numberWithType(Number::fromSigned(1), "q"))}});
    EXPECT_EQ(encodeTypedStream(dict), expected);
}

TEST(TypedStreamEncoder, ArrayMatchesHandMadeBytes) {
    // The count group "i" comes first, then one "@" group per element. The first string defines
    // NSString and "+"; the second needs just 92 84 96 97 ahead of its length: group "@", new
    // object, class #4, string 5. NSString's superclass 0x94 points back at NSObject, class #2,
    // already written for NSArray.
    const Bytes expected = StreamBuilder()
                               .header()
                               .shared("@")
                               .b({0x84, 0x84})
                               .shared("NSArray")
                               .b({0x00, 0x84})
                               .shared("NSObject")
                               .b({0x00, 0x85})
                               .shared("i")
                               .b({0x02, 0x92, 0x84, 0x84})
                               .shared("NSString")
                               .b({0x01, 0x94})
                               .shared("+")
                               .b({0x01})
                               .text("a")
                               .b({0x86, 0x92, 0x84, 0x96, 0x97, 0x01})
                               .text("b")
                               .b({0x86, 0x86})
                               .take();
    // The braces hold two separate string objects. Passing one object twice would produce a
    // reference for the second element instead of a new string.
    EXPECT_EQ(encodeTypedStream(makeArray({makeString("a"), makeString("b")})), expected);
}

TEST(TypedStreamEncoder, NumberTypesFollowKindAndSize) {
    struct Case {
        Number number;
        std::string type;
    };
    // The pairs sit on the edges of the 32-bit ranges: 2147483647 is the largest "i" and one more
    // moves to "q", 4294967295 is the largest "I" and one more moves to "Q". Signedness picks the
    // letter's case, and a boolean is stored as "c".
    const Case cases[] = {
        {Number::boolean(true), "c"},
        {Number::fromSigned(-5), "i"},
        {Number::fromSigned(2147483647), "i"},
        {Number::fromSigned(2147483648LL), "q"},
        {Number::fromUnsigned(4294967295u), "I"},
        {Number::fromUnsigned(4294967296ULL), "Q"},
        {Number::fromReal(0.5), "d"},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeTypedStream(encodeTypedStream(makeNumber(c.number)));
        // An ASSERT leaves the whole test, so later cases do not run after a failed decode; it has
        // to come before contents is dereferenced.
        ASSERT_TRUE(decoded.ok()) << decoded.error;
        const Number* n = decoded.contents->root->as<Number>();
        ASSERT_NE(n, nullptr);
        // The letter is read back from the decoded number, so this checks what was really written
        // and not what the encoder was asked for.
        EXPECT_EQ(n->objcType, c.type);
        EXPECT_TRUE(deepEqual(decoded.contents->root, makeNumber(c.number))) << c.type;
    }
}

TEST(TypedStreamEncoder, RefusesWhatItCannotWriteBack) {
    // Refusal is reported as an empty byte vector, which cannot be mistaken for a stream since a
    // real one starts with a header. The three inputs are a null root, a generic object of unknown
    // class, and an array with a null element; the last shows that one bad element rejects the
    // whole tree, not just itself.
    EXPECT_TRUE(encodeTypedStream(nullptr).empty());
    EXPECT_TRUE(encodeTypedStream(std::make_shared<const Object>(
                                      GenericObject{std::make_shared<const ClassChain>(ClassChain{{"Thing", 0}}), {}}))
                    .empty());
    EXPECT_TRUE(encodeTypedStream(makeArray({makeString("x"), nullptr})).empty());
}

// ---- round trips

ObjectPtr everyKind() {
    // The mutable kinds are built straight from their structs because the second field, true, is
    // the mutability flag. It decides whether className() gives NSMutableString or NSString.
    auto mutableString = std::make_shared<const Object>(String{"changeable", true});
    auto mutableData = std::make_shared<const Object>(Data{{1, 2, 3}, true});
    auto mutableArray = std::make_shared<const Object>(Array{{makeInt(1)}, true});
    auto mutableDict = std::make_shared<const Object>(Dictionary{{{makeString("x"), makeNull()}}, true});
    // Each key names the edge its value covers. -120 would be 0x88 in one byte, inside the
    // reserved tags 0x80 to 0x91, so it needs a wider form, while -1 is 0xFF and fits.
    // 18446744073709551615 is the largest 64-bit unsigned value, and -9000000000 is beyond 32
    // bits. 21692800.0 is a whole number that must still come back as a real. The accented and
    // emoji characters take two and four UTF-8 bytes, so byte length and character count differ.
    return makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{
        {"string", makeString("h\xC3\xA9llo \xF0\x9F\x85\xB1")},
        {"empty", makeString("")},
        {"mutable", mutableString},
        {"yes", makeBool(true)},
        {"no", makeBool(false)},
        {"negative", makeInt(-1)},
        {"tagLow", makeInt(-120)},  // collides with the tags in one byte
        {"big", makeInt(-9000000000LL)},
        {"unsigned", makeUInt(18446744073709551615ULL)},
        {"real", makeReal(3.25)},
        {"integralReal", makeReal(21692800.0)},
        {"negativeZero", makeReal(-0.0)},
        {"data", makeData({0xDE, 0xAD, 0xBE, 0xEF})},
        {"noData", makeData({})},
        {"mutableData", mutableData},
        {"date", makeDate(700000000.523)},
        {"null", makeNull()},
        {"array", makeArray({makeInt(1), makeArray({}), makeString("x")})},
        {"mutableArray", mutableArray},
        {"mutableDict", mutableDict},
    });
}

TEST(TypedStreamRoundTrip, EveryKindComesBackEqual) {
    const ObjectPtr original = everyKind();
    const Bytes bytes = encodeTypedStream(original);
    // An empty result means the encoder refused something in the tree. Stopping here gives a
    // clearer failure than the "too short" error the decoder would report.
    ASSERT_FALSE(bytes.empty());
    const auto decoded = decodeTypedStream(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_TRUE(deepEqual(decoded.contents->root, original));
    const auto& dict = *decoded.contents->root->as<Dictionary>();
    // The class names are checked one by one so that a lost mutability flag shows up by key.
    EXPECT_EQ(dict.objectForKey("mutable")->className(), "NSMutableString");
    EXPECT_EQ(dict.objectForKey("mutableData")->className(), "NSMutableData");
    EXPECT_EQ(dict.objectForKey("mutableArray")->className(), "NSMutableArray");
    EXPECT_EQ(dict.objectForKey("mutableDict")->className(), "NSMutableDictionary");
    // -0.0 == 0.0 holds for floating point, so a comparison by value cannot show that the sign was
    // kept; signbit can.
    EXPECT_TRUE(std::signbit(dict.objectForKey("negativeZero")->as<Number>()->realValue));
}

TEST(TypedStreamRoundTrip, RepeatedObjectIsWrittenOnceAndSharedOnRead) {
    // One object held through two pointers: the encoder recognises the repeat by identity, so the
    // same ObjectPtr has to be used and not a second makeString("same").
    const ObjectPtr shared = makeString("same");
    const Bytes once = encodeTypedStream(makeArray({shared}));
    const Bytes twice = encodeTypedStream(makeArray({shared, shared}));
    // The repeat costs two bytes, the group type "@" by reference and the object by reference.
    // Written out again it would take ten: 92 84 96 97 04, the four letters and 86. The margin of
    // 4 separates the two cases without fixing the exact size.
    EXPECT_LT(twice.size(), once.size() + 4);  // the second is a one-byte reference
    const auto decoded = decodeTypedStream(twice);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    const auto& items = decoded.contents->root->as<Array>()->items;
    ASSERT_EQ(items.size(), 2u);
    // Compares the pointers, not the text: both elements must be the one decoded object, so the
    // sharing survives the round trip.
    EXPECT_EQ(items[0], items[1]);
}

TEST(TypedStreamRoundTrip, ManyObjectsUseAllReferenceForms) {
    // Over 238 distinct objects need references past the one-byte forms.
    std::vector<ObjectPtr> items;
    // Reference n is stored as the integer n - 110, so 0 is 0x92. One signed byte reaches from
    // -110 to 127, which covers references 0 to 237. The array, its two classes and NSString also
    // take numbers, so s399 is object #403, stored as 293 in the 16-bit form.
    for (int i = 0; i < 400; ++i) items.push_back(makeString("s" + std::to_string(i)));
    std::vector<ObjectPtr> withRepeats = items;
    // The repeats follow after the whole first run, so by then the low and the high numbers both
    // exist and each is referred to once.
    withRepeats.insert(withRepeats.end(), items.begin(), items.end());
    const ObjectPtr original = makeArray(withRepeats);
    const auto decoded = decodeTypedStream(encodeTypedStream(original));
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_TRUE(deepEqual(decoded.contents->root, original));
}

// ---- decoding hand-made streams

TEST(TypedStreamDecoder, ReadsSeveralTopLevelGroups) {
    // Two groups follow each other with no count or separator; the decoder goes on until the data
    // ends. The second type, "@i", packs an object and an integer into one group, so 81 00 01
    // (256) comes after the 0x86 that closes the string. NSString has no superclass here, which is
    // accepted.
    const Bytes stream = StreamBuilder()
                             .header()
                             .shared("i")
                             .b({0x05})
                             .shared("@i")
                             .b({0x84, 0x84})
                             .shared("NSString")
                             .b({0x01, 0x85})
                             .shared("+")
                             .b({0x01})
                             .text("x")
                             .b({0x86, 0x81, 0x00, 0x01})
                             .take();
    const auto decoded = decodeTypedStream(stream);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    const auto& groups = decoded.contents->groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].type, "i");
    // The root is the first value of the first group, here a plain number and not an object.
    EXPECT_TRUE(deepEqual(decoded.contents->root, makeInt(5)));
    EXPECT_EQ(groups[1].type, "@i");
    ASSERT_EQ(groups[1].values.size(), 2u);
    EXPECT_EQ(stringValue(groups[1].values[0]), "x");
    EXPECT_TRUE(deepEqual(groups[1].values[1], makeInt(256)));
}

TEST(TypedStreamDecoder, ReadsBigEndianStreams) {
    // The byte order is told by the signature, "typedstream" against "streamtyped". Everything
    // wider than a byte then flips: 1000 is 03 E8 and 65536 is 00 01 00 00. 0x83 marks a
    // floating-point value whose width follows from its type, 8 bytes for "d".
    const Bytes stream = StreamBuilder()
                             .b({0x04, 0x0B})
                             .text("typedstream")
                             .b({0x81, 0x03, 0xE8})
                             .shared("id")
                             .b({0x82, 0x00, 0x01, 0x00, 0x00})                          // 65536
                             .b({0x83, 0x40, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})  // 3.25
                             .take();
    const auto decoded = decodeTypedStream(stream);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    const auto& values = decoded.contents->groups.at(0).values;
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0]->as<Number>()->signedValue, 65536);
    EXPECT_EQ(values[1]->as<Number>()->realValue, 3.25);
}

// One top-level group: its type, then the bytes of its values.
Bytes groupStream(std::string_view type, std::initializer_list<int> values, bool bigEndian = false) {
    StreamBuilder s;
    if (bigEndian)
        s.b({0x04, 0x0B}).text("typedstream").b({0x81, 0x03, 0xE8});
    else
        s.header();
    return s.shared(type).b(values).take();
}

TEST(TypedStreamDecoder, ValuesAreReadAsTheirTypesSay) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<ObjectPtr> values;
    };
    // In the first case 0x92 read as "S" is 146, where a signed type would give -110. For floats,
    // 3.5 is 0x40600000 and -1.0 is 0xBF800000. In the "###" case Foo is numbered before its
    // superclass Bar, so 0x92 refers to Foo. The two empty structs use up no bytes, which leaves
    // 05 for the "i" behind them.
    const Case cases[] = {
        {"one-byte unsigned values are the byte itself",
         groupStream("CSILQ", {0xFF, 0x92, 0xFF, 0xC8, 0xFF}),
         {makeUInt(255), makeUInt(146), makeUInt(255), makeUInt(200), makeUInt(255)}},
        {"floats in the stream's byte order",
         groupStream("ff", {0x83, 0x00, 0x00, 0x60, 0x40, 0x83, 0x00, 0x00, 0x80, 0xBF}),
         {makeReal(3.5), makeReal(-1.0)}},
        {"big-endian floats",
         groupStream("ff", {0x83, 0x40, 0x60, 0x00, 0x00, 0x83, 0xBF, 0x80, 0x00, 0x00}, true),
         {makeReal(3.5), makeReal(-1.0)}},
        // A new class (with its superclass), the same by reference, and nil.
        {"class values are their names",
         groupStream("###",
                     {0x84, 0x84, 0x03, 'F', 'o', 'o', 0x01, 0x84, 0x84, 0x03, 'B', 'a', 'r', 0x00, 0x85, 0x92, 0x85}),
         {makeString("Foo"), makeString("Foo"), nullptr}},
        {"structs without fields", groupStream("{Empty}{Bare=}i", {0x05}), {makeArray({}), makeArray({}), makeInt(5)}},
    };
    for (const auto& c : cases) {
        // Names the case in the failures reported below, including those from the per-value loop,
        // which would otherwise show just an index.
        SCOPED_TRACE(c.name);
        const auto decoded = decodeTypedStream(c.stream);
        ASSERT_TRUE(decoded.ok()) << decoded.error;
        ASSERT_EQ(decoded.contents->groups.size(), 1u);
        const auto& values = decoded.contents->groups[0].values;
        // The sizes must match before the loop, which indexes both vectors with the same i.
        ASSERT_EQ(values.size(), c.values.size());
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(deepEqual(values[i], c.values[i])) << "value " << i;
    }
}

// A stream whose root is a MyPoint (version 11, an NSObject) with one group
// of the given type and value bytes.
Bytes myPointWith(std::string_view groupType, std::initializer_list<int> valueBytes) {
    // The object is #0, MyPoint class #1 and NSObject class #2. The type is written as a new
    // shared string, so groupType must not be a string the stream has already defined if the
    // result is to look like an encoder's output.
    return StreamBuilder()
        .header()
        .shared("@")
        .b({0x84, 0x84})
        .shared("MyPoint")
        .b({0x0B, 0x84})
        .shared("NSObject")
        .b({0x00, 0x85})
        .shared(groupType)
        .b(valueBytes)
        .b({0x86})
        .take();
}

TEST(TypedStreamDecoder, UnknownClassWithStructsAndArraysIsGeneric) {
    // The struct takes 03 and 81 00 01, giving 3 and 256; the array takes FF and 7F, which are -1
    // and 127 because "s" is signed.
    const auto decoded = decodeTypedStream(myPointWith("{_NSRange=QQ}[2s]", {0x03, 0x81, 0x00, 0x01, 0xFF, 0x7F}));
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    const auto* g = decoded.contents->root->as<GenericObject>();
    ASSERT_NE(g, nullptr);
    // The chain runs from the object's own class up to the root class, each with its stored
    // version; 0x0B is the 11.
    EXPECT_EQ(g->chain(), (ClassChain{{"MyPoint", 11}, {"NSObject", 0}}));
    // The group holds two values at its top level, the struct and the array, not the four numbers
    // inside them. Both come back as plain arrays, and the struct's name plays no part in the
    // comparison.
    ASSERT_EQ(g->values.size(), 2u);
    const ObjectPtr range = makeArray({makeUInt(3), makeUInt(256)});
    const ObjectPtr shorts = makeArray({makeInt(-1), makeInt(127)});
    EXPECT_TRUE(deepEqual(g->values[0], range));
    EXPECT_TRUE(deepEqual(g->values[1], shorts));
}

// A class's chain is made once and shared by its objects; each class has its own.
TEST(TypedStreamDecoder, EachUnknownClassKeepsItsOwnChain) {
    // An NSArray of a MyPoint, a MySize (whose superclass is the NSObject
    // already read, by reference) and a second MyPoint (its class by reference).
    const Bytes stream = StreamBuilder()
                             .header()
                             .shared("@")
                             .b({0x84, 0x84})
                             .shared("NSArray")
                             .b({0x00, 0x85})
                             .shared("i")
                             .b({0x03})
                             .b({0x92, 0x84, 0x84})
                             .shared("MyPoint")
                             .b({0x0B, 0x84})
                             .shared("NSObject")
                             .b({0x00, 0x85})
                             .shared("ii")
                             .b({0x07, 0x09, 0x86})
                             .b({0x92, 0x84, 0x84})
                             .shared("MySize")
                             .b({0x03, 0x96})
                             .b({0x97, 0x01, 0x02, 0x86})
                             .b({0x92, 0x84, 0x95})
                             .b({0x97, 0x05, 0x06, 0x86})
                             .b({0x86})
                             .take();
    const auto decoded = decodeTypedStream(stream);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    const auto& items = decoded.contents->root->as<Array>()->items;
    ASSERT_EQ(items.size(), 3u);
    const ClassChain point{{"MyPoint", 11}, {"NSObject", 0}};
    const ClassChain size{{"MySize", 3}, {"NSObject", 0}};
    // Each item has its own coordinates, so a mix-up of objects shows as well as a mix-up of
    // chains.
    const struct {
        ClassChain chain;
        int x, y;
    } expected[] = {{point, 7, 9}, {size, 1, 2}, {point, 5, 6}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto* g = items[i]->as<GenericObject>();
        ASSERT_NE(g, nullptr) << "item " << i;
        EXPECT_EQ(g->chain(), expected[i].chain) << "item " << i;
        ASSERT_EQ(g->values.size(), 2u) << "item " << i;
        EXPECT_TRUE(deepEqual(g->values[0], makeInt(expected[i].x))) << "item " << i;
        EXPECT_TRUE(deepEqual(g->values[1], makeInt(expected[i].y))) << "item " << i;
    }
    // Compares the chain pointers themselves: both MyPoints must hold the same chain object, not
    // two equal copies.
    EXPECT_EQ(items[0]->as<GenericObject>()->classChain, items[2]->as<GenericObject>()->classChain);
}

// Decoded objects share their archive's memory, which later decodes reuse
// once it is let go: what is kept from one decode must not change.
TEST(TypedStreamDecoder, KeptObjectsSurviveLaterDecodes) {
    // Gives an encoded array of 3000 different strings. The prefix is part of the text, so a
    // string overwritten by a later decode would show "other-" or some other wrong content.
    auto manyStrings = [](std::string_view prefix) {
        std::vector<ObjectPtr> items;
        for (int i = 0; i < 3000; ++i) items.push_back(makeString(std::string(prefix) + std::to_string(i)));
        return encodeTypedStream(makeArray(items));
    };
    const Bytes point = myPointWith("ii", {0x07, 0x09});
    // Declared outside the block so that these two pointers alone outlive the decode results made
    // inside it.
    ObjectPtr keptString;
    ObjectPtr keptPoint;
    {
        // The encoded input is a temporary that is gone at the end of this statement, so the
        // decoded strings must not point into it.
        const auto strings = decodeTypedStream(manyStrings("kept-"));
        ASSERT_TRUE(strings.ok()) << strings.error;
        // Copies the pointer to a single element from deep inside the array. When the block ends,
        // that copy has to keep whatever memory the string needs.
        keptString = strings.contents->root->as<Array>()->items.at(2500);
        const auto decoded = decodeTypedStream(point);
        ASSERT_TRUE(decoded.ok()) << decoded.error;
        keptPoint = decoded.contents->root;
    }
    const Bytes other = manyStrings("other-");
    // Several decodes of similar size give reused memory the chance to be written over. Their
    // results are dropped at once, so each round can take up what the one before let go.
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(decodeTypedStream(other).ok());
    EXPECT_EQ(stringValue(keptString), "kept-2500");
    const auto* g = keptPoint->as<GenericObject>();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->chain(), (ClassChain{{"MyPoint", 11}, {"NSObject", 0}}));
    ASSERT_EQ(g->values.size(), 2u);
    EXPECT_TRUE(deepEqual(g->values[0], makeInt(7)));
    EXPECT_TRUE(deepEqual(g->values[1], makeInt(9)));
}

// A stream whose root is an NSArray holding the given element group bytes.
Bytes arrayHolding(std::initializer_list<int> elementGroup) {
    // The count is fixed at 1, so elementGroup has to hold exactly one group. For references
    // inside it: strings are "@" 0x92, NSArray 0x93 and "i" 0x94; objects are the array 0x92 and
    // its class 0x93.
    return StreamBuilder()
        .header()
        .shared("@")
        .b({0x84, 0x84})
        .shared("NSArray")
        .b({0x00, 0x85})
        .shared("i")
        .b({0x01})
        .b(elementGroup)
        .b({0x86})
        .take();
}

TEST(TypedStreamDecoder, SelfReferenceBecomesABackReferenceNotACycle) {
    // Element group "@" (ref 0x92) holding a reference to object #0, the array itself.
    const auto decoded = decodeTypedStream(arrayHolding({0x92, 0x92}));
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    // The array is still being read when its element refers to it. A real pointer would make the
    // array own itself, and walking the tree would never end, so a generic placeholder stands in
    // the element's place.
    const auto& items = decoded.contents->root->as<Array>()->items;
    ASSERT_EQ(items.size(), 1u);
    const auto* g = items[0]->as<GenericObject>();
    ASSERT_NE(g, nullptr);
    // The placeholder's chain carries a marker first and then the class of the object it points
    // back to, so a reader can tell what was there.
    ASSERT_EQ(g->chain().size(), 2u);
    EXPECT_EQ(g->chain()[0].first, kTypedStreamBackReference);
    EXPECT_EQ(g->chain()[1].first, "NSArray");
}

TEST(TypedStreamDecoder, RefusesHostileStreams) {
    struct Case {
        const char* name;
        Bytes bytes;
        // A fragment of the expected message. It makes sure the stream is refused for the reason
        // under test and not for an accidental earlier one.
        const char* errorPart;
    };
    // 0xC0 is number 46, which neither table has reached. The 8-byte reference is the largest
    // signed 64-bit value, where adding the offset of 110 would overflow, so the message gives the
    // raw number. Lengths and counts are checked against the bytes left, but "!" elements take no
    // bytes, so that array needs the separate limit. The reserved tags are tried at both ends,
    // 0x80 and 0x91, and once in between. In the looping chain, 0x93 makes class #1 its own
    // superclass.
    const Case cases[] = {
        {"empty", {}, "too short"},
        {"wrong signature", StreamBuilder().b({0x04, 0x0B}).text("streamtypeX").b({0x00}).take(), "not a typedstream"},
        {"wrong version", StreamBuilder().b({0x05, 0x0B}).text("streamtyped").b({0x00}).take(), "version"},
        {"header only", StreamBuilder().header().take(), "no values"},
        {"forward reference", arrayHolding({0x92, 0xC0}), "not been read"},
        {"reference to a class", arrayHolding({0x92, 0x93}), "class"},
        {"undefined shared string", arrayHolding({0xC0, 0x01}), "not yet defined"},
        {"reference in the 8-byte form", arrayHolding({0x92, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
         "reference number 9223372036854775807"},
        {"huge string length", StreamBuilder().header().shared("+").b({0x82, 0xFF, 0xFF, 0xFF, 0x7F}).take(),
         "exceeds"},
        {"negative string length", StreamBuilder().header().shared("+").b({0xFF}).take(), "negative"},
        {"huge byte array", StreamBuilder().header().shared("[2000000000c]").b({0x00}).take(), "exceeds"},
        {"huge int array", StreamBuilder().header().shared("[4000000000i]").b({0x00}).take(), "exceeds"},
        {"endless empty elements", StreamBuilder().header().shared("[4000000000!]").take(), "limit"},
        {"malformed type", StreamBuilder().header().shared("{_NSRange=QQ").take(), "malformed"},
        {"unknown type letter", StreamBuilder().header().shared("v").take(), "malformed"},
        {"reserved tag", StreamBuilder().header().shared("i").b({0x88}).take(), "tag 0x88"},
        {"the lowest reserved tag", StreamBuilder().header().shared("i").b({0x80}).take(), "tag 0x80"},
        {"the highest reserved tag", StreamBuilder().header().shared("i").b({0x91}).take(), "tag 0x91"},
        {"object without class", StreamBuilder().header().shared("@").b({0x84, 0x85}).take(), "without a class"},
        {"class chain loops", StreamBuilder().header().shared("@").b({0x84, 0x84}).shared("A").b({0x00, 0x93}).take(),
         "itself"},
        {"object never closed",
         StreamBuilder().header().shared("@").b({0x84, 0x84}).shared("NSNull").b({0x00, 0x85}).take(), "end of data"},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeTypedStream(c.bytes);
        // EXPECT and not ASSERT, so one wrongly accepted stream does not hide the results of the
        // cases after it.
        EXPECT_FALSE(decoded.ok()) << c.name;
        EXPECT_NE(decoded.error.find(c.errorPart), std::string::npos) << c.name << ": " << decoded.error;
    }
}

// Every value costs far more memory than its one to three bytes: the limit
// follows the input's size and stops at a fixed ceiling.
TEST(TypedStreamDecoder, MemoryIsCappedByTheInputAndInTotal) {
    // Writes one top-level group such as "[200000[1i]]", followed by the same element bytes count
    // times. No object or class is involved, so the input size is almost exactly count times the
    // element size.
    const auto array = [](std::string_view type, std::size_t count, const std::vector<int>& element) {
        StreamBuilder s;
        s.header().shared("[" + std::to_string(count) + std::string(type) + "]");
        for (std::size_t i = 0; i < count; ++i)
            for (const int v : element) s.b({v});
        return s.take();
    };
    struct Case {
        const char* name;
        const char* type;
        std::size_t count;
        std::vector<int> element;
        bool fits;
    };
    // The second and third case decode to the same number of arrays and integers; just the input
    // size differs, 600 KB against 200 KB, which shows the limit growing with the input. The last
    // case has three bytes for each integer, while the second passes with an array and an integer
    // for three bytes, so what stops it is the fixed ceiling.
    const Case cases[] = {
        {"ordinary array", "i", 10'000, {0x01}, true},
        {"200k one-int arrays of 3 bytes (600 KB)", "[1i]", 200'000, {0x81, 0x00, 0x01}, true},
        {"200k one-int arrays of 1 byte (200 KB)", "[1i]", 200'000, {0x01}, false},
        {"1.5M ints of 3 bytes (4.5 MB)", "i", 1'500'000, {0x81, 0x00, 0x01}, false},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeTypedStream(array(c.type, c.count, c.element));
        EXPECT_EQ(decoded.ok(), c.fits) << c.name << ": " << decoded.error;
        // The message is checked so that a refusal for another reason, such as a bad count, does
        // not pass as the memory limit.
        if (!c.fits) {
            EXPECT_NE(decoded.error.find("decoding limit"), std::string::npos) << c.name;
        }
    }
}

TEST(TypedStreamDecoder, RefusesDeepNestingButReadsModerateNesting) {
    // levels counts the arrays, the outermost included, and must be at least 1. Each has a count
    // of 1, so the nesting is a single straight line.
    auto nested = [](int levels) {
        // Array inside array: the first level defines the classes and strings,
        // every deeper level reuses them (class ref 0x93, "i" ref 0x94, "@" ref 0x92).
        StreamBuilder s;
        s.header().shared("@").b({0x84, 0x84}).shared("NSArray").b({0x00, 0x85}).shared("i").b({0x01});
        // Starts at 1 because the outermost array is already written above.
        for (int i = 1; i < levels; ++i) s.b({0x92, 0x84, 0x93, 0x94, 0x01});
        s.b({0x92, 0x85});  // the innermost array holds nil
        // One 0x86 for each open array, innermost first; with fewer the stream would fail for lack
        // of data and not for its depth.
        for (int i = 0; i < levels; ++i) s.b({0x86});
        return s.take();
    };
    const auto moderate = decodeTypedStream(nested(100));
    EXPECT_TRUE(moderate.ok()) << moderate.error;
    // 5000 levels take only about 30,000 bytes, so the size of the input gives no warning; the
    // depth has to be limited by itself.
    const auto deep = decodeTypedStream(nested(5000));
    EXPECT_FALSE(deep.ok());
    EXPECT_NE(deep.error.find("deeper"), std::string::npos) << deep.error;
}

TEST(TypedStreamDecoder, EveryTruncationIsRefusedCleanly) {
    // The tree with every kind in it puts cuts inside strings, data, numbers, class definitions
    // and references.
    const Bytes full = encodeTypedStream(everyKind());
    ASSERT_TRUE(decodeTypedStream(full).ok());
    // Stops one short of the full size. The last byte is the 0x86 closing the root dictionary, so
    // even the longest prefix is unfinished and must be refused.
    for (std::size_t n = 0; n < full.size(); ++n) {
        // A copy of exactly n bytes, so the decoder gets no view of the bytes that follow in the
        // full stream.
        const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        const auto decoded = decodeTypedStream(prefix);
        EXPECT_FALSE(decoded.ok()) << "prefix of " << n << " bytes";
        EXPECT_FALSE(decoded.error.empty());
    }
}

// ---- real archives

std::filesystem::path samples() {
    // The base directory is a macro supplied at compile time and has to be something a path can be
    // built from, such as a string literal.
    return std::filesystem::path(VANTLE_SAMPLES_DIR) / "typedstream";
}

TEST(TypedStreamSamples, EveryArchiveDecodes) {
    // A missing directory skips the test, but once it exists, a single missing file counts as a
    // failure through the empty-bytes check below.
    if (!std::filesystem::is_directory(samples())) GTEST_SKIP() << "samples not present";
    struct Case {
        const char* file;
        const char* rootClass;
        std::size_t groups;
    };
    // The group count tells one-object archives from the list that writes 754 groups one after
    // another; the root class there is that of its first value. An empty class name, as in the
    // last entry, means that decoding must succeed and nothing more is compared, the 0 included.
    const Case cases[] = {
        {"ts-01-nsstring.typedstream", "NSString", 1},
        {"ts-02-nsmutablestring.typedstream", "NSMutableString", 1},
        {"ts-03-nsdata.typedstream", "NSData", 1},
        {"ts-04-nsmutabledata.typedstream", "NSMutableData", 1},
        {"ts-05-nsnumber-bool-c.typedstream", "NSNumber", 1},
        {"ts-06-nsnumber-int-i.typedstream", "NSNumber", 1},
        {"ts-07-nsnumber-int64-q-tag87.typedstream", "NSNumber", 1},
        {"ts-08-nsnumber-float-f.typedstream", "NSNumber", 1},
        {"ts-09-nsnumber-double-d.typedstream", "NSNumber", 1},
        {"ts-10-nsarray.typedstream", "NSArray", 1},
        {"ts-11-nsarray-empty.typedstream", "NSArray", 1},
        {"ts-12-nsarray-nested.typedstream", "NSArray", 1},
        {"ts-13-nsarray-with-nsnull.typedstream", "NSArray", 1},
        {"ts-14-nsmutablearray.typedstream", "NSMutableArray", 1},
        {"ts-15-nsdictionary.typedstream", "NSDictionary", 1},
        {"ts-16-nsmutabledictionary.typedstream", "NSMutableDictionary", 1},
        {"ts-17-nsdictionary-nested.typedstream", "NSDictionary", 1},
        {"ts-18-nested-containers.typedstream", "NSArray", 1},
        {"ts-19-nested-strings.typedstream", "NSArray", 1},
        {"ts-20-nested-data.typedstream", "NSArray", 1},
        {"ts-21-nsdate-integral.typedstream", "NSDate", 1},
        {"ts-22-nsdate-fractional.typedstream", "NSDate", 1},
        {"ts-23-nested-date-url-null.typedstream", "NSArray", 1},
        {"ts-24-imessage-text-only.typedstream", "NSMutableAttributedString", 1},
        {"ts-25-imessage-attachment-int16.typedstream", "NSMutableAttributedString", 1},
        {"ts-26-imessage-mention.typedstream", "NSMutableAttributedString", 1},
        {"ts-27-imessage-arabic.typedstream", "NSAttributedString", 1},
        {"ts-28-imessage-emoji.typedstream", "NSAttributedString", 1},
        {"ts-29-imessage-long-message.typedstream", "NSMutableAttributedString", 1},
        {"ts-30-imessage-blank.typedstream", "NSAttributedString", 1},
        {"ts-32-xcode3-smart-groups.typedstream", "NSMutableArray", 1},
        {"ts-33-xcode3-tablecolumn-nsstring.typedstream", "NSString", 1},
        {"ts-34-emacs-colorlist.typedstream", "NSNumber", 754},
        {"ts-35-osirix-roi-huge-with-refs.typedstream", "NSMutableArray", 1},
        {"ts-36-grapher-empty2d-macos13.typedstream", "", 0},
    };
    for (const auto& c : cases) {
        const Bytes bytes = readFile(samples() / c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        const auto decoded = decodeTypedStream(bytes);
        ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error;
        // Tests the first character, so an empty name skips the three checks, among them the one
        // that needs a non-null root.
        if (*c.rootClass) {
            ASSERT_NE(decoded.contents->root, nullptr) << c.file;
            EXPECT_EQ(decoded.contents->root->className(), c.rootClass) << c.file;
            EXPECT_EQ(decoded.contents->groups.size(), c.groups) << c.file;
        }
    }
}

TEST(TypedStreamSamples, ValuesAreRead) {
    if (!std::filesystem::is_directory(samples())) GTEST_SKIP() << "samples not present";
    // Returns the root by value, so the object stays alive after the local decode result is gone.
    // A failed decode gives a null pointer.
    auto root = [](const char* file) {
        const auto decoded = decodeTypedStream(readFile(samples() / file));
        return decoded.ok() ? decoded.contents->root : nullptr;
    };
    EXPECT_EQ(stringValue(root("ts-01-nsstring.typedstream")), "Hello, world");
    // The temporary root lives until the end of the full expression, which is long enough for the
    // comparison to read through it.
    EXPECT_EQ(root("ts-03-nsdata.typedstream")->as<Data>()->bytes, (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x7F}));
    EXPECT_TRUE(deepEqual(root("ts-05-nsnumber-bool-c.typedstream"), makeBool(true)));
    EXPECT_EQ(root("ts-07-nsnumber-int64-q-tag87.typedstream")->as<Number>()->signedValue, -9000000000LL);
    EXPECT_EQ(root("ts-08-nsnumber-float-f.typedstream")->as<Number>()->realValue, 3.5);
    EXPECT_EQ(root("ts-21-nsdate-integral.typedstream")->as<Date>()->secondsSinceReferenceDate, 21692800.0);
    const ObjectPtr dict = root("ts-15-nsdictionary.typedstream");
    const ObjectPtr expected =
        makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"k2", makeString("v")}, {"k1", makeInt(1)}});
    EXPECT_TRUE(deepEqual(dict, expected));
    // Held in a variable because urlItems below refers into the array; with a temporary root that
    // reference would dangle.
    const ObjectPtr urls = root("ts-23-nested-date-url-null.typedstream");
    const auto& urlItems = urls->as<Array>()->items;
    ASSERT_EQ(urlItems.size(), 4u);
    EXPECT_EQ(urlItems[1]->className(), "NSURL");
    EXPECT_TRUE(urlItems[3]->is<Null>());
}

TEST(TypedStreamSamples, SimpleArchivesReencodeByteForByte) {
    // Equality with the file is stricter than a round trip through deepEqual: class versions,
    // order of dictionary entries, reference numbers and integer widths must all match.
    if (!std::filesystem::is_directory(samples())) GTEST_SKIP() << "samples not present";
    for (const char* file :
         {"ts-01-nsstring.typedstream", "ts-02-nsmutablestring.typedstream", "ts-03-nsdata.typedstream",
          "ts-04-nsmutabledata.typedstream", "ts-05-nsnumber-bool-c.typedstream", "ts-06-nsnumber-int-i.typedstream",
          "ts-07-nsnumber-int64-q-tag87.typedstream", "ts-08-nsnumber-float-f.typedstream",
          "ts-09-nsnumber-double-d.typedstream", "ts-10-nsarray.typedstream", "ts-11-nsarray-empty.typedstream",
          "ts-13-nsarray-with-nsnull.typedstream", "ts-14-nsmutablearray.typedstream", "ts-15-nsdictionary.typedstream",
          "ts-16-nsmutabledictionary.typedstream", "ts-21-nsdate-integral.typedstream",
          "ts-22-nsdate-fractional.typedstream"}) {
        const Bytes original = readFile(samples() / file);
        const auto decoded = decodeTypedStream(original);
        ASSERT_TRUE(decoded.ok()) << file;
        // The number samples depend on the type letter being kept from decoding: where a value was
        // read as "f", the default choice for a real, "d", would give other bytes.
        EXPECT_EQ(encodeTypedStream(decoded.contents->root), original) << file;
    }
}

TEST(TypedStreamSamples, DamagedMessageIsRefused) {
    const auto path = samples() / "ts-31-imessage-extradata-corrupt.typedstream";
    // Looks for the file itself and not the directory, so a sample set without this one archive
    // also skips.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "samples not present";
    const auto decoded = decodeTypedStream(readFile(path));
    EXPECT_FALSE(decoded.ok());
    // Expects the exact figures, so the decoder must have read correctly up to the damaged string
    // and compared its length with what was left at that point.
    EXPECT_NE(decoded.error.find("string length 157 exceeds the 120 bytes left"), std::string::npos) << decoded.error;
}

}  // namespace
}  // namespace platform
