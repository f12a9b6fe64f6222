#include "lumo/utils/memory/block_allocator.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

struct Node {
    Node(std::vector<int>* log, int id) : log_(log), id_(id) {}
    virtual ~Node() { log_->push_back(id_); }
    std::vector<int>* log_;
    int id_;
};

struct BigNode : Node {
    BigNode(std::vector<int>* log, int id) : Node(log, id) {
        std::memset(bytes, 0xab, sizeof(bytes));
    }
    unsigned char bytes[100000];
};

TEST(BlockAllocatorTest, ResetDestroysInCreationOrderAndAllowsReuse) {
    std::vector<int> log;
    BlockAllocator<Node> arena;
    for (int i = 0; i < 100; i++) {  // more than three chunks of object pointers
        arena.Create(&log, i);
    }
    EXPECT_EQ(arena.Count(), 100u);
    int expected = 0;
    for (Node* n : arena.Objects()) {
        EXPECT_EQ(n->id_, expected++);
    }
    EXPECT_EQ(expected, 100);
    arena.Reset();
    ASSERT_EQ(log.size(), 100u);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(log[static_cast<size_t>(i)], i);
    }
    EXPECT_EQ(arena.Count(), 0u);
    EXPECT_EQ(arena.Objects().begin(), arena.Objects().end());

    log.clear();
    arena.Create(&log, 7);
    EXPECT_EQ(arena.Count(), 1u);
    arena.Reset();
    EXPECT_EQ(log, (std::vector<int>{7}));
}

TEST(BlockAllocatorTest, ObjectsSpanManyBlocksAndStayAligned) {
    std::vector<int> log;
    {
        BlockAllocator<Node> arena;
        for (int i = 0; i < 5000; i++) {  // several 64 KiB blocks
            Node* n = arena.Create(&log, i);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(n) % 8, 0u);
        }
        void* raw = arena.Allocate(3);
        void* next = arena.Allocate(8);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 8, 0u);
        EXPECT_NE(raw, next);
    }
    EXPECT_EQ(log.size(), 5000u);  // the destructor resets
}

TEST(BlockAllocatorTest, ObjectLargerThanABlockGetsABlockOfItsOwn) {
    std::vector<int> log;
    {
        BlockAllocator<Node> arena;
        Node* small = arena.Create(&log, 1);
        BigNode* big = arena.Create<BigNode>(&log, 2);
        Node* after = arena.Create(&log, 3);
        EXPECT_EQ(big->bytes[sizeof(big->bytes) - 1], 0xab);
        EXPECT_EQ(small->id_, 1);
        EXPECT_EQ(after->id_, 3);
        // The big object does not overlap its neighbours.
        auto* big_begin = reinterpret_cast<unsigned char*>(big);
        auto* big_end = big_begin + sizeof(BigNode);
        for (auto* p :
             {reinterpret_cast<unsigned char*>(small), reinterpret_cast<unsigned char*>(after)}) {
            EXPECT_TRUE(p + sizeof(Node) <= big_begin || p >= big_end);
        }
    }
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

struct PayloadNode : Node {
    PayloadNode(std::vector<int>* log, int id) : Node(log, id) {
        std::memset(payload, id & 0xff, sizeof(payload));
    }
    unsigned char payload[1000];
};

// Enough objects for the blocks to grow to their largest (huge-page) size several times over,
// with raw allocations larger than any block in between: every object keeps its bytes, alignment
// and place in the creation order, and a reset starts again from a small block.
TEST(BlockAllocatorTest, GrowingBlocksKeepEveryObject) {
    std::vector<int> log;
    BlockAllocator<Node> arena;
    for (int round = 0; round < 2; round++) {
        std::vector<PayloadNode*> nodes;
        std::vector<std::pair<unsigned char*, size_t>> raw;
        for (int i = 0; i < 12000; i++) {  // about 12 MB
            PayloadNode* n = arena.Create<PayloadNode>(&log, i);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(n) % 8, 0u);
            nodes.push_back(n);
            if (i % 5000 == 4999) {
                const size_t size = (size_t{5} << 20) + static_cast<size_t>(i);  // past 2 MiB
                auto* bytes = static_cast<unsigned char*>(arena.Allocate(size));
                std::memset(bytes, 0x5a, size);
                raw.emplace_back(bytes, size);
            }
        }
        int expected = 0;
        for (Node* n : arena.Objects()) {
            ASSERT_EQ(n, nodes[static_cast<size_t>(expected)]);
            ASSERT_EQ(n->id_, expected);
            const auto* p = static_cast<PayloadNode*>(n);
            ASSERT_EQ(p->payload[0], expected & 0xff);
            ASSERT_EQ(p->payload[sizeof(p->payload) - 1], expected & 0xff);
            expected++;
        }
        EXPECT_EQ(expected, 12000);
        for (const auto& [bytes, size] : raw) {
            EXPECT_EQ(bytes[0], 0x5a);
            EXPECT_EQ(bytes[size - 1], 0x5a);
        }
        arena.Reset();
        ASSERT_EQ(log.size(), 12000u);
        EXPECT_EQ(log.front(), 0);
        EXPECT_EQ(log.back(), 11999);
        log.clear();
    }
}

TEST(BlockAllocatorTest, MoveHandsOverEveryObject) {
    std::vector<int> log;
    BlockAllocator<Node> a;
    a.Create(&log, 1);
    a.Create(&log, 2);
    BlockAllocator<Node> b(std::move(a));
    EXPECT_EQ(a.Count(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.Count(), 2u);
    a.Reset();
    EXPECT_TRUE(log.empty());
    b.Reset();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace lumo
