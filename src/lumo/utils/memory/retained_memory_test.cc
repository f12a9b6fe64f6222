#include "lumo/utils/memory/retained_memory.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/utils/memory/address_sanitizer.h"
#include "lumo/utils/memory/block_allocator.h"
#include "lumo/utils/memory/huge_pages.h"

#if defined(LUMO_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace lumo {
namespace {

struct Item {
    explicit Item(uint64_t v) : value(v) {}
    virtual ~Item() = default;
    uint64_t value;
};

/// The blocks an arena of the default block size grows by: 64 KiB, then doubling.
constexpr size_t kFirstBlock = 64 * 1024;

/// Restores the default bound and empties the cache around each test, so that each starts from
/// nothing kept whatever ran before it in the process.
class RetainedMemoryTest : public testing::Test {
  protected:
    void SetUp() override {
        SetRetainedBlockLimit(kDefaultRetainedBlockBytes);
        ReleaseRetainedMemory();
    }
    void TearDown() override {
        SetRetainedBlockLimit(kDefaultRetainedBlockBytes);
        ReleaseRetainedMemory();
    }
};

TEST_F(RetainedMemoryTest, AFreedArenaBlockServesTheNextArena) {
    void* first = nullptr;
    {
        BlockAllocator<Item> arena;
        first = arena.Create(1u);
    }
    const size_t kept = RetainedMemoryBytes();
    EXPECT_GE(kept, kFirstBlock);
    BlockAllocator<Item> next;
    Item* item = next.Create(2u);
    // The same block, its data at the same offset.
    EXPECT_EQ(static_cast<void*>(item), first);
    EXPECT_EQ(item->value, 2u);
    EXPECT_EQ(RetainedMemoryBytes(), kept - kFirstBlock);
}

TEST_F(RetainedMemoryTest, EveryGrowthBlockIsKeptAndObjectsOfTheirOwnAreNot) {
    {
        BlockAllocator<Item> arena;
        // 64 + 128 + 256 KiB of blocks, each filled.
        for (int i = 0; i < 40000; i++) {
            arena.Create(static_cast<uint64_t>(i));
        }
        // A block of the object's own size (more than the next block holds).
        arena.Allocate(3 * 1024 * 1024 + 8);
    }
    const size_t kept = RetainedMemoryBytes();
    EXPECT_GE(kept, kFirstBlock + 2 * kFirstBlock + 4 * kFirstBlock);
    EXPECT_LT(kept, size_t{3} * 1024 * 1024);
    // A second arena as large takes the kept blocks back, and its objects are whole.
    BlockAllocator<Item> again;
    for (int i = 0; i < 40000; i++) {
        ASSERT_EQ(again.Create(static_cast<uint64_t>(i))->value, static_cast<uint64_t>(i));
    }
    EXPECT_LT(RetainedMemoryBytes(), kept);
}

TEST_F(RetainedMemoryTest, TheBoundLimitsWhatIsKept) {
    SetRetainedBlockLimit(kFirstBlock);
    {
        BlockAllocator<Item> a;
        BlockAllocator<Item> b;
        a.Create(1u);
        b.Create(2u);
    }
    // Only one of the two first blocks fits under the bound.
    EXPECT_EQ(RetainedMemoryBytes(), kFirstBlock);
    // Lowering the bound frees what it no longer allows.
    SetRetainedBlockLimit(0);
    EXPECT_EQ(RetainedMemoryBytes(), 0u);
    {
        BlockAllocator<Item> c;
        c.Create(3u);
    }
    EXPECT_EQ(RetainedMemoryBytes(), 0u);
}

TEST_F(RetainedMemoryTest, ReleaseFreesArenaBlocksAndHugePageRanges) {
    {
        BlockAllocator<Item> arena;
        arena.Create(1u);
    }
    if (kHugePagesAvailable) {
        void* mapped = MapHugePages(kHugePageBytes);
        ASSERT_NE(mapped, nullptr);
        UnmapHugePages(mapped, kHugePageBytes);
        EXPECT_GE(RetainedMemoryBytes(), kFirstBlock + kHugePageBytes);
    } else {
        EXPECT_GE(RetainedMemoryBytes(), kFirstBlock);
    }
    ReleaseRetainedMemory();
    EXPECT_EQ(RetainedMemoryBytes(), 0u);
    // Keeping starts again afterwards.
    {
        BlockAllocator<Item> arena;
        arena.Create(1u);
    }
    EXPECT_GE(RetainedMemoryBytes(), kFirstBlock);
}

TEST_F(RetainedMemoryTest, MemoryInUseSurvivesARelease) {
    BlockAllocator<Item> live;
    std::vector<Item*> items;
    for (int i = 0; i < 5000; i++) {
        items.push_back(live.Create(static_cast<uint64_t>(i)));
    }
    {
        BlockAllocator<Item> freed;
        freed.Create(1u);
    }
    ReleaseRetainedMemory();
    // The live arena's blocks are untouched and it grows on.
    for (int i = 0; i < 5000; i++) {
        items.push_back(live.Create(static_cast<uint64_t>(5000 + i)));
    }
    for (size_t i = 0; i < items.size(); i++) {
        ASSERT_EQ(items[i]->value, i);
    }
    live.Reset();
    // Everything is free now, and a second release hands it all back.
    ReleaseRetainedMemory();
    EXPECT_EQ(RetainedMemoryBytes(), 0u);
}

TEST_F(RetainedMemoryTest, ArenasOnManyThreadsShareTheKeptBlocks) {
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 50; round++) {
                BlockAllocator<Item> arena;
                std::vector<Item*> items;
                for (int i = 0; i < 3000; i++) {
                    items.push_back(arena.Create(static_cast<uint64_t>(t * 100000 + i)));
                }
                for (int i = 0; i < 3000; i++) {
                    if (items[static_cast<size_t>(i)]->value !=
                        static_cast<uint64_t>(t * 100000 + i)) {
                        wrong = true;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(wrong);
    EXPECT_LE(RetainedMemoryBytes(), kDefaultRetainedBlockBytes + size_t{64} * 1024 * 1024);
}

#if defined(LUMO_ADDRESS_SANITIZER)
/// Addresses are kept disguised, so that no word holding one keeps its object alive.
constexpr uintptr_t kDisguise = ~uintptr_t{0};

/// Allocates an object on a thread of its own (so that no register or stack slot of the caller
/// holds its address), writes its address to @p slot when given; @returns it disguised.
uintptr_t AllocateUnseen(void** slot) {
    uintptr_t disguised = 0;
    std::thread([&] {
        auto* object = new uint64_t(42);
        if (slot != nullptr) {
            *slot = object;
        }
        disguised = reinterpret_cast<uintptr_t>(object) ^ kDisguise;
    }).join();
    return disguised;
}

void FreeUnseen(uintptr_t disguised) {
    delete reinterpret_cast<uint64_t*>(disguised ^ kDisguise);
}

// A kept block still holds the pointers its arena left in it; they must not hide a leak from the
// leak checker, whether the block is a heap block (reachable from the cache) or carved from a
// huge-page mapping (scanned as a root). Each check below that finds a leak prints its report.
TEST_F(RetainedMemoryTest, APointerLeftInAKeptBlockHidesNoLeak) {
    ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the process leaks before the test";
    const uintptr_t unreferenced = AllocateUnseen(nullptr);
    const bool checker_on = __lsan_do_recoverable_leak_check() != 0;
    FreeUnseen(unreferenced);
    if (!checker_on) {
        GTEST_SKIP() << "the leak checker is off (detect_leaks=0)";
    }
    // The carved block first: a kept heap block would serve TakeRetainedBlock before a slab.
    for (const bool carved : {true, false}) {
        void* block = carved ? detail::TakeRetainedBlock(kFirstBlock) : ::operator new(kFirstBlock);
        if (block == nullptr) {
            continue;  // no huge-page mappings to carve from
        }
        const uintptr_t left = AllocateUnseen(&static_cast<void**>(block)[8]);
        ASSERT_TRUE(detail::RetainBlock(block, kFirstBlock));
        EXPECT_NE(__lsan_do_recoverable_leak_check(), 0)
            << (carved ? "carved block" : "heap block") << ": the leak went unseen";
        FreeUnseen(left);
    }
}
#endif

}  // namespace
}  // namespace lumo
