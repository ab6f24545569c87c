// The PDF's pages read back by poppler: each stored as what it is, with the
// pixels the scanner sent, on a page exactly the scanned area.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "document_writer.h"
#include "pdf_file.h"

namespace companion {
namespace {

// Text-like line art: strokes, dots and blank margins, in black and white.
QImage lineArtPixels(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool stroke = (y % 23 < 3 && x % 97 > 10) || (x % 31 == 5 && y % 40 < 30) || (x * y) % 211 == 0;
            image.scanLine(y)[x] = stroke && x > 8 && y > 8 ? 0 : 255;
        }
    return image;
}

// A drawing scanned as line art: discs and a ring, whose edges move a little
// from line to line, where G4 is the smaller encoding.
QImage drawingPixels(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    struct Disc {
        double x, y, rx, ry;
    };
    const Disc discs[] = {{100, 100, 67, 67}, {400, 150, 110, 110}, {300, 60, 120, 40}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool black = false;
            for (const Disc& d : discs) {
                const double r = std::pow((x - d.x) / d.rx, 2) + std::pow((y - d.y) / d.ry, 2);
                black = black != (r <= 1.0);  // overlaps come out white: a ring
            }
            image.scanLine(y)[x] = black ? 0 : 255;
        }
    return image;
}

// Grey text on a lightly shaded paper: every grey level kept must come back.
QImage greyPixels(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((y % 19 < 4 && x % 50 > 6) ? 20 + x % 60 : 230 - (x + y) % 25);
    return image;
}

// A photo: smooth colour everywhere, where JPEG is far smaller than lossless.
QImage photoPixels(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uchar* p = image.scanLine(y) + 3 * x;
            p[0] = static_cast<uchar>(128 + 100 * std::sin(x / 17.0) * std::cos(y / 23.0));
            p[1] = static_cast<uchar>((x * 255) / width);
            p[2] = static_cast<uchar>(128 + 90 * std::sin((x + y) / 41.0) + ((x * 7 + y * 13) % 9));
        }
    return image;
}

// Flat colour blocks, as a form or a chart: lossless is the smaller.
QImage blockPixels(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    const QColor colours[] = {QColor(200, 30, 40), QColor(255, 255, 255), QColor(20, 90, 200), QColor(250, 220, 0)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QColor c = colours[(x / 40 + y / 30) % 4];
            uchar* p = image.scanLine(y) + 3 * x;
            p[0] = static_cast<uchar>(c.red());
            p[1] = static_cast<uchar>(c.green());
            p[2] = static_cast<uchar>(c.blue());
        }
    return image;
}

struct StoredImage {
    QString type;  // pdfimages' encoding: ccitt, image (Flate), jpeg
    QString colour;
    int bits = 0;
};

class PdfPages : public testing::Test {
protected:
    const PageSpool& spoolOf(const std::vector<ScannedPage>& pages) {
        spools_.push_back(std::make_unique<PageSpool>(spoolParent_.path()));
        for (const ScannedPage& page : pages) EXPECT_EQ(spools_.back()->add(page), 0);
        return *spools_.back();
    }

    QString write(const std::vector<ScannedPage>& pages, EncodingChoice choice) {
        const auto written = writeDocument(spoolOf(pages), DocumentFormat::Pdf, dir_.path(), "Scan", choice);
        EXPECT_EQ(written.error, ScanError::None);
        return written.path;
    }

    static QString run(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().data();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The images as `pdfimages -list` describes them, page by page.
    static std::vector<StoredImage> storedImages(const QString& pdf) {
        std::vector<StoredImage> images;
        const QStringList lines = run("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts);
        for (qsizetype i = 2; i < lines.size(); ++i) {  // after the two heading lines
            const QStringList f = lines[i].split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
            if (f.size() > 8) images.push_back({f[8], f[5], f[7].toInt()});
        }
        return images;
    }

    // The image of page `number` (from 1) as stored, decoded by poppler.
    QImage extracted(const QString& pdf, int number) {
        const QString prefix = QDir(renders_.path()).filePath(QString("image%1").arg(number));
        const QString page = QString::number(number);
        run("pdfimages", {"-png", "-f", page, "-l", page, pdf, prefix});
        return QImage(prefix + "-000.png").convertToFormat(QImage::Format_RGB888);
    }

    // Page `number` drawn by poppler at `dpi`: one PDF pixel a scanned pixel,
    // though edges come out smoothed.
    QImage rendered(const QString& pdf, int number, int dpi) {
        const QString prefix = QDir(renders_.path()).filePath(QString("page%1").arg(number));
        const QString page = QString::number(number);
        run("pdftoppm", {"-r", QString::number(dpi), "-f", page, "-l", page, "-singlefile", "-png", pdf, prefix});
        return QImage(prefix + ".png").convertToFormat(QImage::Format_RGB888);
    }

    // The largest and the mean difference of any colour sample.
    static std::pair<int, double> difference(const QImage& sent, const QImage& back) {
        const QImage a = sent.convertToFormat(QImage::Format_RGB888);
        int largest = 0;
        double sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < 3 * a.width(); ++x) {
                const int d = std::abs(a.constScanLine(y)[x] - back.constScanLine(y)[x]);
                largest = std::max(largest, d);
                sum += d;
            }
        return {largest, sum / (3.0 * a.width() * a.height())};
    }

    static double brightness(const QImage& image) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        double sum = 0;
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < 3 * rgb.width(); ++x) sum += rgb.constScanLine(y)[x];
        return sum / (3.0 * rgb.width() * rgb.height());
    }

    QTemporaryDir dir_;
    QTemporaryDir spoolParent_;
    QTemporaryDir renders_;
    std::vector<std::unique_ptr<PageSpool>> spools_;
};

