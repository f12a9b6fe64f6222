// Tests of the inspector's resource reflection: resource binding records, sampler and texture
// pairs, texture queries and the depth-texture flags.

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/inspector/inspector.h"
#include "lumo/lang/wgsl/inspector/inspector_test_helper.h"

namespace lumo::inspector {
namespace {

using test::ParseValid;
using Type = ResourceBinding::ResourceType;
using Dim = ResourceBinding::TextureDimension;
using Kind = ResourceBinding::SampledKind;
using Format = ResourceBinding::TexelFormat;
using QueryType = TextureQuery::TextureQueryType;

// Velt's placeholder for the sampler of builtins that take none.
constexpr BindingPoint kPlaceholder{0xffffffffu, 0xffffffffu};

// The module does have module-scope variables, but private and workgroup ones are not bound. An
// empty result is a normal answer here, so no error may be set.
TEST(InspectorResourceBindingTest, EntryPointWithoutResourcesGivesAnEmptyList) {
    auto parsed = ParseValid(R"(
var<private> p : f32;
var<workgroup> w : f32;
@compute @workgroup_size(1) fn main() { w = p; }
)");
    Inspector inspector(parsed.program);
    EXPECT_TRUE(inspector.GetResourceBindings("main").empty());
    EXPECT_TRUE(inspector.GetSamplerTextureUses("main", kPlaceholder).empty());
    EXPECT_TRUE(inspector.GetTextureQueries("main").empty());
    EXPECT_FALSE(inspector.HasError());
}

// One buffer of each kind, each with its own group and binding so that a mix-up would show. The
// body of main has to mention all three, because unreferenced variables are not listed.
TEST(InspectorResourceBindingTest, BuffersReportTheirKindAndSizes) {
    auto parsed = ParseValid(R"(
struct U { v : vec3<f32> }
struct S { a : u32, b : array<vec4f, 2> }
@group(0) @binding(0) var<uniform> u : U;
@group(1) @binding(2) var<storage, read> ro : S;
@group(2) @binding(3) var<storage, read_write> rw : array<u32>;
@compute @workgroup_size(1) fn main() { rw[0] = u32(u.v.x) + ro.a; }
)");
    Inspector inspector(parsed.program);
    std::vector<ResourceBinding> bindings = inspector.GetResourceBindings("main");
    // Must be an ASSERT: the pointers below index the first three elements.
    ASSERT_EQ(bindings.size(), 3u);

    // A structure of one vec3<f32>: size 16, 12 without its trailing padding.
    const ResourceBinding* uniform = &bindings[0];
    // The pointers start at real records rather than null, so if a name is missing the name checks
    // further down fail instead of the test crashing.
    const ResourceBinding* read_only = &bindings[1];
    const ResourceBinding* read_write = &bindings[2];
    // The order follows the references; find each by name so the kinds are checked either way.
    for (const ResourceBinding& b : bindings) {
        if (b.variable_name == "u") {
            uniform = &b;
        } else if (b.variable_name == "ro") {
            read_only = &b;
        } else if (b.variable_name == "rw") {
            read_write = &b;
        }
    }
    EXPECT_EQ(uniform->variable_name, "u");
    EXPECT_EQ(uniform->resource_type, Type::kUniformBuffer);
    EXPECT_EQ(uniform->bind_group, 0u);
    EXPECT_EQ(uniform->binding, 0u);
    EXPECT_EQ(uniform->size, 16u);
    EXPECT_EQ(uniform->size_no_padding, 12u);
    // Only binding arrays carry an element count, so a plain buffer leaves it unset.
    EXPECT_FALSE(uniform->array_size.has_value());

    EXPECT_EQ(read_only->variable_name, "ro");
    EXPECT_EQ(read_only->resource_type, Type::kReadOnlyStorageBuffer);
    EXPECT_EQ(read_only->bind_group, 1u);
    EXPECT_EQ(read_only->binding, 2u);
    // The member a takes bytes 0 to 3, and b starts at 16 since vec4f is aligned to 16. Two
    // elements of 16 bytes end at 48. The gap lies between the members, not at the end, so the
    // size without padding is 48 too.
    EXPECT_EQ(read_only->size, 48u);
    EXPECT_EQ(read_only->size_no_padding, 48u);

    // A runtime-sized array: the size of one element.
    EXPECT_EQ(read_write->variable_name, "rw");
    EXPECT_EQ(read_write->resource_type, Type::kStorageBuffer);
    EXPECT_EQ(read_write->bind_group, 2u);
    EXPECT_EQ(read_write->binding, 3u);
    EXPECT_EQ(read_write->size, 4u);
    EXPECT_EQ(read_write->size_no_padding, 4u);
}

// The entry point first touches a and c only through helper, while b belongs to second alone. This
// checks that references are followed into calls and do not leak between entry points.
TEST(InspectorResourceBindingTest, ResourcesOfCalledFunctionsCountAndOthersDoNot) {
    auto parsed = ParseValid(R"(
@group(0) @binding(0) var<storage, read_write> a : u32;
@group(0) @binding(1) var<storage, read_write> b : u32;
@group(0) @binding(2) var<uniform> c : u32;
fn helper() { a = c; }
@compute @workgroup_size(1) fn first() { helper(); }
@compute @workgroup_size(1) fn second() { b = 1u; }
)");
    Inspector inspector(parsed.program);
    std::vector<std::string> names;
    for (const ResourceBinding& b : inspector.GetResourceBindings("first")) {
        names.push_back(b.variable_name);
    }
    // Sorted because this test is about which resources are listed, not their order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));

    std::vector<ResourceBinding> second = inspector.GetResourceBindings("second");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].variable_name, "b");
    EXPECT_EQ(second[0].binding, 1u);
}

