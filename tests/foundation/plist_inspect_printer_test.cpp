// The inspector's printer: shared objects printed once, data in full on request.
#include <gtest/gtest.h>

#include <sstream>
#include <string_view>

#include "platform/foundation/core/object.h"
#include "tools/plist-inspect/tree_printer.h"

namespace platform {
namespace {

std::string printed(const ObjectPtr& root, bool fullData = false) {
    std::ostringstream out;
    plist_inspect::printTree(out, root, fullData);
    return out.str();
}

TEST(PlistInspectPrinter, SharedObjectIsPrintedOnceThenNamedByItsLine) {
    // Each level holds the one below twice: 2^60 paths, 61 objects.
    ObjectPtr level = makeString("a string longer than the short ones printed again");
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

std::string repeated(std::string_view s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

TEST(PlistInspectPrinter, LongDataIsShortenedUnlessAskedInFull) {
    const ObjectPtr data = makeData(std::vector<std::uint8_t>(40, 0xAB));
    EXPECT_EQ(printed(data), "{length = 40, bytes = 0x" + repeated("ab", 32) + "...}\n");
    EXPECT_EQ(printed(data, true), "{length = 40, bytes = 0x" + repeated("ab", 40) + "}\n");
}

}  // namespace
}  // namespace platform
