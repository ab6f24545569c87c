// The inspector's printer: shared objects printed once, data in full on request.
#include <gtest/gtest.h>

#include <sstream>
#include <string_view>

#include "platform/foundation/core/object.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/formats/typedstream.h"
#include "tools/plist-inspect/tree_printer.h"

namespace platform {
namespace {

// Collects the printed tree as text, so that tests can compare layout and line numbers exactly.
std::string printed(const ObjectPtr& root, bool fullData = false) {
    std::ostringstream out;
    plist_inspect::printTree(out, root, fullData);
    return out.str();
}

TEST(PlistInspectPrinter, SharedObjectIsPrintedOnceThenNamedByItsLine) {
    // Each level holds the one below twice: 2^60 paths, 61 objects.
    ObjectPtr level = makeString("a string longer than the short ones printed again");
    // Every round adds one array over the previous level, so 60 rounds and the string make 61
    // objects. A printer that followed each path would not finish, so the size limit below guards
    // running time as well as output.
    for (int i = 0; i < 60; ++i) level = makeArray({level, level});
    const std::string text = printed(level);
    EXPECT_LT(text.size(), 100'000u);

    const ObjectPtr inner = makeArray({makeInt(7)});
    EXPECT_EQ(printed(makeArray({inner, inner, makeInt(7)})),
              "[\n"
              "  0 => [\n"
              "    0 => 7\n"
              "  ]\n"
              "  1 => <the same as on line 2>\n"
              "  2 => 7\n"
              "]\n");
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::size_t lineOf(std::string_view text, std::string_view part) {
    const auto at = text.find(part);
    return at == std::string_view::npos ? 0 : 1 + occurrences(text.substr(0, at), "\n");
}

TEST(PlistInspectPrinter, ArchivesAlikeInShapeAreEachPrintedInFull) {
    // Each archive is decoded, printed and let go before the next; their
    // objects may take the same memory, but are not the same objects.
    std::vector<std::pair<std::string, ObjectPtr>> entries;
    for (const char* name : {"first", "second", "third"}) {
        const std::string text = std::string("the text of the ") + name + " archive, long enough to be kept";
        const ObjectPtr archived = makeArray({makeString(text), makeArray({makeString(text + " again")})});
        entries.emplace_back(name, makeData(encodeTypedStream(archived)));
    }
    const ObjectPtr shared = makeString("one string held twice by the last archive, printed once");
    // Both slots hold the same object, and the encoding has to keep that identity for the decoded
    // array to print a reference.
    entries.emplace_back("zshared", makeData(encodeTypedStream(makeArray({shared, shared}))));
    // Going through XML leaves the archives as plain data in the tree, so the printer has to
    // decode each one itself.
    const std::string xml = dataFromPropertyList(makeDictionary(std::move(entries)));
    ASSERT_FALSE(xml.empty());
    const ObjectPtr root =
        propertyListFromData(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    ASSERT_TRUE(root);

    const std::string text = printed(root);
    for (const char* name : {"first", "second", "third"}) {
        const std::string archived = std::string("\"the text of the ") + name + " archive, long enough to be kept";
        // The closing quote is part of the search; without it this text would also match inside
        // the longer " again" string and be counted twice.
        EXPECT_EQ(occurrences(text, archived + "\""), 1u) << name << '\n' << text;
        EXPECT_EQ(occurrences(text, archived + " again\""), 1u) << name << '\n' << text;
    }
    EXPECT_EQ(occurrences(text, "one string held twice"), 1u) << text;
    // A single reference in the whole output means that none of the first three archives was taken
    // for an earlier one.
    EXPECT_EQ(occurrences(text, "<the same as on line "), 1u) << text;
    const std::size_t first = lineOf(text, "one string held twice");
    // The two slots are printed on neighbouring lines, so the reference stands directly below the
    // string and names that line.
    EXPECT_EQ(lineOf(text, "1 => <the same as on line " + std::to_string(first) + '>'), first + 1) << text;
}

std::string repeated(std::string_view s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

TEST(PlistInspectPrinter, LongDataIsShortenedUnlessAskedInFull) {
    const ObjectPtr data = makeData(std::vector<std::uint8_t>(40, 0xAB));
    // Of the 40 bytes, 32 are shown as 64 hex digits and the dots mark the cut, while the length
    // still gives the full 40.
    EXPECT_EQ(printed(data), "{length = 40, bytes = 0x" + repeated("ab", 32) + "...}\n");
    EXPECT_EQ(printed(data, true), "{length = 40, bytes = 0x" + repeated("ab", 40) + "}\n");
}

}  // namespace
}  // namespace platform
