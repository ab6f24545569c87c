/*
 * Tests the strings-table parser on text held in memory and on files. The text is turned into
 * bytes, as UTF-8 or as UTF-16 with a byte-order mark, and the parser returns an optional table.
 * An error anywhere leaves the optional empty, whereas a file with no entries gives a table that
 * is present but has nothing in it, so callers can tell the two apart.
 */
#include "platform/foundation/formats/strings_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes utf8(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// ASCII text as UTF-16 with a byte-order mark.
Bytes utf16(std::string_view ascii, bool bigEndian) {
    Bytes out = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    for (const char c : ascii) {
        // ASCII fits in the low byte, so the other byte of each unit is zero: 'A' is 00 41 in
        // big-endian order and 41 00 in little-endian.
        const auto b = static_cast<std::uint8_t>(c);
        if (bigEndian) {
            out.push_back(0);
            out.push_back(b);
        } else {
            out.push_back(b);
            out.push_back(0);
        }
    }
    return out;
}

TEST(StringsTable, ParsesTheFormsFilesUse) {
    struct Case {
        const char* name;
        const char* text;
        StringsTable expected;
    };
    // The escapes sit in raw literals so that the backslashes reach the parser. The surrogate pair
    // D83C DD71 joins into one character: 0x10000 + (0x3C << 10) + 0x171 = 0x1F171, which is F0 9F
    // 85 B1 in UTF-8. A high surrogate without its partner becomes the replacement character
    // U+FFFD, and the text after it is kept.
    const Case cases[] = {
        {"empty", "", {}},
        {"only comments", "/* nothing */\n// here\n", {}},
        {"quoted pair", "\"key\" = \"value\";", {{"key", "value"}}},
        {"no spaces", "\"a\"=\"b\";\"c\"=\"d\";", {{"a", "b"}, {"c", "d"}}},
        {"bare words", "Key_1.x = some-value/$:path;", {{"Key_1.x", "some-value/$:path"}}},
        {"key alone", "\"Cancel\";", {{"Cancel", "Cancel"}}},
        {"comments between", "/* a */ \"k\" /* b */ = // c\n \"v\" /* d */ ;", {{"k", "v"}}},
        {"escapes", R"("k" = "q\" b\\ n\n t\t r\r";)", {{"k", "q\" b\\ n\n t\t r\r"}}},
        {"unicode escapes", R"("k" = "\U00e9\u20AC\U+00FC";)", {{"k", "\xC3\xA9\xE2\x82\xAC\xC3\xBC"}}},
        {"surrogate pair", R"("k" = "\UD83C\UDD71";)", {{"k", "\xF0\x9F\x85\xB1"}}},
        {"lone surrogate", R"("k" = "\UD83Cx";)", {{"k", "\xEF\xBF\xBDx"}}},
        {"raw UTF-8", "\"gr\xC3\xBC\xC3\x9F\" = \"\xE2\x82\xAC\";", {{"gr\xC3\xBC\xC3\x9F", "\xE2\x82\xAC"}}},
        {"later key wins", "\"k\" = \"1\"; \"k\" = \"2\";", {{"k", "2"}}},
        {"UTF-8 mark", "\xEF\xBB\xBF\"k\" = \"v\";", {{"k", "v"}}},
    };
    for (const auto& c : cases) {
        const auto table = stringsTableFromData(utf8(c.text));
        // Presence is asserted first, as the next line dereferences the optional; the empty cases
        // need it too, since they expect a table.
        ASSERT_TRUE(table.has_value()) << c.name;
        EXPECT_EQ(*table, c.expected) << c.name;
    }
}

TEST(StringsTable, RefusesTheWholeFileOnAnyError) {
    // Pairs read before the error are not handed out: the case with trailing garbage has a
    // complete first entry and still gives no table.
    for (const char* text : {
             "\"k\" = \"v\"",             // no semicolon
             "\"k\" = \"v",               // unterminated string
             "/* never closed",           // unterminated comment
             "\"k\" \"v\";",              // no '='
             "\"k\" = ;",                 // no value
             "\"a\" = \"b\"; junk here",  // trailing garbage
             "\"k\" = \"\\U12\";",        // short unicode escape
             "\"k\" = (\"list\");",       // values must be strings
             "\"k\" = \"\xFF\";",         // invalid UTF-8
         }) {
        EXPECT_FALSE(stringsTableFromData(utf8(text)).has_value()) << text;
    }
}

TEST(StringsTable, ReadsUtf16InBothByteOrders) {
    const StringsTable expected{{"Title", "Hello"}};
    for (const bool bigEndian : {false, true}) {
        const auto table = stringsTableFromData(utf16("/* c */ \"Title\" = \"Hello\";\n", bigEndian));
        ASSERT_TRUE(table.has_value()) << bigEndian;
        EXPECT_EQ(*table, expected);
    }
    Bytes odd = utf16("\"a\" = \"b\";", false);
    // One extra byte leaves half a UTF-16 unit at the end, and the whole file is refused even
    // though the text before it is complete. Bad encoding is treated more strictly than a lone
    // surrogate written as an escape, which is replaced.
    odd.push_back(0x41);
    EXPECT_FALSE(stringsTableFromData(odd).has_value());
    EXPECT_FALSE(stringsTableFromData(Bytes{0xFF, 0xFE, 0x00, 0xDC}).has_value());  // unpaired low surrogate
}

TEST(StringsTable, ReadsARealUtf16File) {
    const auto path = std::filesystem::path(VANTLE_SAMPLES_DIR) / "plist" / "pl-15-automator-InfoPlist-utf16.strings";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "samples not present";
    const auto table = stringsTableFromFile(path.string());
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->size(), 7u);
    // at() throws for an absent key, so a lost entry fails the test instead of comparing against
    // an empty string.
    EXPECT_EQ(table->at("AMName"), "Untar");
    EXPECT_EQ(table->at("IgnoreButton"), "Don't Add");
    // Here (* and *) are ordinary characters of the value and do not start a comment.
    EXPECT_EQ(table->at("Message"), "(* Warning message presented to user goes here. *)");
}

TEST(StringsTable, MissingFileIsNothing) {
    // An unreadable path gives no table, the same answer as a file with an error in it.
    EXPECT_FALSE(stringsTableFromFile("/nonexistent/Localizable.strings").has_value());
}

}  // namespace
}  // namespace platform
