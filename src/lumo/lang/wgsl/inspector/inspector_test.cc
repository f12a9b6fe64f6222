// Tests of the inspector's entry-point records: lookups, stages, workgroup size and storage,
// push constants, stage variables and builtin uses.

#include "lumo/lang/wgsl/inspector/inspector.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/inspector/inspector_test_helper.h"

namespace lumo::inspector {
namespace {

using test::ParseValid;

// Every diagnostic's message, one per line.
std::string Messages(const Inspector& inspector) {
    // Each message ends in a newline, the last one too, so one comparison with a literal checks
    // the text, the number and the order of the diagnostics. Without diagnostics the result is the
    // empty string.
    std::string out;
    for (const diag::Diagnostic& d : inspector.Diagnostics()) {
        out += d.message.Plain() + "\n";
    }
    return out;
}

// The only entry point of @p wgsl.
EntryPoint OnlyEntryPoint(std::string_view wgsl) {
    auto parsed = ParseValid(wgsl);
    Inspector inspector(parsed.program);
    auto entry_points = inspector.GetEntryPoints();
    // The EXPECT form is needed here: the ASSERT macros return without a value and do not compile
    // in a function that returns an EntryPoint. A failure is recorded and the function goes on.
    EXPECT_FALSE(inspector.HasError()) << inspector.Error();
    // Checked before indexing, so that a wrong count fails the test instead of reading past the
    // end of an empty list. The caller then gets a default EntryPoint, and its own expectations
    // run against that.
    if (entry_points.size() != 1) {
        ADD_FAILURE() << "expected one entry point, got " << entry_points.size();
        return EntryPoint{};
    }
    return entry_points[0];
}

// The module has a function and a constant, but neither carries a stage attribute. Having nothing
// to report is a normal result, distinct from the failed name lookups tested below.
TEST(InspectorEntryPointTest, ModuleWithoutEntryPointsGivesAnEmptyListAndNoError) {
    auto parsed = ParseValid("fn f() {}\nconst c = 1;");
    Inspector inspector(parsed.program);
    EXPECT_TRUE(inspector.GetEntryPoints().empty());
    EXPECT_FALSE(inspector.HasError());
    EXPECT_TRUE(inspector.Diagnostics().IsEmpty());
}

// The helper is declared last but sorted first by dependency; the entry points keep the order
// of their declarations.
TEST(InspectorEntryPointTest, EntryPointsComeInDeclarationOrder) {
    // The names are declared out of alphabetical order and each has its own stage. A list sorted
    // by name would start with alpha, and a name paired with the wrong record would show up as a
    // wrong stage.
    auto parsed = ParseValid(R"(
@fragment fn zeta() -> @location(0) vec4f { return vec4f(helper()); }
@vertex fn alpha() -> @builtin(position) vec4f { return vec4f(helper()); }
@compute @workgroup_size(1) fn mid() { _ = helper(); }
fn helper() -> f32 { return 1.0; }
)");
    Inspector inspector(parsed.program);
    auto entry_points = inspector.GetEntryPoints();
    // Fatal on purpose: the lines below index up to element 2.
    ASSERT_EQ(entry_points.size(), 3u);
    EXPECT_EQ(entry_points[0].name, "zeta");
    EXPECT_EQ(entry_points[0].stage, PipelineStage::kFragment);
    EXPECT_EQ(entry_points[1].name, "alpha");
    EXPECT_EQ(entry_points[1].stage, PipelineStage::kVertex);
    EXPECT_EQ(entry_points[2].name, "mid");
    EXPECT_EQ(entry_points[2].stage, PipelineStage::kCompute);

    // The same inspector also answers a lookup by name. The entry asked for is the second in the
    // list, so returning simply the first one would fail.
    EntryPoint one = inspector.GetEntryPoint("alpha");
    EXPECT_EQ(one.name, "alpha");
    EXPECT_EQ(one.stage, PipelineStage::kVertex);
    EXPECT_FALSE(inspector.HasError());
}

// Every operation that takes an entry-point name reports a failed lookup in the inspector's own
// diagnostics and returns an empty result.
struct LookupCase {
    // Becomes the last part of the test's name. GoogleTest needs it to be unique within the suite
    // and made of letters, digits and underscores.
    const char* test_name;
    const char* entry_point;
    // The exact text of the diagnostic without the trailing newline, which the test appends to
    // match the output of Messages.
    const char* message;
};

// The shader gives its one entry point a texture binding, a texture load and a call to an ordinary
// function. An empty result in the test therefore stems from the failed lookup, not from a module
// that has nothing to report.
class InspectorLookupTest : public ::testing::TestWithParam<LookupCase> {
  protected:
    static constexpr const char* kWgsl = R"(
fn helper() {}
@group(0) @binding(0) var t : texture_2d<f32>;
@fragment fn fs() { _ = textureLoad(t, vec2i(0), 0); helper(); }
)";
};

TEST_P(InspectorLookupTest, FailedLookupIsRecordedAndGivesAnEmptyResult) {
    const LookupCase& c = GetParam();
    const std::string expected = std::string(c.message) + "\n";
    auto parsed = ParseValid(kWgsl);

    {
        // A new inspector is made for each operation because errors accumulate in it. With a
        // shared one, the second block would see the message twice and the comparison with the
        // single expected line would fail.
        Inspector inspector(parsed.program);
        EntryPoint ep = inspector.GetEntryPoint(c.entry_point);
        EXPECT_TRUE(inspector.HasError());
        EXPECT_EQ(Messages(inspector), expected);
        // These fields stand for a default-constructed record: no name, no inputs and no workgroup
        // size.
        EXPECT_TRUE(ep.name.empty());
        EXPECT_TRUE(ep.input_variables.empty());
        EXPECT_FALSE(ep.workgroup_size.has_value());
        // The error is not about the shader: it has no source.
        EXPECT_EQ(inspector.Diagnostics().begin()->source.file, nullptr);
        // Only searched for the message, so the test does not depend on how Error() formats the
        // text around it.
        EXPECT_NE(inspector.Error().find(c.message), std::string::npos) << inspector.Error();
    }
    {
        Inspector inspector(parsed.program);
        EXPECT_TRUE(inspector.GetResourceBindings(c.entry_point).empty());
        EXPECT_EQ(Messages(inspector), expected);
    }
    {
        Inspector inspector(parsed.program);
        // No variable of the shader is bound at group 9, binding 9. The expected text still holds
        // just the entry-point message, so the unmatched binding point must not add a diagnostic
        // of its own.
        EXPECT_TRUE(inspector.GetSamplerTextureUses(c.entry_point, BindingPoint{9, 9}).empty());
        EXPECT_EQ(Messages(inspector), expected);
    }
    {
        Inspector inspector(parsed.program);
        EXPECT_TRUE(inspector.GetTextureQueries(c.entry_point).empty());
        EXPECT_EQ(Messages(inspector), expected);
    }
    // The program's own diagnostics are untouched.
    EXPECT_TRUE(parsed.program.Diagnostics().IsEmpty());
}

// The empty first argument leaves the suite name without a prefix, and the lambda names each case
// by its test_name. The cases separate two failures: a function that exists but has no stage gets
// its own message, while a variable's name counts as not found, just like an unknown one. The
// empty name is looked up like the others, which is why its message starts with a space.
INSTANTIATE_TEST_SUITE_P(,
                         InspectorLookupTest,
                         ::testing::ValuesIn(std::vector<LookupCase>{
                             {"UnknownName", "missing", "missing was not found!"},
                             {"OrdinaryFunction", "helper", "helper is not an entry point!"},
                             {"ModuleScopeVariable", "t", "t was not found!"},
                             {"EmptyName", "", " was not found!"},
                         }),
                         [](const auto& info) { return info.param.test_name; });

TEST(InspectorEntryPointTest, ErrorsAccumulateAcrossLookups) {
    auto parsed = ParseValid("fn helper() {}\n@fragment fn fs() {}");
    Inspector inspector(parsed.program);
    inspector.GetEntryPoint("a");
    // This lookup succeeds between two failing ones. It must neither add a message nor clear the
    // one recorded for "a", so exactly two errors remain, in the order of the calls.
    inspector.GetEntryPoint("fs");
    inspector.GetEntryPoint("helper");
    EXPECT_EQ(Messages(inspector), "a was not found!\nhelper is not an entry point!\n");
    EXPECT_EQ(inspector.Diagnostics().NumErrors(), 2u);
}

struct WorkgroupSizeCase {
    const char* test_name;
    const char* wgsl;
    // Empty when the entry point is expected to report no workgroup size at all.
    std::optional<WorkgroupSize> size;
};

class InspectorWorkgroupSizeTest : public ::testing::TestWithParam<WorkgroupSizeCase> {};

TEST_P(InspectorWorkgroupSizeTest, WorkgroupSizeIsReportedWhenConstant) {
    const WorkgroupSizeCase& c = GetParam();
    EntryPoint ep = OnlyEntryPoint(c.wgsl);
    // Stops the test if just one side has a value. After it, a value in c.size implies one in
    // ep.workgroup_size, which the dereferences below rely on.
    ASSERT_EQ(ep.workgroup_size.has_value(), c.size.has_value());
    if (c.size) {
        EXPECT_EQ(ep.workgroup_size->x, c.size->x);
        EXPECT_EQ(ep.workgroup_size->y, c.size->y);
        EXPECT_EQ(ep.workgroup_size->z, c.size->z);
    }
}

// Dimensions left out count as 1: (8, 4) gives 8, 4, 1, and n * 2u with n = 4 gives 8, 1, 1. A
// single override dimension makes the whole size absent, even though the x of that case is the
// literal 8 and the override has a default of 4. Vertex and fragment entry points have no size.
INSTANTIATE_TEST_SUITE_P(
    ,
    InspectorWorkgroupSizeTest,
    ::testing::ValuesIn(std::vector<WorkgroupSizeCase>{
        {"TwoDimensions", "@compute @workgroup_size(8, 4) fn main() {}", WorkgroupSize{8, 4, 1}},
        {"ThreeDimensions", "@compute @workgroup_size(2, 3, 4) fn main() {}",
         WorkgroupSize{2, 3, 4}},
        {"ConstExpression", "const n = 4u;\n@compute @workgroup_size(n * 2u) fn main() {}",
         WorkgroupSize{8, 1, 1}},
        {"OverrideDimension", "override n = 4u;\n@compute @workgroup_size(8, n) fn main() {}",
         std::nullopt},
        {"Vertex", "@vertex fn main() -> @builtin(position) vec4f { return vec4f(); }",
         std::nullopt},
        {"Fragment", "@fragment fn main() {}", std::nullopt},
    }),
    [](const auto& info) { return info.param.test_name; });

// Both sizes are in bytes and held in 32 bits, so a workgroup total that does not fit is expected
// as 0xffffffff.
struct StorageSizeCase {
    const char* test_name;
    const char* wgsl;
    uint32_t workgroup_storage_size;
    uint32_t push_constant_size;
};

class InspectorStorageSizeTest : public ::testing::TestWithParam<StorageSizeCase> {};

// Both sizes are checked in every case, so a workgroup variable counted as a push constant, or the
// reverse, also fails.
TEST_P(InspectorStorageSizeTest, SizesAreSummedOverTheEntryPointsVariables) {
    const StorageSizeCase& c = GetParam();
    EntryPoint ep = OnlyEntryPoint(c.wgsl);
    EXPECT_EQ(ep.workgroup_storage_size, c.workgroup_storage_size);
    EXPECT_EQ(ep.push_constant_size, c.push_constant_size);
}

// Worked sizes: in UsedThroughACalledFunction, 64 u32s are 256 bytes, and the 4096 bytes of the
// variable no function touches are left out. In SumJustBelow32BitsIsExact, a takes 65535 * 16 *
// 4096 = 0xffff0000 bytes and b takes 4095 * 16 = 0xfff0, together 0xfffffff0. That is the largest
// multiple of 16 in 32 bits, so it is the highest total that can be told from saturation. The
// struct in PushConstantInFragment has two 4-byte members, hence 8, and is reached through a
// helper.
INSTANTIATE_TEST_SUITE_P(
    ,
    InspectorStorageSizeTest,
    ::testing::ValuesIn(std::vector<StorageSizeCase>{
        {"None", "@compute @workgroup_size(1) fn main() {}", 0, 0},
        // Each variable is rounded to 16 bytes on its own: 12 -> 16 and 4 -> 16.
        {"EachVariableRoundedTo16", R"(
var<workgroup> a : array<f32, 3>;
var<workgroup> b : f32;
@compute @workgroup_size(1) fn main() { a[0] = b; })",
         32, 0},
        // Size 12, alignment 16.
        {"Vec3", "var<workgroup> v : vec3f;\n@compute @workgroup_size(1) fn main() { v.x = 1; }",
         16, 0},
        {"UsedThroughACalledFunction", R"(
var<workgroup> a : array<u32, 64>;
var<workgroup> unused : array<u32, 1024>;
fn helper() { a[1] = 2; }
@compute @workgroup_size(1) fn main() { helper(); })",
         256, 0},
        {"Atomic", R"(
var<workgroup> counter : atomic<u32>;
@compute @workgroup_size(1) fn main() { atomicAdd(&counter, 1u); })",
         16, 0},
        // One variable of 0xfffffffc bytes (21483 * 49981 u32s; an array count stays below 65536)
        // rounds up to 4 GiB: in 32 bits it would wrap to 0 and pass any device limit.
        {"RoundingPast32BitsSaturates", R"(
var<workgroup> huge : array<array<u32, 21483>, 49981>;
@compute @workgroup_size(1) fn main() { huge[0][0] = 1; })",
         0xffffffffu, 0},
        // Four variables of 1 GiB: 4 GiB in all, which wraps to 0 in 32 bits.
        {"SumPast32BitsSaturates", R"(
alias GiB = array<array<vec4u, 16384>, 4096>;
var<workgroup> a : GiB;
var<workgroup> b : GiB;
var<workgroup> c : GiB;
var<workgroup> d : GiB;
@compute @workgroup_size(1) fn main() { a[0][0] = b[0][0] + c[0][0] + d[0][0]; })",
         0xffffffffu, 0},
        // Just below 4 GiB the total is exact.
        {"SumJustBelow32BitsIsExact", R"(
var<workgroup> a : array<array<vec4u, 65535>, 4096>;
var<workgroup> b : array<vec4u, 4095>;
@compute @workgroup_size(1) fn main() { a[0][0] = b[0]; })",
         0xfffffff0u, 0},
        // Push constants are not rounded.
        {"PushConstantNotRounded", R"(
enable quorvex_experimental_push_constant;
var<push_constant> pc : array<f32, 3>;
@compute @workgroup_size(1) fn main() { _ = pc[0]; })",
         0, 12},
        {"PushConstantInFragment", R"(
enable quorvex_experimental_push_constant;
struct S { a : f32, b : u32 }
var<push_constant> pc : S;
fn helper() -> f32 { return pc.a; }
@fragment fn main() -> @location(0) vec4f { return vec4f(helper()); })",
         0, 8},
        // The largest push-constant variable is exact: the sum has room.
        {"PushConstantNear4GiB", R"(
enable quorvex_experimental_push_constant;
var<push_constant> pc : array<array<u32, 21483>, 49981>;
@compute @workgroup_size(1) fn main() { _ = pc[0][0]; })",
         0, 0xfffffffcu},
    }),
    [](const auto& info) { return info.param.test_name; });