// One handle variable declared as `v` at @group(1) @binding(4), and what its record says.
struct HandleCase {
    // Used as the name of the generated test, so it has to be unique within the table.
    const char* test_name;
    // The WGSL type that `v` is declared with.
    const char* type;
    // A statement that mentions `v`, since otherwise the variable would not be listed for main.
    const char* use;
    Type resource_type;
    Dim dim;
    // kUnknown switches off the comparison of this field in the test body.
    Kind sampled_kind;
    Format image_format;
    // Set only for a binding array; std::nullopt expects the field to be unset.
    std::optional<uint32_t> array_size;
};

class InspectorHandleBindingTest : public ::testing::TestWithParam<HandleCase> {};

TEST_P(InspectorHandleBindingTest, HandleRecordDescribesTheVariable) {
    const HandleCase& c = GetParam();
    // Every case becomes a small module of its own. For Sampled2dFloat the declaration reads `var
    // v : texture_2d<f32>;` and the body of main is `_ = v;`. The enable directive is the same for
    // all cases.
    const std::string wgsl =
        "enable quorvex_internal_input_attachments;\n"
        "@group(1) @binding(4) var v : " +
        std::string(c.type) + ";\n@fragment fn main() { " + c.use + "; }";
    auto parsed = ParseValid(wgsl);
    Inspector inspector(parsed.program);
    std::vector<ResourceBinding> bindings = inspector.GetResourceBindings("main");
    // Exactly one record is expected, for a binding array as well, since its elements share one
    // binding.
    ASSERT_EQ(bindings.size(), 1u);
    const ResourceBinding& b = bindings[0];
    EXPECT_EQ(b.variable_name, "v");
    EXPECT_EQ(b.bind_group, 1u);
    EXPECT_EQ(b.binding, 4u);
    EXPECT_EQ(b.resource_type, c.resource_type);
    // Compares the optionals as a whole, so a count that is set where none is expected fails as
    // well.
    EXPECT_EQ(b.array_size, c.array_size);
    // Fields of other kinds stay zero.
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.size_no_padding, 0u);
    // A sampler has no dimension, so the field is not compared for the two sampler kinds and the
    // Dim::kNone in their rows is only a filler.
    if (c.resource_type != Type::kSampler && c.resource_type != Type::kComparisonSampler) {
        EXPECT_EQ(b.dim, c.dim);
    }
    // Samplers, depth textures and external textures have no kind to compare, and their rows say
    // kUnknown.
    if (c.sampled_kind != Kind::kUnknown) {
        EXPECT_EQ(b.sampled_kind, c.sampled_kind);
    }
    // Compared for every row: the storage textures expect their format, and the rest expect kNone.
    EXPECT_EQ(b.image_format, c.image_format);
}

