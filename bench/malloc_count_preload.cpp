// Loaded with LD_PRELOAD into a real process (the agent with Qt), it counts
// heap allocations, every thread's and the main thread's, and the opens of
// two files that mark what the process does: the data source's state file
// (one open per poll) and the settings file (one open per settings read).
// The counts live in a file shared with the reader (run-all.sh), laid out as
// the Counters struct below, so they can be read at any moment without
// stopping or signalling the process.
//
//   VANTLE_ALLOC_COUNT_FILE  the file to keep the counts in (made here)
//   VANTLE_ALLOC_POLL_NAME   name (last path component) of the poll's file
//   VANTLE_ALLOC_READ_NAME   name (last path component) of the settings file
//
// Allocations go to glibc's own allocator, so nothing is changed but counted.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

struct Counters {
    std::atomic<std::uint64_t> allocations;
    std::atomic<std::uint64_t> mainThreadAllocations;
    std::atomic<std::uint64_t> pollOpens;
    std::atomic<std::uint64_t> readOpens;
};

Counters* gCounters = nullptr;
pid_t gMainThread = 0;
char gPollName[64] = "";
char gReadName[256] = "";

void countAllocation() {
    Counters* counters = gCounters;
    if (!counters) return;
    counters->allocations.fetch_add(1, std::memory_order_relaxed);
    if (static_cast<pid_t>(syscall(SYS_gettid)) == gMainThread)
        counters->mainThreadAllocations.fetch_add(1, std::memory_order_relaxed);
}

void copyName(const char* from, char* to, std::size_t room) {
    if (from && std::strlen(from) < room) std::strcpy(to, from);
}

__attribute__((constructor)) void start() {
    gMainThread = getpid();
    copyName(std::getenv("VANTLE_ALLOC_POLL_NAME"), gPollName, sizeof gPollName);
    copyName(std::getenv("VANTLE_ALLOC_READ_NAME"), gReadName, sizeof gReadName);
    const char* path = std::getenv("VANTLE_ALLOC_COUNT_FILE");
    if (!path) return;
    // Only this process counts; its children start clean.
    unsetenv("LD_PRELOAD");
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd < 0) return;
    if (ftruncate(fd, sizeof(Counters)) == 0) {
        void* shared = mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (shared != MAP_FAILED) gCounters = static_cast<Counters*>(shared);
    }
    close(fd);
}

bool nameIs(const char* path, const char* name) {
    if (!path || !*name) return false;
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, name) == 0;
}

void countOpen(const char* path) {
    if (!gCounters) return;
    if (nameIs(path, gPollName)) gCounters->pollOpens.fetch_add(1, std::memory_order_relaxed);
    if (nameIs(path, gReadName)) gCounters->readOpens.fetch_add(1, std::memory_order_relaxed);
}

int openAt(int folder, const char* path, int flags, va_list rest) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) mode = va_arg(rest, mode_t);
    countOpen(path);
    return static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    countAllocation();
    return __libc_realloc(pointer, size);
}

void free(void* pointer) {
    __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    void* pointer = memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *result = pointer;
    return 0;
}

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openAt(AT_FDCWD, path, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openAt(AT_FDCWD, path, flags, rest);
    va_end(rest);
    return fd;
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openAt(folder, path, flags, rest);
    va_end(rest);
    return fd;
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openAt(folder, path, flags, rest);
    va_end(rest);
    return fd;
}

// The checked forms a fortified build calls instead (no mode argument).
int __open_2(const char* path, int flags) {
    countOpen(path);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, 0));
}

int __open64_2(const char* path, int flags) {
    return __open_2(path, flags);
}

int __openat_2(int folder, const char* path, int flags) {
    countOpen(path);
    return static_cast<int>(syscall(SYS_openat, folder, path, flags, 0));
}

int __openat64_2(int folder, const char* path, int flags) {
    return __openat_2(folder, path, flags);
}

}  // extern "C"
