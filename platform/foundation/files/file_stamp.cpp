/*
 * Takes a file's stat data as a stamp and compares stamps field by field, without reading
 * contents.
 */
#include "platform/foundation/files/file_stamp.h"

namespace platform {

FileStamp FileStamp::of(const std::string& path) {
    FileStamp s;
    s.path = path;
    struct stat st {};
    // A failed stat leaves the defaults, so a missing file's stamp holds until the file appears.
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mode = st.st_mode;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

bool FileStamp::operator==(const FileStamp& o) const {
    return path == o.path && exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mode == o.mode &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
}

// Each stamp costs a fresh stat, up to the first mismatch; an empty list counts as unchanged.
bool allUnchanged(const std::vector<FileStamp>& stamps) {
    for (const FileStamp& s : stamps)
        if (!s.unchanged()) return false;
    return true;
}

}  // namespace platform
