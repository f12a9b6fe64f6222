/*
 * Checks how Vector manages storage through growth, moves, copies and resizing, and how VectorRef
 * decides between handing an array over and copying it. Tests tell the two apart by comparing
 * element addresses taken before and after an operation, and by reading Capacity() and IsHeap().
 * Counted adds a running total of live objects, which shows elements destroyed too seldom or too
 * often. Since that total is static and shared between tests, a test using it closes an inner
 * scope first and then expects zero.
 */
#include "lumo/utils/containers/vector.h"

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

// Counts live instances so that every construction is matched by a destruction.
struct Counted {
    // Both the copy and the move constructor add to the count, because a moved-from object still
    // has its destructor run. The assignments leave it alone: they neither begin nor end an
    // object's life.
    static inline int live = 0;
    int value = 0;
    explicit Counted(int v) : value(v) { live++; }
    Counted(const Counted& o) : value(o.value) { live++; }
    Counted(Counted&& o) : value(o.value) { live++; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) = default;
    ~Counted() { live--; }
};

// Returns the distinct capacities seen while pushing count elements into a vector with N inline
// slots. The capacity is read after each push, so the starting capacity of an N = 0 vector does
// not appear in the result.
template <size_t N>
std::vector<size_t> CapacitiesWhilePushing(size_t count) {
    Vector<int*, N> vec;
    std::vector<size_t> capacities;
    for (size_t i = 0; i < count; i++) {
        vec.Push(nullptr);
        if (capacities.empty() || capacities.back() != vec.Capacity()) {
            capacities.push_back(vec.Capacity());
        }
    }
    return capacities;
}

TEST(VectorTest, GrowthDoublesFromTheInlineCapacity) {
    // Pushes 1 to 4 stay inline, push 5 grows to 8 and push 9 to 16. The extra parentheses keep
    // the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(CapacitiesWhilePushing<4>(16), (std::vector<size_t>{4, 8, 16}));
    // With no inline slots there is nothing to double, so the first push allocates room for 2;
    // pushes 3 and 5 then double it.
    EXPECT_EQ(CapacitiesWhilePushing<0>(8), (std::vector<size_t>{2, 4, 8}));
    EXPECT_EQ(CapacitiesWhilePushing<1>(5), (std::vector<size_t>{1, 2, 4, 8}));
}

TEST(VectorTest, FifthAndNinthPushGrowAFourElementVector) {
    Vector<int, 4> vec;
    for (int i = 0; i < 4; i++) {
        vec.Push(i);
    }
    EXPECT_FALSE(vec.IsHeap());
    vec.Push(4);
    EXPECT_TRUE(vec.IsHeap());
    EXPECT_EQ(vec.Capacity(), 8u);
    for (int i = 5; i < 9; i++) {
        vec.Push(i);
    }
    EXPECT_EQ(vec.Capacity(), 16u);
    // The elements have changed storage twice by now, at the fifth and the ninth push, and must
    // still be in order.
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(vec[static_cast<size_t>(i)], i);
    }
}

TEST(VectorTest, ConstructionFromElementsFitsInlineOrTakesExactHeap) {
    Vector<int, 4> four{1, 2, 3, 4};
    EXPECT_FALSE(four.IsHeap());
    EXPECT_EQ(four.Capacity(), 4u);
    // Construction knows its element count, so five elements get a capacity of 5, not the 8 that a
    // fifth push would give.
    Vector<int, 4> five{1, 2, 3, 4, 5};
    EXPECT_TRUE(five.IsHeap());
    EXPECT_EQ(five.Capacity(), 5u);
    EXPECT_EQ(five.Back(), 5);
}

