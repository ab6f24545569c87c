// Peak memory of one companion job against the number of pages: a feeder
// run of N colour pages (A4 at 150 dpi) from the SANE test backend, scanned
// and written as one PDF as a job does it, in a fresh process; prints
// "pages=N peak_kib=K" (the process's high-water RSS). run-all.sh sets a long
// run beside a short one: with pages spooled to disk the peak must not grow
// with the pages.
//   companion_memory_bench PAGES FOLDER
// Needs a SANE configuration that lists only the test backend.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "document_writer.h"
#include "private_sane_configuration.h"
#include "scan_session.h"

namespace {

long peakKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);  // Qt's image writers want an application, also with -platform offscreen
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 || arguments[1].toInt() <= 0) {
        std::fprintf(stderr, "usage: companion_memory_bench PAGES FOLDER\n");
        return 2;
    }
    if (!sane_test::privateSaneConfiguration()) {
        std::fprintf(stderr, "companion_memory_bench: SANE_CONFIG_DIR must list only the test backend\n");
        return 2;
    }
    const int pages = arguments[1].toInt();
    const QDir folder(arguments[2]);
    const std::string state = folder.filePath("sane-state").toStdString();
    std::ofstream(state) << "device bench kind=sheetfed width=1240 height=1754 pages=" << pages << "\n";
    ::setenv("VANTLE_SANE_TEST_STATE", state.c_str(), 1);

    companion::ScanSession session;
    session.prepare();
    companion::ScanRequest request;
    request.device = "vantletest:bench";
    request.spoolParent = folder.filePath("spool");
    const companion::ScanResult scan = session.run(request, [](const companion::ScanProgress&) {});
    if (scan.error != companion::ScanError::None || !scan.pages ||
        scan.pages->count() != static_cast<std::size_t>(pages)) {
        std::fprintf(stderr, "companion_memory_bench: the scan failed: %s\n", scan.detail.c_str());
        return 1;
    }
    const auto written =
        companion::writeDocument(*scan.pages, companion::DocumentFormat::Pdf, folder.filePath("out"), "Bench");
    if (written.error != companion::ScanError::None) {
        std::fprintf(stderr, "companion_memory_bench: the document was not written\n");
        return 1;
    }
    std::printf("pages=%d peak_kib=%ld\n", pages, peakKib());
    return 0;
}
