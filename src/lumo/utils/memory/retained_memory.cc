// The arena blocks kept for reuse between compilations.
#include "lumo/utils/memory/retained_memory.h"

#include <cstdint>
#include <mutex>
#include <new>

#include "lumo/utils/memory/address_sanitizer.h"
#include "lumo/utils/memory/huge_pages.h"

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

/// A huge-page mapping that blocks are carved from, so that a new process's first arenas fault
/// their memory in by huge pages rather than by small ones. A carved block is never freed on its
/// own: freed, it is always kept; the slab goes back to the system once none of its blocks is in
/// use (ReleaseRetainedMemory, or a lowered bound).
struct Slab {
    unsigned char* base = nullptr;
    /// Bytes carved so far.
    size_t carved = 0;
    /// Bytes of carved blocks in use (not kept).
    size_t in_use = 0;
};

constexpr size_t kSlabBytes = kHugePageBytes;
/// Blocks larger than this are not carved, so that a slab holds several.
constexpr size_t kMaxCarvedBlock = kSlabBytes / 2;
constexpr size_t kMaxSlabs = 16;

struct BlockCache {
    std::mutex mutex;
    SizeClass classes[kSizeClasses];
    /// Bytes of kept heap blocks.
    size_t bytes = 0;
    size_t limit = kDefaultRetainedBlockBytes;
    Slab slabs[kMaxSlabs];
    size_t slab_count = 0;
};

/// The slab @p memory lies in, or null for heap memory.
Slab* SlabOf(BlockCache& cache, const void* memory) {
    const auto* p = static_cast<const unsigned char*>(memory);
    for (size_t i = 0; i < cache.slab_count; i++) {
        if (p >= cache.slabs[i].base && p < cache.slabs[i].base + kSlabBytes) {
            return &cache.slabs[i];
        }
    }
    return nullptr;
}

/// Hands back everything kept when the library is unloaded (or the process exits): the memory
/// would otherwise stay behind with nothing left to reach it, in a process that may load the
/// library again. Nothing is kept from then on: a block an arena frees later goes back at once.
struct RetainedMemoryCloser {
    RetainedMemoryCloser() = default;
    RetainedMemoryCloser(const RetainedMemoryCloser&) = delete;
    RetainedMemoryCloser& operator=(const RetainedMemoryCloser&) = delete;
    ~RetainedMemoryCloser() { detail::StopRetainingMemory(); }
};

BlockCache& TheBlockCache() {
    // Made in static storage and never destroyed, so that it holds no memory of its own: arenas
    // of static objects may free blocks during exit, after the closer ran.
    alignas(BlockCache) static unsigned char storage[sizeof(BlockCache)];
    static BlockCache* cache = [] {
        BlockCache* made = new (storage) BlockCache();
        detail::StopRetainingMemoryAtExit();
        return made;
    }();
    return *cache;
}

/// The block's contents after its link, which nothing may use while it is kept.
void Conceal(KeptBlock* block, size_t bytes) {
    // Any use of the block while it is kept is a use after free. The leak checker takes no word
    // of poisoned memory for a live reference (unless LSAN_OPTIONS sets use_poisoned=1), so the
    // pointers left in the block keep nothing alive: it need not be cleared as well.
    PoisonMemory(block + 1, bytes - sizeof(KeptBlock));
}

void RevealRange(void* memory, size_t bytes) {
    UnpoisonMemory(memory, bytes);
}

void Reveal(KeptBlock* block, size_t bytes) {
    UnpoisonMemory(block + 1, bytes - sizeof(KeptBlock));
}

/// Bytes kept in slabs: carved blocks not in use, and what is not carved yet.
size_t SlabBytesKept(const BlockCache& cache) {
    size_t bytes = 0;
    for (size_t i = 0; i < cache.slab_count; i++) {
        bytes += kSlabBytes - cache.slabs[i].in_use;
    }
    return bytes;
}

/// Frees kept heap blocks until at most @p limit bytes of them are kept, then returns to the
/// system every slab none of whose blocks is in use when slabs and heap blocks together keep more
/// than @p limit; the cache's mutex is held.
void TrimTo(BlockCache& cache, size_t limit) {
    // Within the bound (nearly every call: each kept block is trimmed for) neither step frees
    // anything, and the first would still visit every size class.
    if (cache.bytes + SlabBytesKept(cache) <= limit) {
        return;
    }
    for (SizeClass& size_class : cache.classes) {
        KeptBlock** link = &size_class.first;
        while (cache.bytes > limit && *link != nullptr) {
            KeptBlock* block = *link;
            if (SlabOf(cache, block) != nullptr) {
                link = &block->next;
                continue;
            }
            *link = block->next;
            cache.bytes -= size_class.bytes;
            Reveal(block, size_class.bytes);
            ::operator delete(static_cast<void*>(block));
        }
    }
    for (size_t i = 0; i < cache.slab_count && cache.bytes + SlabBytesKept(cache) > limit;) {
        Slab& slab = cache.slabs[i];
        if (slab.in_use != 0) {
            i++;
            continue;
        }
        // Unlink the slab's kept blocks, then unmap it.
        for (SizeClass& size_class : cache.classes) {
            for (KeptBlock** link = &size_class.first; *link != nullptr;) {
                if (SlabOf(cache, *link) == &slab) {
                    *link = (*link)->next;
                } else {
                    link = &(*link)->next;
                }
            }
        }
        RevealRange(slab.base, kSlabBytes);
        UnmapHugePages(slab.base, kSlabBytes);
        slab = cache.slabs[--cache.slab_count];
    }
}

