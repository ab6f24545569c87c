/*
 * Turns the platform's images and fonts into Qt pixmaps, icons and fonts. An icon carries a plain
 * pixmap and, where the image has one, a double-density pixmap, both produced by toPixmap at the
 * image's size in points. The icon engine picks between them by the screen's scale each time it
 * draws, then fits the choice to the requested size and lets the style derive the non-normal
 * modes.
 */
#include "platform/host/host_qt.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <cmath>
#include <utility>

namespace platform::host {

namespace {

// Qt's own pixmap icons keep each size and state they draw in the global
// pixmap cache under a string made of the icon's key, and the cache never
// forgets those strings, not even when it evicts or clears the pixmaps. Our
// icons are built anew for every menu opening, so that would grow by a few
// KB an opening for good. These small icons are cheap to draw again instead.
class UncachedIconEngine final : public QIconEngine {
public:
    UncachedIconEngine(QPixmap plain, QPixmap dense) : plain_(std::move(plain)), dense_(std::move(dense)) {}

    // The size is taken back to device-independent units before centring, because the painter's
    // coordinates are in those units: a 36-pixel pixmap with ratio 2 covers 18 units. An icon
    // smaller than the rectangle is centred, not stretched.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1;
        const QPixmap drawn = scaledPixmap(rect.size(), mode, state, scale);
        const QSize size = drawn.deviceIndependentSize().toSize();
        QRect target(QPoint(), size);
        target.moveCenter(rect.center());
        painter->drawPixmap(target, drawn);
    }

    // Shrinks but never enlarges: a 16x16 icon asked for at 22x22 stays 16x16, while a 32x16 one
    // asked for at 16x16 becomes 16x8. The plain pixmap has ratio 1, so its pixel size is also its
    // size in points.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QSize own = plain_.size();
        return own.width() <= size.width() && own.height() <= size.height() ? own
                                                                            : own.scaled(size, Qt::KeepAspectRatio);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap chosen = scale > 1 && !dense_.isNull() ? dense_ : plain_;
        // In pixels of the chosen pixmap: 18x18 points on a dense pixmap of ratio 2 wants 36x36,
        // so an icon at its natural size skips the rescaling.
        const QSize wanted = actualSize(size, mode, state) * chosen.devicePixelRatio();
        if (chosen.size() != wanted) {
            const qreal ratio = chosen.devicePixelRatio();
            chosen = chosen.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            chosen.setDevicePixelRatio(ratio);
        }
        if (mode == QIcon::Normal) return chosen;
        QStyleOption option;
        option.palette = QApplication::palette();
        return QApplication::style()->generatedIconPixmap(mode, chosen, &option);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {plain_.size()}; }
    bool isNull() override { return plain_.isNull(); }
    QString key() const override { return QStringLiteral("uncached"); }
    QIconEngine* clone() const override { return new UncachedIconEngine(plain_, dense_); }

private:
    QPixmap plain_;
    QPixmap dense_;
};

}  // namespace

QPixmap toPixmap(const Image& image, double devicePixelRatio) {
    // Tested on the plain pixels even when dense ones are wanted, so an image with only a dense
    // representation gives a null pixmap.
    if (image.pixels().isNull()) return {};
    const bool dense = devicePixelRatio > 1 && image.densePixels() && !image.densePixels()->isNull();
    // The dense scale is fixed at 2 whatever ratio above 1 was asked for: at 1.5, an 18-point
    // image still becomes 36 pixels with ratio 2.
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
    QPixmap plain = toPixmap(image);
    if (plain.isNull()) return {};
    // Without a dense representation the second pixmap is null, and scaledPixmap then uses the
    // plain one at every scale. QIcon takes ownership of the engine.
    return QIcon(new UncachedIconEngine(std::move(plain), image.densePixels() ? toPixmap(image, 2) : QPixmap()));
}

QFont toQFont(const Font& font, const QFont& base) {
    QFont result = base;
    if (font.role == Font::Role::BoldSystem) result.setBold(true);
    // A size of zero or less, or of 1000 and more, leaves the base font's size in place; 12.6
    // becomes 13 pixels.
    if (font.size > 0 && font.size < 1000) result.setPixelSize(static_cast<int>(std::lround(font.size)));
    return result;
}

}  // namespace platform::host
