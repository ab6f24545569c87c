/*
 * Tests the property list reader and writer against each other and against fixed input. Many tests
 * build an object tree, write it as XML, read it back and compare the two trees by value. Others
 * give the reader hand-made, damaged or very deep input in XML, binary or the old text form, and
 * expect an exact tree or null. The file functions work in a temporary folder owned by a fixture.
 * The closing tests run over a folder of sample files and are skipped when it is absent.
 */
#include "platform/foundation/formats/property_list.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The bytes are a temporary that is gone once this returns, so callers depend on the tree not
// pointing into its input.
ObjectPtr parse(std::string_view s) {
    return propertyListFromData(bytesOf(s));
}

// Covers the kinds a property list can hold, with values at their edges: markup characters and a
// CDATA end mark, characters of two and four UTF-8 bytes, the limits of signed and unsigned
// integers, and dates before 1970. Two rules keep it fit for a round trip: dates are whole
// seconds, because XML drops the fraction, and makeUInt is used only above the signed maximum,
// because smaller values are read back as signed.
ObjectPtr sampleTree() {
    return makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{
        {"text <&> \"quoted\"", makeString("a < b && c > d ]]> \xC3\xA9\xF0\x9F\x85\xB1")},
        {"empty", makeString("")},
        {"zero", makeInt(0)},
        {"negative", makeInt(-1)},
        {"smallest", makeInt(std::numeric_limits<std::int64_t>::min())},
        {"largest", makeInt(std::numeric_limits<std::int64_t>::max())},
        {"twoPow31", makeInt(2147483648)},
        {"twoPow63", makeUInt(9223372036854775808ULL)},
        {"maxUnsigned", makeUInt(std::numeric_limits<std::uint64_t>::max())},
        {"tenth", makeReal(0.1)},
        {"huge", makeReal(-2.5e300)},
        {"integralReal", makeReal(2.0)},
        {"yes", makeBool(true)},
        {"no", makeBool(false)},
        {"date", makeDate(690513474.0)},
        {"before1970", makeDate(-1000000000.0)},
        {"distantFuture", makeDate(63113904000.0)},
        {"distantPast", makeDate(-63114076800.0)},
        {"data", makeData({0x00, 0xFF, 0x10, 0x80, 0x7F})},
        {"emptyData", makeData({})},
        {"array",
         makeArray({makeInt(1), makeArray({}), makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{})})},
        {"nested",
         makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"inner", makeArray({makeString("x")})}})},
    });
}

TEST(PropertyListXml, IntegersAreWrittenWithTheirSign) {
    // Read back, values that fit a signed 64-bit integer are Signed, as the platform reads them.
    struct Case {
        ObjectPtr value;
        const char* element;
        ObjectPtr readBack;
    };
    // 2147483648 is 2^31, too large for 32 signed bits but not for 64, so it goes in unsigned and
    // comes back signed. 9223372036854775808 is 2^63, one past the signed 64-bit maximum, and has
    // to stay unsigned.
    const Case cases[] = {
        {makeInt(-1), "<integer>-1</integer>", makeInt(-1)},
        {makeUInt(2147483648u), "<integer>2147483648</integer>", makeInt(2147483648)},
        {makeUInt(9223372036854775808ULL), "<integer>9223372036854775808</integer>", makeUInt(9223372036854775808ULL)},
        {makeUInt(18446744073709551615ULL), "<integer>18446744073709551615</integer>",
         makeUInt(18446744073709551615ULL)},
        {makeInt(std::numeric_limits<std::int64_t>::min()), "<integer>-9223372036854775808</integer>",
         makeInt(std::numeric_limits<std::int64_t>::min())},
    };
    for (const auto& c : cases) {
        const std::string xml = dataFromPropertyList(makeArray({c.value}));
        EXPECT_NE(xml.find(c.element), std::string::npos) << xml;
        const ObjectPtr back = propertyListFromData(bytesOf(xml));
        // Stops here on null, since the next line reads through the pointer.
        ASSERT_NE(back, nullptr) << xml;
        EXPECT_TRUE(deepEqual(back->as<Array>()->items.at(0), c.readBack)) << c.element;
    }
}

