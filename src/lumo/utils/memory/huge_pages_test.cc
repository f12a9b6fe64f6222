#include "lumo/utils/memory/huge_pages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#include "lumo/utils/memory/retained_memory.h"

namespace lumo {
namespace {

// Whole huge pages only, aligned; a released range is handed out again, whole or in part, and
// every piece is writable to its end.
TEST(HugePagesTest, MappingsAreAlignedWholeHugePagesAndReleasedOnesAreReused) {
    if (!kHugePagesAvailable) {
        EXPECT_EQ(MapHugePages(kHugePageBytes), nullptr);
        return;
    }
    EXPECT_EQ(MapHugePages(0), nullptr);
    EXPECT_EQ(MapHugePages(kHugePageBytes + 4096), nullptr);
    for (int round = 0; round < 3; round++) {
        auto* big = static_cast<unsigned char*>(MapHugePages(3 * kHugePageBytes));
        ASSERT_NE(big, nullptr);
        std::memset(big, 0x3c, 3 * kHugePageBytes);
        UnmapHugePages(big, 3 * kHugePageBytes);
        // Three single pages, then one beyond any release (a fresh mapping).
        std::vector<unsigned char*> pages;
        for (int i = 0; i < 3; i++) {
            pages.push_back(static_cast<unsigned char*>(MapHugePages(kHugePageBytes)));
        }
        auto* more = static_cast<unsigned char*>(MapHugePages(40 * kHugePageBytes));
        pages.push_back(more);
        for (unsigned char* page : pages) {
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % kHugePageBytes, 0u);
        }
        for (size_t i = 0; i < pages.size(); i++) {
            const size_t bytes = (i < 3 ? 1 : 40) * kHugePageBytes;
            std::memset(pages[i], static_cast<int>(i), bytes);
        }
        for (size_t i = 0; i < 3; i++) {
            EXPECT_EQ(pages[i][kHugePageBytes - 1], i);
            UnmapHugePages(pages[i], kHugePageBytes);
        }
        EXPECT_EQ(more[40 * kHugePageBytes - 1], 3);
        UnmapHugePages(more, 40 * kHugePageBytes);
    }
}

#if defined(__linux__)
/// @returns how many pages of [@p memory, @p memory + @p bytes) are resident.
size_t ResidentPages(void* memory, size_t bytes) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> flags((bytes + page - 1) / page);
    if (mincore(memory, bytes, flags.data()) != 0) {
        ADD_FAILURE() << "mincore failed";
        return 0;
    }
    size_t resident = 0;
    for (unsigned char flag : flags) {
        resident += flag & 1;
    }
    return resident;
}
#endif

// A kept range is no part of the resident set: a large compilation frees big arrays and arenas
// while the rest of it still grows on the heap, and pages left resident in the kept ranges would
// add to its peak. Taken again, the range reads as writable memory.
TEST(HugePagesTest, AKeptRangeHoldsNoResidentPages) {
#if !defined(__linux__)
    GTEST_SKIP() << "this platform has no huge-page mappings and no mincore";
#else
    ReleaseRetainedMemory();
    const size_t bytes = 4 * kHugePageBytes;
    auto* memory = static_cast<unsigned char*>(MapHugePages(bytes));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0x5a, bytes);
    ASSERT_EQ(ResidentPages(memory, bytes) * static_cast<size_t>(sysconf(_SC_PAGESIZE)), bytes);
    UnmapHugePages(memory, bytes);
    // Kept, not unmapped: the range is still mapped, and mincore may look at it.
    ASSERT_EQ(detail::RetainedHugePageBytes(), bytes);
    EXPECT_EQ(ResidentPages(memory, bytes), 0u);
    auto* again = static_cast<unsigned char*>(MapHugePages(bytes));
    EXPECT_EQ(again, memory);
    std::memset(again, 0x3c, bytes);
    EXPECT_EQ(again[bytes - 1], 0x3c);
    UnmapHugePages(again, bytes);
    ReleaseRetainedMemory();
#endif
}

