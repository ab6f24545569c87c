/*
 * Adds searchable text to a PDF that is already saved. addTextLayer runs Tesseract over the
 * spooled pages to make a second PDF holding text alone, has qpdf lay that over the document into
 * a temporary file, and puts the result in the document's place. The document's identity is taken
 * before recognition starts and handed to that last step. A cancel is polled both during
 * recognition and while qpdf runs; until the replacement, the work goes to other files than the
 * document.
 */
#include "text_layer.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/renderer.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <cctype>
#include <cstring>
#include <memory>

#include "file_placing.h"
#include "page_encoding.h"

namespace companion {

namespace {

// pixDestroy wants the pointer's address and nulls it; here that is the deleter's own copy.
struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};

// What Tesseract's monitor calls back with.
struct Watch {
    const TextLayerJob* job;
    int page;
};

// The flag is optional: a job without one cannot be cancelled.
bool isCancelled(const TextLayerJob& job) {
    return job.cancelled && job.cancelled->load();
}

// Language names go to Tesseract as file names: letters, '_' and '+' only.
bool plainLanguage(const std::string& language) {
    // Digits pass as well; '/' and '.' do not, so a name cannot turn into a path.
    if (language.empty()) return false;
    for (const char c : language)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '+') return false;
    return true;
}

// The package names to show the user: "deu+chi_sim" gives "tesseract-ocr-deu,
// tesseract-ocr-chi-sim".
QString packageOf(const std::string& language) {
    QStringList packages;
    for (const QString& name : QString::fromStdString(language).split('+', Qt::SkipEmptyParts))
        packages << "tesseract-ocr-" + name.toLower().replace('_', '-');
    return packages.join(", ");
}

// Found out by a real Init, the same test addTextLayer makes, with Tesseract locating its data
// itself.
bool languageInstalled(const std::string& language) {
    tesseract::TessBaseAPI api;
    return api.Init(nullptr, language.c_str()) == 0;
}

// qpdf, stopped when the job is cancelled.
TextLayerStatus runOverlay(const TextLayerJob& job, const QStringList& arguments, QString* why) {
    QProcess qpdf;
    qpdf.start("qpdf", arguments);
    if (!qpdf.waitForStarted(10000)) {
        *why = "qpdf could not be started (is it installed?)";
        return TextLayerStatus::Failed;
    }
    // Waits in slices of 100 ms so that a cancel is noticed soon. waitForFinished also returns
    // false when the process has already ended; the state check below leaves the loop then.
    while (!qpdf.waitForFinished(100)) {
        if (isCancelled(job)) {
            qpdf.kill();
            qpdf.waitForFinished(5000);
            return TextLayerStatus::Cancelled;
        }
        if (qpdf.state() == QProcess::NotRunning) break;
    }
    // 3: done, with warnings about the input.
    if (qpdf.exitStatus() != QProcess::NormalExit || (qpdf.exitCode() != 0 && qpdf.exitCode() != 3)) {
        *why = "qpdf: " + QString::fromLocal8Bit(qpdf.readAllStandardError()).trimmed();
        return TextLayerStatus::Failed;
    }
    // Added means only that qpdf wrote its output; addTextLayer still has to put it in place and
    // may turn this into Failed.
    return TextLayerStatus::Added;
}

}  // namespace