// The empty first argument leaves the suite without a prefix, and the last one names the tests
// after the rows. Most rows use the phony assignment `_ = v`, which references the variable
// without needing a sampler or coordinates. The binding array is indexed instead, and its row
// expects the element's type together with the count 4.
INSTANTIATE_TEST_SUITE_P(
    ,
    InspectorHandleBindingTest,
    ::testing::ValuesIn(std::vector<HandleCase>{
        {"Sampler", "sampler", "_ = v", Type::kSampler, Dim::kNone, Kind::kUnknown, Format::kNone,
         std::nullopt},
        {"ComparisonSampler", "sampler_comparison", "_ = v", Type::kComparisonSampler, Dim::kNone,
         Kind::kUnknown, Format::kNone, std::nullopt},
        {"Sampled2dFloat", "texture_2d<f32>", "_ = v", Type::kSampledTexture, Dim::k2d,
         Kind::kFloat, Format::kNone, std::nullopt},
        {"SampledCubeArrayInt", "texture_cube_array<i32>", "_ = v", Type::kSampledTexture,
         Dim::kCubeArray, Kind::kSInt, Format::kNone, std::nullopt},
        {"Sampled3dUint", "texture_3d<u32>", "_ = v", Type::kSampledTexture, Dim::k3d, Kind::kUInt,
         Format::kNone, std::nullopt},
        {"Sampled1d", "texture_1d<f32>", "_ = v", Type::kSampledTexture, Dim::k1d, Kind::kFloat,
         Format::kNone, std::nullopt},
        {"Multisampled", "texture_multisampled_2d<u32>", "_ = v", Type::kMultisampledTexture,
         Dim::k2d, Kind::kUInt, Format::kNone, std::nullopt},
        {"Depth2dArray", "texture_depth_2d_array", "_ = v", Type::kDepthTexture, Dim::k2dArray,
         Kind::kUnknown, Format::kNone, std::nullopt},
        {"DepthCube", "texture_depth_cube", "_ = v", Type::kDepthTexture, Dim::kCube,
         Kind::kUnknown, Format::kNone, std::nullopt},
        {"DepthMultisampled", "texture_depth_multisampled_2d", "_ = v",
         Type::kDepthMultisampledTexture, Dim::k2d, Kind::kUnknown, Format::kNone, std::nullopt},
        {"StorageWrite", "texture_storage_2d<rgba8unorm, write>", "_ = v",
         Type::kWriteOnlyStorageTexture, Dim::k2d, Kind::kFloat, Format::kRgba8Unorm, std::nullopt},
        {"StorageRead", "texture_storage_2d<r32uint, read>", "_ = v", Type::kReadOnlyStorageTexture,
         Dim::k2d, Kind::kUInt, Format::kR32Uint, std::nullopt},
        {"StorageReadWrite", "texture_storage_3d<r32sint, read_write>", "_ = v",
         Type::kReadWriteStorageTexture, Dim::k3d, Kind::kSInt, Format::kR32Sint, std::nullopt},
        {"External", "texture_external", "_ = v", Type::kExternalTexture, Dim::k2d, Kind::kUnknown,
         Format::kNone, std::nullopt},
        {"BindingArray", "binding_array<texture_2d<f32>, 4>", "_ = v[1]", Type::kSampledTexture,
         Dim::k2d, Kind::kFloat, Format::kNone, 4u},
    }),
    [](const auto& info) { return info.param.test_name; });

