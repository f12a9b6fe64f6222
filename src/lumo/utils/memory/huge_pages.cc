// Huge-page mappings on Linux; elsewhere none.
#include "lumo/utils/memory/huge_pages.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "lumo/utils/memory/address_sanitizer.h"
#include "lumo/utils/memory/retained_memory.h"

#if defined(__linux__)
#include <sys/mman.h>

#include <mutex>
#endif

#if defined(LUMO_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace lumo {

#if defined(__linux__)

namespace {

// Released mappings kept for reuse: a large compilation frees big arrays (the token list after
// parsing, the old array of every vector that doubled, the front end's arenas) while it still
// needs memory, and a range taken back from here is already aligned and advised, without a new
// mapping to make and cut. A kept range holds no pages: they go back to the kernel on release
// (MADV_DONTNEED), and a later touch faults them in again, one fault per huge page where
// transparent huge pages back the range. Left resident (MADV_FREE, which the kernel reclaims only
// under memory pressure), the kept ranges stayed in the process's resident set while the rest of
// a large compilation grew on the heap, and its peak rose by them. At most kMaxCachedBytes are
// kept, and a request that no kept range holds first gives back as much of them as it maps anew.
constexpr size_t kMaxCachedBytes = size_t{64} << 20;
constexpr size_t kMaxCachedRanges = 32;

struct CachedRange {
    void* memory;
    size_t bytes;
};

struct Cache {
    std::mutex mutex;
    CachedRange ranges[kMaxCachedRanges] = {};
    size_t count = 0;
    size_t bytes = 0;
    /// Cleared once the library is being unloaded: ranges are unmapped at once from then on.
    bool retaining = true;
};

Cache& ReleasedRanges() {
    static Cache cache;
    // Once, after the cache is made: the closer, made later, ends before it.
    static const bool closes = (detail::StopRetainingMemoryAtExit(), true);
    static_cast<void>(closes);
    return cache;
}

void* MapFresh(size_t bytes) {
    constexpr size_t kAlign = kHugePageBytes;
    // A huge page backs only a range aligned to its size: map one alignment more than asked
    // for, then unmap what lies before and after the aligned range.
    const size_t mapped = bytes + kAlign;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kAlign - 1) / kAlign * kAlign;
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const uintptr_t end = start + mapped;
    if (end > aligned + bytes) {
        munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    }
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: where transparent huge pages are off the range stays in small pages.
    madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

/// Takes @p bytes from the smallest released range that holds them (its rest stays released).
void* TakeReleased(size_t bytes) {
    Cache& cache = ReleasedRanges();
    std::lock_guard<std::mutex> lock(cache.mutex);
    size_t best = cache.count;
    for (size_t i = 0; i < cache.count; i++) {
        if (cache.ranges[i].bytes >= bytes &&
            (best == cache.count || cache.ranges[i].bytes < cache.ranges[best].bytes)) {
            best = i;
        }
    }
    if (best == cache.count) {
        return nullptr;
    }
    CachedRange& range = cache.ranges[best];
    void* memory = range.memory;
    if (range.bytes > bytes) {
        range.memory = static_cast<unsigned char*>(range.memory) + bytes;
        range.bytes -= bytes;
    } else {
        range = cache.ranges[--cache.count];
    }
    cache.bytes -= bytes;
    return memory;
}

/// Unmaps kept ranges, largest first, until @p bytes of them are gone or none is left: a request
/// no kept range can serve maps fresh memory, and the kept ranges must not add to the process's
/// mappings on top of it.
void GiveBack(size_t bytes) {
    Cache& cache = ReleasedRanges();
    std::lock_guard<std::mutex> lock(cache.mutex);
    size_t freed = 0;
    while (freed < bytes && cache.count > 0) {
        size_t largest = 0;
        for (size_t i = 1; i < cache.count; i++) {
            if (cache.ranges[i].bytes > cache.ranges[largest].bytes) {
                largest = i;
            }
        }
        CachedRange range = cache.ranges[largest];
        cache.ranges[largest] = cache.ranges[--cache.count];
        cache.bytes -= range.bytes;
        freed += range.bytes;
        munmap(range.memory, range.bytes);
    }
}

/// Keeps @p memory for reuse; @returns false when the cache is full.
bool Release(void* memory, size_t bytes) {
    Cache& cache = ReleasedRanges();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.retaining || cache.count == kMaxCachedRanges ||
        cache.bytes + bytes > kMaxCachedBytes) {
        return false;
    }
    madvise(memory, bytes, MADV_DONTNEED);
    cache.ranges[cache.count++] = CachedRange{memory, bytes};
    cache.bytes += bytes;
    return true;
}

}  // namespace

