// Memory one compilation frees, kept for the next one in the same process: the arenas' blocks and
// the huge-page ranges of large arrays. A compilation that takes memory the previous one held
// neither asks the system for it again nor faults its pages in anew. What is kept is bounded, and
// an embedder can hand it all back.
#ifndef LUMO_UTILS_MEMORY_RETAINED_MEMORY_H_
#define LUMO_UTILS_MEMORY_RETAINED_MEMORY_H_

#include <cstddef>

namespace lumo {

/// The default bound on the arena blocks kept for reuse, in bytes (the huge-page ranges have a
/// bound of their own, see UnmapHugePages).
inline constexpr size_t kDefaultRetainedBlockBytes = size_t{32} << 20;

/// Frees every arena block and huge-page range kept for reuse (thread-safe). Memory in use is not
/// touched; later compilations start keeping memory again.
void ReleaseRetainedMemory();

/// Sets the bound on the arena blocks kept for reuse (thread-safe); 0 keeps none. Blocks kept
/// beyond a lowered bound are freed at once.
void SetRetainedBlockLimit(size_t bytes);

/// @returns the bytes of arena blocks and huge-page ranges kept for reuse (thread-safe).
size_t RetainedMemoryBytes();

namespace detail {

/// @returns a kept heap block of exactly @p bytes, or null when none is kept (thread-safe). The
/// block was obtained with ::operator new(@p bytes); its contents are unspecified.
void* TakeRetainedBlock(size_t bytes);

/// Keeps @p block, a heap block of @p bytes obtained with ::operator new(@p bytes), for
/// TakeRetainedBlock; @returns false, keeping nothing, when the bound would be passed (the caller
/// then frees it).
bool RetainBlock(void* block, size_t bytes);

/// The bytes of huge-page ranges kept for reuse, and their release (huge_pages.cc).
size_t RetainedHugePageBytes();
void ReleaseRetainedHugePages();

}  // namespace detail

}  // namespace lumo

#endif  // LUMO_UTILS_MEMORY_RETAINED_MEMORY_H_
