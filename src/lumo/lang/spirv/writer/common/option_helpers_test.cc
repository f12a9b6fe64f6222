// Tests of the binding-table checks and the binding remapping of the writer options.
#include "lumo/lang/spirv/writer/common/option_helpers.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/writer/common/output.h"

namespace lumo::spirv::writer {
namespace {

TEST(SpirvWriterOptionsTest, Defaults) {
    Options options;
    // These two are the only flags that default to true; the other bool options have to be asked
    // for.
    EXPECT_TRUE(options.use_storage_input_output_16);
    EXPECT_TRUE(options.emit_vertex_point_size);
    EXPECT_FALSE(options.omit_debug_names);
    EXPECT_FALSE(options.disable_robustness);
    EXPECT_FALSE(options.use_vulkan_memory_model);
    EXPECT_FALSE(options.depth_range_offsets.has_value());
    EXPECT_TRUE(options.entry_point_name.empty());

    Output output;
    EXPECT_TRUE(output.spirv.empty());
    EXPECT_EQ(output.workgroup_info.x, 0u);
    EXPECT_EQ(output.workgroup_info.storage_size, 0u);
}

// One row of the validation table. `setup` receives default Options and adds just the entries its
// case is about.
struct BindingCase {
    const char* name;
    std::function<void(Options&)> setup;
    /// The failure text, or empty when the options are valid.
    std::string error;
};

class SpirvBindingOptionsTest : public testing::TestWithParam<BindingCase> {};

// Compares the whole diagnostic text, which pins the address reported, the table named in the note
// and the stop at the first conflict.
TEST_P(SpirvBindingOptionsTest, Validate) {
    Options options;
    GetParam().setup(options);
    auto result = ValidateBindingOptions(options);
    if (GetParam().error.empty()) {
        // gtest evaluates the streamed text only when the expectation fails, so Failure() is not
        // called on a successful result.
        EXPECT_EQ(result, Success) << result.Failure().diagnostics.Str();
    } else {
        // Has to end the test on success, since the next line reads the failure.
        ASSERT_NE(result, Success);
        EXPECT_EQ(result.Failure().diagnostics.Str(), GetParam().error);
    }
}

// Each case puts at most one entry in a table. The tables are visited in a fixed order but the
// entries of an unordered map are not, so two conflicts within one table could be reported in
// either order.
const std::vector<BindingCase> kBindingCases = {
    {"Empty", [](Options&) {}, ""},
    {"SamePairInTwoTables",
     [](Options& o) {
         o.bindings.uniform[{0, 0}] = {0, 0};
         // The repeated pair equals what both of the checker's maps already hold, so neither check
         // fires.
         o.bindings.storage[{0, 0}] = {0, 0};
     },
     ""},
    {"WgslPointMappedTwice",
     [](Options& o) {
         o.bindings.uniform[{0, 0}] = {0, 0};
         // The checker keeps {0, 0} from uniform, and {0, 1} differs from it. The error names the
         // WGSL point, the note the later table.
         o.bindings.storage[{0, 0}] = {0, 1};
     },
     "error: found duplicate WGSL binding point: [group: 0, binding: 0]\n"
     "note: when processing storage"},
    {"SpirvAddressTakenTwice",
     [](Options& o) {
         o.bindings.texture[{0, 1}] = {0, 5};
         // The WGSL points differ, so only the address check fires, and it reports the shared
         // address {0, 5}.
         o.bindings.sampler[{0, 2}] = {0, 5};
     },
     "error: found duplicate SPIR-V binding point: [group: 0, binding: 5]\n"
     "note: when processing sampler"},
    {"SharedFirstPoint",
     [](Options& o) {
         o.bindings.texture[{0, 1}] = {0, 5};
         o.bindings.sampler[{0, 2}] = {0, 5};
         // The set holds WGSL points, not SPIR-V addresses, and listing one of the two is enough:
         // here the one that took the address first, below the one that comes second.
         o.shared_spirv_bindings.insert({0, 1});
     },
     ""},
    {"SharedSecondPoint",
     [](Options& o) {
         o.bindings.texture[{0, 1}] = {0, 5};
         o.bindings.sampler[{0, 2}] = {0, 5};
         o.shared_spirv_bindings.insert({0, 2});
     },
     ""},
    {"ExternalTextureMetadataClash",
     [](Options& o) {
         o.bindings.uniform[{1, 0}] = {0, 3};
         // The values are metadata, plane0, plane1. Both planes are free; metadata, checked last,
         // meets the {0, 3} taken by uniform.
         o.bindings.external_texture[{0, 0}] = {{0, 3}, {0, 1}, {0, 2}};
     },
     "error: found duplicate SPIR-V binding point: [group: 0, binding: 3]\n"
     "note: when processing external_texture"},
    {"ExternalTexturePlane1Clash",
     [](Options& o) {
         o.bindings.sampler[{2, 2}] = {0, 2};
         o.bindings.external_texture[{0, 0}] = {{0, 3}, {0, 1}, {0, 2}};
     },
     "error: found duplicate SPIR-V binding point: [group: 0, binding: 2]\n"
     "note: when processing external_texture"},
    {"ExternalTextureAlone",
     [](Options& o) {
         // One WGSL point may own three addresses: only plane0 is recorded as its mapping, and the
         // three differ.
         o.bindings.external_texture[{0, 0}] = {{0, 3}, {0, 1}, {0, 2}};
     },
     ""},
    {"InputAttachmentCheckedAfterSampler",
     [](Options& o) {
         o.bindings.sampler[{0, 0}] = {1, 1};
         o.bindings.input_attachment[{0, 0}] = {1, 2};
     },
     "error: found duplicate WGSL binding point: [group: 0, binding: 0]\n"
     "note: when processing input_attachment"},
    {"StorageTextureSpirvClashWithUniform",
     [](Options& o) {
         o.bindings.uniform[{0, 0}] = {3, 4};
         o.bindings.storage_texture[{0, 1}] = {3, 4};
     },
     "error: found duplicate SPIR-V binding point: [group: 3, binding: 4]\n"
     "note: when processing storage_texture"},
};

// With an empty prefix the case name is the only label, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(,
                         SpirvBindingOptionsTest,
                         testing::ValuesIn(kBindingCases),
                         [](const auto& info) { return info.param.name; });

TEST(SpirvBindingRemappingTest, OnlyMovedPointsAreRemapped) {
    Options options;
    // Maps to itself, so it gets no remapper entry.
    options.bindings.texture[{0, 1}] = {0, 1};
    options.bindings.sampler[{0, 2}] = {2, 3};
    RemapperBindings remapper;
    ExternalTextureOptions external;
    CollectBindingRemapping(options, remapper, external);
    EXPECT_EQ(remapper, (RemapperBindings{{{0, 2}, {2, 3}}}));
    EXPECT_TRUE(external.empty());
}

TEST(SpirvBindingRemappingTest, FirstTableWins) {
    Options options;
    options.bindings.uniform[{0, 1}] = {4, 4};
    // ValidateBindingOptions() would reject this pair, but the collection does not check. It
    // visits uniform first, and emplace() keeps {4, 4}.
    options.bindings.input_attachment[{0, 1}] = {5, 5};
    RemapperBindings remapper;
    ExternalTextureOptions external;
    CollectBindingRemapping(options, remapper, external);
    EXPECT_EQ(remapper, (RemapperBindings{{{0, 1}, {4, 4}}}));
}

TEST(SpirvBindingRemappingTest, ExternalTextureMovesToItsPlane0) {
    Options options;
    options.bindings.external_texture[{0, 0}] = {{0, 3}, {0, 1}, {0, 2}};
    RemapperBindings remapper;
    ExternalTextureOptions external;
    CollectBindingRemapping(options, remapper, external);
    // Only the move to plane 0 goes through the remapper; plane 1 and metadata are passed on in
    // `external`.
    EXPECT_EQ(remapper, (RemapperBindings{{{0, 0}, {0, 1}}}));
    ASSERT_EQ(external.size(), 1u);
    // The key is the address after the move, {0, 1}, not the WGSL point {0, 0}.
    const ExternalTexturePlanes& planes = external.at({0, 1});
    EXPECT_EQ(planes.plane1, (BindingPoint{0, 2}));
    EXPECT_EQ(planes.metadata, (BindingPoint{0, 3}));
}

TEST(SpirvBindingRemappingTest, ExternalTextureAlreadyAtItsPlane0IsNotRemapped) {
    Options options;
    options.bindings.external_texture[{1, 1}] = {{1, 3}, {1, 1}, {1, 2}};
    RemapperBindings remapper;
    ExternalTextureOptions external;
    CollectBindingRemapping(options, remapper, external);
    EXPECT_TRUE(remapper.empty());
    // The planes are still recorded, because the multiplanar expansion needs them whether or not
    // the texture moved.
    EXPECT_EQ(external.size(), 1u);
}

}  // namespace
}  // namespace lumo::spirv::writer
