// A scanner's lid lifted over a page with a light bar, on a rounded blue
// tile: the status image's scanner grown up to application size. Drawn at
// 128 px; the panel shows it at 64.
#include "app_icon.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

namespace {
constexpr int kSide = 128;
}  // namespace

bool drawAppIcon(const std::string& folder) {
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);

        QLinearGradient tile(0, 0, 0, kSide);
        tile.setColorAt(0, QColor(0x3a, 0x6e, 0xb5));
        tile.setColorAt(1, QColor(0x1f, 0x3d, 0x6b));
        p.setBrush(tile);
        p.drawRoundedRect(QRectF(6, 6, 116, 116), 24, 24);

        // The page waiting on the glass.
        p.setBrush(QColor(0xfa, 0xfa, 0xf5));
        p.drawRect(QRectF(34, 24, 60, 50));
        p.setBrush(QColor(0xb8, 0xc4, 0xd6));
        for (int line = 0; line < 4; ++line) p.drawRect(QRectF(42, 34 + line * 9, 44 - (line % 2) * 12, 4));

        // The scanner's body and its light.
        p.setBrush(QColor(0xe8, 0xec, 0xf2));
        p.drawRoundedRect(QRectF(20, 70, 88, 34), 8, 8);
        p.setBrush(QColor(0x3c, 0xd0, 0x70));
        p.drawRoundedRect(QRectF(30, 80, 40, 8), 3, 3);
        p.setBrush(QColor(0x9a, 0xa6, 0xb8));
        p.drawEllipse(QRectF(88, 80, 10, 10));
    }
    const std::string path = folder + "/AppIcon.png";
    if (!image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}