#if defined(__linux__)
/// The flags the kernel shows for the mapping that holds @p address ("rd wr ... hg"), or "".
std::string VmFlagsAt(const void* address) {
    FILE* file = fopen("/proc/self/smaps", "r");
    if (file == nullptr) {
        ADD_FAILURE() << "no /proc/self/smaps";
        return "";
    }
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    std::string flags;
    char line[512];
    while (fgets(line, sizeof(line), file) != nullptr) {
        unsigned long begin = 0;
        unsigned long end = 0;
        char dash = 0;
        if (std::sscanf(line, "%lx%c%lx ", &begin, &dash, &end) == 3 && dash == '-') {
            inside = at >= begin && at < end;
        } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
            flags = std::string(line + 8);
            flags.pop_back();  // the newline
            flags += ' ';
            break;
        }
    }
    fclose(file);
    return flags;
}
#endif

// An exactly sized array that ends part of the way into a huge page keeps that part in small
// pages, so that the few bytes it touches there do not make the whole huge page resident; its
// whole huge pages stay advised as such. Released, the range is kept advised whole again: taken
// back for two huge pages, its second one is a huge page like the first. Both ways of making an
// array: the vectors' (AllocateElements) and the standard allocator's.
TEST(HugePagesTest, AnArraysPartOfAHugePageStaysInSmallPages) {
#if !defined(__linux__)
    GTEST_SKIP() << "this platform has no huge-page mappings";
#else
    if (access("/sys/kernel/mm/transparent_hugepage", F_OK) != 0) {
        GTEST_SKIP() << "this kernel has no transparent huge pages: it keeps no such advice";
    }
    ReleaseRetainedMemory();
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (const size_t tail : {3 * page, kHugePageBytes / 2, kHugePageBytes - page}) {
        const size_t count = (kHugePageBytes + tail) / sizeof(uint64_t);
        for (const bool standard : {false, true}) {
            SCOPED_TRACE(std::to_string(tail) + (standard ? " standard" : " vector"));
            HugePageAllocator<uint64_t> allocator;
            auto* array = standard ? allocator.allocate(count)
                                   : static_cast<uint64_t*>(AllocateElements(
                                         count, sizeof(uint64_t), alignof(uint64_t)));
            ASSERT_NE(array, nullptr);
            auto* bytes = reinterpret_cast<unsigned char*>(array);
            std::memset(bytes, 0x5a, count * sizeof(uint64_t));
            const std::string head = VmFlagsAt(bytes);
            const std::string last = VmFlagsAt(bytes + kHugePageBytes);
            EXPECT_NE(head.find(" hg "), std::string::npos) << head;
            EXPECT_NE(last.find(" nh "), std::string::npos) << last;
            EXPECT_EQ(last.find(" hg "), std::string::npos) << last;
            EXPECT_EQ(ResidentPages(bytes + kHugePageBytes, kHugePageBytes), tail / page);
            EXPECT_EQ(array[count - 1], 0x5a5a5a5a5a5a5a5aull);
            if (standard) {
                allocator.deallocate(array, count);
            } else {
                FreeElements(array, count, sizeof(uint64_t), alignof(uint64_t));
            }
            auto* again = static_cast<unsigned char*>(MapHugePages(2 * kHugePageBytes));
            ASSERT_EQ(again, bytes);
            const std::string kept = VmFlagsAt(again + kHugePageBytes);
            EXPECT_NE(kept.find(" hg "), std::string::npos) << kept;
            EXPECT_EQ(kept.find(" nh "), std::string::npos) << kept;
            UnmapHugePages(again, 2 * kHugePageBytes);
        }
    }
    ReleaseRetainedMemory();
#endif
}

