// Huge-page mappings on Linux; elsewhere none.
#include "lumo/utils/memory/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_HUGE_PAGES_LSAN_ROOTS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(LUMO_HUGE_PAGES_LSAN_ROOTS)
#define LUMO_HUGE_PAGES_LSAN_ROOTS 1
#endif
#if defined(LUMO_HUGE_PAGES_LSAN_ROOTS)
#include <sanitizer/lsan_interface.h>
#endif

namespace lumo {

#if defined(__linux__)

void* MapHugePages(size_t bytes) {
    constexpr size_t kAlign = kHugePageBytes;
    if (bytes == 0 || bytes % kAlign != 0) {
        return nullptr;
    }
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
#if defined(LUMO_HUGE_PAGES_LSAN_ROOTS)
    // Arena objects and array elements own heap memory (vectors, maps, strings) that only this
    // mapping points to; the leak checker scans heap and stacks, not private mappings, unless told.
    __lsan_register_root_region(block, bytes);
#endif
    return block;
}

void UnmapHugePages(void* block, size_t bytes) {
#if defined(LUMO_HUGE_PAGES_LSAN_ROOTS)
    __lsan_unregister_root_region(block, bytes);
#endif
    munmap(block, bytes);
}

#else

void* MapHugePages(size_t) {
    return nullptr;
}

void UnmapHugePages(void*, size_t) {}

#endif

}  // namespace lumo
