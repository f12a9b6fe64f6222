// Memory one compilation frees, kept for the next one in the same process: the arenas' blocks and
// the huge-page ranges of large arrays. A compilation that takes memory the previous one held
// neither asks the system for it again nor faults its pages in anew. What is kept is bounded, and
// an embedder can hand it all back.
#ifndef LUMO_UTILS_MEMORY_RETAINED_MEMORY_H_
#define LUMO_UTILS_MEMORY_RETAINED_MEMORY_H_

#include <cstddef>

namespace lumo {

/// The default bound on the arena blocks kept for reuse (carved mappings included), in bytes (the
/// huge-page ranges of large arrays have a bound of their own, see UnmapHugePages).
inline constexpr size_t kDefaultRetainedBlockBytes = size_t{32} << 20;

/// Frees every arena block and huge-page range kept for reuse (thread-safe). Memory in use is not
/// touched: a shared huge-page mapping some of whose blocks are still in use keeps its other
/// blocks until a later call. Later compilations start keeping memory again.
void ReleaseRetainedMemory();

/// Sets the bound on the arena blocks kept for reuse (thread-safe); 0 keeps none. Blocks kept
/// beyond a lowered bound are freed at once.
void SetRetainedBlockLimit(size_t bytes);

/// @returns the bytes of arena blocks and huge-page ranges kept for reuse (thread-safe).
size_t RetainedMemoryBytes();

namespace detail {

/// @returns a kept block of exactly @p bytes; else, for a size that is a power of two, one carved
/// from a huge-page mapping shared by the arenas (a new process's arenas then fault their memory
/// in by huge pages); else null (thread-safe). Its contents are unspecified. A block this returns
/// goes back through RetainBlock, never to the heap directly.
void* TakeRetainedBlock(size_t bytes);

/// Keeps @p block of @p bytes, from TakeRetainedBlock or from ::operator new(@p bytes), for
/// TakeRetainedBlock; @returns false, keeping nothing, for a heap block when the bound would be
/// passed (the caller then frees it). A carved block is always kept; its mapping goes back to the
/// system once none of its blocks is in use and the bound is passed, or on ReleaseRetainedMemory.
bool RetainBlock(void* block, size_t bytes);

/// The bytes of huge-page ranges kept for reuse, and their release (huge_pages.cc).
size_t RetainedHugePageBytes();
void ReleaseRetainedHugePages();
/// Releases the kept huge-page ranges and keeps none from then on (huge_pages.cc).
void StopRetainingHugePages();
/// Frees the bookkeeping of the shared huge pages when none is in use (huge_page_pieces.cc).
void ReleaseHugePagePieceList();

/// Frees every kept block, mapping and range and keeps none from then on: what the library does
/// when it is unloaded. Memory in use is not touched; given back later, it is freed at once.
void StopRetainingMemory();
/// Makes sure StopRetainingMemory runs when the library is unloaded or the process exits; called
/// once by each store of kept memory as it is made.
void StopRetainingMemoryAtExit();

}  // namespace detail

}  // namespace lumo

#endif  // LUMO_UTILS_MEMORY_RETAINED_MEMORY_H_
