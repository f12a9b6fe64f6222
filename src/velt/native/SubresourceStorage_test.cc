// SubresourceStorage against a plain per-subresource array over seeded random
// update and merge sequences, and its compression edge cases.
#include "velt/native/SubresourceStorage.h"

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Error.h"

namespace velt::native {
namespace {

// The reference: one value per subresource, indexed (slot, layer, level).
class PlainStorage {
  public:
    // Room is made for kMaxAspects slots whatever aspects the shape has, so the aspects argument
    // goes unused. The zeros match the value a storage built without an initial value starts from.
    PlainStorage(Aspect /*aspects*/, uint32_t layers, uint32_t levels)
        : mLayers(layers),
          mLevels(levels),
          mValues(kMaxAspects * layers * levels, 0) {}

    // Levels vary fastest, then layers, then slots. With 3 layers and 4 levels, slot 0, layer 2,
    // level 1 lands at (0 * 3 + 2) * 4 + 1 = 9. Nothing checks the bounds, so callers must stay
    // inside the shape.
    int& At(Aspect aspect, uint32_t layer, uint32_t level) {
        return mValues[(GetAspectIndex(aspect) * mLayers + layer) * mLevels + level];
    }

    template <typename F>
    void ForEach(const SubresourceRange& range, F&& f) {
        // Aspects are visited one bit at a time, lowest first. A bit above the seventh would be
        // passed over in silence, here and in RandomRange.
        for (uint32_t bit = 0; bit < 7; ++bit) {
            Aspect aspect = static_cast<Aspect>(1u << bit);
            if (!HasAspect(range.aspects, aspect)) {
                continue;
            }
            // Both walks are half open: a base of 2 with a count of 1 visits layer 2 alone, and a
            // count of 0 visits nothing.
            for (uint32_t layer = range.baseArrayLayer;
                 layer < range.baseArrayLayer + range.layerCount; ++layer) {
                for (uint32_t level = range.baseMipLevel;
                     level < range.baseMipLevel + range.levelCount; ++level) {
                    f(aspect, layer, level);
                }
            }
        }
    }

