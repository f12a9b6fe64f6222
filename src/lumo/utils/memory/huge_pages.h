// Huge-page memory for the compiler's large arrays and arena blocks: memory a large program first
// touches costs a page fault per 2 MiB instead of one per 4 KiB.
#ifndef LUMO_UTILS_MEMORY_HUGE_PAGES_H_
#define LUMO_UTILS_MEMORY_HUGE_PAGES_H_

#include <cstddef>
#include <new>

namespace lumo {

/// The size of one transparent huge page on x86-64 and AArch64 Linux.
inline constexpr size_t kHugePageBytes = 2 * 1024 * 1024;

/// True where MapHugePages() can map memory (Linux); elsewhere it always returns null.
#if defined(__linux__)
inline constexpr bool kHugePagesAvailable = true;
#else
inline constexpr bool kHugePagesAvailable = false;
#endif

/// @returns @p bytes (a multiple of kHugePageBytes) of memory aligned to kHugePageBytes, advised
/// to the kernel as huge-page memory (only advice: where transparent huge pages are off it stays
/// in small pages); or null where kHugePagesAvailable is false, for a size that is not such a
/// multiple, or when the mapping fails. The memory is either a fresh mapping or part of one
/// released earlier (thread-safe), so its contents are unspecified.
void* MapHugePages(size_t bytes);

/// Releases memory returned by MapHugePages(@p bytes): kept for reuse (up to 64 MiB in all, its
/// pages handed back to the kernel at once, so that a kept range is no part of the resident set)
/// or unmapped.
void UnmapHugePages(void* memory, size_t bytes);

/// @returns a mapping for an array of @p bytes (at least kHugePageBytes), MapHugePages of @p bytes
/// rounded up to whole huge pages, or null as MapHugePages. Its part past the last huge page the
/// array fills stays in small pages: a huge page there would make the whole page resident for
/// the few bytes the array touches in it (an exactly sized array of 2.1 MiB would take 4 MiB).
void* MapArrayPages(size_t bytes);

/// Releases memory returned by MapArrayPages(@p bytes), as UnmapHugePages.
void UnmapArrayPages(void* memory, size_t bytes);

/// A heap array of @p count elements of @p size bytes and alignment @p align: a huge-page mapping
/// from kHugePageBytes on, else operator new. Throws std::bad_alloc when neither can give it
/// (a byte count past size_t among them). Out of line: every element type shares this code.
void* AllocateElements(size_t count, size_t size, size_t align);

/// Throw std::bad_alloc and std::bad_array_new_length, as a failed operator new does. Out of line,
/// in the one file compiled with exceptions: the rest of the build compiles without them (nothing
/// in it catches one), and a thrown exception passes through its frames all the same.
[[noreturn]] void ThrowBadAlloc();
[[noreturn]] void ThrowBadArrayNewLength();

/// Frees an array from AllocateElements() with the same @p count, @p size and @p align (whether
/// it is a mapping follows from those alone).
void FreeElements(void* memory, size_t count, size_t size, size_t align);

/// Arrays from this size up to kMaxRetainedArrayBytes are blocks of the memory kept for reuse
/// (AllocateRetainedArray).
inline constexpr size_t kMinRetainedArrayBytes = size_t{16} << 10;
inline constexpr size_t kMaxRetainedArrayBytes = size_t{256} << 10;

/// @returns an array of @p bytes (from kMinRetainedArrayBytes to kMaxRetainedArrayBytes), aligned
/// as operator new aligns: a block of the next power of two taken from the memory kept for reuse
/// (retained_memory.h): in a new process, carved from the huge-page mapping the arenas share, whose
/// memory its first huge-page fault made resident, rather than heap pages that fault in one by
/// one; later, the block the previous array of that size left. Throws std::bad_alloc as operator
/// new does.
void* AllocateRetainedArray(size_t bytes);

/// Releases an array from AllocateRetainedArray(@p bytes): kept for the next one (within the
/// bound on kept memory), else freed.
void FreeRetainedArray(void* memory, size_t bytes);

/// A standard allocator whose arrays of kHugePageBytes or more are huge-page mappings
/// (MapArrayPages; the untouched rest of a reservation costs nothing) and whose smaller ones
/// come from operator new, for arrays that grow to tens of megabytes on large programs: the token
/// list, a function's SPIR-V instructions, and whose arrays from kMinRetainedArrayBytes to
/// kMaxRetainedArrayBytes are kept blocks (AllocateRetainedArray): the token list of a typical
/// shader, which would otherwise be most of the heap pages a process's first parse faults in. A
/// failed mapping throws std::bad_alloc, as operator new.
template <typename T>
class HugePageAllocator {
  public:
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) {}  // NOLINT(runtime/explicit)

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) {
            ThrowBadArrayNewLength();
        }
        const size_t bytes = n * sizeof(T);
        if (IsMapped(bytes)) {
            void* memory = MapArrayPages(bytes);
            if (memory == nullptr) {
                ThrowBadAlloc();
            }
            return static_cast<T*>(memory);
        }
        if (IsRetained(bytes)) {
            return static_cast<T*>(AllocateRetainedArray(bytes));
        }
        return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
    }

    void deallocate(T* p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (IsMapped(bytes)) {
            UnmapArrayPages(p, bytes);
        } else if (IsRetained(bytes)) {
            FreeRetainedArray(p, bytes);
        } else {
            ::operator delete (p, std::align_val_t{alignof(T)});
        }
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const HugePageAllocator<U>&) const {
        return false;
    }

  private:
    static bool IsMapped(size_t bytes) { return kHugePagesAvailable && bytes >= kHugePageBytes; }
    static bool IsRetained(size_t bytes) {
        return kHugePagesAvailable && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ &&
               bytes >= kMinRetainedArrayBytes && bytes <= kMaxRetainedArrayBytes;
    }
};

}  // namespace lumo

#endif  // LUMO_UTILS_MEMORY_HUGE_PAGES_H_