TEST(VectorTest, MovingAHeapVectorTakesItsArrayAndLeavesSourceEmpty) {
    // Three elements exceed the two inline slots, so the source is on the heap and has an array to
    // give away.
    Vector<int, 2> src{1, 2, 3};
    const int* data = &src[0];
    Vector<int, 2> dst(std::move(src));
    EXPECT_EQ(&dst[0], data);
    EXPECT_EQ(src.Length(), 0u);  // NOLINT(bugprone-use-after-move)
    // The capacity is 0, not the inline 2: giving its array away does not put the source back on
    // its inline slots. The push below therefore has to obtain storage first.
    EXPECT_EQ(src.Capacity(), 0u);
    src.Push(7);  // still usable
    EXPECT_EQ(src.Length(), 1u);
    EXPECT_EQ(src[0], 7);
    EXPECT_EQ(dst.Length(), 3u);
}

TEST(VectorTest, MovingAnInlineVectorMovesElementsAndEmptiesSource) {
    {
        Vector<Counted, 4> src;
        src.Emplace(1);
        src.Emplace(2);
        // Inline elements live inside the source object, so they are moved one by one into the new
        // vector rather than handed over as an array.
        Vector<Counted, 8> dst(std::move(src));
        EXPECT_EQ(src.Length(), 0u);  // NOLINT(bugprone-use-after-move)
        // Unlike a source that gave up a heap array, an inline source keeps its inline capacity.
        EXPECT_EQ(src.Capacity(), 4u);
        EXPECT_EQ(dst.Length(), 2u);
        EXPECT_EQ(dst[1].value, 2);
        // Two, not four: the moved-from elements were destroyed in the source as part of the move.
        EXPECT_EQ(Counted::live, 2);
        Vector<Counted, 4> assigned;
        // Gives the target an element of its own, which the assignment must replace without
        // upsetting the live count.
        assigned.Emplace(9);
        assigned = std::move(dst);
        EXPECT_EQ(assigned.Length(), 2u);
        EXPECT_EQ(assigned[0].value, 1);
    }
    EXPECT_EQ(Counted::live, 0);
}

// A vector without inline storage that is not on the heap is empty: moving it in empties the
// target, whatever the target held in place or on the heap, and destroys what it held.
TEST(VectorTest, MovingAnEmptyVectorWithoutInlineStorageEmptiesTheTarget) {
    {
        Vector<Counted, 0> empty;
        Vector<Counted, 2> in_place;
        in_place.Emplace(1);
        in_place = std::move(empty);
        EXPECT_EQ(in_place.Length(), 0u);
        // The target's old element must be destroyed by the assignment itself, not later when the
        // vector goes out of scope.
        EXPECT_EQ(Counted::live, 0);
        Vector<Counted, 0> on_heap;
        on_heap.Emplace(2);
        on_heap.Emplace(3);
        on_heap = Vector<Counted, 0>();
        EXPECT_EQ(on_heap.Length(), 0u);
        EXPECT_EQ(Counted::live, 0);
        on_heap.Emplace(4);  // still usable
        EXPECT_EQ(on_heap[0].value, 4);
    }
    EXPECT_EQ(Counted::live, 0);
    // The same rule for pointers, which are trivially copyable and have no destructor to count:
    // first a target on the heap, then one holding its element inline.
    Vector<int*, 0> pointers;
    int x = 0;
    pointers.Push(&x);
    pointers = Vector<int*, 0>();
    EXPECT_TRUE(pointers.IsEmpty());
    Vector<int*, 1> one{&x};
    one = Vector<int*, 0>();
    EXPECT_TRUE(one.IsEmpty());
}

