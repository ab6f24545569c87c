#include "document_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>

namespace companion {

namespace {

ScanError errorOfErrno(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return ScanError::DiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOENT:
        case ENOTDIR:
            return ScanError::FolderNotWritable;
        default:
            return ScanError::WriteFailed;
    }
}

bool writePdf(const std::vector<ScannedPage>& pages, QIODevice* out) {
    QPdfWriter pdf(out);
    pdf.setCreator("Vantle Scan");
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const ScannedPage& page = pages[i];
        const int dpi = page.dpi > 0 ? page.dpi : 300;
        // The page is the scanned area itself, at the scan's resolution.
        const QSizeF points(page.image.width() * 72.0 / dpi, page.image.height() * 72.0 / dpi);
        pdf.setPageSize(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch));
        pdf.setResolution(dpi);
        if (i == 0) {
            if (!painter.begin(&pdf)) return false;
        } else if (!pdf.newPage()) {
            return false;
        }
        painter.drawImage(QRect(0, 0, page.image.width(), page.image.height()), page.image);
    }
    return painter.end();
}

bool writeImage(const ScannedPage& page, DocumentFormat format, QIODevice* out) {
    QImageWriter writer(out, format == DocumentFormat::Png ? "png" : "jpeg");
    if (format == DocumentFormat::Jpeg) writer.setQuality(90);
    QImage image = page.image;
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
    if (lookup.waitForFinished(5000) && lookup.exitStatus() == QProcess::NormalExit && lookup.exitCode() == 0)
        pictures = QString::fromLocal8Bit(lookup.readAllStandardOutput()).trimmed();
    // xdg-user-dir answers the home folder itself when no pictures folder is set.
    if (pictures.isEmpty() || QDir(pictures) == QDir::home())
        pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty() || QDir(pictures) == QDir::home()) pictures = QDir::home().filePath("Pictures");
    return QDir(pictures).filePath("Scans");
}

namespace {

// Puts `bytes` into `folder` as `baseName`.`extension` (or " (2)"... when the
// name is taken): written whole under a hidden name, then renamed.
WrittenDocument placeFile(const QByteArray& bytes, const QString& folder, const QString& baseName,
                          const QString& extension) {
    WrittenDocument result;
    QByteArray temporary = QFile::encodeName(QDir(folder).filePath("." + baseName + ".XXXXXX.part"));
    const int fd = mkstemps(temporary.data(), 5);
    if (fd < 0) {
        result.error = errorOfErrno(errno);
        return result;
    }
    // mkstemps makes the file for its owner only; a document is as any file the user saves.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int error = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (qsizetype done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += n;
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        result.error = errorOfErrno(error);
        return result;
    }
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? QString("%1.%2").arg(baseName, extension)
                                    : QString("%1 (%2).%3").arg(baseName).arg(n).arg(extension);
        const QString path = QDir(folder).filePath(name);
        // RENAME_NOREPLACE: a file that appeared meanwhile is never replaced.
        if (renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                      RENAME_NOREPLACE) == 0) {
            result.path = path;
            result.paths = {path};
            return result;
        }
        if (errno != EEXIST) {
            error = errno;
            break;
        }
    }
    ::unlink(temporary.constData());
    result.error = error ? errorOfErrno(error) : ScanError::WriteFailed;
    return result;
}

}  // namespace

WrittenDocument writeDocument(const std::vector<ScannedPage>& pages, DocumentFormat format, const QString& folder,
                              const QString& baseName) {
    WrittenDocument result;
    if (pages.empty()) {
        result.error = ScanError::WriteFailed;
        return result;
    }
    if (!QDir().mkpath(folder)) {
        result.error = ScanError::FolderNotWritable;
        return result;
    }
    // A PDF holds every page; an image holds one, so each page gets a file of its own.
    const std::size_t files = format == DocumentFormat::Pdf ? 1 : pages.size();
    for (std::size_t i = 0; i < files; ++i) {
        // Made in memory first, so that a failed write to the disk has its own
        // reason (a full disk) rather than the encoder's.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const bool made =
            format == DocumentFormat::Pdf ? writePdf(pages, &buffer) : writeImage(pages[i], format, &buffer);
        const QString name = files == 1 ? baseName : QString("%1 page %2").arg(baseName).arg(i + 1);
        WrittenDocument placed;
        if (!made || bytes.isEmpty())
            placed.error = ScanError::WriteFailed;
        else
            placed = placeFile(bytes, folder, name, extensionOf(format));
        if (placed.error != ScanError::None) {
            // All pages or none: the pages placed already go again.
            for (const QString& path : result.paths) QFile::remove(path);
            return placed;
        }
        result.paths += placed.paths;
    }
    result.path = result.paths.front();
    return result;
}

}  // namespace companion