// Inputs follow the declaration: first the members of the struct parameter in their order, then
// the next parameter. The locations come out as 0, 3, 1, so a list sorted by location would fail.
TEST(InspectorStageVariableTest, StructParameterIsFlattenedAndBuiltinsSkipped) {
    EntryPoint ep = OnlyEntryPoint(R"(
enable f16;
struct VertexIn {
  @location(0) pos : vec4<f32>,
  @builtin(vertex_index) vi : u32,
  @location(3) @interpolate(flat) id : vec2u,
}
@vertex fn main(in : VertexIn, @location(1) uv : vec2h) -> @builtin(position) vec4f {
  return in.pos;
}
)");
    // The builtin member sets its flag here instead of taking a place among the input variables,
    // which is why three entries remain out of four declared inputs.
    EXPECT_TRUE(ep.vertex_index_used);
    EXPECT_FALSE(ep.instance_index_used);
    ASSERT_EQ(ep.input_variables.size(), 3u);

    const StageVariable& pos = ep.input_variables[0];
    // The full name joins the parameter and the member with a dot, while variable_name holds the
    // member alone.
    EXPECT_EQ(pos.name, "in.pos");
    EXPECT_EQ(pos.variable_name, "pos");
    // The location is an optional, and an empty optional compares unequal to a number. The check
    // thus covers both presence and value.
    EXPECT_EQ(pos.location, 0u);
    EXPECT_FALSE(pos.color.has_value());
    EXPECT_FALSE(pos.blend_src.has_value());
    EXPECT_EQ(pos.component_type, ComponentType::kF32);
    EXPECT_EQ(pos.composition_type, CompositionType::kVec4);
    // The member has no interpolate attribute, so the defaults are reported: perspective with
    // center sampling.
    EXPECT_EQ(pos.interpolation_type, InterpolationType::kPerspective);
    EXPECT_EQ(pos.interpolation_sampling, InterpolationSampling::kCenter);

    const StageVariable& id = ep.input_variables[1];
    EXPECT_EQ(id.name, "in.id");
    EXPECT_EQ(id.variable_name, "id");
    EXPECT_EQ(id.location, 3u);
    EXPECT_EQ(id.component_type, ComponentType::kU32);
    EXPECT_EQ(id.composition_type, CompositionType::kVec2);
    EXPECT_EQ(id.interpolation_type, InterpolationType::kFlat);
    // The attribute says just flat. The sampling is then filled in as first, not as the center
    // used for the other interpolation types.
    EXPECT_EQ(id.interpolation_sampling, InterpolationSampling::kFirst);

    const StageVariable& uv = ep.input_variables[2];
    // A parameter that is not a struct has no prefix, so both names are the same.
    EXPECT_EQ(uv.name, "uv");
    EXPECT_EQ(uv.variable_name, "uv");
    EXPECT_EQ(uv.location, 1u);
    EXPECT_EQ(uv.component_type, ComponentType::kF16);
    EXPECT_EQ(uv.composition_type, CompositionType::kVec2);

    // The position output is a builtin: no user-defined outputs.
    EXPECT_TRUE(ep.output_variables.empty());
}