TEST(VectorTest, VectorRefMovesOnlyHeapStorageHandedOver) {
    Vector<int, 2> heap{1, 2, 3};
    const int* data = &heap[0];
    VectorRef<int> moved(std::move(heap));
    EXPECT_TRUE(moved.CanMove());
    // The reference is passed as an lvalue and the array still changes hands: the permission to
    // move was fixed when the reference was made from an rvalue heap vector.
    Vector<int, 4> taken(moved);
    EXPECT_EQ(&taken[0], data);
    EXPECT_EQ(heap.Length(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(heap.Capacity(), 0u);

    Vector<int, 4> inline_vec{1, 2};
    // An rvalue alone is not enough. Inline storage cannot be handed over, so the reference allows
    // copying only and the source keeps its two elements.
    VectorRef<int> inline_ref(std::move(inline_vec));
    EXPECT_FALSE(inline_ref.CanMove());
    Vector<int, 0> copied(inline_ref);
    EXPECT_EQ(copied.Length(), 2u);
    EXPECT_EQ(inline_vec.Length(), 2u);  // NOLINT(bugprone-use-after-move)

    Vector<int, 1> kept{5, 6, 7};
    // This vector is on the heap, with three elements against one inline slot, but it is passed as
    // an lvalue, so its array must stay with it.
    VectorRef<int> const_ref(kept);
    EXPECT_FALSE(const_ref.CanMove());
    Vector<int, 1> copy(const_ref);
    EXPECT_NE(&copy[0], &kept[0]);
    EXPECT_EQ(kept.Length(), 3u);
}

TEST(VectorTest, CopyFromRefTakesExactStorage) {
    Vector<int, 8> src{1, 2, 3, 4, 5};
    // Braces around src matter: with parentheses this line would declare a function. The capacity
    // follows the five elements copied, not the source's 8.
    Vector<int, 2> dst(VectorRef<int>{src});
    EXPECT_EQ(dst.Capacity(), 5u);
    Vector<int, 8> small{1, 2, 3};
    Vector<int, 4> dst2(VectorRef<int>{small});
    EXPECT_FALSE(dst2.IsHeap());
}

TEST(VectorTest, ReserveResizeAndClear) {
    Vector<int*, 2> vec;
    // Asking for less than the present capacity changes nothing.
    vec.Reserve(1);
    EXPECT_EQ(vec.Capacity(), 2u);
    // Reserve takes the requested size exactly; doubling from 2 would have given 4, 8 and then 16.
    vec.Reserve(10);
    EXPECT_EQ(vec.Capacity(), 10u);
    vec.Resize(3);
    EXPECT_EQ(vec.Length(), 3u);
    EXPECT_EQ(vec[2], nullptr);
    vec.Resize(1);
    EXPECT_EQ(vec.Length(), 1u);
    vec.Clear();
    EXPECT_TRUE(vec.IsEmpty());
    // Neither shrinking nor clearing gives storage back, so the reserved 10 slots remain.
    EXPECT_EQ(vec.Capacity(), 10u);
}

TEST(VectorTest, CopyAssignmentKeepsLargeEnoughStorage) {
    // Three strings take a heap array of exactly three slots, so the two assigned below fit and
    // the address must not change.
    Vector<std::string, 1> dst{"a", "b", "c"};
    const std::string* data = &dst[0];
    Vector<std::string, 2> src{"x", "y"};
    dst = src;
    EXPECT_EQ(&dst[0], data);
    EXPECT_EQ(dst.Length(), 2u);
    EXPECT_EQ(dst[1], "y");
}

TEST(VectorTest, PopInsertEraseKeepOrder) {
    Vector<std::string, 2> vec{"a", "c"};
    vec.Insert(1, "b");
    // An index equal to the length is allowed and appends.
    vec.Insert(3, "d");
    EXPECT_EQ(vec, (Vector<std::string, 4>{"a", "b", "c", "d"}));
    // The arguments are a start index and a count: two elements go, from index 0.
    vec.Erase(0, 2);
    EXPECT_EQ(vec, (Vector<std::string, 4>{"c", "d"}));
    EXPECT_EQ(vec.Pop(), "d");
    EXPECT_EQ(vec.Length(), 1u);
}

// Arrays of a huge page or more (mappings, see NewStorage) pass through every way storage changes
// hands: growth from inline, a move into a vector of another inline size, a reference handed over,
// copies, shrinking to inline. Strings own heap memory the leak checker must still see.
TEST(VectorTest, LargeArraysKeepTheirElementsThroughGrowthMovesAndCopies) {
    Vector<std::string, 2> strings;
    for (size_t i = 0; i < 100'000; i++) {  // 3.2 MB of strings
        strings.Push("a string long enough for the heap, number " + std::to_string(i));
    }
    Vector<std::string, 8> moved(std::move(strings));
    EXPECT_EQ(strings.Length(), 0u);  // NOLINT(bugprone-use-after-move)
    VectorRef<std::string> ref(std::move(moved));
    EXPECT_TRUE(ref.CanMove());
    Vector<std::string, 0> taken(ref);
    // Stops the test on a wrong length, before elements are read by index.
    ASSERT_EQ(taken.Length(), 100'000u);
    Vector<std::string, 2> copy(taken);
    // Samples every 997th string to keep the test quick; the last index reached is 99,700, so the
    // final element is compared separately.
    for (size_t i = 0; i < copy.Length(); i += 997) {
        EXPECT_EQ(copy[i], "a string long enough for the heap, number " + std::to_string(i));
    }
    EXPECT_EQ(copy.Back(), taken.Back());

    Vector<uint64_t, 4> words;
    words.Resize(600'000, 7);  // 4.8 MB: capacity exactly the length
    words.Push(8);             // grows to 9.6 MB
    EXPECT_EQ(words.Capacity(), 1'200'000u);
    EXPECT_EQ(words[599'999], 7u);
    EXPECT_EQ(words.Back(), 8u);
    words = Vector<uint64_t, 4>{1, 2};
    EXPECT_EQ(words.Length(), 2u);
}

// Vectors of trivially copyable elements change storage by copying bytes: each case's elements
// after its changes, through inline and heap storage, a moved-from vector, and assignment from a
// part of the vector itself.
TEST(VectorTest, TriviallyCopyableElementsKeepTheirValuesThroughStorageChanges) {
    using Words = Vector<uint32_t, 4>;
    auto elements = [](const auto& vec) { return std::vector<uint32_t>(vec.begin(), vec.end()); };
    struct Case {
        const char* name;
        // Each case runs when the loop below calls it, not while the table is built.
        std::function<std::vector<uint32_t>()> run;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"growth from inline to heap",
         [&] {
             Words v{1, 2, 3, 4};
             v.Push(5);
             return elements(v);
         },
         {1, 2, 3, 4, 5}},
        {"shrink then grow value-initialises the new elements",
         [&] {
             Words v{1, 2, 3, 4, 5, 6};
             // The old values 3 to 6 may still lie in the storage past the new length, so growing
             // again has to write zeros over them.
             v.Resize(2);
             v.Resize(7);
             return elements(v);
         },
         {1, 2, 0, 0, 0, 0, 0}},
        {"resize of a moved-from heap vector",
         [&] {
             Words v{1, 2, 3, 4, 5};
             Words taken(std::move(v));
             v.Resize(2);  // NOLINT(bugprone-use-after-move)
             v.Push(9);
             return elements(v);
         },
         {0, 0, 9}},
        {"move of an inline vector into a smaller one",
         [&] {
             Words v{7, 8, 9};
             Vector<uint32_t, 1> to(std::move(v));
             // Pushes the source's length as an element, so the trailing 0 in the expected list
             // shows the source was emptied.
             to.Push(uint32_t(v.Length()));  // NOLINT(bugprone-use-after-move)
             return elements(to);
         },
         {7, 8, 9, 0}},
        {"copy into a vector whose storage is too small",
         [&] {
             Words big{1, 2, 3, 4, 5, 6};
             Vector<uint32_t, 2> to{9};
             to = Vector<uint32_t, 2>(big.Slice());
             return elements(to);
         },
         {1, 2, 3, 4, 5, 6}},
        {"shrink then grow within the inline storage value-initialises the new elements",
         [&] {
             Words v{1, 2, 3};
             v.Resize(1);
             v.Resize(4);
             return elements(v);
         },
         {1, 0, 0, 0}},
        {"copy into a heap vector whose storage holds it keeps that storage",
         [&] {
             Words to{1, 2, 3, 4, 5, 6, 7, 8};
             const uint32_t* data = &to[0];
             Words from{9, 8, 7, 6, 5};
             to = from;
             // Turns the address check into an element: 1 means the array was kept. The argument
             // is evaluated before the push, and the sixth element fits the eight slots.
             to.Push(data == &to[0] ? 1 : 0);
             return elements(to);
         },
         {9, 8, 7, 6, 5, 1}},
        {"move of an inline vector into a heap vector that holds it",
         [&] {
             Words to{1, 2, 3, 4, 5, 6};
             Words from{4, 5};
             to = std::move(from);
             to.Push(uint32_t(from.Length()));  // NOLINT(bugprone-use-after-move)
             return elements(to);
         },
         {4, 5, 0}},
        {"assignment from a part of the vector itself",
         [&] {
             Words v{1, 2, 3, 4, 5};
             // The reference points into the vector being assigned. Elements 2 to 4 go to slots 0
             // to 2 and overlap at slot 2, so copying back to front would overwrite the 3 before
             // it was read.
             v = VectorRef<uint32_t>(v.Slice().Offset(2));
             return elements(v);
         },
         {3, 4, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.name;
    }

    // Trivially copyable but not all-zero when value-initialised: element by element.
    struct Pair {
        int32_t a = -1;
        int32_t b = 2;
    };
    Vector<Pair, 1> pairs;
    // Filling the new elements with zero bytes would leave a and b at 0 instead of -1 and 2.
    pairs.Resize(3);
    pairs.Push(Pair{5, 6});
    ASSERT_EQ(pairs.Length(), 4u);
    EXPECT_EQ(pairs[2].a, -1);
    EXPECT_EQ(pairs[2].b, 2);
    EXPECT_EQ(pairs[3].a, 5);
}

// Heap arrays, below a huge page and mapped ones past it, keep the alignment of their element type.
TEST(VectorTest, HeapArraysKeepTheElementAlignment) {
    struct alignas(64) Line {
        uint8_t byte = 0;
    };
    Vector<Line, 1> lines;
    for (size_t length : {size_t{3}, size_t{40'000}}) {  // 192 bytes, then 2.5 MB
        // The second pass grows the same vector, so its array goes from an ordinary allocation to
        // a mapping.
        lines.Resize(length);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&lines[0]) % alignof(Line), 0u) << length;
        EXPECT_TRUE(lines.IsHeap()) << length;
    }
}

// A length is 32-bit: asking for more elements fails as an allocation does, before anything is
// allocated, and leaves the vector as it was.
TEST(VectorTest, MoreElementsThanALengthHoldsFailToAllocate) {
    Vector<uint8_t, 2> v{1, 2, 3};
    // Widened before adding, the request is 4,294,967,296. Cut to 32 bits it would become 0, so
    // the limit has to be checked on the full size_t.
    EXPECT_THROW(v.Reserve(size_t{UINT32_MAX} + 1), std::bad_alloc);
    EXPECT_THROW(v.Resize(size_t{UINT32_MAX} + 1), std::bad_alloc);
    EXPECT_EQ(v.Length(), 3u);
    EXPECT_EQ(v[2], 3u);
}

TEST(VectorDeathTest, BoundsAndEmptinessChecks) {
    Vector<int, 2> vec{1};
    // Slot 1 exists in the inline storage, but the check is against the length of 1, not the
    // capacity of 2.
    EXPECT_DEATH((void)vec[1], "internal compiler error: LUMO_ASSERT\\(i < Length\\(\\)\\)");
    Vector<int, 2> empty;
    EXPECT_DEATH((void)empty.Pop(), "internal compiler error: LUMO_ASSERT\\(!IsEmpty\\(\\)\\)");
    EXPECT_DEATH((void)empty.Front(), "internal compiler error: LUMO_ASSERT\\(!IsEmpty\\(\\)\\)");
    // Back is stopped by a check located in slice.h, so the pattern matches that file name and
    // leaves the line number open.
    EXPECT_DEATH((void)empty.Back(), "slice\\.h:[0-9]+ internal compiler error");
}

}  // namespace
}  // namespace lumo
