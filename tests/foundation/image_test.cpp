/*
 * Checks how images are made, drawn and looked up by name, by reading back single pixels of small
 * solid-colour pictures. The plain Image tests build their pictures in memory. The NamedImageTest
 * ones write PNG files into a temporary main bundle and let the lookup find them there. Named
 * images are shared through one process-wide cache, so the bundle fixture empties it around each
 * test.
 */
#include "platform/foundation/ui/image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <cstdio>

#include "main_bundle_fixture.h"

namespace platform {
namespace {

// A new QImage has undefined contents, so the fill must cover it before use. The format is the one
// an empty Image has.
QImage solid(int w, int h, QColor color) {
    QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(color);
    return pixels;
}

TEST(Image, EmptyImageIsTransparentAndRoundedUp) {
    const Image image(Size{2.5, 3});
    EXPECT_EQ(image.size(), (Size{2.5, 3}));
    // 2.5 points need 3 whole pixels, while size() keeps the fraction.
    EXPECT_EQ(image.pixels().width(), 3);
    EXPECT_EQ(image.pixels().height(), 3);
    EXPECT_EQ(image.pixels().format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.pixels().pixel(2, 2), 0u);
}

TEST(Image, HostileSizesGiveNoPixels) {
    EXPECT_TRUE(Image(Size{-4, 4}).pixels().isNull());
    // NaN is neither below nor above any number, so a plain range comparison alone would not catch
    // it.
    EXPECT_TRUE(Image(Size{std::nan(""), 4}).pixels().isNull());
}

TEST(Image, DrawsWithTheOriginAtTheBottomLeft) {
    Image canvas(Size{4, 4});
    const Image red(solid(2, 1, Qt::red), "red");
    canvas.drawImage(red, Point{1, 2});
    // Lower edge 2 points up from the bottom of 4 rows, 1 row high: row 1.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The picture is 2 wide from x = 1, so it fills columns 1 and 2. Testing all 16 pixels
            // also catches paint outside them.
            const bool inside = y == 1 && (x == 1 || x == 2);
            EXPECT_EQ(canvas.pixels().pixelColor(x, y) == QColor(Qt::red), inside) << x << "," << y;
        }
}

TEST(Image, DrawingComposesSourceOver) {
    Image canvas(Size{1, 1});
    canvas.drawImage(Image(solid(1, 1, Qt::blue), ""), Point{0, 0});
    canvas.drawImage(Image(solid(1, 1, QColor(255, 0, 0, 0)), ""), Point{0, 0});  // fully transparent
    // Blue survives because alpha 0 adds nothing. Copying the source instead of blending it would
    // have left a transparent pixel.
    EXPECT_EQ(canvas.pixels().pixelColor(0, 0), QColor(Qt::blue));
}

TEST(Image, SetSizeKeepsThePixels) {
    Image image(solid(32, 32, Qt::green), "big");
    image.setSize(Size{16, 16});
    EXPECT_EQ(image.size(), (Size{16, 16}));
    // Only the size in points changed; the 32 pixels are not resampled.
    EXPECT_EQ(image.pixels().width(), 32);
}

class NamedImageTest : public ::testing::Test {
protected:
    testing::MainBundle bundle{"<key>CFBundleIconFile</key><string>AppIcon.icns</string>\n"};

    void writePng(const std::string& relative, QColor color) const {
        // The empty write is there to get the full path, which the PNG then overwrites. A failed
        // ASSERT here leaves only this helper, so the calling test still goes on.
        const std::string file = bundle.writeResource(relative, "");
        ASSERT_TRUE(solid(2, 3, color).save(QString::fromStdString(file), "PNG"));
    }
};

TEST_F(NamedImageTest, LooksUpPngResourcesAndSharesThem) {
    writePng("status.png", Qt::red);
    const auto first = Image::imageNamed("status");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), (Size{2, 3}));
    EXPECT_EQ(first->name(), "status");
    // The second lookup gives the same object, not an equal copy. After the cache is cleared the
    // same name gives a new one.
    EXPECT_EQ(Image::imageNamed("status"), first);
    Image::clearNamedImageCache();
    EXPECT_NE(Image::imageNamed("status"), first);
}