namespace detail {

size_t RetainedHugePageBytes() {
    Cache& cache = ReleasedRanges();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.bytes;
}

void ReleaseRetainedHugePages() {
    Cache& cache = ReleasedRanges();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (size_t i = 0; i < cache.count; i++) {
        munmap(cache.ranges[i].memory, cache.ranges[i].bytes);
    }
    cache.count = 0;
    cache.bytes = 0;
}

void StopRetainingHugePages() {
    {
        Cache& cache = ReleasedRanges();
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.retaining = false;
    }
    ReleaseRetainedHugePages();
}

}  // namespace detail

namespace {

/// Gives the part of a mapping of @p bytes at @p memory past its last whole huge page (none when
/// @p bytes is whole) the advice @p advice.
void AdviseTail(void* memory, size_t bytes, int advice) {
    const size_t whole = bytes / kHugePageBytes * kHugePageBytes;
    if (whole == bytes) {
        return;
    }
    const size_t rounded = whole + kHugePageBytes;
    madvise(static_cast<unsigned char*>(memory) + whole, rounded - whole, advice);
}

}  // namespace

void* MapArrayPages(size_t bytes) {
    void* memory = MapHugePages((bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes);
    if (memory != nullptr) {
        AdviseTail(memory, bytes, MADV_NOHUGEPAGE);
    }
    return memory;
}

void UnmapArrayPages(void* memory, size_t bytes) {
    // Kept for reuse, the range is advised as a whole again, as every kept range is.
    AdviseTail(memory, bytes, MADV_HUGEPAGE);
    UnmapHugePages(memory, (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes);
}

void* MapHugePages(size_t bytes) {
    if (bytes == 0 || bytes % kHugePageBytes != 0) {
        return nullptr;
    }
    void* block = TakeReleased(bytes);
    if (block == nullptr) {
        GiveBack(bytes);
        block = MapFresh(bytes);
        if (block == nullptr) {
            return nullptr;
        }
    }
#if defined(LUMO_ADDRESS_SANITIZER)
    // Arena objects and array elements own heap memory (vectors, maps, strings) that only this
    // mapping points to; the leak checker scans heap and stacks, not private mappings, unless told.
    __lsan_register_root_region(block, bytes);
#endif
    return block;
}

void UnmapHugePages(void* block, size_t bytes) {
#if defined(LUMO_ADDRESS_SANITIZER)
    __lsan_unregister_root_region(block, bytes);
#endif
    if (!Release(block, bytes)) {
        munmap(block, bytes);
    }
}

#else

namespace detail {

size_t RetainedHugePageBytes() {
    return 0;
}

void ReleaseRetainedHugePages() {}

void StopRetainingHugePages() {}

}  // namespace detail

void* MapHugePages(size_t) {
    return nullptr;
}

void UnmapHugePages(void*, size_t) {}

void* MapArrayPages(size_t) {
    return nullptr;
}

void UnmapArrayPages(void*, size_t) {}

#endif

namespace {

bool IsMappedArray(size_t bytes) {
    return kHugePagesAvailable && bytes >= kHugePageBytes &&
           bytes <= std::numeric_limits<size_t>::max() - kHugePageBytes;
}

}  // namespace

void* AllocateElements(size_t count, size_t size, size_t align) {
    const size_t bytes = count > std::numeric_limits<size_t>::max() / size
                             ? std::numeric_limits<size_t>::max()  // makes the allocator fail
                             : count * size;
    if (IsMappedArray(bytes)) {
        void* memory = MapArrayPages(bytes);
        if (memory == nullptr) {
            ThrowBadAlloc();
        }
        return memory;
    }
    return ::operator new (bytes, std::align_val_t{align});
}

void FreeElements(void* memory, size_t count, size_t size, size_t align) {
    const size_t bytes = count * size;
    if (IsMappedArray(bytes)) {
        UnmapArrayPages(memory, bytes);
    } else {
        ::operator delete (memory, std::align_val_t{align});
    }
}

void* AllocateRetainedArray(size_t bytes) {
    // A kept block has the size it was taken with: one size per power of two.
    const size_t block_bytes = std::bit_ceil(bytes);
    if (void* memory = detail::TakeRetainedBlock(block_bytes)) {
        return memory;
    }
    return ::operator new(block_bytes);
}

void FreeRetainedArray(void* memory, size_t bytes) {
    const size_t block_bytes = std::bit_ceil(bytes);
    if (!detail::RetainBlock(memory, block_bytes)) {
        ::operator delete(memory);
    }
}

}  // namespace lumo