TEST(PropertyListXml, DocumentHasTheStandardFrame) {
    const std::string xml =
        dataFromPropertyList(makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"k", makeString("v")}}));
    // With 0 as the start position rfind can match only at the beginning, so this checks that the
    // text starts with the declaration.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << xml;
    EXPECT_NE(xml.find("<!DOCTYPE plist PUBLIC"), std::string::npos);
    // The top-level dictionary is not indented inside the plist element; its entries get one tab.
    EXPECT_NE(xml.find("<plist version=\"1.0\">\n<dict>\n\t<key>k</key>\n\t<string>v</string>\n</dict>\n</plist>\n"),
              std::string::npos)
        << xml;
}

TEST(PropertyListXml, EveryKindRoundTrips) {
    const ObjectPtr original = sampleTree();
    const std::string xml = dataFromPropertyList(original);
    ASSERT_FALSE(xml.empty());
    const ObjectPtr back = propertyListFromData(bytesOf(xml));
    EXPECT_TRUE(deepEqual(back, original)) << xml;
}

TEST(PropertyListXml, SpecialRealsAreWrittenAsTheReaderExpects) {
    const std::string xml =
        dataFromPropertyList(makeArray({makeReal(std::numeric_limits<double>::infinity()),
                                        makeReal(-std::numeric_limits<double>::infinity()), makeReal(std::nan(""))}));
    // The plus sign is written out for positive infinity. All three values are compared as text,
    // which avoids comparing NaN, a value unequal even to itself.
    EXPECT_NE(xml.find("<real>+infinity</real>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<real>-infinity</real>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<real>nan</real>"), std::string::npos) << xml;
}

TEST(PropertyListXml, FractionalDatesLoseOnlyTheFraction) {
    // Dates count seconds from 2001-01-01 UTC. 690513474 is 7992 days, which leads to 2022-11-19,
    // and 4674 seconds, which is 01:17:54; the .75 is cut off.
    const std::string xml = dataFromPropertyList(makeDate(690513474.75));
    EXPECT_NE(xml.find("<date>2022-11-19T01:17:54Z</date>"), std::string::npos) << xml;
}

TEST(PropertyListXml, RefusesWhatAPropertyListCannotHold) {
    // A written document has at least its frame, so empty text can only mean refusal. One bad
    // member refuses the whole tree, as the array with a null item shows; a dictionary key that is
    // not a string does the same.
    EXPECT_TRUE(dataFromPropertyList(nullptr).empty());
    EXPECT_TRUE(dataFromPropertyList(makeNull()).empty());
    EXPECT_TRUE(dataFromPropertyList(makeArray({makeInt(1), nullptr})).empty());
    EXPECT_TRUE(dataFromPropertyList(std::make_shared<const Object>(GenericObject{})).empty());
    EXPECT_TRUE(
        dataFromPropertyList(makeDictionary(std::vector<std::pair<ObjectPtr, ObjectPtr>>{{makeInt(1), makeInt(2)}}))
            .empty());
}

TEST(PropertyListRead, BinaryFromLibplistIsRead) {
    plist_t dict = plist_new_dict();
    // The cast wraps -5 to 2^64 - 5, which has the same 64 bits as the signed number. The reader
    // is expected to return it as -5.
    plist_dict_set_item(dict, "n", plist_new_uint(static_cast<std::uint64_t>(-5)));
    plist_dict_set_item(dict, "s", plist_new_string("x"));
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &raw, &length);
    // The dictionary owns the items set into it, so this frees them too. The binary text is a
    // separate buffer that stays valid until its own free call below.
    plist_free(dict);
    ASSERT_NE(raw, nullptr);
    // Copied before the buffer is released, because the reads below still need the bytes.
    const Bytes bin(raw, raw + length);
    plist_to_bin_free(raw);

    const ObjectPtr back = propertyListFromData(bin);
    const ObjectPtr expected =
        makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"n", makeInt(-5)}, {"s", makeString("x")}});
    EXPECT_TRUE(deepEqual(back, expected));
    // Truncated anywhere: refused or read, never a crash (run under the sanitizers).
    for (std::size_t n = 0; n < bin.size(); ++n) {
        (void)propertyListFromData(std::span(bin.data(), n));
    }
}

