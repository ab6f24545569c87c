// Puts a finished file in place under a free name, on any file system: it
// never replaces a file, and once it says the file is in place, the file and
// its name are on the disk (the file and its folder synced).
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace companion {

// The process's umask, read once: the first call (made at start, before any
// thread) reads it; reading it means setting it, which no thread may do
// while others create files.
mode_t processUmask();

// A hidden file in `folder` to write into, readable as the user's other files.
struct TemporaryFile {
    int fd = -1;
    QByteArray path;
    int error = 0;  // errno when it could not be made
};
TemporaryFile createTemporary(const QString& folder, const QString& baseName);

// Syncs and closes the temporary file, then gives it the first free name of
// "BASE.EXT", "BASE (2).EXT"...: by a rename that refuses to replace, or
// where the file system refuses that flag (FUSE, network shares), a hard
// link, or where links are refused, an exclusive create and copy. The
// temporary file is gone afterwards either way.
struct Placed {
    QString path;
    int error = 0;
};
Placed placeWithoutReplacing(TemporaryFile& temporary, const QString& folder, const QString& baseName,
                             const QString& extension);

// Where a file is on the disk, to know it again.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};
// Errno when `path` cannot be looked at.
int identify(const QString& path, FileIdentity* identity);

// Syncs the temporary file and puts it in place of `path`, only while
// `path` is still the file `expected` (a person may have moved or replaced
// the document meanwhile): by an atomic exchange where the file system has
// it, else a look and a rename. The temporary file is gone afterwards either
// way; ESTALE when `path` is another file now.
int replaceOwnFile(TemporaryFile& temporary, const QString& path, const FileIdentity& expected);

}  // namespace companion