// One row describes a single fragment input: its WGSL declaration and the type and interpolation
// expected for it.
struct InterpolationCase {
    const char* test_name;
    // A whole parameter declaration with its attributes. It must be named v and sit at location 0,
    // as the test checks both for every row.
    const char* input;
    ComponentType component;
    CompositionType composition;
    InterpolationType type;
    InterpolationSampling sampling;
};

class InspectorInterpolationTest : public ::testing::TestWithParam<InterpolationCase> {};

TEST_P(InspectorInterpolationTest, FragmentInputReportsItsTypeAndInterpolation) {
    const InterpolationCase& c = GetParam();
    EntryPoint ep =
        OnlyEntryPoint("enable f16;\n@fragment fn main(" + std::string(c.input) + ") {}");
    ASSERT_EQ(ep.input_variables.size(), 1u);
    const StageVariable& v = ep.input_variables[0];
    EXPECT_EQ(v.name, "v");
    EXPECT_EQ(v.location, 0u);
    EXPECT_EQ(v.component_type, c.component);
    EXPECT_EQ(v.composition_type, c.composition);
    EXPECT_EQ(v.interpolation_type, c.type);
    EXPECT_EQ(v.interpolation_sampling, c.sampling);
}

// The rows pair explicit sampling with omitted sampling. Omitted, it becomes first for flat and
// center for linear and perspective. Flat with either must be reported as either, not folded into
// first. The integer rows all use flat, which WGSL requires for integer fragment inputs.
INSTANTIATE_TEST_SUITE_P(
    ,
    InspectorInterpolationTest,
    ::testing::ValuesIn(std::vector<InterpolationCase>{
        {"NoAttribute", "@location(0) v : vec4f", ComponentType::kF32, CompositionType::kVec4,
         InterpolationType::kPerspective, InterpolationSampling::kCenter},
        {"FlatU32", "@location(0) @interpolate(flat) v : u32", ComponentType::kU32,
         CompositionType::kScalar, InterpolationType::kFlat, InterpolationSampling::kFirst},
        {"FlatEither", "@location(0) @interpolate(flat, either) v : i32", ComponentType::kI32,
         CompositionType::kScalar, InterpolationType::kFlat, InterpolationSampling::kEither},
        {"FlatFirst", "@location(0) @interpolate(flat, first) v : vec3i", ComponentType::kI32,
         CompositionType::kVec3, InterpolationType::kFlat, InterpolationSampling::kFirst},
        {"LinearSample", "@location(0) @interpolate(linear, sample) v : vec2f", ComponentType::kF32,
         CompositionType::kVec2, InterpolationType::kLinear, InterpolationSampling::kSample},
        {"LinearDefault", "@location(0) @interpolate(linear) v : f32", ComponentType::kF32,
         CompositionType::kScalar, InterpolationType::kLinear, InterpolationSampling::kCenter},
        {"PerspectiveDefault", "@location(0) @interpolate(perspective) v : f32",
         ComponentType::kF32, CompositionType::kScalar, InterpolationType::kPerspective,
         InterpolationSampling::kCenter},
        {"PerspectiveCentroid", "@location(0) @interpolate(perspective, centroid) v : vec4h",
         ComponentType::kF16, CompositionType::kVec4, InterpolationType::kPerspective,
         InterpolationSampling::kCentroid},
    }),
    [](const auto& info) { return info.param.test_name; });

