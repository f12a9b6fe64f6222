#include "lumo/utils/memory/block_allocator.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/utils/memory/huge_page_pieces.h"

namespace lumo {
namespace {

struct Node {
    Node(std::vector<int>* log, int id) : log_(log), id_(id) {}
    virtual ~Node() { log_->push_back(id_); }
    std::vector<int>* log_;
    int id_;
    /// The size a walked arena keeps in the node (NodeBytes); in the padding after id_.
    uint32_t arena_bytes_ = 0;
};
static_assert(sizeof(Node) == 24);

/// The sizes a walked arena of nodes keeps in them.
struct NodeBytes {
    static void Record(Node* node, size_t bytes) {
        node->arena_bytes_ = static_cast<uint32_t>(bytes);
    }
    static size_t Of(const Node* node) { return node->arena_bytes_; }
};

/// An arena that records no pointers and walks its nodes by their sizes.
using WalkedArena = BlockAllocator<Node, 64 * 1024, 8, NodeBytes>;

struct BigNode : Node {
    BigNode(std::vector<int>* log, int id) : Node(log, id) {
        std::memset(bytes, 0xab, sizeof(bytes));
    }
    unsigned char bytes[100000];
};

template <typename ARENA>
class BlockAllocatorKindsTest : public testing::Test {};
/// The arena that records a pointer to each object, and the one that walks them by their sizes.
using ArenaKinds = testing::Types<BlockAllocator<Node>, WalkedArena>;
TYPED_TEST_SUITE(BlockAllocatorKindsTest, ArenaKinds);

TYPED_TEST(BlockAllocatorKindsTest, ResetDestroysInCreationOrderAndAllowsReuse) {
    std::vector<int> log;
    TypeParam arena;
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

/// A node larger than the largest block (2 MiB).
struct HugeNode : Node {
    HugeNode(std::vector<int>* log, int id) : Node(log, id) { bytes[sizeof(bytes) - 1] = 0xab; }
    unsigned char bytes[size_t{3} << 20];
};

/// A node of exactly BYTES bytes whose payload holds its id's low byte.
template <size_t BYTES>
struct SizedNode : Node {
    SizedNode(std::vector<int>* log, int id) : Node(log, id) {
        std::memset(payload, id & 0xff, sizeof(payload));
    }
    unsigned char payload[BYTES - sizeof(Node)];
};
static_assert(sizeof(SizedNode<2032>) == 2032);
static_assert(sizeof(SizedNode<2040>) == 2040);
/// Larger than a piece of a huge page (the blocks past 1 MiB), smaller than a huge page.
using PastAPieceNode = SizedNode<kHugePagePieceBytes + 4096>;

/// One allocation of a placement sequence.
enum class Step {
    kSmall,    // an object of a few words
    k2032,     // an object of 2032 bytes (254 units of 8 bytes)
    k2040,     // an object of 2040 bytes (255 units)
    kOwn,      // an object larger than the next block: a block of its own
    kHuge,     // an object larger than the largest block: a block of its own wherever it comes
    kPiece,    // an object larger than a piece of a huge page, smaller than the largest block
    kRaw,      // raw memory of 3 bytes
    kRaw2040,  // raw memory of 2040 bytes
    kRawOwn,   // raw memory larger than any block
};

struct PlacementCase {
    const char* name;
    std::vector<Step> steps;
};

std::vector<Step> Repeat(Step step, size_t count, std::vector<Step> then = {}) {
    std::vector<Step> steps(count, step);
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

/// Creates the objects of @p steps (object i has id i) in an ARENA, then checks that a walk of the
/// arena (and of the arena it is moved to) meets them in creation order with their bytes intact,
/// that raw memory is no object and keeps its bytes, and that a reset destroys the objects in that
/// order. A walked arena gives no raw memory: it skips those steps.
template <typename ARENA = BlockAllocator<Node>>
void CheckPlacement(const std::vector<Step>& steps) {
    std::vector<int> log;
    ARENA first;
    std::vector<Node*> created;
    std::vector<std::pair<unsigned char*, size_t>> raw;
    auto raw_bytes = [&](size_t size) {
        if constexpr (requires { first.Allocate(size); }) {
            auto* bytes = static_cast<unsigned char*>(first.Allocate(size));
            std::memset(bytes, 0x5a, size);
            raw.emplace_back(bytes, size);
        }
    };
    std::vector<std::pair<const unsigned char*, size_t>> payloads;
    auto sized = [&](auto* node) {
        payloads.emplace_back(node->payload, sizeof(node->payload));
        return node;
    };
    for (Step step : steps) {
        const int id = static_cast<int>(created.size());
        switch (step) {
            case Step::kSmall:
                created.push_back(first.Create(&log, id));
                break;
            case Step::k2032:
                created.push_back(sized(first.template Create<SizedNode<2032>>(&log, id)));
                break;
            case Step::k2040:
                created.push_back(sized(first.template Create<SizedNode<2040>>(&log, id)));
                break;
            case Step::kOwn:
                created.push_back(first.template Create<BigNode>(&log, id));
                break;
            case Step::kHuge:
                created.push_back(first.template Create<HugeNode>(&log, id));
                break;
            case Step::kPiece:
                created.push_back(sized(first.template Create<PastAPieceNode>(&log, id)));
                break;
            case Step::kRaw:
                raw_bytes(3);
                break;
            case Step::kRaw2040:
                raw_bytes(2040);
                break;
            case Step::kRawOwn:
                raw_bytes(size_t{3} << 20);
                break;
        }
        if (!created.empty()) {
            ASSERT_EQ(reinterpret_cast<uintptr_t>(created.back()) % 8, 0u);
        }
    }
    ARENA arena(std::move(first));
    ASSERT_EQ(arena.Count(), created.size());
    size_t index = 0;
    for (Node* n : arena.Objects()) {
        ASSERT_LT(index, created.size());
        ASSERT_EQ(n, created[index]);
        ASSERT_EQ(n->id_, static_cast<int>(index));
        index++;
    }
    EXPECT_EQ(index, created.size());
    for (const auto& [payload, size] : payloads) {
        EXPECT_EQ(payload[0], payload[size - 1]);
    }
    for (const auto& [bytes, size] : raw) {
        EXPECT_EQ(bytes[0], 0x5a);
        EXPECT_EQ(bytes[size - 1], 0x5a);
    }
    arena.Reset();
    ASSERT_EQ(log.size(), created.size());
    for (size_t i = 0; i < log.size(); i++) {
        ASSERT_EQ(log[i], static_cast<int>(i));
    }
}

class BlockAllocatorPlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(BlockAllocatorPlacementTest, WalkMeetsEveryObjectInCreationOrder) {
    CheckPlacement(GetParam().steps);
}

// The same sequences in an arena that walks its objects by the sizes they keep: an object of its
// own block must still come in its place, and a walk must step over each block's unused end.
TEST_P(BlockAllocatorPlacementTest, WalkBySizesMeetsEveryObjectInCreationOrder) {
    CheckPlacement<WalkedArena>(GetParam().steps);
}

const std::vector<PlacementCase> kPlacementCases = {
    PlacementCase{"NeighbouringSizes",
                  {Step::k2032, Step::k2040, Step::kSmall, Step::k2040, Step::k2032}},
    PlacementCase{"OwnBlockFirst", {Step::kOwn, Step::kSmall, Step::kOwn, Step::kSmall}},
    PlacementCase{"OnlyOwnBlocks", {Step::kOwn, Step::kOwn}},
    PlacementCase{"RawFirst", {Step::kRaw, Step::kSmall, Step::kRawOwn, Step::kSmall}},
    PlacementCase{"RawBetweenObjects",
                  {Step::kSmall, Step::kRaw, Step::kSmall, Step::kRaw2040, Step::kOwn,
                   Step::kRawOwn, Step::k2032, Step::kRaw}},
    // 2040-byte objects leave a different remainder in each block: some blocks end with room
    // for a small object but not a large one.
    PlacementCase{"BlocksFillUp",
                  Repeat(Step::k2040, 200, Repeat(Step::kSmall, 3, Repeat(Step::k2040, 100)))},
    // 31 * 2040 + 2032 + 10 * 24 bytes fill the first block's 65512 data bytes exactly (64 KiB
    // less its 24-byte header): the tenth small object ends it, the next starts a block.
    PlacementCase{
        "ObjectEndsABlockExactly",
        Repeat(Step::k2040, 31, Repeat(Step::k2032, 1, Repeat(Step::kSmall, 12, {Step::k2040})))},
    // Thousands of objects: many chunks of the arena's bookkeeping, with objects of other
    // sizes and raw memory at a chunk's edge.
    PlacementCase{"ManySmallObjects", Repeat(Step::kSmall, 4088, {Step::k2040, Step::kSmall})},
    PlacementCase{"ManySmallThenLarger",
                  Repeat(Step::kSmall, 4087, {Step::k2040, Step::kRaw2040, Step::kSmall})},
    // Past 2 MiB of objects the blocks are pieces of huge pages; an object larger than a piece
    // then takes a block of the largest size, and the pieces go on after it.
    PlacementCase{"PastAPieceAmongPieces",
                  Repeat(Step::k2040,
                         1100,
                         {Step::kPiece, Step::kSmall, Step::kPiece, Step::kPiece, Step::kSmall})},
    // Objects of their own blocks between small ones (in a walked arena, in the chain's order).
    PlacementCase{"OwnBlocksBetweenObjects",
                  {Step::kSmall, Step::kHuge, Step::kSmall, Step::kSmall, Step::kHuge, Step::kHuge,
                   Step::kSmall}}};

INSTANTIATE_TEST_SUITE_P(Sequences,
                         BlockAllocatorPlacementTest,
                         testing::ValuesIn(kPlacementCases),
                         [](const testing::TestParamInfo<PlacementCase>& info) {
                             return info.param.name;
                         });

TYPED_TEST(BlockAllocatorKindsTest, ObjectsCreatedWhileWalkingAreMet) {
    std::vector<int> log;
    TypeParam arena;
    arena.Create(&log, 0);
    int next = 1;
    std::vector<int> met;
    for (Node* n : arena.Objects()) {
        met.push_back(n->id_);
        if (next < 50) {  // past the first block of 64 KiB with the large ones
            if (next % 7 == 0) {
                arena.template Create<BigNode>(&log, next++);
            } else {
                arena.template Create<SizedNode<2040>>(&log, next++);
            }
        }
    }
    ASSERT_EQ(met.size(), 50u);
    for (size_t i = 0; i < met.size(); i++) {
        EXPECT_EQ(met[i], static_cast<int>(i));
    }
}

// Arenas grown past their 1 MiB block take pieces of shared huge pages: each arena's last block
// then keeps at most a piece untouched, not most of a huge page of its own.
TEST(BlockAllocatorTest, ArenasPastTheirLargestGrowthShareHugePages) {
    if (!kHugePagesAvailable) {
        GTEST_SKIP() << "this platform has no huge-page mappings";
    }
    ASSERT_EQ(HugePagePiecePages(), 0u);
    std::vector<int> log;
    BlockAllocator<Node> a;
    WalkedArena b;
    // Fewer than a thousand 2040-byte objects fill the blocks of 64 KiB to 1 MiB (2 MiB less
    // 120 bytes): the rest take one or two pieces in each arena.
    for (int i = 0; i < 1040; i++) {
        a.Create<SizedNode<2040>>(&log, i);
        b.Create<SizedNode<2040>>(&log, i);
    }
    EXPECT_EQ(HugePagePiecePages(), 1u);
    a.Reset();
    EXPECT_EQ(HugePagePiecePages(), 1u);
    b.Reset();
    EXPECT_EQ(HugePagePiecePages(), 0u);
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