// The attachment index 5 differs from the binding 3 and the group 0, so reporting the wrong one of
// these numbers would fail.
TEST(InspectorResourceBindingTest, InputAttachmentReportsItsIndex) {
    constexpr const char* kWgsl = R"(
enable quorvex_internal_input_attachments;
@group(0) @binding(3) @input_attachment_index(5) var ia : input_attachment<i32>;
@fragment fn main() -> @location(0) vec4i { return inputAttachmentLoad(ia); }
)";
    auto parsed = ParseValid(kWgsl);
    Inspector inspector(parsed.program);
    std::vector<ResourceBinding> bindings = inspector.GetResourceBindings("main");
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].resource_type, Type::kInputAttachment);
    EXPECT_EQ(bindings[0].input_attachment_index, 5u);
    // The kind comes from the component type i32 of the attachment.
    EXPECT_EQ(bindings[0].sampled_kind, Kind::kSInt);
    EXPECT_EQ(bindings[0].dim, Dim::k2d);
    EXPECT_EQ(bindings[0].binding, 3u);
    // inputAttachmentLoad takes no texture parameter: no texture use.
    EXPECT_TRUE(inspector.GetSamplerTextureUses("main", kPlaceholder).empty());
    EXPECT_TRUE(inspector.GetTextureQueries("main").empty());
}

// The storage texel formats come in the interface's own order, not the core enum's.
struct TexelFormatCase {
    // The WGSL spelling of the format, which also serves as the test name.
    const char* format;
    Format expected;
    // The number behind `expected`, written out so that reordering the interface's enum breaks the
    // test even though the names still match.
    uint8_t value;
};

class InspectorTexelFormatTest : public ::testing::TestWithParam<TexelFormatCase> {};

// Goes through a whole module instead of calling the conversion directly, so the path from the
// parsed type to the record is covered too. Write access is used for all formats.
TEST_P(InspectorTexelFormatTest, StorageTextureFormatHasItsInterfaceValue) {
    const TexelFormatCase& c = GetParam();
    // r8unorm needs an extension of its own.
    auto parsed = ParseValid(
        "enable quorvex_internal_varnix;\n"
        "@group(0) @binding(0) var t : texture_storage_2d<" +
        std::string(c.format) + ", write>;\n@compute @workgroup_size(1) fn main() { _ = t; }");
    Inspector inspector(parsed.program);
    std::vector<ResourceBinding> bindings = inspector.GetResourceBindings("main");
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].image_format, c.expected);
    // The check above would still pass if the enumerators were renumbered; this one pins the
    // numeric value.
    EXPECT_EQ(static_cast<uint8_t>(bindings[0].image_format), c.value);
}

// The values run from 0 to 17 without a gap, starting with bgra8unorm and ending with r8unorm.
// kNone follows with 18 and is checked separately below, as no WGSL texture can be declared with
// it.
INSTANTIATE_TEST_SUITE_P(,
                         InspectorTexelFormatTest,
                         ::testing::ValuesIn(std::vector<TexelFormatCase>{
                             {"bgra8unorm", Format::kBgra8Unorm, 0},
                             {"rgba8unorm", Format::kRgba8Unorm, 1},
                             {"rgba8snorm", Format::kRgba8Snorm, 2},
                             {"rgba8uint", Format::kRgba8Uint, 3},
                             {"rgba8sint", Format::kRgba8Sint, 4},
                             {"rgba16uint", Format::kRgba16Uint, 5},
                             {"rgba16sint", Format::kRgba16Sint, 6},
                             {"rgba16float", Format::kRgba16Float, 7},
                             {"r32uint", Format::kR32Uint, 8},
                             {"r32sint", Format::kR32Sint, 9},
                             {"r32float", Format::kR32Float, 10},
                             {"rg32uint", Format::kRg32Uint, 11},
                             {"rg32sint", Format::kRg32Sint, 12},
                             {"rg32float", Format::kRg32Float, 13},
                             {"rgba32uint", Format::kRgba32Uint, 14},
                             {"rgba32sint", Format::kRgba32Sint, 15},
                             {"rgba32float", Format::kRgba32Float, 16},
                             {"r8unorm", Format::kR8Unorm, 17},
                         }),
                         [](const auto& info) { return std::string(info.param.format); });