// A plain return value has no identifier in the source. The placeholder "<retval>" stands in as
// the full name and variable_name stays empty.
TEST(InspectorStageVariableTest, NonStructReturnValueIsNamedRetval) {
    EntryPoint ep = OnlyEntryPoint("@fragment fn main() -> @location(2) vec4u { return vec4u(); }");
    ASSERT_EQ(ep.output_variables.size(), 1u);
    const StageVariable& out = ep.output_variables[0];
    EXPECT_EQ(out.name, "<retval>");
    EXPECT_EQ(out.variable_name, "");
    EXPECT_EQ(out.location, 2u);
    EXPECT_EQ(out.component_type, ComponentType::kU32);
    EXPECT_EQ(out.composition_type, CompositionType::kVec4);
    // Without an interpolate attribute the defaults appear here too, although the component type
    // is an integer.
    EXPECT_EQ(out.interpolation_type, InterpolationType::kPerspective);
    EXPECT_EQ(out.interpolation_sampling, InterpolationSampling::kCenter);
}

// The placeholder takes the role a parameter's name has for inputs: the members become
// "<retval>.color" and "<retval>.id". The struct starts with a builtin, so the first reported
// output is its second member.
TEST(InspectorStageVariableTest, StructReturnValueMembersAreNamedAfterRetval) {
    EntryPoint ep = OnlyEntryPoint(R"(
struct VertexOut {
  @builtin(position) pos : vec4f,
  @location(0) @interpolate(linear, centroid) color : vec3f,
  @location(5) @interpolate(flat) id : u32,
}
@vertex fn main() -> VertexOut { return VertexOut(); }
)");
    EXPECT_TRUE(ep.input_variables.empty());
    // Two of the three members remain, because the position builtin is not listed.
    ASSERT_EQ(ep.output_variables.size(), 2u);
    EXPECT_EQ(ep.output_variables[0].name, "<retval>.color");
    EXPECT_EQ(ep.output_variables[0].variable_name, "color");
    EXPECT_EQ(ep.output_variables[0].location, 0u);
    EXPECT_EQ(ep.output_variables[0].interpolation_type, InterpolationType::kLinear);
    EXPECT_EQ(ep.output_variables[0].interpolation_sampling, InterpolationSampling::kCentroid);
    EXPECT_EQ(ep.output_variables[1].name, "<retval>.id");
    EXPECT_EQ(ep.output_variables[1].location, 5u);
    EXPECT_EQ(ep.output_variables[1].interpolation_type, InterpolationType::kFlat);
    EXPECT_EQ(ep.output_variables[1].interpolation_sampling, InterpolationSampling::kFirst);
    // The struct has no clip_distances member, and this is reported as an empty optional rather
    // than as a size of zero.
    EXPECT_FALSE(ep.clip_distances_size.has_value());
}