// A locale "de_DE" starts with "de" and gives "deu" if that pack is installed. Anything else falls
// back to "eng", which is not tested here, so addTextLayer can still answer NoLanguage.
std::string defaultOcrLanguage() {
    // Tesseract names languages by ISO 639-2; the locale gives ISO 639-1.
    const QString name = QLocale::system().name();
    static const std::pair<const char*, const char*> kNames[] = {
        {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"}, {"nl", "nld"},    {"sv", "swe"},
        {"da", "dan"}, {"nb", "nor"}, {"fi", "fin"}, {"pl", "pol"}, {"cs", "ces"}, {"ru", "rus"},    {"uk", "ukr"},
        {"tr", "tur"}, {"el", "ell"}, {"hu", "hun"}, {"ja", "jpn"}, {"ko", "kor"}, {"zh", "chi_sim"}};
    // The prefix is compared first, so the costly Init runs for one entry at most.
    for (const auto& [iso, tesseractName] : kNames)
        if (name.startsWith(iso) && languageInstalled(tesseractName)) return tesseractName;
    return "eng";
}

TextLayerResult addTextLayer(const PageSpool& pages, const TextLayerJob& job) {
    TextLayerResult result;
    if (!plainLanguage(job.language)) {
        result.message =
            QString("No text was recognised: \"%1\" is not a language name.").arg(QString::fromStdString(job.language));
        return result;
    }
    // Taken before the slow recognition, so that replaceOwnFile can tell at the end whether the
    // path still names this document.
    FileIdentity saved;
    if (const int error = identify(job.document, &saved); error != 0) {
        result.message = QString("No text was recognised: the document is gone (%1).").arg(strerror(error));
        return result;
    }
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, job.language.c_str()) != 0) {
        result.status = TextLayerStatus::NoLanguage;
        result.message = QString(
                             "No text was recognised: the language pack for \"%1\" is not installed (%2). "
                             "The document was saved without searchable text.")
                             .arg(QString::fromStdString(job.language), packageOf(job.language));
        return result;
    }
    QTemporaryDir work;
    if (!work.isValid()) {
        result.message = "No text was recognised: there is no room for the work files.";
        return result;
    }
    // The text alone, page by page, sized as the pages are.
    const QByteArray base = QFile::encodeName(work.filePath("text"));
    tesseract::TessPDFRenderer renderer(base.constData(), api.GetDatapath(), true);
    renderer.BeginDocument("");
    for (std::size_t i = 0; i < pages.count(); ++i) {
        const ScannedPage page = pages.page(i);
        const std::unique_ptr<Pix, PixFree> pix(pixOfPage(page));
        if (!pix) {
            result.message = QString("No text was recognised: page %1 could not be read back.").arg(i + 1);
            return result;
        }
        api.SetImage(pix.get());
        // pixClone only adds a reference, so pix and Tesseract each release their own.
        api.SetInputImage(pixClone(pix.get()));  // Tesseract keeps and frees what it is given
        // Has to follow SetImage. The renderer works out the page size from pixels and resolution,
        // so a wrong value would shift the text against the scan: 2480 pixels at 300 dpi make 595
        // points, the width of A4.
        api.SetSourceResolution(page.dpi > 0 ? page.dpi : 300);
        // Lives for this round of the loop, which is enough: the monitor's callbacks run inside
        // Recognize.
        Watch watch{&job, static_cast<int>(i) + 1};
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = [](void* data, int) { return isCancelled(*static_cast<Watch*>(data)->job); };
        monitor.cancel_this = &watch;
        // This callback is handed the monitor, not the data pointer, so it reaches the Watch
        // through cancel_this.
        monitor.progress_callback2 = [](tesseract::ETEXT_DESC* self, int, int, int, int) {
            const auto* w = static_cast<const Watch*>(self->cancel_this);
            if (w->job->progress) w->job->progress(w->page, self->progress);
            return true;
        };
        const bool read = api.Recognize(&monitor) == 0;
        // Asked before the result is looked at, or a recognition broken off by the user would be
        // reported as a failed page.
        if (isCancelled(job)) {
            result.status = TextLayerStatus::Cancelled;
            return result;
        }
        if (!read || !renderer.AddImage(&api)) {
            result.message = QString("No text was recognised: reading page %1 failed.").arg(i + 1);
            return result;
        }
        api.Clear();
    }
    if (!renderer.EndDocument()) {
        result.message = "No text was recognised: the text could not be written.";
        return result;
    }
    // Laid over the saved pages into a file beside the document, then put in its place.
    const QFileInfo document(job.document);
    TemporaryFile temporary = createTemporary(document.absolutePath(), document.completeBaseName());
    if (temporary.error != 0) {
        result.message = QString("No text was recognised: %1.").arg(strerror(temporary.error));
        return result;
    }
    QString why;
    // The first "--" ends the overlay's options; input and output follow. qpdf pairs the pages by
    // number, so the spool must hold them in the document's order.
    result.status = runOverlay(
        job, {"--overlay", QFile::decodeName(base + ".pdf"), "--", job.document, QFile::decodeName(temporary.path)},
        &why);
    // The document stays as it was saved. A cancel leaves the message empty; only a failure
    // explains itself.
    if (result.status != TextLayerStatus::Added) {
        ::close(temporary.fd);
        ::unlink(temporary.path.constData());
        if (result.status == TextLayerStatus::Failed) result.message = "No text was recognised: " + why;
        return result;
    }
    // qpdf wrote the file anew under its name; the descriptor held the one it replaced.
    ::close(temporary.fd);
    // Opened again so that descriptor and path mean the same file when replaceOwnFile gets them.
    temporary.fd = ::open(temporary.path.constData(), O_RDONLY | O_CLOEXEC);
    if (const int error = replaceOwnFile(temporary, job.document, saved); error != 0) {
        result.status = TextLayerStatus::Failed;
        result.message = error == ESTALE
                             ? QString("The searchable version was not saved: the document was moved or replaced.")
                             : QString("The searchable version was not saved: %1.").arg(strerror(error));
    }
    return result;
}

}  // namespace companion
