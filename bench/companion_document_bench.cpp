// The companion's PDF pages and searchable text beside their yardsticks, for
// run-all.sh: three A4 pages at 300 dpi (typed text as line art, the same as
// grey, a photo-like colour page), made here so every program reads the same
// pixels.
//   companion_document_bench pages DIR QUALITY   the pages as PNG (and the photo as JPEG at QUALITY)
//   companion_document_bench write KIND COMPRESSION QUALITY DIR   prints bytes= ms=
//   companion_document_bench ocr KIND LANGUAGE DIR                prints ms= path=
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "document_writer.h"
#include "text_layer.h"

namespace {

// 210 mm / 25.4 * 300 gives 2480 pixels and 297 mm gives 3508.
constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

// The grey and line-art pages both start from this one, so they carry the same glyphs in the same
// places. It needs a running QGuiApplication for the font.
QImage typedPage() {
    QImage image(kWidth, kHeight, QImage::Format_Grayscale8);
    image.fill(255);
    QPainter painter(&image);
    QFont font("DejaVu Serif");
    font.setPixelSize(42);
    painter.setFont(font);
    static const char* kWords[] = {"the",     "scanner", "reads",  "every",   "page",     "of",       "invoice",
                                   "number",  "with",    "amount", "due",     "account",  "delivery", "address",
                                   "invoice", "total",   "paid",   "October", "customer", "reference"};
    // The fixed seed picks the same words in each run, which keeps sizes and times comparable.
    QRandomGenerator words(29);
    // The last baseline is at 260 + 57 * 54 = 3338, still inside the 3508 rows.
    for (int line = 0; line < 58; ++line) {
        // Words are added until the line has at least 78 characters; the space after the last one
        // is trimmed when drawing.
        QString text;
        while (text.size() < 78) text += QString(kWords[words.bounded(20)]) + " ";
        painter.drawText(QPoint(200, 260 + line * 54), text.trimmed());
    }
    return image;
}

// Grey text as a scanner gives it: anti-aliased glyphs on paper a shade off white.
QImage greyPage() {
    QImage image = typedPage();
    for (int y = 0; y < kHeight; ++y) {
        uchar* row = image.scanLine(y);
        // Squeezes 0..255 into 20..235: black becomes 20, white 20 + 215 = 235, and a mid grey of
        // 128 becomes 127.
        for (int x = 0; x < kWidth; ++x) row[x] = static_cast<uchar>(20 + row[x] * 215 / 255);
    }
    return image;
}

QImage lineArtPage() {
    QImage image = typedPage();
    for (int y = 0; y < kHeight; ++y) {
        uchar* row = image.scanLine(y);
        // The anti-aliased edges are cut at the middle: 127 turns black, 128 turns white.
        for (int x = 0; x < kWidth; ++x) row[x] = row[x] < 128 ? 0 : 255;
    }
    return image;
}

QImage photoPage() {
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    // Seeded as well, so that repeated calls, as in pages(), give identical pixels.
    QRandomGenerator grain(7);
    for (int y = 0; y < kHeight; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < kWidth; ++x, p += 3) {
            // bounded(9) yields 0 to 8, so the grain runs from -4 to 4. One value serves all three
            // channels, which changes brightness and not hue.
            const int n = static_cast<int>(grain.bounded(9)) - 4;  // a photo's grain
            // Red can reach 120 + 99 + 69 + 4 = 292, and without the clamp the cast would wrap
            // that to 36. The y % 700 term starts again every 700 rows and leaves horizontal
            // bands.
            p[0] = static_cast<uchar>(std::clamp(120 + (x * 100) / kWidth + (y % 700) / 10 + n, 0, 255));
            p[1] = static_cast<uchar>(std::clamp(60 + (y * 150) / kHeight + n, 0, 255));
            p[2] = static_cast<uchar>(std::clamp(200 - (x + y) * 120 / (kWidth + kHeight) + n, 0, 255));
        }
    }
    return image;
}

// Any kind other than "lineart" and "grey", a misspelt one included, gives the photo page.
companion::ScannedPage pageOf(const std::string& kind) {
    if (kind == "lineart") return {lineArtPage(), 300, true};
    if (kind == "grey") return {greyPage(), 300, false};
    return {photoPage(), 300, false};
}

int pages(const QString& dir, int quality) {
    QDir().mkpath(dir);
    // The pixels are already pure black or white, so the one-bit conversion has no grey to dither.
    const QImage mono = lineArtPage().convertToFormat(QImage::Format_Mono);
    // The chain stops at the first save that fails, leaving the earlier files in place. The
    // quality reaches the JPEG only.
    const bool made = mono.save(dir + "/lineart.png") && greyPage().save(dir + "/grey.png") &&
                      photoPage().save(dir + "/photo.png") && photoPage().save(dir + "/photo.jpg", "jpeg", quality);
    return made ? 0 : 1;
}

}  // namespace

// Exit codes are 0 for success, 1 for a step that failed and 2 for a command or argument count
// that does not fit.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);  // fonts for the typed page
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "pages" && argc == 4) return pages(argv[2], std::atoi(argv[3]));
    if (command == "write" && argc == 6) {
        companion::PageSpool spool(QString(argv[5]) + "/spool");
        // Drawing and spooling the page happen before the timer starts, so ms covers writeDocument
        // alone.
        if (spool.add(pageOf(argv[2])) != 0) return 1;
        // An unknown compression name falls back to Auto without a message, and a quality that is
        // not a number becomes 0.
        const companion::EncodingChoice choice{
            companion::compressionNamed(argv[3]).value_or(companion::Compression::Auto), std::atoi(argv[4])};
        QElapsedTimer timer;
        timer.start();
        const auto written = companion::writeDocument(spool, companion::DocumentFormat::Pdf, argv[5], argv[2], choice);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (written.error != companion::ScanError::None) return 1;
        // The size has to be read before the file is removed below.
        std::printf("bytes=%lld ms=%.1f\n", static_cast<long long>(QFileInfo(written.path).size()), ms);
        QFile::remove(written.path);
        return 0;
    }
    if (command == "ocr" && argc == 5) {
        companion::PageSpool spool(QString(argv[4]) + "/spool");
        if (spool.add(pageOf(argv[2])) != 0) return 1;
        // The PDF that receives the text is written losslessly and outside the timed stretch, so
        // ms measures addTextLayer alone.
        const auto written = companion::writeDocument(spool, companion::DocumentFormat::Pdf, argv[4],
                                                      QString(argv[2]) + "-ocr", {companion::Compression::Lossless, 0});
        if (written.error != companion::ScanError::None) return 1;
        QElapsedTimer timer;
        timer.start();
        const auto result = companion::addTextLayer(spool, {written.path, argv[3], {}, nullptr});
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (result.status != companion::TextLayerStatus::Added) {
            std::fprintf(stderr, "%s\n", qPrintable(result.message));
            return 1;
        }
        // Unlike the write command, this one keeps the PDF, so the caller can open it at the
        // printed path.
        std::printf("ms=%.1f path=%s\n", ms, qPrintable(written.path));
        return 0;
    }
    std::fprintf(stderr, "usage: see the head of companion_document_bench.cpp\n");
    return 2;
}