// Covers the two other ways to address a stage variable: a color index on an input, and a blend
// source that tells apart two outputs at one location.
TEST(InspectorStageVariableTest, BlendSrcAndColorAreReported) {
    EntryPoint ep = OnlyEntryPoint(R"(
enable dual_source_blending;
enable quorvex_experimental_framebuffer_fetch;
struct Out {
  @location(0) @blend_src(0) a : vec4f,
  @location(0) @blend_src(1) b : vec4f,
}
@fragment fn main(@color(2) fb : vec4f) -> Out { return Out(fb, fb); }
)");
    ASSERT_EQ(ep.input_variables.size(), 1u);
    EXPECT_EQ(ep.input_variables[0].name, "fb");
    EXPECT_EQ(ep.input_variables[0].color, 2u);
    // The input is identified by its color index alone, so location must stay empty and not read
    // as 0.
    EXPECT_FALSE(ep.input_variables[0].location.has_value());
    ASSERT_EQ(ep.output_variables.size(), 2u);
    EXPECT_EQ(ep.output_variables[0].blend_src, 0u);
    EXPECT_EQ(ep.output_variables[1].name, "<retval>.b");
    // Both outputs share location 0. Only blend_src, 0 for a and 1 for b, distinguishes them.
    EXPECT_EQ(ep.output_variables[1].location, 0u);
    EXPECT_EQ(ep.output_variables[1].blend_src, 1u);
}

