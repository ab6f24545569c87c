/*
 * Keeps one small state record, a connect status and a button status, as a line of text in a
 * per-user folder. Readers and writers both go through the same folder check and then work
 * relative to the open folder, not by path. A write fills a second file and renames it over the
 * first, so a reader sees the old record or the new one, not half of each. Reading yields false
 * when the folder, the file or its text is unusable.
 */
#include "scanner_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace scanner_sim {

namespace {

constexpr const char* kStateFile = "state";
constexpr const char* kNewStateFile = "state.new";

// Owns one descriptor and closes it on every return path; a failed open's -1 can be held too and
// is skipped.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool stateFolderPath(char* out, std::size_t size) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    int n = 0;
    if (runtime && runtime[0] == '/')
        n = std::snprintf(out, size, "%s/vantle-scanner", runtime);
    else
        n = std::snprintf(out, size, "/tmp/vantle-scanner-%u", static_cast<unsigned>(getuid()));
    // snprintf returns the length the full path needs, so with a 512-byte buffer 511 characters
    // fit and 512 mean it was cut short.
    return n > 0 && static_cast<std::size_t>(n) < size;
}

int openStateFolder(bool create) {
    char folder[512];
    if (!stateFolderPath(folder, sizeof folder)) return -1;
    if (create && mkdir(folder, 0700) != 0 && errno != EEXIST) return -1;
    // Checked on the open folder itself, so it cannot be swapped in between.
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        // Set after close, which may change errno; removeState tells this refusal from a folder
        // that doesn't exist (ENOENT).
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool parseState(const char* text, std::size_t length, State* state) {
    char buffer[64];
    if (length == 0 || length >= sizeof buffer) return false;
    for (std::size_t i = 0; i < length; ++i) buffer[i] = text[i];
    buffer[length] = '\0';

    char* end = nullptr;
    errno = 0;
    const long long connect = std::strtoll(buffer, &end, 10);
    if (end == buffer || errno != 0 || connect < INT32_MIN || connect > INT32_MAX) return false;
    char* start = end;
    // Starts where the first number stopped: for "1 5\n" that is the space, which strtoll skips.
    // For "1" alone no digits follow, end stays at start and the text is rejected.
    const long long button = std::strtoll(start, &end, 10);
    if (end == start || errno != 0 || button < 0 || button > static_cast<long long>(UINT32_MAX)) return false;
    while (*end == ' ' || *end == '\n' || *end == '\t' || *end == '\r') ++end;
    if (*end != '\0') return false;
    state->connectStatus = static_cast<std::int32_t>(connect);
    state->buttonStatus = static_cast<std::uint32_t>(button);
    return true;
}

bool readState(State* state) {
    const Descriptor folder(openStateFolder(false));
    if (folder.get() < 0) return false;
    // O_NONBLOCK: a FIFO put here would otherwise hold the reader until a writer came.
    const Descriptor file(openat(folder.get(), kStateFile, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (file.get() < 0) return false;
    struct stat info {};
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    char text[64];
    const ssize_t n = pread(file.get(), text, sizeof text - 1, 0);
    return n > 0 && parseState(text, static_cast<std::size_t>(n), state);
}

bool writeState(const State& state) {
    const Descriptor folder(openStateFolder(true));
    if (folder.get() < 0) return false;
    // A leftover from an interrupted write would make the O_EXCL create below fail.
    unlinkat(folder.get(), kNewStateFile, 0);
    const Descriptor file(
        openat(folder.get(), kNewStateFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return false;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%d %u\n", state.connectStatus, state.buttonStatus);
    // The data is synced before the rename, so the final name isn't given to unwritten contents.
    const bool written = n > 0 && write(file.get(), text, static_cast<std::size_t>(n)) == n && fsync(file.get()) == 0;
    if (!written || renameat(folder.get(), kNewStateFile, folder.get(), kStateFile) != 0) {
        // The cleanup may overwrite errno, so the caller gets the original cause.
        const int error = errno;
        unlinkat(folder.get(), kNewStateFile, 0);
        errno = error;
        return false;
    }
    return true;
}

bool removeState() {
    const Descriptor folder(openStateFolder(false));
    // No folder means no state to remove, which counts as success.
    if (folder.get() < 0) return errno == ENOENT;
    return unlinkat(folder.get(), kStateFile, 0) == 0 || errno == ENOENT;
}

}  // namespace scanner_sim