// Takes two digits per byte, so "62706c" gives 0x62, 0x70, 0x6C. A single digit left at the end is
// ignored.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(PropertyListRead, BinaryWithKeysLibplistCannotHandleIsRefused) {
    // Found by the fuzzer: libplist 2.2 reads this dictionary, then asserts
    // (aborts) when asked for one of its keys.
    const Bytes badKey = fromHex(
        "62706c6973743030d90102030405060708090a0e0f10111213141551615362696754646174615464617465516e517251"
        "7351745175a30b0c0d1001a0d0140000000000000000ffffffffffffffff4200013341c1deca9280000013ffffffffff"
        "fffffb233ff800000000000062007800e9098003081b1d21262b2d2f2c3335393b3c3d4e515a636c7172000000000000"
        "0101000000000000001600000000000000000000000000000074");
    EXPECT_EQ(propertyListFromData(badKey), nullptr);
    // {"a\0b": 1} with the key object replaced by the integer 5.
    const Bytes intKey = {0x62, 0x70, 0x6C, 0x69, 0x73, 0x74, 0x30, 0x30, 0xD1, 0x01, 0x02, 0x10, 0x05,
                          0x00, 0x62, 0x10, 0x01, 0x08, 0x0B, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11};
    EXPECT_EQ(propertyListFromData(intKey), nullptr);
}

// `levels` arrays, each holding the next; the innermost is empty.
std::string nestedXml(int levels, std::string_view between = "") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // The extra text follows each opening tag, so it becomes the first content of every level,
    // ahead of the next array. Two levels without it give <array><array></array></array>.
    for (int i = 0; i < levels; ++i) (xml += "<array>") += between;
    for (int i = 0; i < levels; ++i) xml += "</array>";
    return xml + "</plist>\n";
}

// Builds a binary property list by hand: header, objects, offset table, trailer. With two levels,
// object 0 starts at offset 8 after the header and takes 5 bytes, object 1 is the single byte at
// 13, and the table starts at 14 and holds 8 and 13. At least one level is needed, or there is no
// top object.
Bytes nestedBinary(std::uint32_t levels) {
    Bytes out = bytesOf("bplist00");
    std::vector<std::uint32_t> offsets;
    // Writes the highest byte first, as the format requires: 200000 is 0x00030D40 and becomes 00
    // 03 0D 40.
    const auto big32 = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    for (std::uint32_t i = 0; i < levels; ++i) {
        // Recorded before the object's first byte is added, so the entry points at its marker.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        if (i + 1 == levels) {
            out.push_back(0xA0);
        } else {
            // An array of one item: the marker is followed by a four-byte reference, the index of
            // the next object. The last object has no successor and is written as an empty array.
            out.push_back(0xA1);
            big32(i + 1);
        }
    }
    // Taken before the table is appended, since the trailer has to give the table's start.
    const auto tableAt = static_cast<std::uint32_t>(out.size());
    for (const std::uint32_t o : offsets) big32(o);
    // Starts the 32-byte trailer. The two fours are the widths of a table entry and of an object
    // reference, and must match what big32 writes. The object count, the top object's index and
    // the table offset that follow are eight bytes each, so four zero bytes go before every big32.
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 4, 4, 0, 0, 0, 0});
    big32(levels);
    out.insert(out.end(), 4, 0);
    big32(0);
    out.insert(out.end(), 4, 0);
    big32(tableAt);
    return out;
}

// Follows only the last item of each array, which is where the nested builders put the next level.
// Null and anything that is not an array count as 0, so a refused file can't pass for a nested
// one.
std::size_t arrayLevels(const ObjectPtr& o) {
    const auto* a = o ? o->as<Array>() : nullptr;
    return a ? 1 + (a->items.empty() ? 0 : arrayLevels(a->items.back())) : 0;
}