// Calls the conversion directly, since these inputs cannot be written in WGSL.
TEST(InspectorTexelFormatValueTest, UndefinedFormatIsNone) {
    EXPECT_EQ(TexelFormatOf(core::TexelFormat::kUndefined), Format::kNone);
    // A number cast into the enum, to check that the conversion falls back to kNone instead of
    // failing.
    EXPECT_EQ(TexelFormatOf(static_cast<core::TexelFormat>(200)), Format::kNone);
    // One past the last real format, r8unorm with 17.
    EXPECT_EQ(static_cast<uint8_t>(Format::kNone), 18u);
}

// Kinds are not grouped: the list follows the order of the entry point's references.
TEST(InspectorResourceBindingTest, KindsAreNotGrouped) {
    auto parsed = ParseValid(R"(
@group(0) @binding(0) var t : texture_2d<f32>;
@group(0) @binding(1) var<uniform> u : vec4f;
@group(0) @binding(2) var s : sampler;
@fragment fn main() -> @location(0) vec4f { return textureSample(t, s, u.xy); }
)");
    Inspector inspector(parsed.program);
    std::vector<ResourceBinding> bindings = inspector.GetResourceBindings("main");
    ASSERT_EQ(bindings.size(), 3u);
    // The declarations come in the order t, u, s, but the call textureSample(t, s, u.xy) mentions
    // them as t, s, u. The expected list follows the call, so it is neither declaration order nor
    // binding order, and the uniform buffer is not moved to the front.
    EXPECT_EQ(bindings[0].variable_name, "t");
    EXPECT_EQ(bindings[1].variable_name, "s");
    EXPECT_EQ(bindings[2].variable_name, "u");
}

// Builds an expected list from {sampler, texture} pairs, each written as {group, binding}. The
// order is kept, and the comparisons in the tests depend on it.
std::vector<SamplerTexturePair> Pairs(
    std::initializer_list<std::pair<BindingPoint, BindingPoint>> pairs) {
    std::vector<SamplerTexturePair> out;
    for (auto& [sampler, texture] : pairs) {
        out.push_back(SamplerTexturePair{sampler, texture});
    }
    return out;
}

// Textures passed to a helper are traced back to the variables each caller passed in.
TEST(InspectorTextureUseTest, HandleParametersAreTracedThroughCalls) {
    // The helper sample is reached directly with a and through forward with b, so its parameter t
    // can stand for either. The sampler s is used by name inside the helper and needs no tracing.
    auto parsed = ParseValid(R"(
@group(0) @binding(0) var s : sampler;
@group(0) @binding(1) var a : texture_2d<f32>;
@group(0) @binding(2) var b : texture_2d<f32>;
fn sample(t : texture_2d<f32>, uv : vec2f) -> vec4f { return textureSample(t, s, uv); }
fn forward(t : texture_2d<f32>) -> vec4f { return sample(t, vec2f()); }
@fragment fn both() -> @location(0) vec4f { return sample(a, vec2f()) + forward(b); }
@fragment fn only_b() -> @location(0) vec4f { return forward(b); }
)");
    Inspector inspector(parsed.program);
    // For `both`, the call sample(a) puts a into the set of sample's t before forward adds b. The
    // single textureSample call then gives (s, a) and (s, b), in this order.
    EXPECT_EQ(inspector.GetSamplerTextureUses("both", kPlaceholder),
              Pairs({{{0, 0}, {0, 1}}, {{0, 0}, {0, 2}}}));
    // Asked of the same inspector after `both`: a must not show up, although both entry points
    // share the two helpers.
    EXPECT_EQ(inspector.GetSamplerTextureUses("only_b", kPlaceholder), Pairs({{{0, 0}, {0, 2}}}));
    // textureSample asks for neither levels nor samples, so pairs alone do not lead to queries.
    EXPECT_TRUE(inspector.GetTextureQueries("both").empty());
    EXPECT_FALSE(inspector.HasError());
}

