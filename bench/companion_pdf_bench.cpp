// The companion's document writing for a one-page 300 dpi colour A4 scan of
// the test backend's pattern: PDF (and PNG, JPEG beside it), written as a
// job writes it, into a folder given on the command line (a tmpfs keeps the
// disk out). --ppm FILE writes the same pixels as a PPM once, for
// companion_pdf_compare.sh's img2pdf yardstick; --pdf FOLDER one PDF.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstring>
#include <string>

#include "document_writer.h"
#include "scan_pattern.h"

namespace {

QString gFolder = QDir::tempPath();

QImage a4Page() {
    constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    for (int y = 0; y < kHeight; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            const auto c = vantle_test::patternColour(x, y, kWidth, kHeight, 0);
            std::memcpy(row + 3 * x, c.data(), 3);
        }
    }
    return image;
}

// The page as a job keeps it: spooled on disk beside the documents.
const companion::PageSpool& pages() {
    static companion::PageSpool* spool = [] {
        auto* made = new companion::PageSpool(QDir(gFolder).filePath("companion-bench-pages"));
        made->add({a4Page(), 300});
        return made;
    }();
    return *spool;
}

void WriteA4(benchmark::State& state, companion::DocumentFormat format) {
    const QString folder = QDir(gFolder).filePath("companion-bench");
    for (auto _ : state) {
        const auto written = companion::writeDocument(pages(), format, folder, "A4");
        if (written.error != companion::ScanError::None) {
            state.SkipWithError("cannot write");
            break;
        }
        state.PauseTiming();
        QFile::remove(written.path);
        state.ResumeTiming();
    }
    QDir(folder).removeRecursively();
}

BENCHMARK_CAPTURE(WriteA4, Pdf, companion::DocumentFormat::Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WriteA4, Png, companion::DocumentFormat::Png)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WriteA4, Jpeg, companion::DocumentFormat::Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);  // Qt's image writers want an application, also with -platform offscreen
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0) return pages().page(0).image.save(argv[i + 1], "png") ? 0 : 1;
        if (std::strcmp(argv[i], "--ppm") == 0) return pages().page(0).image.save(argv[i + 1], "ppm") ? 0 : 1;
        if (std::strcmp(argv[i], "--pdf") == 0) {
            const auto written = companion::writeDocument(pages(), companion::DocumentFormat::Pdf, argv[i + 1], "A4");
            std::printf("%s\n", written.path.toLocal8Bit().constData());
            return written.error == companion::ScanError::None ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--folder") == 0) gFolder = argv[i + 1];
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete &pages();
    return 0;
}