TEST(InspectorStageVariableTest, ClipDistancesSizeIsTheArrayLength) {
    EntryPoint ep = OnlyEntryPoint(R"(
enable clip_distances;
struct Out {
  @builtin(position) pos : vec4f,
  @builtin(clip_distances) cd : array<f32, 3>,
}
@vertex fn main() -> Out { return Out(); }
)");
    // The 3 is the element count of array<f32, 3>, not its size in bytes.
    EXPECT_EQ(ep.clip_distances_size, 3u);
    // Both members of the struct are builtins, so nothing is left to list as an output.
    EXPECT_TRUE(ep.output_variables.empty());
}

// Each builtin flag, set by an input or output carrying that builtin directly or as a member.
struct BuiltinFlagCase {
    const char* test_name;
    const char* wgsl;
    // A pointer to the bool member that the shader should set, or null when none of the flags may
    // be set.
    bool EntryPoint::*flag;
};

class InspectorBuiltinFlagTest : public ::testing::TestWithParam<BuiltinFlagCase> {};

TEST_P(InspectorBuiltinFlagTest, OnlyTheBuiltinsFlagIsSet) {
    const BuiltinFlagCase& c = GetParam();
    EntryPoint ep = OnlyEntryPoint(c.wgsl);
    // The whole list is compared, so a builtin that sets a second flag by mistake fails as well. A
    // flag missing from this list is not checked, so a new one has to be added here along with its
    // case.
    const std::vector<bool EntryPoint::*> flags = {
        &EntryPoint::input_sample_mask_used, &EntryPoint::output_sample_mask_used,
        &EntryPoint::front_facing_used,      &EntryPoint::sample_index_used,
        &EntryPoint::num_workgroups_used,    &EntryPoint::frag_depth_used,
        &EntryPoint::vertex_index_used,      &EntryPoint::instance_index_used,
    };
    for (size_t i = 0; i < flags.size(); i++) {
        // The expected value is true just at the index of the case's own flag. For FrontFacing
        // that is index 2 and the other seven must be false. With a null flag no index matches, so
        // all eight must be false.
        EXPECT_EQ(ep.*flags[i], flags[i] == c.flag) << "flag " << i;
    }
}

