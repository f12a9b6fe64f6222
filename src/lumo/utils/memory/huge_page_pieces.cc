// The huge pages the arenas share in pieces.
#include "lumo/utils/memory/huge_page_pieces.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "lumo/utils/ice/assert.h"
#include "lumo/utils/memory/address_sanitizer.h"
#include "lumo/utils/memory/retained_memory.h"

namespace lumo {

namespace {

constexpr size_t kPiecesPerPage = kHugePageBytes / kHugePagePieceBytes;
static_assert(kPiecesPerPage * kHugePagePieceBytes == kHugePageBytes);
static_assert(kPiecesPerPage <= 16, "a page's taken pieces are the bits of a 16-bit word");

/// A page some of whose pieces are taken.
struct Page {
    unsigned char* base;
    /// Bit i set: piece i is taken.
    uint16_t taken;
};

constexpr uint16_t kAllTaken = static_cast<uint16_t>((1u << kPiecesPerPage) - 1);

struct Pages {
    std::mutex mutex;
    /// In the order mapped. A page none of whose pieces is taken is gone from here.
    std::vector<Page> pages;
    /// Pages with a piece free: when none, a piece needs no search.
    size_t with_room = 0;
};

Pages& ThePages() {
    // Made in static storage and never destroyed: arenas of static objects may free blocks during
    // exit. Its list is freed once no page is in use when the library is unloaded
    // (ReleaseHugePagePieceList).
    alignas(Pages) static unsigned char storage[sizeof(Pages)];
    static Pages* pages = [] {
        Pages* made = new (storage) Pages();
        detail::StopRetainingMemoryAtExit();
        return made;
    }();
    return *pages;
}

/// @returns the piece @p index of @p page, marked taken and usable.
void* Take(Pages& pages, Page& page, unsigned index) {
    page.taken = static_cast<uint16_t>(page.taken | (1u << index));
    if (page.taken == kAllTaken) {
        pages.with_room--;
    }
    unsigned char* piece = page.base + index * kHugePagePieceBytes;
    UnpoisonMemory(piece, kHugePagePieceBytes);
    return piece;
}

}  // namespace

void* TakeHugePagePiece() {
    if (!kHugePagesAvailable) {
        return nullptr;
    }
    Pages& pages = ThePages();
    std::lock_guard<std::mutex> lock(pages.mutex);
    if (pages.with_room > 0) {
        // The newest pages first: the last page mapped is where pieces mostly have room.
        for (size_t i = pages.pages.size(); i-- > 0;) {
            Page& page = pages.pages[i];
            if (page.taken != kAllTaken) {
                unsigned index = 0;
                while ((page.taken & (1u << index)) != 0) {
                    index++;
                }
                return Take(pages, page, index);
            }
        }
    }
    void* base = MapHugePages(kHugePageBytes);
    if (base == nullptr) {
        return nullptr;
    }
    // A piece is usable only once taken.
    PoisonMemory(base, kHugePageBytes);
    pages.pages.push_back(Page{static_cast<unsigned char*>(base), 0});
    pages.with_room++;
    return Take(pages, pages.pages.back(), 0);
}

void ReleaseHugePagePiece(void* piece) {
    Pages& pages = ThePages();
    std::lock_guard<std::mutex> lock(pages.mutex);
    const auto address = reinterpret_cast<uintptr_t>(piece);
    auto* base = reinterpret_cast<unsigned char*>(address / kHugePageBytes * kHugePageBytes);
    const auto index = static_cast<unsigned>((address % kHugePageBytes) / kHugePagePieceBytes);
    // The newest pages first: an arena is mostly freed soon after it grew.
    for (size_t i = pages.pages.size(); i-- > 0;) {
        Page& page = pages.pages[i];
        if (page.base != base) {
            continue;
        }
        LUMO_ASSERT((page.taken & (1u << index)) != 0 && "a piece released twice");
        if (page.taken == kAllTaken) {
            pages.with_room++;
        }
        page.taken = static_cast<uint16_t>(page.taken & ~(1u << index));
        PoisonMemory(piece, kHugePagePieceBytes);
        if (page.taken == 0) {
            pages.with_room--;
            UnpoisonMemory(base, kHugePageBytes);
            UnmapHugePages(base, kHugePageBytes);
            pages.pages.erase(pages.pages.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return;
    }
    LUMO_ASSERT(false && "a piece of no page");
}

namespace detail {

void ReleaseHugePagePieceList() {
    Pages& pages = ThePages();
    std::lock_guard<std::mutex> lock(pages.mutex);
    if (pages.pages.empty()) {
        std::vector<Page>().swap(pages.pages);
    }
}

}  // namespace detail

size_t HugePagePiecePages() {
    Pages& pages = ThePages();
    std::lock_guard<std::mutex> lock(pages.mutex);
    return pages.pages.size();
}

}  // namespace lumo
