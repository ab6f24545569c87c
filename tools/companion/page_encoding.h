// A scanned page's pixels as a PDF image: line art 1-bit, grey 8-bit grey,
// colour RGB, each compressed losslessly (CCITT G4 or Flate) or as JPEG.
// The codecs are Leptonica's; this only picks among them.
#pragma once

#include <QByteArray>
#include <optional>
#include <string>

#include "page_spool.h"

struct Pix;

namespace companion {

// The page as a Leptonica image: 1-bit line art, 8-bit grey or 32-bit colour,
// with its resolution; null when it cannot be made. Freed with pixDestroy.
Pix* pixOfPage(const ScannedPage& page);

enum class Compression {
    Auto,      // the smaller of the lossless and the JPEG encoding, page by page
    Lossless,  // Flate, or G4 for line art
    Jpeg,      // JPEG, except line art, which stays lossless
};

// "auto", "lossless", "jpeg"; nothing for any other name.
std::optional<Compression> compressionNamed(const std::string& name);

struct EncodingChoice {
    Compression compression = Compression::Auto;
    int quality = 0;  // JPEG quality 1..100; 0: kDefaultJpegQuality
};
constexpr int kDefaultJpegQuality = 85;

enum class ImageFilter { Ccitt, Flate, Jpeg };

struct EncodedImage {
    QByteArray data;  // the image stream's bytes, compressed
    ImageFilter filter = ImageFilter::Flate;
    int width = 0;
    int height = 0;
    int bitsPerComponent = 8;
    int components = 1;  // 1: grey, 3: RGB
};

// Nothing when the page has no pixels or an encoder failed.
std::optional<EncodedImage> encodePage(const ScannedPage& page, const EncodingChoice& choice);

}  // namespace companion