/// Carves @p bytes from a slab (a new one when none has room and the bound allows); null when it
/// cannot. The cache's mutex is held.
void* Carve(BlockCache& cache, size_t bytes) {
    // Only sizes that are powers of two: an arena hands back through RetainBlock every block of
    // the sizes it grows by, and those alone.
    if (!kHugePagesAvailable || bytes > kMaxCarvedBlock || bytes < 4096 ||
        (bytes & (bytes - 1)) != 0) {
        return nullptr;
    }
    Slab* slab = nullptr;
    for (size_t i = 0; i < cache.slab_count; i++) {
        if (kSlabBytes - cache.slabs[i].carved >= bytes) {
            slab = &cache.slabs[i];
            break;
        }
    }
    if (slab == nullptr) {
        if (cache.slab_count == kMaxSlabs ||
            cache.bytes + SlabBytesKept(cache) + kSlabBytes > cache.limit) {
            return nullptr;
        }
        void* base = MapHugePages(kSlabBytes);
        if (base == nullptr) {
            return nullptr;
        }
        slab = &cache.slabs[cache.slab_count++];
        *slab = Slab{static_cast<unsigned char*>(base), 0, 0};
    }
    void* block = slab->base + slab->carved;
    slab->carved += bytes;
    slab->in_use += bytes;
    return block;
}

}  // namespace

void ReleaseRetainedMemory() {
    {
        BlockCache& cache = TheBlockCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        TrimTo(cache, 0);
    }
    detail::ReleaseRetainedHugePages();
}

void SetRetainedBlockLimit(size_t bytes) {
    BlockCache& cache = TheBlockCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.limit = bytes;
    TrimTo(cache, bytes);
}

size_t RetainedMemoryBytes() {
    size_t bytes = 0;
    {
        BlockCache& cache = TheBlockCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        bytes = cache.bytes + SlabBytesKept(cache);
    }
    return bytes + detail::RetainedHugePageBytes();
}

namespace detail {

void StopRetainingMemoryAtExit() {
    // Destroyed with the library's other static objects, in whichever order: what arenas give
    // back after it ran is freed at once.
    static RetainedMemoryCloser closer;
}

void StopRetainingMemory() {
    {
        BlockCache& cache = TheBlockCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.limit = 0;
        TrimTo(cache, 0);
    }
    StopRetainingHugePages();
    ReleaseHugePagePieceList();
}

void* TakeRetainedBlock(size_t bytes) {
    BlockCache& cache = TheBlockCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (SizeClass& size_class : cache.classes) {
        if (size_class.bytes == bytes && size_class.first != nullptr) {
            KeptBlock* block = size_class.first;
            size_class.first = block->next;
            if (Slab* slab = SlabOf(cache, block)) {
                slab->in_use += bytes;
            } else {
                cache.bytes -= bytes;
            }
            Reveal(block, bytes);
            return block;
        }
    }
    return Carve(cache, bytes);
}

bool RetainBlock(void* memory, size_t bytes) {
    if (bytes < sizeof(KeptBlock)) {
        return false;
    }
    BlockCache& cache = TheBlockCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    Slab* slab = SlabOf(cache, memory);
    if (slab == nullptr && cache.bytes + SlabBytesKept(cache) + bytes > cache.limit) {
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
        // Every size class holds blocks of another size. A carved block cannot go back to the
        // heap: it is found again only when its slab is unmapped.
        if (slab != nullptr) {
            slab->in_use -= bytes;
            Conceal(static_cast<KeptBlock*>(memory), bytes);
            return true;
        }
        return false;
    }
    auto* block = static_cast<KeptBlock*>(memory);
    target->bytes = bytes;
    block->next = target->first;
    target->first = block;
    if (slab != nullptr) {
        slab->in_use -= bytes;
    } else {
        cache.bytes += bytes;
    }
    Conceal(block, bytes);
    // A slab whose blocks are all kept goes back when the bound is passed.
    TrimTo(cache, cache.limit);
    return true;
}

}  // namespace detail

}  // namespace lumo