// The sample mask has two flags, chosen by direction: one as a parameter, the other as a return
// value. The two struct cases show that a builtin counts as a member too, once for an input and
// once for an output. The position builtin appears in several shaders and has no flag in the list,
// so it must not disturb the result.
INSTANTIATE_TEST_SUITE_P(
    ,
    InspectorBuiltinFlagTest,
    ::testing::ValuesIn(std::vector<BuiltinFlagCase>{
        {"InputSampleMask", "@fragment fn main(@builtin(sample_mask) m : u32) {}",
         &EntryPoint::input_sample_mask_used},
        {"OutputSampleMask", "@fragment fn main() -> @builtin(sample_mask) u32 { return 1u; }",
         &EntryPoint::output_sample_mask_used},
        {"FrontFacing", "@fragment fn main(@builtin(front_facing) f : bool) {}",
         &EntryPoint::front_facing_used},
        {"SampleIndexInStruct",
         "struct In { @builtin(sample_index) i : u32 }\n@fragment fn main(in : In) {}",
         &EntryPoint::sample_index_used},
        {"NumWorkgroups",
         "@compute @workgroup_size(1) fn main(@builtin(num_workgroups) n : vec3u) {}",
         &EntryPoint::num_workgroups_used},
        {"FragDepthInStruct",
         "struct Out { @builtin(frag_depth) d : f32 }\n"
         "@fragment fn main() -> Out { return Out(0.5); }",
         &EntryPoint::frag_depth_used},
        {"VertexIndex",
         "@vertex fn main(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f "
         "{ return vec4f(); }",
         &EntryPoint::vertex_index_used},
        {"InstanceIndex",
         "@vertex fn main(@builtin(instance_index) i : u32) -> @builtin(position) vec4f "
         "{ return vec4f(); }",
         &EntryPoint::instance_index_used},
        // A void entry point has no outputs and sets no output flag.
        {"None", "@fragment fn main(@builtin(position) p : vec4f) {}", nullptr},
    }),
    [](const auto& info) { return info.param.test_name; });

