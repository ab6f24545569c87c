/*
 * Builds a page image from raw scanner frames. add checks a frame's format, depth and line length
 * before it reads any sample, then brings the frame to 8 bits. A grey or RGB frame finishes the
 * page at once, while single-colour frames wait as planes until the third arrives and they are
 * interleaved. take then moves the page out; a refused frame drops the planes gathered so far, so
 * a three-pass page must start again from red.
 */
#include "frame_assembly.h"

#include <cstdint>
#include <cstring>

namespace companion {

namespace {

// One sample of a line at `index` (channel-interleaved), brought to 8 bits.
uchar sampleAt(const unsigned char* row, int index, int depth) {
    if (depth == 8) return row[index];
    if (depth == 16) {  // host byte order; the high byte is enough on screen and paper
        std::uint16_t value;
        std::memcpy(&value, row + 2 * index, sizeof value);
        return static_cast<uchar>(value >> 8);
    }
    // The leftmost pixel is the highest bit: index 10 is in byte 1 under the mask 0x80 >> 2, which
    // is 0x20.
    return (row[index / 8] & (0x80 >> (index % 8))) ? 0 : 255;  // line art: a set bit is black
}

QImage imageOf(const SANE_Parameters& p, const std::vector<unsigned char>& bytes, int channels) {
    // The stride must be above zero, which add has checked. The height comes from the bytes
    // received, and an unfinished last line is dropped: 1050 bytes at stride 100 make 10 lines.
    // Less than one line gives a null image, which add refuses.
    const auto stride = static_cast<std::size_t>(p.bytes_per_line);
    const int lines = static_cast<int>(bytes.size() / stride);
    QImage image(p.pixels_per_line, lines, channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (image.isNull()) return image;
    for (int y = 0; y < lines; ++y) {
        const unsigned char* row = bytes.data() + static_cast<std::size_t>(y) * stride;
        uchar* target = image.scanLine(y);
        for (int x = 0; x < p.pixels_per_line * channels; ++x) target[x] = sampleAt(row, x, p.depth);
    }
    return image;
}

}  // namespace

std::string frameFormatName(SANE_Frame format) {
    switch (format) {
        case SANE_FRAME_GRAY:
            return "grey";
        case SANE_FRAME_RGB:
            return "colour";
        case SANE_FRAME_RED:
            return "red";
        case SANE_FRAME_GREEN:
            return "green";
        case SANE_FRAME_BLUE:
            return "blue";
    }
    return "unknown (" + std::to_string(static_cast<int>(format)) + ")";
}

bool FrameAssembly::refuse(std::string why) {
    why_ = std::move(why);
    planes_.clear();
    return false;
}

bool FrameAssembly::add(const SANE_Parameters& p, const std::vector<unsigned char>& bytes) {
    const bool colour = p.format == SANE_FRAME_RGB;
    const bool plane = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
    if (!colour && !plane && p.format != SANE_FRAME_GRAY)
        return refuse("the scanner sent a frame of a format this program does not read: " + frameFormatName(p.format));
    if (p.depth != 1 && p.depth != 8 && p.depth != 16)
        return refuse("the scanner sent " + std::to_string(p.depth) + "-bit samples, which this program does not read");
    if (p.depth == 1 && (colour || plane))
        return refuse("the scanner sent 1-bit colour, which this program does not read");
    const int channels = colour ? 3 : 1;
    // Rounded up to whole bytes: 10 one-bit pixels need (10 + 7) / 8 = 2. Longer lines pass, the
    // rest being padding; shorter ones would make sampleAt read beyond the line.
    const long needed = (static_cast<long>(p.pixels_per_line) * channels * p.depth + 7) / 8;
    if (p.pixels_per_line <= 0 || p.bytes_per_line < needed)
        return refuse("the scanner described its lines inconsistently (" + std::to_string(p.bytes_per_line) +
                      " bytes for " + std::to_string(p.pixels_per_line) + " pixels)");
    QImage image = imageOf(p, bytes, channels);
    if (image.isNull()) return refuse("the page is too large to hold");
    if (!plane) {
        if (!planes_.empty()) return refuse("the scanner ended a three-pass page early");
        page_ = std::move(image);
        lineArt_ = p.depth == 1;
        complete_ = true;
        return true;
    }
    // Planes come red, green, blue, of one size.
    const int index = p.format == SANE_FRAME_RED ? 0 : p.format == SANE_FRAME_GREEN ? 1 : 2;
    // The number of planes held is also the index due next: green is 1, so it fits only when red
    // alone is waiting, and a second red is refused.
    if (index != static_cast<int>(planes_.size()))
        return refuse("the scanner sent the " + frameFormatName(p.format) + " frame out of order");
    // The merge below walks all three planes by the size of the first.
    if (!planes_.empty() && planes_.front().size() != image.size())
        return refuse("the scanner's colour frames differ in size");
    planes_.push_back(std::move(image));
    // True here means only that the frame was taken; complete() stays as it was until the third
    // plane.
    if (planes_.size() < 3) return true;
    QImage page(planes_[0].size(), QImage::Format_RGB888);
    if (page.isNull()) return refuse("the page is too large to hold");
    for (int y = 0; y < page.height(); ++y) {
        uchar* target = page.scanLine(y);
        const uchar* red = planes_[0].constScanLine(y);
        const uchar* green = planes_[1].constScanLine(y);
        const uchar* blue = planes_[2].constScanLine(y);
        for (int x = 0; x < page.width(); ++x) {
            target[3 * x] = red[x];
            target[3 * x + 1] = green[x];
            target[3 * x + 2] = blue[x];
        }
    }
    planes_.clear();
    page_ = std::move(page);
    lineArt_ = false;
    complete_ = true;
    return true;
}

QImage FrameAssembly::take() {
    // lineArt_ is left alone, so it can still be asked about this page until the next one is
    // finished.
    complete_ = false;
    return std::move(page_);
}

}  // namespace companion
