/*
 * Turns a scanned page into a compressed image stream. The pixels are first copied into a
 * Leptonica image whose depth follows from the page, and Leptonica's encoders then work on that
 * copy. Where two encodings are allowed both are made and the shorter is kept, which costs the
 * time of both. A failure at any stage gives an empty result; in a comparison the other encoding
 * is used instead.
 */
#include "page_encoding.h"

#include <leptonica/allheaders.h>

#include <memory>

namespace companion {

namespace {

struct PixFree {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

}  // namespace

Pix* pixOfPage(const ScannedPage& page) {
    const QImage& image = page.image;
    const int depth = page.lineArt ? 1 : image.format() == QImage::Format_Grayscale8 ? 8 : 32;
    // Anything that is neither grey nor line art is taken as colour.
    const QImage source =
        depth == 32 ? image.convertToFormat(QImage::Format_RGB888) : image.convertToFormat(QImage::Format_Grayscale8);
    // A new image is all zeros, so for line art only the black pixels need to be set.
    PixPtr pix(pixCreate(source.width(), source.height(), depth));
    if (!pix) return nullptr;
    const int wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    for (int y = 0; y < source.height(); ++y) {
        const uchar* from = source.constScanLine(y);
        // Leptonica counts a line in 32-bit words and pads it to whole ones: 100 pixels of 1 bit
        // take 4 words.
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < source.width(); ++x) {
            if (depth == 1) {
                if (from[x] < 128) SET_DATA_BIT(line, x);  // a set bit is black
            } else if (depth == 8) {
                SET_DATA_BYTE(line, x, from[x]);
            } else {
                composeRGBPixel(from[3 * x], from[3 * x + 1], from[3 * x + 2], line + x);
            }
        }
    }
    if (page.dpi > 0) pixSetResolution(pix.get(), page.dpi, page.dpi);
    return pix.release();
}

namespace {

std::optional<EncodedImage> encoded(PIX* pix, l_int32 type, int quality) {
    L_COMP_DATA* cid = nullptr;
    if (pixGenerateCIData(pix, type, quality, 0, &cid) != 0 || !cid) return std::nullopt;
    std::optional<EncodedImage> image;
    // A colour map would need an indexed colour space; the pixes made here have none.
    if (cid->ncolors == 0 && cid->datacomp && (cid->spp == 1 || cid->spp == 3)) {
        // QByteArray copies the bytes here, which is needed because l_CIDataDestroy frees them
        // below.
        image = EncodedImage{
            QByteArray(reinterpret_cast<const char*>(cid->datacomp), static_cast<qsizetype>(cid->nbytescomp)),
            type == L_G4_ENCODE     ? ImageFilter::Ccitt
            : type == L_JPEG_ENCODE ? ImageFilter::Jpeg
                                    : ImageFilter::Flate,
            cid->w,
            cid->h,
            cid->bps,
            cid->spp};
    }
    l_CIDataDestroy(&cid);
    return image;
}

std::optional<EncodedImage> smaller(std::optional<EncodedImage> a, std::optional<EncodedImage> b) {
    if (!a) return b;
    if (!b) return a;
    // On equal sizes the first one wins, so callers pass the encoding they prefer first: G4 for
    // line art, Flate before JPEG otherwise.
    return b->data.size() < a->data.size() ? std::move(b) : std::move(a);
}

}  // namespace

std::optional<Compression> compressionNamed(const std::string& name) {
    if (name == "auto") return Compression::Auto;
    if (name == "lossless") return Compression::Lossless;
    if (name == "jpeg") return Compression::Jpeg;
    return std::nullopt;
}

std::optional<EncodedImage> encodePage(const ScannedPage& page, const EncodingChoice& choice) {
    if (page.image.isNull()) return std::nullopt;
    const PixPtr pix(pixOfPage(page));
    if (!pix) return std::nullopt;
    // Line art is never JPEG: its edges would blur into grey.
    if (page.lineArt) return smaller(encoded(pix.get(), L_G4_ENCODE, 0), encoded(pix.get(), L_FLATE_ENCODE, 0));
    // 0 or less gives the default of 85, and 150 is cut to 100.
    const int quality = choice.quality > 0 ? std::min(choice.quality, 100) : kDefaultJpegQuality;
    switch (choice.compression) {
        case Compression::Lossless:
            return encoded(pix.get(), L_FLATE_ENCODE, 0);
        case Compression::Jpeg:
            return encoded(pix.get(), L_JPEG_ENCODE, quality);
        case Compression::Auto:
            break;
    }
    return smaller(encoded(pix.get(), L_FLATE_ENCODE, 0), encoded(pix.get(), L_JPEG_ENCODE, quality));
}

}  // namespace companion