// The counterpart for samplers: here the texture is named in the helper and the sampler is the
// parameter.
TEST(InspectorTextureUseTest, SamplerParametersAreTracedToo) {
    auto parsed = ParseValid(R"(
@group(1) @binding(0) var s0 : sampler;
@group(1) @binding(1) var s1 : sampler;
@group(2) @binding(0) var t : texture_2d<f32>;
fn sample(smp : sampler) -> vec4f { return textureSampleLevel(t, smp, vec2f(), 0); }
@fragment fn main() -> @location(0) vec4f { return sample(s0) + sample(s1) + sample(s0); }
)");
    Inspector inspector(parsed.program);
    // Three calls give two pairs, since passing s0 a second time adds nothing. The pairs follow
    // the order in which the samplers were first passed in.
    EXPECT_EQ(inspector.GetSamplerTextureUses("main", kPlaceholder),
              Pairs({{{1, 0}, {2, 0}}, {{1, 1}, {2, 0}}}));
}

// The elements ts[2] and ts[1] are used in different ways, one with a sampler and one without.
TEST(InspectorTextureUseTest, BindingArrayElementsUseTheArraysBindingPoint) {
    constexpr const char* kWgsl = R"(
@group(0) @binding(0) var s : sampler;
@group(0) @binding(1) var ts : binding_array<texture_2d<f32>, 4>;
@fragment fn main() -> @location(0) vec4f {
  return textureSample(ts[2], s, vec2f()) + textureLoad(ts[1], vec2i(), 0);
}
)";
    auto parsed = ParseValid(kWgsl);
    Inspector inspector(parsed.program);
    // Both uses name the binding point {0, 1} of the array, and the indices 2 and 1 leave no
    // trace. The same texture appears in a real pair and in a placeholder pair, with the real one
    // first.
    EXPECT_EQ(inspector.GetSamplerTextureUses("main", kPlaceholder),
              Pairs({{{0, 0}, {0, 1}}, {kPlaceholder, {0, 1}}}));
}

// One texture builtin call on `t` (@group(0) @binding(1)), with a sampler `s` and a comparison
// sampler `sc` at hand, and what it contributes.
struct TextureCallCase {
    const char* test_name;
    // The WGSL type that `t` is declared with.
    const char* texture_type;
    // A complete statement without its semicolon. Calls that return a value are assigned to `_`,
    // while textureStore returns nothing and stands alone.
    const char* call;
    // Whether `t` is expected to be paired with kPlaceholder, which is the case for a use without
    // a sampler unless `t` is a storage texture.
    bool placeholder_pair;
    /// The binding of the sampler paired with `t`, or -1.
    int sampler_pair;
    // Whether one query for the number of levels of `t` is expected.
    bool levels_query;
    // Whether one query for the number of samples of `t` is expected.
    bool samples_query;
    // Expected value of has_texture_load_with_depth_texture.
    bool load_with_depth;
    // Expected value of has_depth_texture_with_non_comparison_sampler.
    bool depth_with_non_comparison_sampler;
};

class InspectorTextureCallTest : public ::testing::TestWithParam<TextureCallCase> {};