// A request that no kept range holds gives back kept ranges of its own size before it maps anew,
// so that memory kept for reuse never adds to the footprint of a large request; what it does not
// need stays kept.
TEST(HugePagesTest, ARequestNoKeptRangeHoldsGivesKeptRangesBack) {
    if (!kHugePagesAvailable) {
        GTEST_SKIP() << "this platform has no huge-page mappings";
    }
    ReleaseRetainedMemory();
    ASSERT_EQ(detail::RetainedHugePageBytes(), 0u);
    void* pages[3];
    for (void*& page : pages) {
        page = MapHugePages(kHugePageBytes);
        ASSERT_NE(page, nullptr);
    }
    for (void* page : pages) {
        UnmapHugePages(page, kHugePageBytes);
    }
    ASSERT_EQ(detail::RetainedHugePageBytes(), 3 * kHugePageBytes);
    // Two pages: no kept range holds them, two kept ones go back.
    auto* big = static_cast<unsigned char*>(MapHugePages(2 * kHugePageBytes));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(detail::RetainedHugePageBytes(), kHugePageBytes);
    std::memset(big, 0x5a, 2 * kHugePageBytes);
    EXPECT_EQ(big[2 * kHugePageBytes - 1], 0x5a);
    // One page: the kept one serves it, nothing else goes.
    void* one = MapHugePages(kHugePageBytes);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(detail::RetainedHugePageBytes(), 0u);
    UnmapHugePages(one, kHugePageBytes);
    UnmapHugePages(big, 2 * kHugePageBytes);
    EXPECT_EQ(detail::RetainedHugePageBytes(), 3 * kHugePageBytes);
    ReleaseRetainedMemory();
    EXPECT_EQ(detail::RetainedHugePageBytes(), 0u);
}

// Arrays that grow from a few elements (heap) past several huge pages (mappings) and shrink again
// keep every element, strings owning heap memory included (the leak checker sees through the
// mappings to them).
TEST(HugePagesTest, AllocatorArraysKeepTheirElementsAcrossHeapAndMappings) {
    std::vector<std::string, HugePageAllocator<std::string>> strings;
    std::vector<uint32_t, HugePageAllocator<uint32_t>> words;
    for (uint32_t i = 0; i < 1'500'000; i++) {  // 3 MB of strings, 6 MB of words
        words.push_back(i * 7u);
        if (i % 16 == 0) {
            strings.push_back("a string long enough for the heap, number " + std::to_string(i));
        }
    }
    for (uint32_t i = 0; i < words.size(); i++) {
        ASSERT_EQ(words[i], i * 7u);
    }
    for (size_t i = 0; i < strings.size(); i++) {
        ASSERT_EQ(strings[i],
                  "a string long enough for the heap, number " + std::to_string(i * 16));
    }
    words.resize(10);
    words.shrink_to_fit();
    EXPECT_EQ(words.back(), 63u);
    auto copy = strings;
    EXPECT_EQ(copy, strings);
}

// The allocator's arrays from 16 KiB to 256 KiB are kept blocks of the next power of two: freed,
// the block goes to the next array of the same power of two, whatever its exact size, and is
// writable to that array's end. Arrays outside the range leave the kept memory alone.
TEST(HugePagesTest, AllocatorArraysOfMiddleSizesReuseKeptBlocks) {
    if (!kHugePagesAvailable) {
        GTEST_SKIP() << "this platform keeps no array blocks (no huge-page mappings)";
    }
    // Within the default bound, which an earlier test may have lowered.
    SetRetainedBlockLimit(kDefaultRetainedBlockBytes);
    HugePageAllocator<uint8_t> allocator;
    struct Case {
        size_t first;
        size_t second;  // the same power of two as first, rounded up
    };
    for (const Case& c : {Case{16 << 10, 16 << 10}, Case{20000, 32 << 10},
                          Case{(128 << 10) + 1, 200000}, Case{256 << 10, (128 << 10) + 8}}) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second << " bytes");
        uint8_t* first = allocator.allocate(c.first);
        std::memset(first, 0xa5, c.first);
        allocator.deallocate(first, c.first);
        uint8_t* second = allocator.allocate(c.second);
        EXPECT_EQ(second, first);
        std::memset(second, 0x5a, c.second);
        allocator.deallocate(second, c.second);
    }
    for (const size_t bytes : {size_t{16 << 10} - 1, size_t{256 << 10} + 1}) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes");
        const size_t kept = RetainedMemoryBytes();
        uint8_t* array = allocator.allocate(bytes);
        std::memset(array, 0xa5, bytes);
        EXPECT_EQ(RetainedMemoryBytes(), kept);
        allocator.deallocate(array, bytes);
        EXPECT_EQ(RetainedMemoryBytes(), kept);
    }
}

}  // namespace
}  // namespace lumo
