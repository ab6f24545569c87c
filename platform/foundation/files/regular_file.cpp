#include "platform/foundation/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/files/file_inputs.h"

namespace platform {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

std::optional<std::vector<std::uint8_t>> readWhole(const std::string& hostFile, std::size_t maxSize, LinkPolicy links) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == LinkPolicy::refuse) flags |= O_NOFOLLOW;
    const FileDescriptor file(::open(hostFile.c_str(), flags));
    if (file.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > maxSize) return std::nullopt;

    // Room for one byte beyond the expected end: one read then shows the
    // whole file and that it did not grow.
    const auto expected = static_cast<std::size_t>(info.st_size);
    std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(maxSize, static_cast<std::uint64_t>(expected) + 1));
    std::size_t used = 0;
    for (;;) {
        // One byte beyond the expected end shows a file that grew meanwhile.
        if (used == bytes.size()) {
            if (bytes.size() >= maxSize) {
                std::uint8_t probe = 0;
                const ssize_t extra = ::read(file.get(), &probe, 1);
                if (extra < 0 && errno == EINTR) continue;
                if (extra != 0) return std::nullopt;
                return bytes;
            }
            bytes.resize(std::min(maxSize, bytes.size() + 4096));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
        // A regular file's read comes up short only at its end.
        if (used == expected && used < bytes.size()) break;
    }
    bytes.resize(used);
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readRegularFile(const std::string& hostFile, std::size_t maxSize,
                                                         LinkPolicy links) {
    if (hostFile.empty()) return std::nullopt;
    auto bytes = readWhole(hostFile, maxSize, links);
    noteFileRead(hostFile, bytes);
    return bytes;
}

}  // namespace platform
