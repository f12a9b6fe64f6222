// The arena blocks kept for reuse between compilations.
#include "lumo/utils/memory/retained_memory.h"

#include <cstring>
#include <mutex>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_RETAINED_MEMORY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(LUMO_RETAINED_MEMORY_ASAN)
#define LUMO_RETAINED_MEMORY_ASAN 1
#endif
#if defined(LUMO_RETAINED_MEMORY_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace lumo {

namespace {

/// A kept block starts with the link to the next kept block of its size.
struct KeptBlock {
    KeptBlock* next;
};

/// The kept blocks of one size. Arenas grow by doubling from a few sizes, so a compilation's
/// blocks fall in a handful of sizes.
struct SizeClass {
    size_t bytes = 0;
    KeptBlock* first = nullptr;
};

constexpr size_t kSizeClasses = 24;

struct BlockCache {
    std::mutex mutex;
    SizeClass classes[kSizeClasses];
    size_t bytes = 0;
    size_t limit = kDefaultRetainedBlockBytes;
};

BlockCache& Cache() {
    // Never destroyed: arenas of static objects may free blocks during exit.
    static BlockCache* cache = new BlockCache();
    return *cache;
}

/// The block's contents after its link, which nothing may use while it is kept.
void Conceal(KeptBlock* block, size_t bytes) {
#if defined(LUMO_RETAINED_MEMORY_ASAN)
    // The leak checker must not take the pointers left in a kept block for live references, and
    // any use of the block while it is kept is a use after free.
    std::memset(block + 1, 0, bytes - sizeof(KeptBlock));
    ASAN_POISON_MEMORY_REGION(block + 1, bytes - sizeof(KeptBlock));
#else
    (void)block;
    (void)bytes;
#endif
}

void Reveal(KeptBlock* block, size_t bytes) {
#if defined(LUMO_RETAINED_MEMORY_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(block + 1, bytes - sizeof(KeptBlock));
#else
    (void)block;
    (void)bytes;
#endif
}

/// Frees kept blocks until at most @p limit bytes are kept; the cache's mutex is held.
void TrimTo(BlockCache& cache, size_t limit) {
    for (SizeClass& size_class : cache.classes) {
        while (cache.bytes > limit && size_class.first != nullptr) {
            KeptBlock* block = size_class.first;
            size_class.first = block->next;
            cache.bytes -= size_class.bytes;
            Reveal(block, size_class.bytes);
            ::operator delete(static_cast<void*>(block));
        }
    }
}

}  // namespace

void ReleaseRetainedMemory() {
    {
        BlockCache& cache = Cache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        TrimTo(cache, 0);
    }
    detail::ReleaseRetainedHugePages();
}

void SetRetainedBlockLimit(size_t bytes) {
    BlockCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.limit = bytes;
    TrimTo(cache, bytes);
}

size_t RetainedMemoryBytes() {
    size_t bytes = 0;
    {
        BlockCache& cache = Cache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        bytes = cache.bytes;
    }
    return bytes + detail::RetainedHugePageBytes();
}

namespace detail {

void* TakeRetainedBlock(size_t bytes) {
    BlockCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (SizeClass& size_class : cache.classes) {
        if (size_class.bytes == bytes && size_class.first != nullptr) {
            KeptBlock* block = size_class.first;
            size_class.first = block->next;
            cache.bytes -= bytes;
            Reveal(block, bytes);
            return block;
        }
    }
    return nullptr;
}

bool RetainBlock(void* memory, size_t bytes) {
    if (bytes < sizeof(KeptBlock)) {
        return false;
    }
    BlockCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.bytes + bytes > cache.limit) {
        return false;
    }
    // The block's size class, or a free one (a class whose blocks are all taken is free).
    SizeClass* target = nullptr;
    for (SizeClass& size_class : cache.classes) {
        if (size_class.bytes == bytes) {
            target = &size_class;
            break;
        }
        if (target == nullptr && size_class.first == nullptr) {
            target = &size_class;
        }
    }
    if (target == nullptr) {
        return false;
    }
    auto* block = static_cast<KeptBlock*>(memory);
    target->bytes = bytes;
    block->next = target->first;
    target->first = block;
    cache.bytes += bytes;
    Conceal(block, bytes);
    return true;
}

}  // namespace detail

}  // namespace lumo