// libplist recurses once per level when it frees an XML tree and takes time
// quadratic in the depth for a binary one: such files are refused unread.
TEST(PropertyListRead, NestingIsBoundedBeforeTheLibraryReadsIt) {
    EXPECT_EQ(parse(nestedXml(200'000)), nullptr);
    EXPECT_EQ(propertyListFromData(nestedBinary(200'000)), nullptr);

    // Pins the limit from both sides and for both formats: 513 levels are read completely, 514 are
    // refused.
    EXPECT_EQ(arrayLevels(parse(nestedXml(513))), 513u);
    EXPECT_EQ(arrayLevels(propertyListFromData(nestedBinary(513))), 513u);
    EXPECT_EQ(parse(nestedXml(514)), nullptr);
    EXPECT_EQ(propertyListFromData(nestedBinary(514)), nullptr);
    // Markup in comments and CDATA, and empty containers, do not nest.
    EXPECT_EQ(arrayLevels(parse(nestedXml(500, "<!-- <array><array> --><array/><dict/>"))), 500u);
}

TEST(PropertyListRead, DamagedXmlIsRefused) {
    const std::string xml = dataFromPropertyList(sampleTree());
    // Cuts the text at every seventh length, starting with nothing at all. The results are dropped
    // because a cut that loses only the final newline may still be readable; what counts is that
    // each call returns.
    for (std::size_t n = 0; n < xml.size(); n += 7) (void)parse(xml.substr(0, n));
    EXPECT_EQ(parse("<plist version=\"1.0\"><dict><key>a</key></plist>"), nullptr);
    EXPECT_EQ(parse(""), nullptr);
    // Begins like a binary file but is too short to hold the trailer.
    EXPECT_EQ(parse("bplist00garbage"), nullptr);
}

TEST(PropertyListRead, OldTextFormIsRead) {
    // This form has no numbers, so 1 is read as the string "1". The comma after the last array
    // item, the space within the data and both comment styles are accepted.
    const ObjectPtr o = parse("// comment\n{ a = (1, \"two\", <0102 ff>, ); \"b c\" = { d = e; }; /* x */ }");
    const ObjectPtr expected = makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{
        {"a", makeArray({makeString("1"), makeString("two"), makeData({1, 2, 0xFF})})},
        {"b c", makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"d", makeString("e")}})},
    });
    EXPECT_TRUE(deepEqual(o, expected));
    // An array closed by the wrong character and a digit that is not hexadecimal each refuse the
    // whole text, although what comes before them is well formed.
    EXPECT_EQ(parse("{ a = (1, 2; }"), nullptr);
    EXPECT_EQ(parse("{ a = <0g>; }"), nullptr);
}

// Gives each test a folder that exists before its body runs and is deleted with everything in it
// afterwards, so files made by write() need no cleanup.
class PropertyListFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::path(::testing::TempDir()) / "property_list_file_test";
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string write(const std::string& name, std::string_view contents) {
        const auto path = folder_ / name;
        // The stream is a temporary, closed at the end of this statement, so the contents are
        // flushed before the path is returned. Binary mode keeps newlines as they are.
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    std::filesystem::path folder_;
};

TEST_F(PropertyListFile, DictionaryOnlyWhenReadableParsedAndADictionary) {
    const std::string dict =
        write("dict.plist",
              dataFromPropertyList(makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"k", makeInt(1)}})));
    const std::string array = write("array.plist", dataFromPropertyList(makeArray({makeInt(1)})));
    const std::string broken = write("broken.plist", "<plist><dict><key>k</key>");
    // An assertion, because the next line reads through the result.
    ASSERT_NE(dictionaryWithContentsOfFile(dict), nullptr);
    EXPECT_EQ(dictionaryWithContentsOfFile(dict)->as<Dictionary>()->objectForKey("k")->as<Number>()->signedValue, 1);
    // The same file gives null here and a tree on the next line, so it is refused for its
    // top-level type and not for its contents.
    EXPECT_EQ(dictionaryWithContentsOfFile(array), nullptr);
    EXPECT_NE(propertyListFromFile(array), nullptr);
    EXPECT_EQ(dictionaryWithContentsOfFile(broken), nullptr);
    EXPECT_EQ(dictionaryWithContentsOfFile((folder_ / "missing.plist").string()), nullptr);
    EXPECT_EQ(dictionaryWithContentsOfFile(folder_.string()), nullptr);  // a folder
}

// ---- real files

std::filesystem::path samples() {
    return std::filesystem::path(VANTLE_SAMPLES_DIR) / "plist";
}

