// A page's pixels from what SANE sends: one frame (grey or colour), or three
// (red, green, blue, one start each), at depth 1, 8 or 16, with whatever
// padding the device puts at the end of each line.
#pragma once

#include <sane/sane.h>

#include <QImage>
#include <string>
#include <vector>

namespace companion {

class FrameAssembly {
public:
    // Adds a frame's bytes; false with why() set when it is of a kind we do
    // not take or does not fit the frames before it.
    bool add(const SANE_Parameters& p, const std::vector<unsigned char>& bytes);
    // Whether the page is whole: a grey or colour frame, or the three planes.
    bool complete() const { return complete_; }
    // The page, once complete; the planes are let go.
    QImage take();
    const std::string& why() const { return why_; }
    // Whether the page came as 1-bit line art (its pixels then black or white).
    bool lineArt() const { return lineArt_; }

private:
    bool refuse(std::string why);

    std::vector<QImage> planes_;  // red, green, blue: one grey image each
    QImage page_;
    bool complete_ = false;
    bool lineArt_ = false;
    std::string why_;
};

// The frame format's name, for messages.
std::string frameFormatName(SANE_Frame format);

}  // namespace companion
