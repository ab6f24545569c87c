/*
 * Keeps scanned pages on disk as raw pixels, so that a long document need not stay in memory. Each
 * spool makes a folder of its own, writes one file per page, a header followed by the lines, and
 * reads a page back by its index. The count of pages grows only after a complete write and decides
 * which indexes can be read and which files the destructor removes.
 */
#include "page_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace companion {

namespace {

// Before the pixels: what it takes to make the image again.
struct Header {
    // The header goes to disk exactly as it lies in memory, so a change to the fields below needs
    // a new mark here; page() refuses files with any other.
    char magic[8] = {'V', 'S', 'P', 'A', 'G', 'E', '2', '\0'};
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = 0;
    std::int32_t dpi = 0;
    std::int32_t lineArt = 0;
};

bool writeAll(int fd, const void* data, std::size_t size, int* error) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // The end of the file counts as failure too, so a page cut short is never returned half
        // filled.
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

QString defaultSpoolParent() {
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG specification asks.
    const QString base = cache.startsWith('/') ? QFile::decodeName(cache) : QDir::home().filePath(".cache");
    return QDir(base).filePath("vantle/pages");
}

PageSpool::PageSpool(const QString& parent) {
    if (!QDir().mkpath(parent)) return;
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath("job-XXXXXX"));
    // mkdtemp fills in the X's in place. If it fails, folder_ stays empty and every add returns
    // ENOENT.
    if (::mkdtemp(pattern.data())) folder_ = QFile::decodeName(pattern);
}

PageSpool::~PageSpool() {
    if (folder_.isEmpty() || keep_) return;
    for (std::size_t i = 0; i < count_; ++i) QFile::remove(pathOf(i));
    // rmdir removes only an empty folder, so files that are not pages of this spool survive.
    QDir().rmdir(folder_);
}

QString PageSpool::pathOf(std::size_t index) const {
    // Names count from 1: index 0 is page-0001.raw.
    return QDir(folder_).filePath(QString("page-%1.raw").arg(index + 1, 4, 10, QChar('0')));
}

int PageSpool::add(const ScannedPage& scanned) {
    if (folder_.isEmpty()) return ENOENT;
    // Whole bytes a pixel, so that a line is read back as it was written.
    const ScannedPage converted{
        scanned.image.depth() % 8 == 0 ? QImage() : scanned.image.convertToFormat(QImage::Format_Grayscale8),
        scanned.dpi, scanned.lineArt};
    const ScannedPage& page = converted.image.isNull() ? scanned : converted;
    const QByteArray path = QFile::encodeName(pathOf(count_));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    Header header;
    header.width = page.image.width();
    header.height = page.image.height();
    header.format = static_cast<std::int32_t>(page.image.format());
    header.dpi = page.dpi;
    header.lineArt = page.lineArt ? 1 : 0;
    int error = 0;
    bool written = writeAll(fd, &header, sizeof header, &error);
    // QImage pads its lines to 4 bytes, and the padding is not written: 101 RGB888 pixels give 303
    // bytes, not 304.
    const auto lineBytes =
        static_cast<std::size_t>(page.image.width()) * static_cast<std::size_t>(page.image.depth() / 8);
    for (int y = 0; written && y < page.image.height(); ++y)
        written = writeAll(fd, page.image.constScanLine(y), lineBytes, &error);
    // Some file systems report a failed write only on closing.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(path.constData());
        return error ? error : EIO;
    }
    ++count_;
    return 0;
}

// Any failure gives a page with a null image, which encodePage answers with nothing.
ScannedPage PageSpool::page(std::size_t index) const {
    ScannedPage page;
    if (index >= count_) return page;
    const int fd = ::open(QFile::encodeName(pathOf(index)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return page;
    Header header;
    const Header expected;
    if (readAll(fd, &header, sizeof header) && std::equal(header.magic, header.magic + 8, expected.magic) &&
        header.width > 0 && header.height > 0) {
        QImage image(header.width, header.height, static_cast<QImage::Format>(header.format));
        const auto lineBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.depth() / 8);
        bool read = !image.isNull() && image.depth() % 8 == 0;
        for (int y = 0; read && y < image.height(); ++y) read = readAll(fd, image.scanLine(y), lineBytes);
        if (read) {
            page.image = std::move(image);
            page.dpi = header.dpi;
            page.lineArt = header.lineArt != 0;
        }
    }
    ::close(fd);
    return page;
}

}  // namespace companion
