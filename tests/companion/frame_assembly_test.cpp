/*
 * Checks how the frames a scanner sends become one picture. frame() builds a frame's description,
 * add() takes it together with its bytes, complete() tells whether the page is whole, and take()
 * hands the picture over and leaves the object ready for the next page. A frame that cannot be
 * used makes add() return false, and why() then holds the reason.
 */
#include "frame_assembly.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace companion {
namespace {

// The bytes per line are given apart from the width, so that a test can describe padded or
// contradictory lines. By default a frame is the last of its page.
SANE_Parameters frame(SANE_Frame format, int depth, int width, int bytesPerLine, int lines, bool last = true) {
    SANE_Parameters p{};
    p.format = format;
    p.last_frame = last ? SANE_TRUE : SANE_FALSE;
    p.depth = depth;
    p.pixels_per_line = width;
    p.bytes_per_line = bytesPerLine;
    p.lines = lines;
    return p;
}

TEST(FrameAssembly, PaddedLinesAndEveryDepthGiveThePixelsSent) {
    // Two lines of 3 grey pixels, each line padded to 8 bytes with junk.
    std::vector<unsigned char> grey{10, 20, 30, 0xee, 0xee, 0xee, 0xee, 0xee, 40, 50, 60, 0xee, 0xee, 0xee, 0xee, 0xee};
    FrameAssembly a;
    ASSERT_TRUE(a.add(frame(SANE_FRAME_GRAY, 8, 3, 8, 2), grey)) << a.why();
    QImage image = a.take();
    ASSERT_EQ(image.size(), QSize(3, 2));
    // Lines are 8 bytes apart, so this pixel is byte 8 + 2 = 10, which holds 60. Stepping by the
    // width of 3 would reach byte 5, which is padding.
    EXPECT_EQ(qGray(image.pixel(2, 1)), 60);
    EXPECT_EQ(qGray(image.pixel(0, 0)), 10);

    // 16 bits in host order: the high byte counts.
    std::vector<unsigned char> deep(2 * 2 * 3 + 4, 0);  // 2 colour pixels a line, padded by 4 bytes
    // The low bytes must be dropped, not rounded: 0x01FF has to become 0x01, where rounding would
    // give 0x02.
    const std::uint16_t red = 0xC812, green = 0x3400, blue = 0x01FF;
    for (int i = 0, values[] = {red, green, blue}; i < 3; ++i) {
        const auto v = static_cast<std::uint16_t>(values[i]);
        // A pixel is three samples of 2 bytes, so the second one starts at byte 6. Copying the
        // value as it lies in memory gives the host's byte order.
        std::memcpy(deep.data() + 6 + 2 * i, &v, 2);  // the second pixel
    }
    ASSERT_TRUE(a.add(frame(SANE_FRAME_RGB, 16, 2, 16, 1), deep)) << a.why();
    image = a.take();
    EXPECT_EQ(image.pixelColor(1, 0), QColor(0xC8, 0x34, 0x01));

    // Line art: a set bit is black, read across a byte's edge.
    ASSERT_TRUE(a.add(frame(SANE_FRAME_GRAY, 1, 10, 2, 1), {0b10000000, 0b01000000}));
    image = a.take();
    EXPECT_EQ(qGray(image.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(image.pixel(1, 0)), 255);
    // The highest bit is the leftmost pixel, so pixel 9 is the second bit of the second byte, the
    // one set there.
    EXPECT_EQ(qGray(image.pixel(9, 0)), 0);
    EXPECT_EQ(qGray(image.pixel(8, 0)), 255);
}

TEST(FrameAssembly, ThreePassFramesMakeOneColourPage) {
    FrameAssembly a;
    ASSERT_TRUE(a.add(frame(SANE_FRAME_RED, 8, 2, 2, 1, false), {200, 1}));
    // The red frame was not marked as the last, so the page still waits for more.
    EXPECT_FALSE(a.complete());
    ASSERT_TRUE(a.add(frame(SANE_FRAME_GREEN, 8, 2, 2, 1, false), {100, 2}));
    ASSERT_TRUE(a.add(frame(SANE_FRAME_BLUE, 8, 2, 2, 1), {50, 3}));
    ASSERT_TRUE(a.complete());
    const QImage page = a.take();
    EXPECT_EQ(page.pixelColor(0, 0), QColor(200, 100, 50));
    EXPECT_EQ(page.pixelColor(1, 0), QColor(1, 2, 3));
}

TEST(FrameAssembly, FramesItCannotTakeAreSaidForWhatTheyAre) {
    struct Case {
        std::vector<SANE_Parameters> frames;
        const char* words;
    };
    // Four RGB pixels of 8 bits need 12 bytes, so a line of 6 contradicts its own width. In the
    // last case each frame is sound by itself, but green is 3 pixels wide after a red of 2.
    const std::vector<Case> cases{
        {{frame(static_cast<SANE_Frame>(7), 8, 2, 2, 1)}, "format"},
        {{frame(SANE_FRAME_GRAY, 4, 2, 1, 1)}, "4-bit"},
        {{frame(SANE_FRAME_RGB, 1, 8, 3, 1)}, "1-bit colour"},
        {{frame(SANE_FRAME_GREEN, 8, 2, 2, 1, false)}, "out of order"},
        {{frame(SANE_FRAME_RGB, 8, 4, 6, 1)}, "inconsistently"},
        {{frame(SANE_FRAME_RED, 8, 2, 2, 1, false), frame(SANE_FRAME_GREEN, 8, 3, 3, 1, false)}, "differ in size"},
    };
    for (const Case& c : cases) {
        FrameAssembly a;
        bool taken = true;
        // Nothing more is added after the first refusal, so why() still speaks of that one.
        for (const SANE_Parameters& p : c.frames)
            taken = taken && a.add(p, std::vector<unsigned char>(static_cast<std::size_t>(p.bytes_per_line), 0));
        EXPECT_FALSE(taken) << c.words;
        EXPECT_NE(a.why().find(c.words), std::string::npos) << a.why();
    }
}

}  // namespace
}  // namespace companion
