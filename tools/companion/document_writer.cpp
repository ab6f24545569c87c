/*
 * Writes scanned pages as one PDF or as one image file per page. writeDocument encodes each file
 * into a temporary one in the target folder and gives it its final name only when all its bytes
 * were written, so a half-written document does not appear under that name. Failures travel as
 * errno values and become a ScanError at the end. The folder helpers choose where scans go by
 * default and where they may go when a folder fails.
 */
#include "document_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>

#include "file_placing.h"
#include "pdf_file.h"

namespace companion {

namespace {

// The document's bytes go straight to the file; the error of a failed write
// is kept, as Qt's encoders only say that something failed.
class FileDevice : public QIODevice {
public:
    // Does not close the descriptor, as writeDocument still needs it for placing or cleaning up.
    explicit FileDevice(int fd) : fd_(fd) { open(QIODevice::WriteOnly); }
    int error() const { return error_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        qint64 done = 0;
        while (done < size && error_ == 0) {
            const ssize_t n = ::write(fd_, data + done, static_cast<std::size_t>(size - done));
            // A signal interrupted the write before any byte was taken, so it is tried again.
            if (n < 0 && errno == EINTR) continue;
            // A write that takes nothing without an error counts as EIO, or the loop would never
            // end.
            if (n <= 0) error_ = n < 0 ? errno : EIO;
            if (n > 0) done += n;
        }
        // After the first error each further write fails at once, and error_ keeps that first
        // cause.
        return error_ == 0 ? done : -1;
    }

private:
    int fd_;
    int error_ = 0;
};

bool writePdf(const PageSpool& pages, const EncodingChoice& choice, QIODevice* out) {
    PdfFile pdf(out, "Vantle Scan");
    for (std::size_t i = 0; i < pages.count(); ++i) {
        // Pages are loaded and encoded one at a time, so the whole document need not be in memory
        // as images.
        const ScannedPage page = pages.page(i);
        const std::optional<EncodedImage> image = encodePage(page, choice);
        if (!image || !pdf.addPage(*image, page.dpi)) return false;
    }
    return pdf.finish();
}

bool writeImage(const ScannedPage& page, DocumentFormat format, QIODevice* out) {
    if (page.image.isNull()) return false;
    QImageWriter writer(out, format == DocumentFormat::Png ? "png" : "jpeg");
    if (format == DocumentFormat::Jpeg) writer.setQuality(90);
    QImage image = page.image;
    // An inch is 0.0254 m, and adding 0.5 rounds to the nearest whole number: 150 dpi is 5905.5
    // dots per metre, stored as 5906.
    const int dotsPerMetre = static_cast<int>(page.dpi / 0.0254 + 0.5);
    if (page.dpi > 0) {
        image.setDotsPerMeterX(dotsPerMetre);
        image.setDotsPerMeterY(dotsPerMetre);
    }
    return writer.write(image);
}

}  // namespace

DocumentFormat documentFormatNamed(const std::string& name) {
    const QString lower = QString::fromStdString(name).toLower();
    if (lower == "png") return DocumentFormat::Png;
    if (lower == "jpeg" || lower == "jpg") return DocumentFormat::Jpeg;
    // Any other name, the empty one included, means PDF.
    return DocumentFormat::Pdf;
}

QString extensionOf(DocumentFormat format) {
    switch (format) {
        case DocumentFormat::Png:
            return "png";
        case DocumentFormat::Jpeg:
            return "jpg";
        case DocumentFormat::Pdf:
            break;
    }
    return "pdf";
}

QString defaultOutputFolder() {
    QProcess lookup;
    lookup.start("xdg-user-dir", {"PICTURES"});
    QString pictures;
    // If the tool is missing, fails or takes over 5 seconds, pictures stays empty and the next
    // steps choose the folder.
    if (lookup.waitForFinished(5000) && lookup.exitStatus() == QProcess::NormalExit && lookup.exitCode() == 0)
        pictures = QString::fromLocal8Bit(lookup.readAllStandardOutput()).trimmed();
    // xdg-user-dir answers the home folder itself when no pictures folder is set.
    if (pictures.isEmpty() || QDir(pictures) == QDir::home())
        pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Qt may answer the home folder as well; scans then go to Pictures under it.
    if (pictures.isEmpty() || QDir(pictures) == QDir::home()) pictures = QDir::home().filePath("Pictures");
    return QDir(pictures).filePath("Scans");
}

WrittenDocument writeDocument(const PageSpool& pages, DocumentFormat format, const QString& folder,
                              const QString& baseName, const EncodingChoice& choice) {
    WrittenDocument result;
    if (pages.count() == 0) {
        result.error = ScanError::WriteFailed;
        return result;
    }
    if (!QDir().mkpath(folder)) {
        result.error = ScanError::FolderNotWritable;
        return result;
    }
    // A PDF holds every page; an image holds one, so each page gets a file of its own.
    const std::size_t files = format == DocumentFormat::Pdf ? 1 : pages.count();
    for (std::size_t i = 0; i < files; ++i) {
        // A single file keeps the plain name; with three pages and the name "Scan", the second
        // file is "Scan page 2".
        const QString name = files == 1 ? baseName : QString("%1 page %2").arg(baseName).arg(i + 1);
        TemporaryFile temporary = createTemporary(folder, name);
        int error = temporary.error;
        if (error == 0) {
            FileDevice out(temporary.fd);
            const bool made =
                format == DocumentFormat::Pdf ? writePdf(pages, choice, &out) : writeImage(pages.page(i), format, &out);
            error = out.error();
            // The encoder can fail without a failed write, for example on a page with a null
            // image; this must still count as an error.
            if (!made && error == 0) error = EIO;
        }
        Placed placed;
        if (error == 0) {
            placed = placeWithoutReplacing(temporary, folder, name, extensionOf(format));
            error = placed.error;
        } else if (temporary.fd >= 0) {
            ::close(temporary.fd);
            ::unlink(temporary.path.constData());
        }
        if (error != 0) {
            // All pages or none: the pages placed already go again.
            for (const QString& path : result.paths) QFile::remove(path);
            return WrittenDocument{{}, {}, scanErrorOfErrno(error)};
        }
        result.paths += placed.path;
    }
    // There is at least one path here, since an empty spool was turned away at the start.
    result.path = result.paths.front();
    return result;
}

QStringList fallbackFolders(const QString& failed) {
    QStringList folders;
    const QString standard = defaultOutputFolder();
    // The folder that just failed is not offered again.
    if (QDir(standard) != QDir(failed)) folders << standard;
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; when it is unset or relative, .local/share under the
    // home folder is used.
    const QString base = data.startsWith('/') ? QFile::decodeName(data) : QDir::home().filePath(".local/share");
    folders << QDir(base).filePath("vantle/Unsaved scans");
    return folders;
}

}  // namespace companion
