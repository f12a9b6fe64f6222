// Tests of PopulateBindingRelatedOptions: the order in which the binding tables win, the external
// textures' planes and the array-length indices following their buffers.
#include "lumo/lang/hlsl/writer/common/option_helpers.h"

#include "gtest/gtest.h"

namespace lumo::hlsl::writer {
namespace {

// Gathers the three output parameters of PopulateBindingRelatedOptions so that a test can take
// them as one value.
struct Populated {
    RemapperData remapper;
    MultiplanarMap multiplanar;
    ArrayLengthFromUniformOptions lengths;
};

// Runs the function on outputs that already hold entries. No test here uses {9, 9} as a key, so a
// leftover would show up in the checks for emptiness, size or equality.
Populated Populate(const Options& options) {
    Populated out;
    // Stale contents are cleared first.
    out.remapper[{9, 9}] = {9, 8};
    out.multiplanar[{9, 9}] = {};
    out.lengths.bindpoint_to_size_index[{9, 9}] = 7;
    PopulateBindingRelatedOptions(options, out.remapper, out.multiplanar, out.lengths);
    return out;
}

TEST(PopulateBindingRelatedOptionsTest, EmptyTablesGiveEmptyInputs) {
    Populated p = Populate(Options{});
    EXPECT_TRUE(p.remapper.empty());
    EXPECT_TRUE(p.multiplanar.empty());
    EXPECT_TRUE(p.lengths.bindpoint_to_size_index.empty());
    // The uniform buffer's binding is copied even when there are no lengths, so the default {0, 0}
    // arrives here.
    EXPECT_EQ(p.lengths.ubo_binding, (BindingPoint{0, 0}));
}

// A source listed by several maps moves where the first of uniform, storage, texture,
// storage_texture, sampler says; entries that keep their binding are not listed.
TEST(PopulateBindingRelatedOptionsTest, TheFirstMapInOrderWins) {
    using Set = void (*)(Bindings&, BindingPoint);
    // One setter per map, in order of precedence, so that an index into this array is also the
    // map's rank. All of them write the same source, {0, 1}.
    const Set kMaps[] = {
        [](Bindings& b, BindingPoint to) {
            b.uniform[{0, 1}] = to;
        },
        [](Bindings& b, BindingPoint to) {
            b.storage[{0, 1}] = to;
        },
        [](Bindings& b, BindingPoint to) {
            b.texture[{0, 1}] = to;
        },
        [](Bindings& b, BindingPoint to) {
            b.storage_texture[{0, 1}] = to;
        },
        [](Bindings& b, BindingPoint to) {
            b.sampler[{0, 1}] = to;
        },
    };
    // Fills the maps from rank first to the last, leaving the earlier ones empty. With first = 2,
    // texture says {3, 1}, storage_texture {4, 1} and sampler {5, 1}, and the expected target is
    // {3, 1}.
    for (size_t first = 0; first < std::size(kMaps); first++) {
        Options options;
        for (size_t m = first; m < std::size(kMaps); m++) {
            // The target's group is m + 1, which is never the source's group 0, so each entry is a
            // real move and names the map it came from.
            kMaps[m](options.bindings, BindingPoint{static_cast<uint32_t>(m + 1), 1});
        }
        Populated p = Populate(options);
        ASSERT_EQ(p.remapper.size(), 1u) << first;
        EXPECT_EQ(p.remapper.at({0, 1}), (BindingPoint{static_cast<uint32_t>(first + 1), 1}))
            << first;
    }

    // An earlier map that keeps the binding where it is does not hide a later move.
    Options options;
    // An entry that maps to itself is dropped before it can claim the source, which leaves {0, 1}
    // free for the sampler map. {0, 2} has only such an entry and does not appear at all.
    options.bindings.uniform[{0, 1}] = {0, 1};
    options.bindings.sampler[{0, 1}] = {4, 4};
    options.bindings.texture[{0, 2}] = {0, 2};
    Populated p = Populate(options);
    EXPECT_EQ(p.remapper, (RemapperData{{{0, 1}, {4, 4}}}));
}

TEST(PopulateBindingRelatedOptionsTest, ExternalTexturesMoveToTheirPlane0) {
    Options options;
    // The initialiser follows the field order metadata, plane0, plane1, so the target is the
    // middle value, {2, 1}.
    options.bindings.external_texture[{0, 0}] = {{2, 0}, {2, 1}, {2, 2}};  // moves
    options.bindings.external_texture[{0, 5}] = {{2, 3}, {0, 5}, {2, 4}};  // already at plane0
    Populated p = Populate(options);
    EXPECT_EQ(p.remapper, (RemapperData{{{0, 0}, {2, 1}}}));
    // Both textures need their planes listed, including the one that does not move. The keys are
    // the plane0 bindings, not the textures' own.
    ASSERT_EQ(p.multiplanar.size(), 2u);
    EXPECT_EQ(p.multiplanar.at({2, 1}).plane1, (BindingPoint{2, 2}));
    EXPECT_EQ(p.multiplanar.at({2, 1}).metadata, (BindingPoint{2, 0}));
    EXPECT_EQ(p.multiplanar.at({0, 5}).plane1, (BindingPoint{2, 4}));
    EXPECT_EQ(p.multiplanar.at({0, 5}).metadata, (BindingPoint{2, 3}));
}

TEST(PopulateBindingRelatedOptionsTest, AnExternalTextureDoesNotOverrideABindingMap) {
    Options options;
    // The plain maps are handled before the external textures, and emplace keeps the entry already
    // there: {0, 0} goes to {1, 7} and not to plane0 at {2, 1}.
    options.bindings.texture[{0, 0}] = {1, 7};
    options.bindings.external_texture[{0, 0}] = {{2, 0}, {2, 1}, {2, 2}};
    Populated p = Populate(options);
    EXPECT_EQ(p.remapper, (RemapperData{{{0, 0}, {1, 7}}}));
}

TEST(PopulateBindingRelatedOptionsTest, ArrayLengthsFollowTheirBuffers) {
    Options options;
    options.bindings.storage[{0, 1}] = {1, 1};
    options.bindings.storage[{0, 2}] = {0, 2};
    options.array_length_from_uniform.ubo_binding = {3, 9};
    // The keys are bindings in the shader. {0, 1} moves, so index 4 ends up under {1, 1}; {0, 2}
    // has no remapper entry because it maps to itself, so index 5 keeps its key.
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 1}] = 4;
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 2}] = 5;
    Populated p = Populate(options);
    EXPECT_EQ(p.lengths.ubo_binding, (BindingPoint{3, 9}));
    EXPECT_EQ(p.lengths.bindpoint_to_size_index,
              (std::unordered_map<BindingPoint, uint32_t>{{{1, 1}, 4}, {{0, 2}, 5}}));
}

}  // namespace
}  // namespace lumo::hlsl::writer
