// Heap allocations per unchanged poll tick in a real Qt process: the host
// run loop (a timerfd watched by Qt's event loop) firing a repeating timer,
// the way the agent's poll timer fires. The agent's own tick is shown not
// to allocate by poll_tick_bench; this shows what the toolkit and the run
// loop add. Every malloc of the main thread counts (Qt, GLib and libstdc++
// all end there), from tick 50 to tick 250.
//   host_tick_allocations [-platform offscreen|xcb]
#include <malloc.h>

#include <QApplication>
#include <cstddef>
#include <cstdio>

#include "platform/host/host_services.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void note() {
    if (counting) ++allocations;
}

constexpr int kSettleTicks = 50;
constexpr int kCountedTicks = 200;
constexpr double kInterval = 0.005;

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    note();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12;  // ENOMEM
}
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto driver = platform::host::makeRunLoopDriver();
    int ticks = 0;
    const auto timer = driver->runLoop().scheduledTimer(kInterval, true, [&ticks](platform::Timer&) {
        ++ticks;
        if (ticks == kSettleTicks) {
            allocations = 0;
            counting = true;
        } else if (ticks == kSettleTicks + kCountedTicks) {
            counting = false;
            QApplication::quit();
        }
    });
    QApplication::exec();
    timer->invalidate();
    std::printf("%d ticks: %zu allocations on the main thread, %.2f per tick\n", kCountedTicks, allocations,
                static_cast<double>(allocations) / kCountedTicks);
    return allocations == 0 ? 0 : 1;
}
