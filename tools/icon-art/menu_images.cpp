// Every glyph is drawn on a 16-unit grid with strokes on half units, so at
// one pixel per point each line covers whole pixels, and at two it is simply
// twice as sharp.
#include "menu_images.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Painter = std::function<void(QPainter&)>;

const QColor kInk(0x33, 0x3a, 0x45);
const QColor kWhite(0xff, 0xff, 0xff);

// The square cap runs half the width past each end, so a one-unit line from 5.5 to 10.5 covers 5
// to 11, whole pixels lengthwise as well. The miter join keeps corners sharp.
QPen pen(const QColor& colour, double width = 1.0) {
    QPen p(colour, width);
    p.setJoinStyle(Qt::MiterJoin);
    p.setCapStyle(Qt::SquareCap);
    return p;
}

// A round button seen from above: the hardware button of the scanner.
void deviceButton(QPainter& p) {
    // Three discs around (8, 8) with radii 7, 4 and 2, painted from the largest down because each
    // covers the middle of the one before.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0xbf));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setBrush(QColor(0x8c, 0xc4, 0xff));
    p.drawEllipse(QRectF(4, 4, 8, 8));
    p.setBrush(kWhite);
    p.drawEllipse(QRectF(6, 6, 4, 4));
}

// A page with the scan light passing over it.
void firstScan(QPainter& p) {
    p.setPen(pen(kInk));
    p.setBrush(kWhite);
    p.drawRect(QRectF(3.5, 1.5, 9, 13));
    // Filled shapes have no stroke to centre, so they sit on whole units, unlike the outlined
    // page. The bar runs from 1 to 15 and sticks out two units past the page's outer edges at 3
    // and 13.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0xb8, 0x5c));
    p.drawRect(QRectF(1, 7, 14, 2));
    // The same green at alpha 90 of 255 lets the page show through. Its x range of 4 to 12 ends at
    // the inner edges of the page's outline.
    p.setBrush(QColor(0x2e, 0xb8, 0x5c, 90));
    p.drawRect(QRectF(4, 9, 8, 3));
}

// A folder with an arrow into it.
void saveAsFile(QPainter& p) {
    p.setPen(pen(QColor(0x9a, 0x6a, 0x10)));
    p.setBrush(QColor(0xf5, 0xc2, 0x4c));
    QPainterPath folder;
    folder.moveTo(1.5, 3.5);
    folder.lineTo(6.5, 3.5);
    folder.lineTo(7.5, 5.5);
    folder.lineTo(14.5, 5.5);
    folder.lineTo(14.5, 13.5);
    folder.lineTo(1.5, 13.5);
    // Closing draws the left edge, from (1.5, 13.5) back up to the start.
    folder.closeSubpath();
    p.drawPath(folder);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // The shaft ends at y 10, where the head begins. The head's tip at y 13 just meets the
    // folder's bottom line, which covers 13 to 14.
    p.drawRect(QRectF(7, 7, 2, 3));
    QPainterPath head;
    head.moveTo(5, 10);
    head.lineTo(11, 10);
    head.lineTo(8, 13);
    head.closeSubpath();
    p.drawPath(head);
}

// An envelope.
void attachToEmail(QPainter& p) {
    p.setPen(pen(QColor(0x1f, 0x5f, 0xbf)));
    p.setBrush(kWhite);
    p.drawRect(QRectF(1.5, 3.5, 13, 9));
    QPainterPath flap;
    flap.moveTo(1.5, 3.5);
    flap.lineTo(8, 9);
    flap.lineTo(14.5, 3.5);
    // drawPath would fill even this open path, closing it along y 3.5, and the white would cover
    // the lower half of the envelope's top line.
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

// A printer with a sheet coming out.
void print(QPainter& p) {
    p.setPen(pen(kInk));
    p.setBrush(kWhite);
    // The order makes the depth: the body covers the foot of this sheet, and the second sheet is
    // then drawn over the body and hangs three units below it.
    p.drawRect(QRectF(4.5, 1.5, 7, 4));
    p.setBrush(QColor(0x8d, 0x96, 0xa3));
    p.drawRect(QRectF(1.5, 5.5, 13, 6));
    p.setBrush(kWhite);
    p.drawRect(QRectF(4.5, 9.5, 7, 5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0xb8, 0x5c));
    p.drawRect(QRectF(12, 7, 1, 1));
}

// An application window with an arrow pointing into it.
void openByApp(QPainter& p) {
    p.setPen(pen(QColor(0x6a, 0x3d, 0xb8)));
    p.setBrush(kWhite);
    p.drawRect(QRectF(1.5, 2.5, 13, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x6a, 0x3d, 0xb8));
    // The title bar starts at (2, 3), the inner edge of the frame's stroke, so it fills the
    // window's width without covering the frame.
    p.drawRect(QRectF(2, 3, 12, 2));
    p.setPen(pen(kInk));
    p.drawLine(QPointF(5.5, 10.5), QPointF(10.5, 10.5));
    // Both barbs end at the shaft's tip, (10.5, 10.5), from two units above and two below.
    p.drawLine(QPointF(8.5, 8.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(8.5, 12.5), QPointF(10.5, 10.5));
}

// A page with a folded corner: any other output.
void general(QPainter& p) {
    p.setPen(pen(kInk));
    p.setBrush(kWhite);
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(9.5, 1.5);
    page.lineTo(12.5, 4.5);
    page.lineTo(12.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.drawPath(page);
    p.setBrush(Qt::NoBrush);
    // These two lines meet at (9.5, 4.5) and, with the page's slanted edge, form the folded
    // corner.
    p.drawLine(QPointF(9.5, 1.5), QPointF(9.5, 4.5));
    p.drawLine(QPointF(9.5, 4.5), QPointF(12.5, 4.5));
    p.setPen(pen(QColor(0x8d, 0x96, 0xa3)));
    // Lines two units apart and one unit thick leave gaps of a whole unit, so they stay distinct
    // at 16 pixels.
    for (double y : {7.5, 9.5, 11.5}) p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
}

bool save(const QImage& image, const std::string& path) {
    if (image.save(QString::fromStdString(path), "PNG")) return true;
    std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
    return false;
}

// Paints the glyph afresh at each scale instead of enlarging a bitmap; `paint` works in the
// 16-unit grid and need not know the scale.
bool drawBoth(const std::string& folder, const char* name, const Painter& paint) {
    bool ok = true;
    for (int scale : {1, 2}) {
        QImage image(16 * scale, 16 * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The painter's scope ends before the save, so painting on the image is finished when
            // it is written.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            paint(p);
        }
        const std::string suffix = scale == 1 ? ".png" : "@2x.png";
        // save() stands to the left of && so that it runs even after an earlier failure.
        ok = save(image, folder + "/" + name + suffix) && ok;
    }
    return ok;
}

}  // namespace

// Tries every image even when one fails, so a single run reports each file that could not be
// written. The folder must exist already.
bool drawMenuImages(const std::string& folder) {
    const std::vector<std::pair<const char*, Painter>> images{{"16pix_device_button_white", deviceButton},
                                                              {"16pix_first_scan_white", firstScan},
                                                              {"16pix_save_as_file_white", saveAsFile},
                                                              {"16pix_attach_to_email_white", attachToEmail},
                                                              {"16pix_print_white", print},
                                                              {"16pix_open_by_app_white", openByApp},
                                                              {"general_16", general}};
    bool ok = true;
    for (const auto& [name, paint] : images) ok = drawBoth(folder, name, paint) && ok;
    return ok;
}
