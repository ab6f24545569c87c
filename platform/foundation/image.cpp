/*
 * Holds bitmap images sized in points, loads them from files or the main bundle, and draws one
 * onto another. An image has plain pixels and sometimes a second set at twice the scale, and
 * drawImage paints on both. imageNamed finds a path through the bundle, loads it with
 * initWithContentsOfFile, adds a matching @2x file and keeps the result in a process-wide cache
 * until clearNamedImageCache empties it.
 */
#include "platform/foundation/image.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <filesystem>
#include <map>

#include "platform/foundation/bundle.h"
#include "platform/foundation/file_system.h"
#include "platform/foundation/path_string.h"

namespace platform {

namespace {

// Sides are capped, so a hostile size cannot allocate without bound.
constexpr double kMaxSide = 16384;
constexpr double kMaxDenseSide = 256;

// Rounds up so that a fraction of a point still gets a pixel: 10.2 gives 11. The cap is applied
// before the cast, which would be undefined for a double beyond the range of int.
int pixelSide(double points) {
    if (!(points > 0)) return 0;  // also NaN
    return static_cast<int>(std::ceil(std::min(points, kMaxSide)));
}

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

// For "icon.tiff" this tries icon.tiff as a png, then icon as a tiff, then icon as a png. The
// application icon's name is first swapped for the one in the bundle's info dictionary.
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

Image::Image(Size size)
    : pixels_(
          std::make_unique<QImage>(pixelSide(size.width), pixelSide(size.height), QImage::Format_ARGB32_Premultiplied)),
      size_(size) {
    // A new QImage has undefined contents until it is filled.
    pixels_->fill(Qt::transparent);
    // A canvas also draws for dense screens; small ones only, as menu images are.
    if (size.width > 0 && size.height > 0 && size.width <= kMaxDenseSide && size.height <= kMaxDenseSide) {
        // Points are doubled before rounding, so a side of 10.3 gets 11 plain and 21 dense pixels.
        dense_ = std::make_unique<QImage>(pixelSide(2 * size.width), pixelSide(2 * size.height),
                                          QImage::Format_ARGB32_Premultiplied);
        dense_->fill(Qt::transparent);
    }
}

// size_ is read from pixels_, so pixels_ must be declared ahead of it in the class.
Image::Image(QImage pixels, std::string name)
    : pixels_(std::make_unique<QImage>(premultiplied(std::move(pixels)))),
      size_{static_cast<double>(pixels_->width()), static_cast<double>(pixels_->height())},
      name_(std::move(name)) {}

// The copy has QImages of its own, so drawing on it leaves the other image as it was.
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

Image::~Image() = default;

ImagePtr Image::imageNamed(const std::string& name) {
    if (name.empty()) return nullptr;
    auto& cache = namedImages();
    // Callers asking for the same name share one image, so drawing on it shows for all of them.
    // Failures are not stored, and a later call searches again.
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

ImagePtr Image::initWithContentsOfFile(const std::string& path) {
    if (path.empty()) return nullptr;
    const std::string file = hostPath(path);
    // A FIFO or device would block the reader, or never end.
    std::error_code error;
    // The error_code form reports a failed lookup as false instead of throwing.
    if (!std::filesystem::is_regular_file(file, error)) return nullptr;
    QImage pixels;
    if (!pixels.load(QString::fromStdString(file)) || pixels.isNull()) return nullptr;
    return std::make_shared<Image>(std::move(pixels), std::string());
}

void Image::clearNamedImageCache() {
    namedImages().clear();
}

void Image::drawImage(const Image& src, Point at) {
    if (pixels_->isNull() || src.pixels_->isNull() || &src == this) return;
    // On a canvas 100 high, an image 20 high at y 10 starts at row 70; on the dense canvas, at
    // scale 2, that is 200 - 60 = 140.
    const auto draw = [&](QImage& canvas, const QImage& source, double scale) {
        // Our coordinates start at the bottom; QImage rows start at the top.
        const double top = canvas.height() - scale * (at.y + src.size_.height);
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(scale * at.x, top, scale * src.size_.width, scale * src.size_.height), source);
    };
    draw(*pixels_, *src.pixels_, 1);
    // A source without dense pixels is stretched from its plain ones, so the dense canvas still
    // receives the drawing.
    if (dense_ && !dense_->isNull()) draw(*dense_, src.dense_ ? *src.dense_ : *src.pixels_, 2);
}

}  // namespace platform
