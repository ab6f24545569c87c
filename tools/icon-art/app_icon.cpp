// A scanner's lid lifted over a page with a light bar, on a rounded blue
// tile: the status image's scanner grown up to application size. Its shapes
// are one table on a 128 px grid, drawn as pixels at any size and written
// as SVG, so every size of the icon is the same picture.
#include "app_icon.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// The side of the square that the shapes are laid out on. render() scales by it, but svg() spells
// 128 out in its header and gradient, so a change here must be made there and in the table's
// coordinates too.
constexpr int kGrid = 128;
constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

enum class Kind { Rect, RoundedRect, Ellipse };

// One entry of the table. The radius counts for RoundedRect alone, and a default-constructed
// fillBottom is an invalid QColor, which both render() and svg() take to mean one flat colour.
struct Shape {
    Kind kind;
    QRectF box;
    double radius;
    QColor fill;
    QColor fillBottom;  // a vertical gradient down to this colour when valid
};

// List order is paint order, back to front: the page spans y 24 to 74 and the body starts at 70,
// so the body, drawn later, hides the page's last four units.
std::vector<Shape> shapes() {
    std::vector<Shape> list;
    list.push_back({Kind::RoundedRect, {6, 6, 116, 116}, 24, QColor(0x3a, 0x6e, 0xb5), QColor(0x1f, 0x3d, 0x6b)});
    // The page waiting on the glass.
    list.push_back({Kind::Rect, {34, 24, 60, 50}, 0, QColor(0xfa, 0xfa, 0xf5), {}});
    // The rows start at y 34, 43, 52 and 61 with widths 44, 32, 44 and 32; the last ends at 65,
    // clear of the body's edge at 70.
    for (int line = 0; line < 4; ++line)
        list.push_back({Kind::Rect, {42, 34.0 + line * 9, 44.0 - (line % 2) * 12, 4}, 0, QColor(0xb8, 0xc4, 0xd6), {}});
    // The scanner's body and its light.
    list.push_back({Kind::RoundedRect, {20, 70, 88, 34}, 8, QColor(0xe8, 0xec, 0xf2), {}});
    list.push_back({Kind::RoundedRect, {30, 80, 40, 8}, 3, QColor(0x3c, 0xd0, 0x70), {}});
    list.push_back({Kind::Ellipse, {88, 80, 10, 10}, 0, QColor(0x9a, 0xa6, 0xb8), {}});
    return list;
}

QImage render(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the corners no shape covers must be cleared
    // first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // At side 16 the factor is 0.125 and the tile's 116 units become 14.5 pixels; antialiasing
    // blends the edges that cover part of a pixel.
    p.scale(static_cast<double>(side) / kGrid, static_cast<double>(side) / kGrid);
    for (const Shape& s : shapes()) {
        if (s.fillBottom.isValid()) {
            // The gradient runs over the whole grid, as in the SVG.
            QLinearGradient gradient(0, 0, 0, kGrid);
            gradient.setColorAt(0, s.fill);
            gradient.setColorAt(1, s.fillBottom);
            p.setBrush(gradient);
        } else {
            p.setBrush(s.fill);
        }
        switch (s.kind) {
            case Kind::Rect:
                p.drawRect(s.box);
                break;
            case Kind::RoundedRect:
                p.drawRoundedRect(s.box, s.radius, s.radius);
                break;
            case Kind::Ellipse:
                p.drawEllipse(s.box);
                break;
        }
    }
    return image;
}

std::string svg() {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">\n";
    // QString::number writes a decimal point whatever the locale, as SVG requires.
    const auto number = [](double v) { return QString::number(v).toStdString(); };
    const auto colour = [](const QColor& c) { return c.name().toStdString(); };
    int gradients = 0;
    for (const Shape& s : shapes()) {
        std::string fill = colour(s.fill);
        if (s.fillBottom.isValid()) {
            // An id must be unique within the SVG, so each gradient takes the next number,
            // starting at fill1.
            const std::string id = "fill" + std::to_string(++gradients);
            out += "  <linearGradient id=\"" + id +
                   "\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"128\">"
                   "<stop offset=\"0\" stop-color=\"" +
                   colour(s.fill) + "\"/><stop offset=\"1\" stop-color=\"" + colour(s.fillBottom) +
                   "\"/></linearGradient>\n";
            fill = "url(#" + id + ")";
        }
        const QRectF& b = s.box;
        if (s.kind == Kind::Ellipse) {
            // SVG wants a centre and radii: the box {88, 80, 10, 10} becomes cx 93, cy 85, rx 5,
            // ry 5.
            out += "  <ellipse cx=\"" + number(b.center().x()) + "\" cy=\"" + number(b.center().y()) + "\" rx=\"" +
                   number(b.width() / 2) + "\" ry=\"" + number(b.height() / 2) + "\" fill=\"" + fill + "\"/>\n";
        } else {
            out += "  <rect x=\"" + number(b.x()) + "\" y=\"" + number(b.y()) + "\" width=\"" + number(b.width()) +
                   "\" height=\"" + number(b.height()) + "\"";
            // SVG takes a missing ry as equal to rx, which matches the equal radii render() passes
            // to drawRoundedRect.
            if (s.kind == Kind::RoundedRect) out += " rx=\"" + number(s.radius) + "\"";
            out += " fill=\"" + fill + "\"/>\n";
        }
    }
    return out + "</svg>\n";
}

// QImage::save creates no folders, so the one in the path must already exist.
bool savePng(const QImage& image, const std::string& path) {
    if (image.save(QString::fromStdString(path), "PNG")) return true;
    std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
    return false;
}

// mkpath creates missing parents and also succeeds when the folder is already there, so the icons
// can be drawn again over an earlier set.
bool makeFolder(const std::string& path) {
    if (QDir().mkpath(QString::fromStdString(path))) return true;
    std::fprintf(stderr, "make_icons: cannot make %s\n", path.c_str());
    return false;
}

}  // namespace

bool drawAppIcon(const std::string& folder) {
    return savePng(render(kGrid), folder + "/AppIcon.png");
}

// Stops at the first failure; sizes already written stay on disk.
bool drawThemeIcons(const std::string& folder, const std::string& name) {
    for (const int side : kThemeSizes) {
        const std::string apps = folder + "/" + std::to_string(side) + "x" + std::to_string(side) + "/apps";
        if (!makeFolder(apps) || !savePng(render(side), apps + "/" + name + ".png")) return false;
    }
    const std::string scalable = folder + "/scalable/apps";
    if (!makeFolder(scalable)) return false;
    const std::string path = scalable + "/" + name + ".svg";
    std::ofstream out(path);
    out << svg();
    // Closing flushes the buffer, so a late write error shows in the stream's state; the check
    // after it also catches a failed open.
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}