TEST(PropertyListSamples, EveryPropertyListParses) {
    // GTEST_SKIP also returns from the test, so nothing below runs without the folder.
    if (!std::filesystem::is_directory(samples())) GTEST_SKIP() << "samples not present";
    // Each file has to hold a dictionary at the top, including the .strings and project files,
    // because the function used below gives null for any other type. The truncated sample, number
    // 12, is left to the next test.
    for (const char* file : {
             "pl-01-addressbook-prefs.xml.plist",
             "pl-02-preview-prefs-nscolor-data.xml.plist",
             "pl-03-xcode3-prefs-typedstream-data.xml.plist",
             "pl-04-terminal-prefs.bplist.plist",
             "pl-05-imessage-edited-typedstream-data.bplist.plist",
             "pl-06-imessage-url-nskeyedarchiver.bplist.plist",
             "pl-07-timemachine.bplist.plist",
             "pl-08-softwareupdate.bplist.plist",
             "pl-09-safari-history-unicode.bplist.plist",
             "pl-10-airport-prefs.xml.plist",
             "pl-11-kcn-distant-dates.xml.plist",
             "pl-13-tierB-bigints-date.bplist.plist",
             "pl-14-tierB-utf16-strings.bplist.plist",
             "pl-15-automator-InfoPlist-utf16.strings",
             "pl-16-xcode31-project.pbxproj",
             "pl-17-xcode3-breakpoints-openstep.pbxproj",
         }) {
        const ObjectPtr o = dictionaryWithContentsOfFile((samples() / file).string());
        EXPECT_NE(o, nullptr) << file;
    }
}

TEST(PropertyListSamples, TruncatedBinaryIsRefused) {
    if (!std::filesystem::is_directory(samples())) GTEST_SKIP() << "samples not present";
    // Uses the function that accepts any top-level type, so null can't be blamed on the file not
    // holding a dictionary.
    EXPECT_EQ(propertyListFromFile((samples() / "pl-12-truncated-corrupt.bplist.plist").string()), nullptr);
}

TEST(PropertyListSamples, LargeIntegersAndDistantDatesKeepTheirValues) {
    if (!std::filesystem::is_directory(samples())) GTEST_SKIP() << "samples not present";
    const ObjectPtr numbers =
        dictionaryWithContentsOfFile((samples() / "pl-13-tierB-bigints-date.bplist.plist").string());
    ASSERT_NE(numbers, nullptr);
    const auto& d = *numbers->as<Dictionary>();
    // The largest unsigned 64-bit value does not fit a signed one, and the next line checks the
    // lowest signed value; together they show that both ends of the range are kept.
    EXPECT_TRUE(deepEqual(d.objectForKey("BiggestNumber"), makeUInt(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_TRUE(deepEqual(d.objectForKey("SmallestNumber"), makeInt(std::numeric_limits<std::int64_t>::min())));
    EXPECT_TRUE(deepEqual(d.objectForKey("Height"), makeReal(1.6)));

    const ObjectPtr dates = dictionaryWithContentsOfFile((samples() / "pl-11-kcn-distant-dates.xml.plist").string());
    ASSERT_NE(dates, nullptr);
    const auto& dd = *dates->as<Dictionary>();
    // 4001-01-01 and 0000-12-30, far outside 32-bit seconds.
    EXPECT_EQ(dd.objectForKey("pendingApplicationReminder")->as<Date>()->secondsSinceReferenceDate, 63113904000.0);
    // 63113904000 seconds are 730485 days, exactly 2000 Gregorian years after 2001-01-01. This
    // value is 730487 days before it: 2000 years back to 0001-01-01 and two days more.
    EXPECT_EQ(dd.objectForKey("applicationDate")->as<Date>()->secondsSinceReferenceDate, -63114076800.0);
}

TEST(PropertyListSamples, XmlRoundTripOfRealFiles) {
    if (!std::filesystem::is_directory(samples())) GTEST_SKIP() << "samples not present";
    for (const char* file : {"pl-01-addressbook-prefs.xml.plist", "pl-09-safari-history-unicode.bplist.plist",
                             "pl-10-airport-prefs.xml.plist", "pl-13-tierB-bigints-date.bplist.plist"}) {
        const ObjectPtr o = propertyListFromFile((samples() / file).string());
        ASSERT_NE(o, nullptr) << file;
        // The trees are compared and not the text, since the layout of the new XML need not match
        // that of the file.
        const std::string xml = dataFromPropertyList(o);
        ASSERT_FALSE(xml.empty()) << file;
        const ObjectPtr back = propertyListFromData(bytesOf(xml));
        // Dates lose their fractions in XML; the files here hold whole seconds or none.
        EXPECT_TRUE(deepEqual(back, o)) << file;
    }
}

}  // namespace
}  // namespace platform
