#include <QImage>
#include "platform/host/host_qt.h"

#include <cmath>

namespace platform::host {

QPixmap toPixmap(const Image& image) {
    if (image.pixels().isNull()) return {};
    const Size size = image.size();
    const int width = static_cast<int>(std::lround(size.width));
    const int height = static_cast<int>(std::lround(size.height));
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return {};
    QImage pixels = image.pixels();
    if (pixels.width() != width || pixels.height() != height)
        pixels = pixels.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(pixels);
}

QFont toQFont(const Font& font, const QFont& base) {
    QFont result = base;
    if (font.role == Font::Role::BoldSystem) result.setBold(true);
    if (font.size > 0 && font.size < 1000) result.setPixelSize(static_cast<int>(std::lround(font.size)));
    return result;
}

}  // namespace platform::host