TEST_F(PdfPages, EachPageIsStoredAsWhatItIsWithThePixelsSent) {
    // Odd sizes and resolutions: a page size in points that is not whole.
    const std::vector<ScannedPage> pages{{lineArtPixels(333, 251), 150, true},
                                         {greyPixels(301, 207), 100, false},
                                         {photoPixels(257, 199), 75, false},
                                         {blockPixels(240, 180), 72, false},
                                         {drawingPixels(620, 300), 200, true}};
    struct Case {
        Compression compression;
        std::vector<QString> types;  // per page
        std::vector<double> meanBound;
    };
    const Case cases[] = {
        {Compression::Lossless, {"1-bit", "image", "image", "image", "ccitt"}, {0, 0, 0, 0, 0}},
        {Compression::Jpeg, {"1-bit", "jpeg", "jpeg", "jpeg", "ccitt"}, {0, 3, 3, 3, 0}},
        {Compression::Auto, {"1-bit", "image", "jpeg", "image", "ccitt"}, {0, 0, 3, 0, 0}},
    };
    const QString colours[] = {"gray", "gray", "rgb", "rgb", "gray"};
    const int bits[] = {1, 8, 8, 8, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.compression));
        const QString pdf = write(pages, {c.compression, 85});
        const auto stored = storedImages(pdf);
        ASSERT_EQ(stored.size(), pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(i);
            // Line art is G4 or Flate, whichever is smaller.
            if (c.types[i] == "1-bit")
                EXPECT_TRUE(stored[i].type == "ccitt" || stored[i].type == "image") << stored[i].type.toStdString();
            else
                EXPECT_EQ(stored[i].type, c.types[i]);
            EXPECT_EQ(stored[i].colour, colours[i]);
            EXPECT_EQ(stored[i].bits, bits[i]);
            const int number = static_cast<int>(i) + 1;
            const QImage back = extracted(pdf, number);
            ASSERT_EQ(back.size(), pages[i].image.size());
            const auto [largest, mean] = difference(pages[i].image, back);
            if (c.meanBound[i] == 0)
                EXPECT_EQ(largest, 0) << "lossless pages come back exactly";
            else
                EXPECT_LE(mean, c.meanBound[i]);
            // What a viewer shows: the page fits the image, black stays black
            // (poppler smooths a 1-bit image's edges even at its own size).
            const QImage shown = rendered(pdf, number, pages[i].dpi);
            ASSERT_EQ(shown.size(), pages[i].image.size());
            EXPECT_NEAR(brightness(shown), brightness(pages[i].image), 4.0);
        }
        QFile::remove(pdf);
    }
}

TEST_F(PdfPages, ThePageIsTheScannedAreaInPointsNotRounded) {
    const QString pdf = write({{greyPixels(2479, 10), 300, false}, {lineArtPixels(850, 1100), 100, true}}, {});
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains("/MediaBox [0 0 594.96 2.4]")) << "2479 x 10 pixels at 300 dpi";
    EXPECT_TRUE(bytes.contains("/MediaBox [0 0 612 792]"));
    EXPECT_EQ(pdfReal(251 * 72.0 / 150), "120.48");
    EXPECT_EQ(pdfReal(1.0 / 3), "0.333333");
    EXPECT_EQ(pdfReal(1e-9), "0") << "never an exponent";
    EXPECT_EQ(pdfReal(14400), "14400");
}

TEST_F(PdfPages, JpegQualityIsTheOneChosen) {
    const std::vector<ScannedPage> page{{photoPixels(200, 160), 100, false}};
    const qint64 low = QFile(write(page, {Compression::Jpeg, 30})).size();
    const qint64 high = QFile(write(page, {Compression::Jpeg, 95})).size();
    EXPECT_LT(low * 2, high);
}

TEST(PageEncoding, CompressionIsNamed) {
    EXPECT_EQ(compressionNamed("auto"), Compression::Auto);
    EXPECT_EQ(compressionNamed("lossless"), Compression::Lossless);
    EXPECT_EQ(compressionNamed("jpeg"), Compression::Jpeg);
    EXPECT_EQ(compressionNamed("JPEG"), std::nullopt);
    EXPECT_EQ(compressionNamed(""), std::nullopt);
}

}  // namespace
}  // namespace companion
