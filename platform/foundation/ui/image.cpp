/*
 * Loads, caches and composes images held as premultiplied ARGB pixels, with an optional second
 * buffer at twice the density. A named lookup goes through the name cache, the main bundle's
 * resources and the file loader, which keeps its own cache of decoded pixels checked against the
 * file's stamp. Drawing repeats the same operation on both buffers, blending pixels directly where
 * it can and using QPainter otherwise.
 */
#include "platform/foundation/ui/image.h"

#include <sys/stat.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/file_stamp.h"
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/path_string.h"

namespace platform {

namespace {

// Sides are capped, so a hostile size cannot allocate without bound.
constexpr double kMaxSide = 16384;
constexpr double kMaxDenseSide = 256;

int pixelSide(double points) {
    if (!(points > 0)) return 0;  // also NaN
    return static_cast<int>(std::ceil(std::min(points, kMaxSide)));
}

// blendUnscaled works only on this format, so pixels are converted once on entry rather than at
// each draw.
QImage premultiplied(QImage pixels) {
    if (pixels.isNull() || pixels.format() == QImage::Format_ARGB32_Premultiplied) return pixels;
    return pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::map<std::string, ImagePtr>& namedImages() {
    static std::map<std::string, ImagePtr> cache;
    return cache;
}

// The application's own icon is known under a name of its own.
constexpr const char* kApplicationIconName = "NSApplicationIcon";

// Tries the name with ".png" added first, then its own extension, then ".png" in its place:
// "a.tiff" looks for a.tiff.png, a.tiff and a.png.
std::optional<std::string> namedResourcePath(const Bundle& bundle, const std::string& name) {
    std::string resource = name;
    if (name == kApplicationIconName) {
        const auto icon = stringValue(bundle.objectForInfoDictionaryKey("CFBundleIconFile"));
        if (!icon || icon->empty()) return std::nullopt;
        resource = *icon;
    }
    if (auto path = bundle.pathForResource(resource, "png")) return path;
    const std::string extension = pathExtension(resource);
    if (extension.empty()) return std::nullopt;
    const std::string base = stringByDeletingPathExtension(resource);
    if (auto path = bundle.pathForResource(base, extension)) return path;
    return bundle.pathForResource(base, "png");
}

}  // namespace

// The pixel sides are capped, but size_ keeps the size as given. A zero or NaN side leaves a null
// QImage, which drawImage skips.
Image::Image(Size size)
    : pixels_(
          std::make_unique<QImage>(pixelSide(size.width), pixelSide(size.height), QImage::Format_ARGB32_Premultiplied)),
      size_(size) {
    pixels_->fill(Qt::transparent);
    // A canvas also draws for dense screens; small ones only, as menu images are.
    if (size.width > 0 && size.height > 0 && size.width <= kMaxDenseSide && size.height <= kMaxDenseSide) {
        dense_ = std::make_unique<QImage>(pixelSide(2 * size.width), pixelSide(2 * size.height),
                                          QImage::Format_ARGB32_Premultiplied);
        dense_->fill(Qt::transparent);
    }
}

// size_ is read from pixels_, so pixels_ must stay declared before it in the class.
Image::Image(QImage pixels, std::string name)
    : pixels_(std::make_unique<QImage>(premultiplied(std::move(pixels)))),
      size_{static_cast<double>(pixels_->width()), static_cast<double>(pixels_->height())},
      name_(std::move(name)) {}

// QImage shares its data until one copy is written, so this is cheap and the copies still draw
// independently.
Image::Image(const Image& other)
    : pixels_(std::make_unique<QImage>(*other.pixels_)),
      dense_(other.dense_ ? std::make_unique<QImage>(*other.dense_) : nullptr),
      size_(other.size_),
      name_(other.name_) {}

Image& Image::operator=(const Image& other) {
    if (this != &other) {
        *pixels_ = *other.pixels_;
        dense_ = other.dense_ ? std::make_unique<QImage>(*other.dense_) : nullptr;
        size_ = other.size_;
        name_ = other.name_;
    }
    return *this;
}

void Image::setDensePixels(QImage pixels) {
    if (pixels.isNull()) {
        dense_.reset();
        return;
    }
    dense_ = std::make_unique<QImage>(premultiplied(std::move(pixels)));
}

// Defined here because unique_ptr needs the complete QImage type, which the header only
// forward-declares.
Image::~Image() = default;

// Callers of one name share one object, so a setSize or drawImage on it shows for all of them.
// Failed lookups are not cached and are tried again.
ImagePtr Image::imageNamed(const std::string& name) {
    if (name.empty()) return nullptr;
    auto& cache = namedImages();
    if (const auto it = cache.find(name); it != cache.end()) return it->second;
    const auto bundle = Bundle::mainBundle();
    if (!bundle) return nullptr;
    const auto path = namedResourcePath(*bundle, name);
    if (!path) return nullptr;
    auto image = initWithContentsOfFile(*path);
    if (!image) return nullptr;
    image->name_ = name;
    const std::string densePath = stringByDeletingPathExtension(*path) + "@2x." + pathExtension(*path);
    if (fileExistsAtPath(densePath)) {
        QImage dense;
        // Only a true double of the plain image is used.
        if (dense.load(QString::fromStdString(hostPath(densePath))) && dense.width() == 2 * image->pixels().width() &&
            dense.height() == 2 * image->pixels().height())
            image->setDensePixels(std::move(dense));
    }
    cache.emplace(name, image);
    return image;
}

namespace {

// Decoded image files, kept while the file stays as it was: the same file
// read again (a job's image at every menu opening) is not decoded again.
struct DecodedFile {
    FileStamp stamp;
    QImage pixels;
};
constexpr std::size_t kMaxDecodedFiles = 64;

std::map<std::string, DecodedFile>& decodedFiles() {
    static std::map<std::string, DecodedFile> files;
    return files;
}

}  // namespace

ImagePtr Image::initWithContentsOfFile(const std::string& path) {
    if (path.empty()) return nullptr;
    const std::string file = hostPath(path);
    // A FIFO or device would block the reader, or never end.
    FileStamp stamp = FileStamp::of(file);
    if (!stamp.exists || !S_ISREG(stamp.mode)) return nullptr;
    auto& decoded = decodedFiles();
    if (const auto it = decoded.find(file); it != decoded.end()) {
        // Each hit makes a new Image, so one caller's size, name or drawing does not reach
        // another's.
        if (it->second.stamp == stamp) return std::make_shared<Image>(it->second.pixels, std::string());
        decoded.erase(it);
    }
    QImage pixels;
    if (!pixels.load(QString::fromStdString(file)) || pixels.isNull()) return nullptr;
    auto image = std::make_shared<Image>(std::move(pixels), std::string());
    // At 64 entries the whole cache is dropped, which bounds it without tracking use.
    if (decoded.size() >= kMaxDecodedFiles) decoded.clear();
    // The stamp was taken before decoding, so a change it records in the meantime mismatches at
    // the next read and the file is decoded again. The stored pixels are already premultiplied,
    // which spares a conversion on a hit.
    decoded.emplace(file, DecodedFile{std::move(stamp), image->pixels()});
    return image;
}

// Images already handed out live on through their shared pointers.
void Image::clearNamedImageCache() {
    namedImages().clear();
    decodedFiles().clear();
}

namespace {

// Source over for an image that lands on whole pixels at its own size: the
// common case of a menu image, without setting up a painter.
bool blendUnscaled(QImage& canvas, const QImage& source, double left, double top) {
    const int x0 = static_cast<int>(left);
    const int y0 = static_cast<int>(top);
    // Refuses before touching the canvas, so the caller can still draw the same image with a
    // painter.
    if (x0 != left || y0 != top || source.format() != QImage::Format_ARGB32_Premultiplied ||
        canvas.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    // Clips to the canvas: with y0 = -3, a 10-row source and a 20-row canvas, rows is min(10, 23)
    // = 10 and the loop runs from 3 to 9. An image wholly outside draws nothing and still returns
    // true.
    const int rows = std::min(source.height(), canvas.height() - y0);
    const int columns = std::min(source.width(), canvas.width() - x0);
    for (int y = std::max(0, -y0); y < rows; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        // scanLine detaches a shared buffer before the write, so cached pixels stay as decoded.
        auto* to = reinterpret_cast<QRgb*>(canvas.scanLine(y0 + y));
        for (int x = std::max(0, -x0); x < columns; ++x) {
            const QRgb s = from[x];
            const int alpha = qAlpha(s);
            if (alpha == 0) continue;
            if (alpha == 255) {
                to[x0 + x] = s;
                continue;
            }
            const QRgb d = to[x0 + x];
            const int keep = 255 - alpha;
            // Premultiplied source over, rounded by the 127: a channel of 128 at alpha 128 over
            // 255 gives 128 + (255 * 127 + 127) / 255 = 255.
            const auto mix = [keep](int sc, int dc) { return sc + (dc * keep + 127) / 255; };
            to[x0 + x] =
                qRgba(mix(qRed(s), qRed(d)), mix(qGreen(s), qGreen(d)), mix(qBlue(s), qBlue(d)), mix(alpha, qAlpha(d)));
        }
    }
    return true;
}

}  // namespace

void Image::drawImage(const Image& src, Point at) {
    if (pixels_->isNull() || src.pixels_->isNull() || &src == this) return;
    // scale is canvas pixels per point. On a 20-row canvas a 16-point image at y = 2 gets top = 20
    // - 18 = 2; the dense canvas of 40 rows gets 40 - 36 = 4.
    const auto draw = [&](QImage& canvas, const QImage& source, double scale) {
        // Our coordinates start at the bottom; QImage rows start at the top.
        const double top = canvas.height() - scale * (at.y + src.size_.height);
        // Holds when one source pixel meets one canvas pixel. After a setSize, or for a plain
        // source on the dense canvas, the sizes usually differ and the painter scales.
        if (source.width() == scale * src.size_.width && source.height() == scale * src.size_.height &&
            blendUnscaled(canvas, source, scale * at.x, top))
            return;
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(scale * at.x, top, scale * src.size_.width, scale * src.size_.height), source);
    };
    draw(*pixels_, *src.pixels_, 1);
    if (dense_ && !dense_->isNull()) draw(*dense_, src.dense_ ? *src.dense_ : *src.pixels_, 2);
}

}  // namespace platform