TEST_F(NamedImageTest, MissingOrUnreadableIsNull) {
    EXPECT_EQ(Image::imageNamed("absent"), nullptr);
    bundle.writeResource("broken.png", "not a png");
    EXPECT_EQ(Image::imageNamed("broken"), nullptr);
    EXPECT_EQ(Image::imageNamed("../../Info"), nullptr);
    EXPECT_EQ(Image::imageNamed(""), nullptr);
}

TEST_F(NamedImageTest, ApplicationIconComesFromTheIconFileKey) {
    writePng("AppIcon.png", Qt::blue);
    // The reserved name leads to the bundle's icon key. The key says AppIcon.icns, yet AppIcon.png
    // is found, so the extension there does not bind the lookup.
    const auto icon = Image::imageNamed("NSApplicationIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->pixels().pixelColor(0, 0), QColor(Qt::blue));
}

TEST_F(NamedImageTest, ADenseTwinIsKeptAndComposedAtTwiceTheDetail) {
    writePng("badge.png", Qt::red);
    const std::string dense = bundle.writeResource("badge@2x.png", "");
    // 4 by 6 is exactly twice the 2 by 3 of badge.png, which the twin needs to be accepted.
    QImage twin = solid(4, 6, Qt::red);
    twin.setPixelColor(0, 0, Qt::blue);  // a detail only the dense twin has
    ASSERT_TRUE(twin.save(QString::fromStdString(dense), "PNG"));
    const auto badge = Image::imageNamed("badge");
    ASSERT_TRUE(badge && badge->densePixels());
    EXPECT_EQ(badge->size(), (Size{2, 3}));

    Image canvas(Size{5, 3});
    canvas.drawImage(*badge, Point{3, 0});
    ASSERT_TRUE(canvas.densePixels());
    EXPECT_EQ(canvas.densePixels()->width(), 10);
    // Point x = 3 is dense column 6, so the badge covers columns 6 to 9 and rows 0 to 5. The blue
    // corner lands at (6, 0), and column 5 stays clear.
    EXPECT_EQ(canvas.densePixels()->pixelColor(6, 0), QColor(Qt::blue));
    EXPECT_EQ(canvas.densePixels()->pixelColor(7, 5), QColor(Qt::red));
    EXPECT_EQ(canvas.densePixels()->pixelColor(5, 0).alpha(), 0);
    // The plain pixels come from badge.png, which has no blue corner.
    EXPECT_EQ(canvas.pixels().pixelColor(3, 0), QColor(Qt::red));

    // A plain image drawn in is scaled up into the dense canvas.
    Image other(Size{5, 3});
    other.drawImage(Image(solid(1, 1, Qt::green), ""), Point{0, 0});
    // One point at the bottom left becomes dense columns 0 and 1, rows 4 and 5 of 6.
    EXPECT_EQ(other.densePixels()->pixelColor(1, 5), QColor(Qt::green));
}

TEST_F(NamedImageTest, ADenseTwinOfTheWrongSizeIsIgnored) {
    writePng("odd.png", Qt::red);
    const std::string dense = bundle.writeResource("odd@2x.png", "");
    // Twice 2 by 3 would be 4 by 6, so 3 by 3 does not fit; the plain image still loads.
    ASSERT_TRUE(solid(3, 3, Qt::blue).save(QString::fromStdString(dense), "PNG"));
    const auto odd = Image::imageNamed("odd");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->densePixels(), nullptr);
}

TEST_F(NamedImageTest, OnlyRegularFilesAreRead) {
    const std::string fifo = bundle.writeResource("fifo.png", "");
    // mkfifo fails on a path that exists, so the placeholder file has to go first.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Image::initWithContentsOfFile(fifo), nullptr);  // and does not block
    // Cutting at the last slash leaves the Resources folder itself.
    EXPECT_EQ(Image::initWithContentsOfFile(fifo.substr(0, fifo.rfind('/'))), nullptr);
}

TEST(NamedImage, NoMainBundleMeansNoImage) {
    Bundle::setMainBundlePath(std::nullopt);
    Image::clearNamedImageCache();
    EXPECT_EQ(Image::imageNamed("anything"), nullptr);
}

}  // namespace
}  // namespace platform
