#include "platform/foundation/core/object_arena.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace platform::detail {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// Blocks of finished arenas kept for the next ones: an archive decoded again
// and again (the settings, at every menu opening) then reuses warm memory
// instead of the allocator handing its pages back to the kernel and faulting
// them in again each time. Bounded, so one huge archive leaves little behind.
#if defined(__SANITIZE_ADDRESS__)
#define VANTLE_ARENA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTLE_ARENA_UNDER_ASAN 1
#endif
#endif
#ifdef VANTLE_ARENA_UNDER_ASAN
// Freed at once, so the address sanitizer sees any use of a block after its arena ended.
constexpr std::size_t kKeptBlocks = 0;
#else
constexpr std::size_t kKeptBlocks = 16;
#endif

struct FreeBlock {
    FreeBlock* next;
};

class BlockCache {
public:
    void* take() {
        {
            const std::lock_guard lock(mutex_);
            if (FreeBlock* b = free_) {
                free_ = b->next;
                --count_;
                return b;
            }
        }
        return ::operator new(kBlockSize);
    }

    void give(void* block) {
        {
            const std::lock_guard lock(mutex_);
            if (count_ < kKeptBlocks) {
                free_ = new (block) FreeBlock{free_};
                ++count_;
                return;
            }
        }
        ::operator delete(block);
    }

private:
    std::mutex mutex_;
    FreeBlock* free_ = nullptr;
    std::size_t count_ = 0;
};

BlockCache& blockCache() {
    // Never destroyed: arenas may end during static destruction.
    static auto* cache = new BlockCache();
    return *cache;
}

}  // namespace

struct ArenaBlocks::Block {
    Block* previous;
    bool standard;  // from the cache, of kBlockSize bytes
};

ArenaBlocks* ArenaBlocks::create() {
    return new ArenaBlocks();
}

void ArenaBlocks::objectGone() noexcept {
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void ArenaBlocks::makerGone() noexcept {
    if (holders_.fetch_add(made_ - kMakerBias, std::memory_order_acq_rel) + made_ - kMakerBias == 0) delete this;
}

ArenaBlocks::~ArenaBlocks() {
    while (blocks_) {
        Block* previous = blocks_->previous;
        if (blocks_->standard) {
            blockCache().give(blocks_);
        } else {
            ::operator delete(static_cast<void*>(blocks_));
        }
        blocks_ = previous;
    }
}

void* ArenaBlocks::do_allocate(std::size_t size, std::size_t alignment) {
    // Alignments are powers of two.
    auto aligned = [&](char* p) {
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        return p + (((address + alignment - 1) & ~(alignment - 1)) - address);
    };
    char* start = next_ ? aligned(next_) : nullptr;
    if (!start || start > end_ || static_cast<std::size_t>(end_ - start) < size) {
        const std::size_t needed = sizeof(Block) + alignment + size;
        const bool standard = needed <= kBlockSize;
        const std::size_t blockSize = standard ? kBlockSize : needed;
        void* memory = standard ? blockCache().take() : ::operator new(blockSize);
        auto* block = new (memory) Block{blocks_, standard};
        blocks_ = block;
        next_ = reinterpret_cast<char*>(block) + sizeof(Block);
        end_ = reinterpret_cast<char*>(block) + blockSize;
        start = aligned(next_);
    }
    next_ = start + size;
    return start;
}

}  // namespace platform::detail
