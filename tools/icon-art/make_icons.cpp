// Draws the agent's status images, so the artwork is reproducible from
// source: a flatbed scanner seen from the front, dark and ready, or grey
// and struck through when there is no scanner. Drawn on a 22 px grid with
// whole-pixel strokes so it stays crisp at 22 px and when a tray scales it
// to 16 px, and drawn again at twice the size ("@2x", 44 px): panels that
// ask for 32 or 48 px get art of their own size, not 22 px blown up.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <string>

#include "app_icon.h"
#include "menu_images.h"

namespace {

constexpr int kSize = 22;

void drawScanner(QPainter& p, const QColor& body, const QColor& light) {
    p.setPen(Qt::NoPen);
    // Lid, slightly raised at the back.
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3, 5, 16, 4), 1.5, 1.5);
    // Base with its glass.
    p.drawRoundedRect(QRectF(2, 10, 18, 8), 2, 2);
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRect(QRectF(4, 12, 14, 2));
    // The scan light.
    p.setBrush(light);
    p.drawRect(QRectF(4, 15, 5, 1.5));
}

bool save(const QImage& image, const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name + ".png";
    if (!image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

QImage canvas(int scale) {
    QImage image(kSize * scale, kSize * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage ready(int scale) {
    QImage image = canvas(scale);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        drawScanner(p, QColor(0x2b, 0x4c, 0x7e), QColor(0x3c, 0xd0, 0x70));
    }
    return image;
}

QImage missing(int scale) {
    QImage image = canvas(scale);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        drawScanner(p, QColor(0x9a, 0x9a, 0x9a), QColor(0xc8, 0xc8, 0xc8));
        QPen stroke(QColor(0xd0, 0x30, 0x30), 2.5, Qt::SolidLine, Qt::RoundCap);
        p.setPen(stroke);
        p.drawLine(QPointF(3, 19), QPointF(19, 3));
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // With --theme, the application icon for the desktop's icon theme.
    if (argc == 4 && std::string(argv[1]) == "--theme") return drawThemeIcons(argv[2], argv[3]) ? 0 : 1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT_FOLDER\n       make_icons --theme THEME_FOLDER ICON_NAME\n");
        return 2;
    }
    const std::string folder = argv[1];

    const bool status = save(ready(1), folder, "kiv_osx") && save(ready(2), folder, "kiv_osx@2x") &&
                        save(missing(1), folder, "kiv_osx_disable") && save(missing(2), folder, "kiv_osx_disable@2x");
    const bool menu = drawMenuImages(folder);
    const bool appIcon = drawAppIcon(folder);
    return status && menu && appIcon ? 0 : 1;
}
