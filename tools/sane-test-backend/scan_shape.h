// What the test backend's pages look like on the wire beyond plain 8-bit
// lines, and the devices that differ from a flatbed with a source option:
//   device keys  kind=flatbed|sheetfed   a sheet-fed device with no source option reads from its feeder
//                frames=one|three        three: a page is a red, a green and a blue frame, one start each
//                depth=1|8|16            1: line art (grey mode only)
//                pad=N                   N bytes of padding after each line
//                chunk=N                 at most N bytes a read
//                jampage=N               the read of page N jams half-way (earlier pages scan)
//                holdpage=N              the read of page N stops half-way until the state says
//                                        otherwise or the scan is cancelled
//   option flag  choices=A,B,C           the values the device offers ('+' for spaces); a string not
//                                        among them is refused, an int goes to the nearest
#pragma once

#include <sane/sane.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "scan_pattern.h"

namespace vantle_test {

struct ScanShape {
    bool sheetfed = false;
    bool threePass = false;
    int depth = 8;
    int pad = 0;
    int chunk = 0;  // 0: as the backend likes
    int jamPage = 0;
    int holdPage = 0;
};

// A device key of the shape; false when the key is not one of them.
inline bool readShapeKey(const std::string& key, const std::string& value, ScanShape* shape) {
    if (key == "kind")
        shape->sheetfed = value == "sheetfed";
    else if (key == "frames")
        shape->threePass = value == "three";
    else if (key == "depth")
        shape->depth = value == "1" ? 1 : value == "16" ? 16 : 8;
    else if (key == "pad")
        shape->pad = std::clamp(std::atoi(value.c_str()), 0, 64);
    else if (key == "chunk")
        shape->chunk = std::clamp(std::atoi(value.c_str()), 0, 1 << 20);
    else if (key == "jampage")
        shape->jamPage = std::clamp(std::atoi(value.c_str()), 0, 1000);
    else if (key == "holdpage")
        shape->holdPage = std::clamp(std::atoi(value.c_str()), 0, 1000);
    else
        return false;
    return true;
}

inline const char* deviceType(const ScanShape& shape) {
    return shape.sheetfed ? "sheetfed scanner" : "flatbed scanner";
}

// "choices=A,B+C" into {"A", "B C"}; empty for any other flag.
inline std::vector<std::string> choicesOf(const std::string& flag) {
    std::vector<std::string> values;
    if (flag.rfind("choices=", 0) != 0) return values;
    std::istringstream list(flag.substr(8));
    for (std::string value; std::getline(list, value, ',');) {
        std::replace(value.begin(), value.end(), '+', ' ');
        values.push_back(value);
    }
    return values;
}

// The descriptor's constraint for an option with choices; `strings` and
// `words` keep the lists alive as long as the descriptor.
inline void constrain(SANE_Option_Descriptor* d, const std::vector<std::string>& choices,
                      std::vector<SANE_String_Const>* strings, std::vector<SANE_Word>* words) {
    if (choices.empty()) return;
    if (d->type == SANE_TYPE_STRING) {
        for (const std::string& c : choices) strings->push_back(c.c_str());
        strings->push_back(nullptr);
        d->constraint_type = SANE_CONSTRAINT_STRING_LIST;
        d->constraint.string_list = strings->data();
    } else if (d->type == SANE_TYPE_INT) {
        words->push_back(static_cast<SANE_Word>(choices.size()));
        for (const std::string& c : choices) words->push_back(std::atoi(c.c_str()));
        d->constraint_type = SANE_CONSTRAINT_WORD_LIST;
        d->constraint.word_list = words->data();
    }
}

// Whether a value set through the handle is taken: a string must be one of
// the choices; an int becomes the nearest (and `inexact` says so).
inline bool takeChoice(SANE_Value_Type type, const std::vector<std::string>& choices, void* value, bool* inexact) {
    *inexact = false;
    if (choices.empty()) return true;
    if (type == SANE_TYPE_STRING) {
        const char* text = static_cast<const char*>(value);
        return std::find(choices.begin(), choices.end(), std::string(text)) != choices.end();
    }
    auto* word = static_cast<SANE_Word*>(value);
    SANE_Word best = std::atoi(choices.front().c_str());
    for (const std::string& c : choices) {
        const SANE_Word v = std::atoi(c.c_str());
        if (std::abs(v - *word) < std::abs(best - *word)) best = v;
    }
    *inexact = best != *word;
    *word = best;
    return true;
}

inline int channelsOf(const ScanShape& shape, bool grey) {
    return grey || shape.threePass ? 1 : 3;
}

inline std::size_t shapedBytesPerLine(const ScanShape& shape, int width, bool grey) {
    const int depth = grey ? shape.depth : std::max(shape.depth, 8);
    const auto samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(channelsOf(shape, grey));
    return (samples * static_cast<std::size_t>(depth) + 7) / 8 + static_cast<std::size_t>(shape.pad);
}

inline void shapeParameters(const ScanShape& shape, int frame, bool grey, SANE_Parameters* p) {
    p->depth = grey ? shape.depth : std::max(shape.depth, 8);
    if (shape.threePass && !grey) {
        p->format = frame == 0 ? SANE_FRAME_RED : frame == 1 ? SANE_FRAME_GREEN : SANE_FRAME_BLUE;
        p->last_frame = frame == 2 ? SANE_TRUE : SANE_FALSE;
    }
}

// Byte `at` of a page (or of the frame's plane) of the test pattern.
inline std::uint8_t shapedByte(const ScanShape& shape, int frame, bool grey, int width, int height, int page,
                               std::size_t at) {
    const std::size_t line = shapedBytesPerLine(shape, width, grey);
    const int y = static_cast<int>(at / line);
    const std::size_t offset = at % line;
    const int channels = channelsOf(shape, grey);
    const int depth = grey ? shape.depth : std::max(shape.depth, 8);
    if (offset >= line - static_cast<std::size_t>(shape.pad)) return 0x5a;  // padding, never a pixel
    auto sample = [&](int index) {                                          // sample `index` of the line, 8 bits
        const int x = index / channels;
        const Rgb colour = patternColour(x, y, width, height, page);
        if (grey) return patternGrey(colour);
        return colour[static_cast<std::size_t>(shape.threePass ? frame : index % channels)];
    };
    if (depth == 1) {  // a set bit is black
        std::uint8_t bits = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const int index = static_cast<int>(offset) * 8 + bit;
            if (index < width && sample(index) < 128) bits |= static_cast<std::uint8_t>(0x80 >> bit);
        }
        return bits;
    }
    if (depth == 16) {  // host byte order, the sample repeated in the low byte
        const std::uint16_t value = static_cast<std::uint16_t>(sample(static_cast<int>(offset / 2)) * 257);
        std::uint8_t bytes[2];
        std::memcpy(bytes, &value, 2);
        return bytes[offset % 2];
    }
    return sample(static_cast<int>(offset));
}

}  // namespace vantle_test
