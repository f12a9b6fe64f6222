// Huge pages the arenas share, cut into pieces an arena takes as its blocks once it has grown to
// its largest size: an arena's last block then leaves at most a piece untouched.
#ifndef LUMO_UTILS_MEMORY_HUGE_PAGE_PIECES_H_
#define LUMO_UTILS_MEMORY_HUGE_PAGE_PIECES_H_

#include <cstddef>

#include "lumo/utils/memory/huge_pages.h"

namespace lumo {

/// The size of one piece: a sixteenth of a huge page.
inline constexpr size_t kHugePagePieceBytes = kHugePageBytes / 16;

/// @returns a piece of kHugePagePieceBytes, aligned to its size, of a huge page (MapHugePages)
/// shared with the other pieces taken: one of an earlier page that has a free piece, else the
/// first of a new page; null where MapHugePages gives none (thread-safe). Its contents are
/// unspecified.
///
/// Where transparent huge pages back a page, the first touch of any of its pieces makes the whole
/// page resident. A block of a whole huge page that an arena fills only in part is thus resident
/// as a whole; several arenas alive at once (a module's instructions, values and blocks) each left
/// most of a huge page untouched at their end. Pieces of shared pages leave a piece at most in
/// each arena, and the part of the last page no arena has taken yet.
void* TakeHugePagePiece();

/// Gives back @p piece, from TakeHugePagePiece (thread-safe). The page goes back (UnmapHugePages)
/// as soon as none of its pieces is taken; until then the piece serves a later TakeHugePagePiece.
void ReleaseHugePagePiece(void* piece);

/// @returns the number of pages some of whose pieces are taken (thread-safe).
size_t HugePagePiecePages();

}  // namespace lumo

#endif  // LUMO_UTILS_MEMORY_HUGE_PAGE_PIECES_H_