// Checks pairs, queries and flags together for every row, so a call that contributes something
// extra fails as well as one that contributes too little.
TEST_P(InspectorTextureCallTest, CallContributesItsUses) {
    const TextureCallCase& c = GetParam();
    auto parsed =
        ParseValid(R"(
@group(0) @binding(0) var s : sampler;
@group(0) @binding(2) var sc : sampler_comparison;
@group(0) @binding(1) var t : )" +
                   std::string(c.texture_type) + ";\n@fragment fn main() { " + c.call + "; }");
    Inspector inspector(parsed.program);
    // Matches the binding given to `t` in the source above; the samplers `s` and `sc` sit at 0 and
    // 2 on either side of it.
    constexpr BindingPoint kTexture{0, 1};

    // Built in the order GetSamplerTextureUses returns, with the sampler pair before the
    // placeholder pair. No row of the table expects both, and the storage texture rows expect
    // neither.
    std::vector<SamplerTexturePair> expected_pairs;
    if (c.sampler_pair >= 0) {
        expected_pairs.push_back({{0, static_cast<uint32_t>(c.sampler_pair)}, kTexture});
    }
    if (c.placeholder_pair) {
        expected_pairs.push_back({kPlaceholder, kTexture});
    }
    EXPECT_EQ(inspector.GetSamplerTextureUses("main", kPlaceholder), expected_pairs);

    std::vector<TextureQuery> queries = inspector.GetTextureQueries("main");
    // Zero, one or two queries. Level queries are returned first, so the levels are looked up at
    // the front and the samples at the back, whichever of them are present.
    size_t expected_queries = (c.levels_query ? 1 : 0) + (c.samples_query ? 1 : 0);
    ASSERT_EQ(queries.size(), expected_queries);
    if (c.levels_query) {
        EXPECT_EQ(queries[0].type, QueryType::kTextureNumLevels);
        EXPECT_EQ(queries[0].group, 0u);
        EXPECT_EQ(queries[0].binding, 1u);
    }
    if (c.samples_query) {
        EXPECT_EQ(queries.back().type, QueryType::kTextureNumSamples);
        EXPECT_EQ(queries.back().binding, 1u);
    }

    // The two depth flags are not available from the pair or query functions and are read from the
    // entry point's record.
    EntryPoint ep = inspector.GetEntryPoint("main");
    EXPECT_EQ(ep.has_texture_load_with_depth_texture, c.load_with_depth);
    EXPECT_EQ(ep.has_depth_texture_with_non_comparison_sampler,
              c.depth_with_non_comparison_sampler);
    EXPECT_FALSE(inspector.HasError());
}

// Some rows are easy to get wrong. LoadStorage has no pair at all but still a level query, and
// StoreStorage contributes nothing. LoadDepthMultisampled sets the load flag without a level
// query, since the last argument of its call is a sample index. SampleCompareDepth samples a depth
// texture but leaves the flag off, because its sampler compares.
INSTANTIATE_TEST_SUITE_P(
    ,
    InspectorTextureCallTest,
    ::testing::ValuesIn(std::vector<TextureCallCase>{
        // name, type, call, placeholder pair, sampler pair, levels, samples, load depth,
        // depth sampled without comparison
        {"LoadSampled", "texture_2d<f32>", "_ = textureLoad(t, vec2i(), 0)", true, -1, true, false,
         false, false},
        {"LoadMultisampled", "texture_multisampled_2d<f32>", "_ = textureLoad(t, vec2i(), 0)", true,
         -1, false, false, false, false},
        {"LoadDepth", "texture_depth_2d", "_ = textureLoad(t, vec2i(), 0)", true, -1, true, false,
         true, false},
        {"LoadDepthMultisampled", "texture_depth_multisampled_2d", "_ = textureLoad(t, vec2i(), 0)",
         true, -1, false, false, true, false},
        {"LoadStorage", "texture_storage_2d<r32float, read>", "_ = textureLoad(t, vec2i())", false,
         -1, true, false, false, false},
        {"StoreStorage", "texture_storage_2d<r32float, write>", "textureStore(t, vec2i(), vec4f())",
         false, -1, false, false, false, false},
        {"DimensionsWithoutLevel", "texture_2d<f32>", "_ = textureDimensions(t)", true, -1, false,
         false, false, false},
        {"DimensionsWithLevel", "texture_2d<f32>", "_ = textureDimensions(t, 0)", true, -1, true,
         false, false, false},
        {"NumLevels", "texture_cube<f32>", "_ = textureNumLevels(t)", true, -1, true, false, false,
         false},
        {"NumLayers", "texture_2d_array<f32>", "_ = textureNumLayers(t)", true, -1, false, false,
         false, false},
        {"NumSamples", "texture_multisampled_2d<f32>", "_ = textureNumSamples(t)", true, -1, false,
         true, false, false},
        {"Sample", "texture_2d<f32>", "_ = textureSample(t, s, vec2f())", false, 0, false, false,
         false, false},
        {"SampleDepth", "texture_depth_2d", "_ = textureSample(t, s, vec2f())", false, 0, false,
         false, false, true},
        {"SampleLevelDepth", "texture_depth_2d", "_ = textureSampleLevel(t, s, vec2f(), 0)", false,
         0, false, false, false, true},
        {"GatherDepth", "texture_depth_2d", "_ = textureGather(t, s, vec2f())", false, 0, false,
         false, false, true},
        {"SampleCompareDepth", "texture_depth_2d", "_ = textureSampleCompare(t, sc, vec2f(), 0.5)",
         false, 2, false, false, false, false},
        {"External", "texture_external", "_ = textureSampleBaseClampToEdge(t, s, vec2f())", false,
         0, false, false, false, false},
    }),
    [](const auto& info) { return info.param.test_name; });

