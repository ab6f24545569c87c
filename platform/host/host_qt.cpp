#include "platform/host/host_qt.h"

#include <QImage>
#include <cmath>

namespace platform::host {

QPixmap toPixmap(const Image& image, double devicePixelRatio) {
    if (image.pixels().isNull()) return {};
    const bool dense = devicePixelRatio > 1 && image.densePixels() && !image.densePixels()->isNull();
    const double scale = dense ? 2 : 1;
    const Size size = image.size();
    const int width = static_cast<int>(std::lround(scale * size.width));
    const int height = static_cast<int>(std::lround(scale * size.height));
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return {};
    QImage pixels = dense ? *image.densePixels() : image.pixels();
    if (pixels.width() != width || pixels.height() != height)
        pixels = pixels.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(pixels);
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QIcon toIcon(const Image& image) {
    QIcon icon;
    const QPixmap plain = toPixmap(image);
    if (plain.isNull()) return icon;
    icon.addPixmap(plain);
    if (image.densePixels()) icon.addPixmap(toPixmap(image, 2));
    return icon;
}

QFont toQFont(const Font& font, const QFont& base) {
    QFont result = base;
    if (font.role == Font::Role::BoldSystem) result.setBold(true);
    if (font.size > 0 && font.size < 1000) result.setPixelSize(static_cast<int>(std::lround(font.size)));
    return result;
}

}  // namespace platform::host
