/*
 * Replaces the global operator new and delete families so that a benchmark can count heap
 * allocations. Each form of new goes through allocate or allocateAligned, which add to a shared
 * atomic counter while the counting flag is set, and each form of delete ends in free.
 * startCountingAllocations and stopCountingAllocations bracket the measured stretch. Flag and
 * counter are process-wide, so allocations of other threads count too and two measurements cannot
 * overlap.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocations{0};

// Reports failure as null, which the throwing forms of new turn into bad_alloc and the nothrow
// forms pass on. The attempt is counted before malloc runs, so a failed one counts as well.
void* allocate(std::size_t size) noexcept {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure, so an empty request takes one
    // byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + align - 1) / align * align;
    // Size 100 with alignment 64 becomes 163 / 64 * 64 = 128. Size 0 stays 0 after rounding and
    // takes one full alignment unit instead.
    return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

}  // namespace

namespace bench {

void startCountingAllocations() {
    // The counter is cleared before the flag goes up; the other way round, an early allocation
    // could be wiped out.
    gAllocations.store(0, std::memory_order_relaxed);
    gCounting.store(true, std::memory_order_seq_cst);
}

std::size_t stopCountingAllocations() {
    gCounting.store(false, std::memory_order_seq_cst);
    return gAllocations.load(std::memory_order_relaxed);
}

}  // namespace bench

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = allocateAligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = allocateAligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

// Memory from malloc and from aligned_alloc is both released with free, so the sized and aligned
// forms below can ignore their extra arguments.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