// The shader writes only to pls.a, yet the types of all three members are expected, in the order
// of their declaration.
TEST(InspectorEntryPointTest, PixelLocalMembersOfAFragmentEntryPoint) {
    EntryPoint ep = OnlyEntryPoint(R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : u32, b : f32, c : i32 }
var<pixel_local> pls : PLS;
@fragment fn main() { pls.a = 1u; }
)");
    EXPECT_EQ(ep.pixel_local_members, (std::vector<PixelLocalMemberType>{
                                          PixelLocalMemberType::kU32, PixelLocalMemberType::kF32,
                                          PixelLocalMemberType::kI32}));
}

// The optional features of the record stay at their empty state for a bare compute entry point.
TEST(InspectorEntryPointTest, ComputeEntryPointWithoutSubgroupMatrixDoesNotReportOne) {
    EntryPoint ep = OnlyEntryPoint("@compute @workgroup_size(1) fn main() {}");
    EXPECT_FALSE(ep.uses_subgroup_matrix);
    EXPECT_TRUE(ep.pixel_local_members.empty());
    EXPECT_FALSE(ep.clip_distances_size.has_value());
}

// The resolver records a function's own use of a subgroup matrix type; the entry point reports a
// use in itself or in any function it calls, and only for the compute stage.
TEST(InspectorEntryPointTest, SubgroupMatrixUseOfACalledFunctionIsReported) {
    // The entry point uses reaches the matrix through two calls, middle and then leaf, and there
    // it is hidden inside a struct member. So both the call graph and the members of a type have
    // to be followed. The entry point direct calls nothing and names the type itself, and other
    // gives the remaining two a call that leads to no matrix.
    auto parsed = ParseValid(R"(
enable quorvex_experimental_subgroup_matrix;
struct S { m : subgroup_matrix_result<f32, 8, 8> }
fn leaf() { var s : S; }
fn middle() { leaf(); }
fn other() { var x : f32; }
@compute @workgroup_size(64) fn uses() { middle(); }
@compute @workgroup_size(64) fn direct() { var m : subgroup_matrix_left<i32, 8, 8>; }
@compute @workgroup_size(64) fn does_not() { other(); }
@fragment fn fs() { other(); }
)");
    // One inspector serves all four lookups, so a use found for one entry point must not carry
    // over to the next.
    Inspector inspector(parsed.program);
    EXPECT_TRUE(inspector.GetEntryPoint("uses").uses_subgroup_matrix);
    EXPECT_TRUE(inspector.GetEntryPoint("direct").uses_subgroup_matrix);
    EXPECT_FALSE(inspector.GetEntryPoint("does_not").uses_subgroup_matrix);
    EXPECT_FALSE(inspector.GetEntryPoint("fs").uses_subgroup_matrix);
}

}  // namespace
}  // namespace lumo::inspector
