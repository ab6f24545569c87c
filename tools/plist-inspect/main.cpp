// plist-inspect [--full-data] FILE: prints a property list (XML, binary or the old text
// form) or a bare typedstream as an indented tree; archived data inside it
// is decoded in place.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/command_line/command_line.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/formats/typedstream.h"
#include "tools/plist-inspect/tree_printer.h"

namespace {

constexpr std::size_t kMaxFileSize = 256u << 20;

int failWith(const std::string& file, const std::string& message) {
    std::cerr << "plist-inspect: " << file << ": " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: plist-inspect [--full-data] FILE   (a FILE whose name starts with - as ./-NAME)\n"
        "       plist-inspect --version | --help\n";
    namespace cli = platform::command_line;
    if (cli::asksVersion(argc, argv)) return cli::printVersion("plist-inspect");
    if (cli::asksHelp(argc, argv)) {
        std::cout << kUsage;
        return 0;
    }
    const bool fullData = argc == 3 && std::string_view(argv[1]) == "--full-data";
    // An option we do not know is refused, never read as a file's name.
    if ((argc != 2 && !fullData) || argv[argc - 1][0] == '-') {
        std::cerr << kUsage;
        return 2;
    }
    const std::string file = argv[argc - 1];
    std::ifstream in(file, std::ios::binary);
    if (!in) return failWith(file, "cannot open the file");
    std::vector<std::uint8_t> bytes;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buf, buf + in.gcount());
        if (bytes.size() > kMaxFileSize) return failWith(file, "file too large");
    }
    if (in.bad()) return failWith(file, "cannot read the file");

    if (platform::looksLikeTypedStream(bytes)) {
        const auto decoded = platform::decodeTypedStream(bytes);
        if (!decoded.ok()) return failWith(file, "unreadable typedstream: " + decoded.error);
        // Print through the data path so multi-group streams show every group.
        plist_inspect::printTree(std::cout, platform::makeData(std::move(bytes)), fullData);
        return 0;
    }
    const platform::ObjectPtr root = platform::propertyListFromData(bytes);
    if (!root) return failWith(file, "not a readable property list (XML, binary or text form)");
    plist_inspect::printTree(std::cout, root, fullData);
    return 0;
}
