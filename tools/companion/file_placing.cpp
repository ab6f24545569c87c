#include "file_placing.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace companion {

namespace {

// Errors with which a file system says it does not do this at all.
bool notSupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM;
}

int syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot sync a folder and say so; their names are as safe as they get.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) error = 0;
    return error;
}

int copyInto(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) < 0) return errno;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            done += w;
        }
    }
    return ::fsync(to) == 0 ? 0 : errno;
}

enum class Way { Rename, Link, Copy };

// One attempt at `path`: 0 when placed, EEXIST when taken, else why not.
int placeAt(Way way, TemporaryFile& temporary, const QByteArray& path) {
    switch (way) {
        case Way::Rename:
            return ::renameat2(AT_FDCWD, temporary.path.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0
                       ? 0
                       : errno;
        case Way::Link:
            if (::linkat(AT_FDCWD, temporary.path.constData(), AT_FDCWD, path.constData(), 0) != 0) return errno;
            ::unlink(temporary.path.constData());
            return 0;
        case Way::Copy: {
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666 & ~processUmask());
            if (fd < 0) return errno;
            int error = copyInto(temporary.fd, fd);
            if (::close(fd) != 0 && error == 0) error = errno;
            if (error != 0) {
                ::unlink(path.constData());  // ours: made by the exclusive create above
                return error == EEXIST ? EIO : error;
            }
            ::unlink(temporary.path.constData());
            return 0;
        }
    }
    return EINVAL;
}

}  // namespace

mode_t processUmask() {
    static const mode_t mask = [] {
        const mode_t value = ::umask(0);
        ::umask(value);
        return value;
    }();
    return mask;
}

TemporaryFile createTemporary(const QString& folder, const QString& baseName) {
    TemporaryFile file;
    file.path = QFile::encodeName(QDir(folder).filePath("." + baseName + ".XXXXXX.part"));
    file.fd = ::mkostemps(file.path.data(), 5, O_CLOEXEC);
    if (file.fd < 0) {
        file.error = errno;
        return file;
    }
    // mkstemps makes the file for its owner only; a document is as any file the user saves.
    if (::fchmod(file.fd, 0666 & ~processUmask()) != 0) {
        file.error = errno;
        ::close(file.fd);
        ::unlink(file.path.constData());
        file.fd = -1;
    }
    return file;
}

Placed placeWithoutReplacing(TemporaryFile& temporary, const QString& folder, const QString& baseName,
                             const QString& extension) {
    Placed placed;
    int error = ::fsync(temporary.fd) == 0 ? 0 : errno;
    Way way = Way::Rename;
    for (int n = 1; error == 0 && n < 10000; ++n) {
        const QString name = n == 1 ? QString("%1.%2").arg(baseName, extension)
                                    : QString("%1 (%2).%3").arg(baseName).arg(n).arg(extension);
        const QString path = QDir(folder).filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        int result = placeAt(way, temporary, encoded);
        // A file system that refuses the flag or links: the next way, same name.
        while (result != 0 && result != EEXIST && way != Way::Copy && notSupported(result)) {
            way = way == Way::Rename ? Way::Link : Way::Copy;
            result = placeAt(way, temporary, encoded);
        }
        if (result == EEXIST) continue;
        if (result != 0) {
            error = result;
            break;
        }
        error = syncFolder(folder);
        if (error != 0) {
            // Not known to be on the disk: not reported saved, and not left half-there.
            ::unlink(encoded.constData());
            break;
        }
        placed.path = path;
        break;
    }
    if (placed.path.isEmpty() && error == 0) error = EEXIST;  // every name taken
    ::close(temporary.fd);
    temporary.fd = -1;
    ::unlink(temporary.path.constData());  // gone already when placed
    placed.error = error;
    return placed;
}

int identify(const QString& path, FileIdentity* identity) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return errno;
    *identity = FileIdentity{st.st_dev, st.st_ino};
    return 0;
}

int replaceOwnFile(TemporaryFile& temporary, const QString& path, const FileIdentity& expected) {
    const QByteArray target = QFile::encodeName(path);
    int error = temporary.fd >= 0 && ::fsync(temporary.fd) != 0 ? errno : 0;
    if (temporary.fd >= 0 && ::close(temporary.fd) != 0 && error == 0) error = errno;
    temporary.fd = -1;
    const auto same = [&expected](const QString& at) {
        FileIdentity now;
        return identify(at, &now) == 0 && now.device == expected.device && now.inode == expected.inode;
    };
    if (error == 0) {
        if (::renameat2(AT_FDCWD, temporary.path.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
            // The old document now has the temporary name: it goes, unless it was not ours.
            if (!same(QFile::decodeName(temporary.path))) {
                ::renameat2(AT_FDCWD, temporary.path.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE);
                error = ESTALE;
            }
        } else if (!notSupported(errno) && errno != EXDEV) {
            error = errno;
        } else if (!same(path)) {
            error = ESTALE;
        } else if (::rename(temporary.path.constData(), target.constData()) != 0) {
            error = errno;
        }
    }
    ::unlink(temporary.path.constData());
    if (error == 0) error = syncFolder(QFileInfo(path).absolutePath());
    return error;
}

}  // namespace companion
