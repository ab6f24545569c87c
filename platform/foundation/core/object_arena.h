// Objects made together and let go together, as the values of one decoded
// archive, come from a few large blocks instead of one heap allocation each.
// Every object holds the blocks, which are freed with the last of them: a
// single object kept from an archive keeps the memory of the whole archive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>

#include "platform/foundation/core/object.h"

namespace platform {

namespace detail {

// The blocks, freed when the arena and every object made in it are gone.
// Atomic operations are dear, so an object is counted once, when it goes;
// the arena adds what it made when it ends.
class ArenaBlocks final : public std::pmr::memory_resource {
public:
    static ArenaBlocks* create();
    // Memory for an object, counted until objectGone.
    void* allocateObject(std::size_t size, std::size_t alignment) {
        ++made_;
        return do_allocate(size, alignment);
    }
    // One object made here has gone.
    void objectGone() noexcept;
    // The arena's end: no more objects will be made.
    void makerGone() noexcept;

private:
    struct Block;
    ArenaBlocks() = default;
    ~ArenaBlocks() override;

    // Memory for what an object holds (its values); it goes with the object.
    void* do_allocate(std::size_t size, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    // Until the maker goes, a large bias keeps this from reaching zero while
    // objects made early are let go.
    static constexpr std::int64_t kMakerBias = std::int64_t{1} << 62;
    std::atomic<std::int64_t> holders_{kMakerBias};
    std::int64_t made_ = 0;  // only the maker's thread
    Block* blocks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

// Memory comes back only when the blocks go; an object's end frees nothing.
template <class T>
class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(ArenaBlocks* blocks) noexcept : blocks_(blocks) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : blocks_(other.blocks()) {}

    T* allocate(std::size_t n) { return static_cast<T*>(blocks_->allocateObject(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept { blocks_->objectGone(); }

    [[nodiscard]] ArenaBlocks* blocks() const noexcept { return blocks_; }
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const noexcept {
        return blocks_ == other.blocks();
    }

private:
    ArenaBlocks* blocks_;
};

}  // namespace detail

class ObjectArena {
public:
    ObjectArena() : blocks_(detail::ArenaBlocks::create()) {}
    ~ObjectArena() { blocks_->makerGone(); }
    ObjectArena(const ObjectArena&) = delete;
    ObjectArena& operator=(const ObjectArena&) = delete;

    template <class T>
    [[nodiscard]] ObjectPtr make(T&& value) const {
        return std::allocate_shared<const Object>(detail::ArenaAllocator<Object>(blocks_), std::forward<T>(value));
    }

    // For the values an object made here holds: they live as long as it does.
    [[nodiscard]] std::pmr::memory_resource* resource() const { return blocks_; }

private:
    detail::ArenaBlocks* blocks_;
};

}  // namespace platform