  private:
    // Both counts are strides of the index in At, so they must stay the ones mValues was sized
    // with.
    uint32_t mLayers;
    uint32_t mLevels;
    std::vector<int> mValues;
};

// Checks that Iterate covers every subresource exactly once with the
// reference's value; returns the number of ranges it reported.
size_t ExpectSameAs(const SubresourceStorage<int>& storage,
                    PlainStorage& plain,
                    Aspect aspects,
                    uint32_t layers,
                    uint32_t levels) {
    // One visit counter per subresource, indexed the same way as PlainStorage::At.
    std::vector<int> seen(kMaxAspects * layers * levels, 0);
    size_t rangeCount = 0;
    storage.Iterate([&](const SubresourceRange& range, const int& value) {
        ++rangeCount;
        plain.ForEach(range, [&](Aspect aspect, uint32_t layer, uint32_t level) {
            // Comparing values alone would miss a range reported twice with the right value; the
            // counter then reads 2.
            ++seen[(GetAspectIndex(aspect) * layers + layer) * levels + level];
            EXPECT_EQ(value, plain.At(aspect, layer, level))
                << "aspect " << static_cast<int>(aspect) << " layer " << layer << " level "
                << level;
        });
    });
    // The second walk starts from the shape and not from what was reported, so a subresource that
    // Iterate left out shows up as a count of 0.
    SubresourceRange all = SubresourceRange::MakeFull(aspects, layers, levels);
    plain.ForEach(all, [&](Aspect aspect, uint32_t layer, uint32_t level) {
        EXPECT_EQ(seen[(GetAspectIndex(aspect) * layers + layer) * levels + level], 1);
    });
    return rangeCount;
}

// One parameter of the random test. The name ends up in the test's name, so it must be unique in
// the list and hold only letters, digits or underscores.
struct Shape {
    const char* name;
    Aspect aspects;
    uint32_t layers;
    uint32_t levels;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shape.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.name;
}

// Holds no state: it only ties the TEST_P below to its Shape parameter.
class SubresourceStorageRandomTest : public ::testing::TestWithParam<Shape> {};

// A random subrange of the shape; whole layers, whole aspects and single
// subresources come up often enough to exercise every compression level.
SubresourceRange RandomRange(std::mt19937& rng, const Shape& shape) {
    // Gives a value from 0 to n - 1, and n must not be 0. The calls below keep to that because a
    // base is always smaller than the count it was picked from.
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    // A non-empty subset of the shape's aspects.
    Aspect aspects = Aspect::None;
    // Each aspect is kept with a chance of one half, so an empty draw is common and is drawn
    // again. A shape without any aspect would never leave this loop.
    while (aspects == Aspect::None) {
        for (uint32_t bit = 0; bit < 7; ++bit) {
            Aspect aspect = static_cast<Aspect>(1u << bit);
            if (HasAspect(shape.aspects, aspect) && pick(2) == 0) {
                aspects |= aspect;
            }
        }
    }
    SubresourceRange range;
    range.aspects = aspects;
    // Whole aspects and whole layers each take a quarter of the draws; the remaining half may
    // start and end anywhere.
    switch (pick(4)) {
        case 0:  // whole aspect
            range.baseArrayLayer = 0;
            range.layerCount = shape.layers;
            range.baseMipLevel = 0;
            range.levelCount = shape.levels;
            return range;
        case 1:  // whole layers
            range.baseArrayLayer = pick(shape.layers);
            // The range cannot run past the last layer: with 4 layers and a base of 3, pick(1) is
            // 0 and the count is 1; with a base of 1 the count is 1 to 3.
            range.layerCount = 1 + pick(shape.layers - range.baseArrayLayer);
            range.baseMipLevel = 0;
            range.levelCount = shape.levels;
            return range;
        default:
            range.baseArrayLayer = pick(shape.layers);
            range.layerCount = 1 + pick(shape.layers - range.baseArrayLayer);
            range.baseMipLevel = pick(shape.levels);
            range.levelCount = 1 + pick(shape.levels - range.baseMipLevel);
            return range;
    }
}

// Each random step is applied to the storage and to the plain array alike, and the two are
// compared after every step, so a failure names the step that caused it.
TEST_P(SubresourceStorageRandomTest, MatchesAPlainArray) {
    const Shape& shape = GetParam();
    // The seed is fixed, and draws are reduced with % instead of a standard distribution, whose
    // results may differ between libraries. A failing sequence can therefore be repeated.
    std::mt19937 rng(12345);
    for (int sequence = 0; sequence < 20; ++sequence) {
        SubresourceStorage<int> storage(shape.aspects, shape.layers, shape.levels);
        PlainStorage plain(shape.aspects, shape.layers, shape.levels);
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(::testing::Message() << "sequence " << sequence << " step " << step);
            if (rng() % 4 != 0) {
                // Values from a small set so that they often become equal
                // again and recompression happens.
                const int value = static_cast<int>(rng() % 3);
                const bool assign = rng() % 2 == 0;
                // The result depends on the old value alone. That is what lets the storage call it
                // once for a whole compressed range while the array calls it for each subresource.
                auto apply = [&](int old) { return assign ? value : (old + value) % 5; };
                SubresourceRange range = RandomRange(rng, shape);
                storage.Update(
                    range, [&](const SubresourceRange&, int* state) { *state = apply(*state); });
                plain.ForEach(range, [&](Aspect aspect, uint32_t layer, uint32_t level) {
                    int& v = plain.At(aspect, layer, level);
                    v = apply(v);
                });
            } else {
                // Three random updates leave the other storage partly spread, so merges meet
                // different mixes of compressed and spread layers on the two sides.
                SubresourceStorage<int> other(shape.aspects, shape.layers, shape.levels);
                PlainStorage otherPlain(shape.aspects, shape.layers, shape.levels);
                for (int i = 0; i < 3; ++i) {
                    const int value = static_cast<int>(rng() % 3);
                    SubresourceRange range = RandomRange(rng, shape);
                    other.Update(range,
                                 [&](const SubresourceRange&, int* state) { *state = value; });
                    otherPlain.ForEach(range, [&](Aspect aspect, uint32_t layer, uint32_t level) {
                        otherPlain.At(aspect, layer, level) = value;
                    });
                }
                // Deliberately not symmetric, so that swapped arguments would be noticed:
                // combine(1, 2) is 4 but combine(2, 1) is 0.
                auto combine = [](int mine, int theirs) { return (mine * 2 + theirs) % 5; };
                storage.Merge(other, [&](const SubresourceRange&, int* state, const int& theirs) {
                    *state = combine(*state, theirs);
                });
                // A merge touches the whole shape, including what the other storage never updated:
                // there theirs is 0 and the value still doubles modulo 5.
                plain.ForEach(SubresourceRange::MakeFull(shape.aspects, shape.layers, shape.levels),
                              [&](Aspect aspect, uint32_t layer, uint32_t level) {
                                  int& v = plain.At(aspect, layer, level);
                                  v = combine(v, otherPlain.At(aspect, layer, level));
                              });
            }
            ExpectSameAs(storage, plain, shape.aspects, shape.layers, shape.levels);
            // Stops at the first step that differs, since the later steps would build on the wrong
            // state and bury the first message.
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// The shapes include the degenerate ones, where a layer has one level or an aspect has one layer,
// and several with more than one aspect.
INSTANTIATE_TEST_SUITE_P(
    Shapes,
    SubresourceStorageRandomTest,
    ::testing::ValuesIn(std::vector<Shape>{
        {"Color1x1", Aspect::Color, 1, 1},
        {"Color3x4", Aspect::Color, 3, 4},
        {"Color6x1", Aspect::Color, 6, 1},
        {"Color1x5", Aspect::Color, 1, 5},
        {"DepthStencil4x3", Aspect::Depth | Aspect::Stencil, 4, 3},
        {"StencilOnly2x3", Aspect::Stencil, 2, 3},
        {"TwoPlanes2x2", Aspect::Plane0 | Aspect::Plane1, 2, 2},
        {"ThreePlanes3x2", Aspect::Plane0 | Aspect::Plane1 | Aspect::Plane2, 3, 2},
    }),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// The ranges Iterate reports, in order.
std::vector<SubresourceRange> StoredRanges(const SubresourceStorage<int>& storage) {
    std::vector<SubresourceRange> ranges;
    storage.Iterate([&](const SubresourceRange& range, const int&) { ranges.push_back(range); });
    return ranges;
}

// The value is captured by copy because the returned lambda outlives this function's parameter.
auto SetTo(int value) {
    return [value](const SubresourceRange&, int* state) { *state = value; };
}

TEST(SubresourceStorageTest, NewStorageIsOneRangePerAspect) {
    SubresourceStorage<int> storage(Aspect::Color, 3, 4, 7);
    std::vector<SubresourceRange> expected = {SubresourceRange::MakeFull(Aspect::Color, 3, 4)};
    EXPECT_EQ(StoredRanges(storage), expected);
}

TEST(SubresourceStorageTest, DecompressesOnlyWhatAnUpdateNeeds) {
    SubresourceStorage<int> storage(Aspect::Color, 3, 4);
    // Writing one level splits the aspect into its layers and layer 2 into its levels: two whole
    // layers and four single levels, six ranges in all.
    storage.Update(SubresourceRange::MakeSingle(Aspect::Color, 2, 1), SetTo(5));
    EXPECT_FALSE(storage.IsAspectCompressedForTesting(Aspect::Color));
    EXPECT_TRUE(storage.IsLayerCompressedForTesting(Aspect::Color, 0));
    EXPECT_FALSE(storage.IsLayerCompressedForTesting(Aspect::Color, 2));
    std::vector<SubresourceRange> expected = {
        SubresourceRange::MakeFull(Aspect::Color, 1, 4),
        {Aspect::Color, {1, 1}, {0, 4}},
        SubresourceRange::MakeSingle(Aspect::Color, 2, 0),
        SubresourceRange::MakeSingle(Aspect::Color, 2, 1),
        SubresourceRange::MakeSingle(Aspect::Color, 2, 2),
        SubresourceRange::MakeSingle(Aspect::Color, 2, 3),
    };
    EXPECT_EQ(StoredRanges(storage), expected);

    // A full-layer update recompresses the layer but not the aspect: only a
    // full-aspect walk tries that.
    int calls = 0;
    // The braces give base and count, layers first: layer 2 alone, then levels 0 to 3.
    storage.Update({Aspect::Color, {2, 1}, {0, 4}}, [&](const SubresourceRange&, int* state) {
        ++calls;
        *state = 0;
    });
    // The layer still held four separate values when the update began, hence four calls; it folds
    // only once they have become equal.
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(storage.IsLayerCompressedForTesting(Aspect::Color, 2));
    EXPECT_FALSE(storage.IsAspectCompressedForTesting(Aspect::Color));
    // One range per layer, although every value is 0 again.
    EXPECT_EQ(StoredRanges(storage).size(), 3u);

    // Two partial updates that together cover the aspect keep it spread out.
    storage.Update({Aspect::Color, {0, 2}, {0, 4}}, SetTo(9));
    storage.Update({Aspect::Color, {2, 1}, {0, 4}}, SetTo(9));
    EXPECT_EQ(StoredRanges(storage).size(), 3u);

    // A full-aspect update folds it back.
    calls = 0;
    storage.Update(SubresourceRange::MakeFull(Aspect::Color, 3, 4),
                   [&](const SubresourceRange&, int* state) {
                       ++calls;
                       *state = 1;
                   });
    // One call for each of the three compressed layers, before the aspect folds.
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(storage.IsAspectCompressedForTesting(Aspect::Color));
    EXPECT_EQ(StoredRanges(storage).size(), 1u);
}

TEST(SubresourceStorageTest, StencilIsSlotOneAndLeavesDepthAlone) {
    SubresourceStorage<int> stencilOnly(Aspect::Stencil, 2, 2);
    stencilOnly.Update(SubresourceRange::MakeSingle(Aspect::Stencil, 1, 1), SetTo(3));
    std::vector<SubresourceRange> ranges = StoredRanges(stencilOnly);
    // Layer 0 as a whole, then the two levels of layer 1.
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].aspects, Aspect::Stencil);

    SubresourceStorage<int> depthStencil(Aspect::Depth | Aspect::Stencil, 2, 2);
    depthStencil.Update(SubresourceRange::MakeSingle(Aspect::Stencil, 0, 1), SetTo(3));
    EXPECT_TRUE(depthStencil.IsAspectCompressedForTesting(Aspect::Depth));
    EXPECT_FALSE(depthStencil.IsAspectCompressedForTesting(Aspect::Stencil));
    ranges = StoredRanges(depthStencil);
    // Depth as a whole, stencil layer 0 as two levels, and stencil layer 1 as a whole.
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(ranges[0], SubresourceRange::MakeFull(Aspect::Depth, 2, 2));
}

TEST(SubresourceStorageTest, MergeCallsOncePerStoredValueAndRecompresses) {
    // This storage: layer 0 spread per level, layer 1 compressed.
    SubresourceStorage<int> storage(Aspect::Color, 2, 3);
    storage.Update(SubresourceRange::MakeSingle(Aspect::Color, 0, 2), SetTo(1));
    // The other storage is compressed: the merge goes through a full-aspect
    // update, one call for the compressed layer and one per level of the
    // spread one.
    SubresourceStorage<int> compressed(Aspect::Color, 2, 3, 1);
    int calls = 0;
    auto orInto = [&](const SubresourceRange&, int* state, const int& other) {
        ++calls;
        *state |= other;
    };
    storage.Merge(compressed, orInto);
    // Three levels of layer 0 plus the compressed layer 1.
    EXPECT_EQ(calls, 4);
    // Every value is now 1: both layers fold and then the aspect.
    EXPECT_TRUE(storage.IsAspectCompressedForTesting(Aspect::Color));

    // Two fully spread storages: one call per subresource.
    SubresourceStorage<int> a(Aspect::Color, 2, 2);
    SubresourceStorage<int> b(Aspect::Color, 2, 2);
    // a gets 2 in level 0 and b gets 2 in level 1, so each layer is spread on both sides and the
    // merge makes every value 2.
    for (uint32_t layer = 0; layer < 2; ++layer) {
        a.Update(SubresourceRange::MakeSingle(Aspect::Color, layer, 0), SetTo(2));
        b.Update(SubresourceRange::MakeSingle(Aspect::Color, layer, 1), SetTo(2));
    }
    calls = 0;
    a.Merge(b, orInto);
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(a.IsAspectCompressedForTesting(Aspect::Color));
}

TEST(SubresourceStorageTest, FailingIterateStopsAtTheFirstError) {
    SubresourceStorage<int> storage(Aspect::Color, 3, 1);
    // Changing the middle layer splits the aspect, so Iterate has three ranges to report and could
    // go on after the second.
    storage.Update({Aspect::Color, {1, 1}, {0, 1}}, SetTo(1));
    int calls = 0;
    MaybeError result =
        storage.Iterate([&](const SubresourceRange& range, const int&) -> MaybeError {
            ++calls;
            VELT_INVALID_IF(calls == 2, "stop at layer %u", range.baseArrayLayer);
            return {};
        });
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetMessage(), "stop at layer 1");
    EXPECT_EQ(calls, 2);

    calls = 0;
    MaybeError success = storage.Iterate([&](const SubresourceRange&, const int&) -> MaybeError {
        ++calls;
        return {};
    });
    EXPECT_FALSE(success.IsError());
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace velt::native