// The comparison sampler pairs like any other.
TEST(InspectorTextureUseTest, ComparisonSamplerIsPaired) {
    // Uses group 3 for both variables, so the group must be carried into the pair and not left at
    // 0.
    auto parsed = ParseValid(R"(
@group(3) @binding(0) var sc : sampler_comparison;
@group(3) @binding(1) var t : texture_depth_2d;
@fragment fn main() { _ = textureSampleCompare(t, sc, vec2f(), 0.5); }
)");
    Inspector inspector(parsed.program);
    EXPECT_EQ(inspector.GetSamplerTextureUses("main", kPlaceholder), Pairs({{{3, 0}, {3, 1}}}));
}

// Repeated and interleaved questions give the same answers from the cached usage.
TEST(InspectorTextureUseTest, RepeatedQueriesAgree) {
    // The two entry points use different textures, and only fa loads from a depth texture, so an
    // answer given for the wrong entry point would show.
    auto parsed = ParseValid(R"(
@group(0) @binding(0) var a : texture_depth_2d;
@group(0) @binding(1) var b : texture_2d<f32>;
@fragment fn fa() { _ = textureLoad(a, vec2i(), 0); }
@fragment fn fb() { _ = textureNumLevels(b); }
)");
    Inspector inspector(parsed.program);
    // Kept to compare with a second call after the questions about fa and fb in between.
    auto first = inspector.GetSamplerTextureUses("fa", kPlaceholder);
    EXPECT_TRUE(inspector.GetEntryPoint("fa").has_texture_load_with_depth_texture);
    EXPECT_FALSE(inspector.GetEntryPoint("fb").has_texture_load_with_depth_texture);
    EXPECT_EQ(inspector.GetSamplerTextureUses("fa", kPlaceholder), first);
    // Another placeholder than before must appear in the result, which shows that the placeholder
    // is applied per call and is not part of what is cached.
    EXPECT_EQ(inspector.GetSamplerTextureUses("fb", BindingPoint{7, 7}), Pairs({{{7, 7}, {0, 1}}}));
    std::vector<TextureQuery> queries = inspector.GetTextureQueries("fb");
    ASSERT_EQ(queries.size(), 1u);
    // Binding 1 is b; a query for a would report 0.
    EXPECT_EQ(queries[0].binding, 1u);
    // Listing all entry points after the single questions must give the same flags. The entry
    // points come in the order they are declared, so fa is first and fb second.
    auto all = inspector.GetEntryPoints();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].has_texture_load_with_depth_texture);
    EXPECT_FALSE(all[1].has_texture_load_with_depth_texture);
}

}  // namespace
}  // namespace lumo::inspector
