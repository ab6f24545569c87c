/*
 * Measures how deeply the containers of a property list nest, straight from its bytes and without
 * building a tree. Input starting with the binary magic goes to a scan that checks the trailer,
 * then follows object references from the top object. Anything else is scanned as XML by counting
 * open container tags. Both scans keep their state in loops and heap vectors, not in recursive
 * calls, so input of any depth leaves the call stack alone. They stop with false at the first
 * level too many, and the binary scan also does so for malformed references.
 */
#include "platform/foundation/formats/property_list_nesting.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Counts <array> and <dict> levels; comments, CDATA, processing instructions
// and declarations are skipped, as their text is no markup.
bool xmlNestingWithin(std::string_view xml, int maxLevels) {
    int depth = 0;
    std::size_t at = 0;
    // Moves to just after the terminator. An unterminated construct moves to the end of the text,
    // which ends the scan with no further levels counted.
    const auto skipPast = [&](std::string_view end) {
        const auto found = xml.find(end, at);
        at = found == std::string_view::npos ? xml.size() : found + end.size();
    };
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            skipPast(">");
        } else {
            const bool closing = rest.starts_with("</");
            const std::string_view name = rest.substr(closing ? 2 : 1);
            // Only the start of the name is compared, so tags with attributes or trailing spaces
            // still count.
            const bool container = name.starts_with("array") || name.starts_with("dict");
            skipPast(">");
            // skipPast() left `at` just after '>', so a self-closing tag has its slash two
            // characters back. <array/> opens no level and must not raise the depth, as no closing
            // tag will lower it.
            const bool selfClosing = at >= 2 && xml[at - 2] == '/';
            if (!container || selfClosing) continue;
            if (closing) {
                // A stray closing tag stays at zero; a negative depth would let later containers
                // nest deeper than the limit.
                depth = std::max(0, depth - 1);
            } else if (++depth > maxLevels) {
                return false;
            }
        }
    }
    return true;
}

// Reads `width` bytes, most significant first: 01 02 gives 0x0102, or 258. Callers keep the width
// at 8 or less, as more would not fit the result.
std::uint64_t bigEndian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

class BinaryScan {
public:
    explicit BinaryScan(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool within(int maxLevels) {
        if (bytes_.size() < kBinaryMagic.size() + kTrailerSize) return false;
        const std::uint8_t* trailer = bytes_.data() + bytes_.size() - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        const std::uint64_t objects = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        const std::uint64_t tableAt = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        const std::uint64_t end = bytes_.size() - kTrailerSize;
        // Dividing the room left, instead of multiplying the object count, cannot overflow. It
        // also ties the size of levels_ to the size of the input. A list with no objects fails
        // here too, since no top index is below zero.
        if (tableAt > end || objects > (end - tableAt) / offsetSize_ || top >= objects) return false;
        table_ = bytes_.data() + tableAt;
        objects_ = objects;
        levels_.assign(objects, kUnvisited);
        return levelsOf(top, maxLevels);
    }

private:
    // An entry of levels_ is one of these two marks or, once its object is finished, the levels
    // found beneath and including it.
    static constexpr int kUnvisited = -1;
    static constexpr int kOnPath = -2;

    struct Frame {
        std::uint64_t object;
        std::uint64_t next;   // index of the next reference to follow
        std::uint64_t count;  // references the container holds
        std::size_t refsAt;   // where its references start
        int deepestChild;
        bool container;
    };

    // The container's references, or count 0 for anything else. False when malformed.
    bool references(std::uint64_t object, Frame& f) const {
        const std::uint64_t offset = bigEndian(table_ + object * offsetSize_, offsetSize_);
        const std::size_t end = bytes_.size() - kTrailerSize;
        if (offset < kBinaryMagic.size() || offset >= end) return false;
        const std::uint8_t marker = bytes_[offset];
        const std::uint8_t kind = marker >> 4;
        f.container = kind == 0xA || kind == 0xC || kind == 0xD;
        if (!f.container) return true;
        std::size_t at = offset + 1;
        std::uint64_t count = marker & 0xF;
        // A low nibble of 0xF means the count follows as an integer object, whose own low nibble
        // gives its width as a power of two. For example AF 11 01 00 is an array with a two-byte
        // count of 256.
        if (count == 0xF) {
            if (at >= end || (bytes_[at] >> 4) != 0x1) return false;
            const std::size_t width = std::size_t{1} << (bytes_[at] & 0xF);
            if (width > 8 || end - at - 1 < width) return false;
            count = bigEndian(bytes_.data() + at + 1, width);
            at += 1 + width;
        }
        // A dictionary holds its keys' references, then its values'.
        const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
        // Checked before the doubling below, so neither the product nor a later read of a
        // reference can run past the data. Two dictionary entries with one-byte references need
        // four bytes.
        if (count > (end - at) / refSize_ / perEntry) return false;
        f.count = count * perEntry;
        f.refsAt = at;
        return true;
    }

    // Depth-first without recursion: the depth scanned can be anything the file says.
    bool levelsOf(std::uint64_t root, int maxLevels) {
        std::vector<Frame> path;
        if (!enter(root, path)) return false;
        while (!path.empty()) {
            Frame& f = path.back();
            if (f.next == f.count) {
                // A leaf counts 0 and an empty container 1, so an array holding one empty array
                // comes to 2.
                const int levels = f.container ? f.deepestChild + 1 : 0;
                levels_[f.object] = levels;
                path.pop_back();
                if (levels > maxLevels) return false;
                if (!path.empty()) path.back().deepestChild = std::max(path.back().deepestChild, levels);
                continue;
            }
            const std::uint64_t child = bigEndian(bytes_.data() + f.refsAt + f.next * refSize_, refSize_);
            // Must come before enter(), whose push_back may move the frames and leave `f`
            // dangling.
            ++f.next;
            // A child still on the path is its own ancestor, so following it would never end.
            if (child >= objects_ || levels_[child] == kOnPath) return false;
            // A finished object shared by several containers is not walked again, so the time
            // grows with the number of references and not with the number of paths.
            if (levels_[child] != kUnvisited) {
                f.deepestChild = std::max(f.deepestChild, levels_[child]);
                continue;
            }
            if (!enter(child, path)) return false;
        }
        return true;
    }

    bool enter(std::uint64_t object, std::vector<Frame>& path) {
        Frame f{object, 0, 0, 0, 0, false};
        if (!references(object, f)) return false;
        levels_[object] = kOnPath;
        path.push_back(f);
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    const std::uint8_t* table_ = nullptr;
    std::uint64_t objects_ = 0;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::vector<int> levels_;
};

}  // namespace

bool propertyListNestingWithin(std::span<const std::uint8_t> bytes, int maxLevels) {
    const std::string_view text = textOf(bytes);
    if (text.starts_with(kBinaryMagic)) return BinaryScan(bytes).within(maxLevels);
    return xmlNestingWithin(text, maxLevels);
}

}  // namespace platform
