// Tests of Generate: what the IR road fills in the output, failures passed through unchanged
// (from the raise pipeline and the printer), and the AST road's sanitizer and printer.
#include "lumo/lang/hlsl/writer/writer.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::hlsl::writer {
namespace {

/// @returns @p wgsl (every extension allowed) lowered to IR, or nothing after a test failure.
std::optional<core::ir::Module> LowerForGenerate(const char* wgsl) {
    Source::File file("shader.wgsl", wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    if (!program.IsValid()) {
        ADD_FAILURE() << program.Diagnostics().Str();
        return std::nullopt;
    }
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        ADD_FAILURE() << lowered.Failure();
        return std::nullopt;
    }
    return std::move(lowered.Get());
}

/// Expects @p output's text to compile with glslang for @p stage at @p entry point.
void ExpectCompiles(const Output& output, test::HlslStage stage, const std::string& entry_point) {
    auto compiled = test::CompileHlsl(output.hlsl, stage, entry_point);
    EXPECT_EQ(compiled.error, "") << output.hlsl;
}

TEST(HlslGenerateTest, ComputeEntryPointUnderItsFinalName) {
    auto mod = LowerForGenerate(R"(
var<workgroup> shared_data : array<vec4<f32>, 5>;
@group(0) @binding(0) var<storage, read_write> out : array<f32>;
@compute @workgroup_size(8, 2, 1)
fn main(@builtin(local_invocation_index) i : u32) {
  shared_data[i % 5u] = vec4<f32>(f32(i));
  workgroupBarrier();
  out[i] = shared_data[(i + 1u) % 5u].x;
}
)");
    ASSERT_TRUE(mod);
    Options options;
    options.entry_point_name = "velt_entry_point";
    auto result = Generate(*mod, options);
    ASSERT_EQ(result, Success) << result.Failure();
    ASSERT_EQ(result->entry_points.size(), 1u);
    EXPECT_EQ(result->entry_points[0].name, "velt_entry_point");
    EXPECT_EQ(result->entry_points[0].stage, PipelineStage::kCompute);
    EXPECT_EQ(result->workgroup_info.x, 8u);
    EXPECT_EQ(result->workgroup_info.y, 2u);
    EXPECT_EQ(result->workgroup_info.z, 1u);
    EXPECT_EQ(result->workgroup_info.storage_size, 80u);
    EXPECT_TRUE(result->used_array_length_from_uniform_indices.empty());
    EXPECT_FALSE(result->uses_vertex_index);
    EXPECT_FALSE(result->uses_instance_index);
    ExpectCompiles(*result, test::HlslStage::kCompute, "velt_entry_point");
}

// An integer clamp and saturate give the same values on a device whichever form is written (on
// lavapipe clamp(e, low, high) of integers is min(max(e, low), high) even for crossed bounds, and
// HLSL's saturate is clamp(e, 0.0, 1.0)), so the raise pipeline's polyfill choices are checked in
// the text: an integer clamp is written as min(max(e, low), high), which WGSL defines for crossed
// bounds where HLSL leaves clamp undefined, and saturate stays HLSL's own saturate.
struct PolyfillTextCase {
    const char* name;
    const char* call;      // the WGSL expression stored
    const char* out_type;  // its type
    const char* expected;  // text the HLSL must hold
};

const PolyfillTextCase kPolyfillTextCases[] = {
    {"ClampI32", "clamp(in_i.x, in_i.y, in_i.z)", "i32", "min(max("},
    {"ClampVec3U32", "clamp(in_u, in_u.yzx, in_u.zxy)", "vec3<u32>", "min(max("},
    {"SaturateF32", "saturate(in_f.x)", "f32", "saturate("},
    {"SaturateVec3F32", "saturate(in_f)", "vec3<f32>", "saturate("},
};

std::ostream& operator<<(std::ostream& out, const PolyfillTextCase& c) {
    return out << c.name;
}

class HlslPolyfillTextTest : public testing::TestWithParam<PolyfillTextCase> {};

TEST_P(HlslPolyfillTextTest, IrRoadWritesTheDefinedForm) {
    const PolyfillTextCase& c = GetParam();
    const std::string wgsl = std::string(R"(
@group(0) @binding(0) var<storage, read> in_i : vec3<i32>;
@group(0) @binding(1) var<storage, read> in_u : vec3<u32>;
@group(0) @binding(2) var<storage, read> in_f : vec3<f32>;
@group(0) @binding(3) var<storage, read_write> result : )") +
                             c.out_type + R"(;
@compute @workgroup_size(1)
fn main() {
  result = )" + c.call + R"(;
}
)";
    auto mod = LowerForGenerate(wgsl.c_str());
    ASSERT_TRUE(mod);
    auto result = Generate(*mod, Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    EXPECT_NE(result->hlsl.find(c.expected), std::string::npos) << result->hlsl;
    EXPECT_EQ(result->hlsl.find("clamp("), std::string::npos) << result->hlsl;
    ExpectCompiles(*result, test::HlslStage::kCompute, result->entry_points[0].name);
}

INSTANTIATE_TEST_SUITE_P(,
                         HlslPolyfillTextTest,
                         testing::ValuesIn(kPolyfillTextCases),
                         [](const testing::TestParamInfo<PolyfillTextCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HlslGenerateTest, VertexEntryPointReadingItsIndices) {
    auto mod = LowerForGenerate(R"(
@vertex
fn vs(@builtin(vertex_index) v : u32, @builtin(instance_index) i : u32)
    -> @builtin(position) vec4<f32> {
  return vec4<f32>(f32(v), f32(i), 0.0, 1.0);
}
)");
    ASSERT_TRUE(mod);
    Options options;
    options.root_constant_binding_point = BindingPoint{0, 13};
    auto result = Generate(*mod, options);
    ASSERT_EQ(result, Success) << result.Failure();
    ASSERT_EQ(result->entry_points.size(), 1u);
    EXPECT_EQ(result->entry_points[0].name, "vs");
    EXPECT_EQ(result->entry_points[0].stage, PipelineStage::kVertex);
    EXPECT_TRUE(result->uses_vertex_index);
    EXPECT_TRUE(result->uses_instance_index);
    EXPECT_EQ(result->workgroup_info.x, 0u);
    EXPECT_EQ(result->workgroup_info.storage_size, 0u);
    // The first-index offsets come from the root constants.
    EXPECT_NE(result->hlsl.find("register(b13)"), std::string::npos) << result->hlsl;
    ExpectCompiles(*result, test::HlslStage::kVertex, "vs");
}

TEST(HlslGenerateTest, AModuleWithoutEntryPointGetsAnEmptyOne) {
    auto mod = LowerForGenerate("fn helper() -> i32 { return 1; }");
    ASSERT_TRUE(mod);
    auto result = Generate(*mod, Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    ASSERT_EQ(result->entry_points.size(), 1u);
    EXPECT_EQ(result->entry_points[0].name, "unused_entry_point");
    EXPECT_EQ(result->entry_points[0].stage, PipelineStage::kCompute);
    EXPECT_EQ(result->workgroup_info.x, 1u);
    ExpectCompiles(*result, test::HlslStage::kCompute, "unused_entry_point");
}

/// Input that the writer refuses with a text, never with an internal compiler error.
struct GenerateFailureCase {
    const char* name;
    const char* wgsl;
    const char* failure;
};

std::ostream& operator<<(std::ostream& out, const GenerateFailureCase& c) {
    return out << c.name;
}

const GenerateFailureCase kGenerateFailures[] = {
    // core.MultiplanarExternalTexture, step 2 of the raise, without the tables' planes.
    {"ExternalTextureWithoutPlanes", R"(
@group(0) @binding(0) var t : texture_external;
@fragment fn fs() -> @location(0) vec4<f32> {
  return textureLoad(t, vec2<u32>(0u, 0u));
}
)",
     "error: ExternalTextureOptions missing binding entry for [group: 0, binding: 0]"},
    // HLSL has no push constants; the extension parses, the printer refuses.
    {"PushConstant", R"(
enable quorvex_experimental_push_constant;
var<push_constant> constants : vec4<f32>;
@fragment fn fs() -> @location(0) vec4<f32> {
  return constants;
}
)",
     "error: the HLSL writer cannot write the push_constant variable 'constants': HLSL has no "
     "push constants"},
    // Without attachments in the options hlsl.PixelLocal does not run; the printer refuses.
    {"PixelLocalWithoutAttachments", R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : u32, b : f32 }
var<pixel_local> pls : PLS;
@fragment fn fs() { pls.a = 1u; }
)",
     "error: the pixel_local variable 'pls' needs pixel-local attachments in the HLSL writer's "
     "options"},
};

class HlslGenerateFailureTest : public testing::TestWithParam<GenerateFailureCase> {};

TEST_P(HlslGenerateFailureTest, FailsWithItsText) {
    auto mod = LowerForGenerate(GetParam().wgsl);
    ASSERT_TRUE(mod);
    for (Compiler compiler : {Compiler::kDXC, Compiler::kFXC}) {
        auto copy = LowerForGenerate(GetParam().wgsl);
        ASSERT_TRUE(copy);
        Options options;
        options.compiler = compiler;
        auto result = Generate(*copy, options);
        ASSERT_NE(result, Success) << result->hlsl;
        EXPECT_EQ(result.Failure().diagnostics.Str(), GetParam().failure);
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         HlslGenerateFailureTest,
                         testing::ValuesIn(kGenerateFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HlslGenerateTest, PixelLocalWithAttachmentsBecomesRasterizerOrderedTextures) {
    auto mod = LowerForGenerate(R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : u32, b : f32 }
var<pixel_local> pls : PLS;
@fragment fn fs() { pls.a = pls.a + 1u; pls.b = 0.5; }
)");
    ASSERT_TRUE(mod);
    Options options;
    options.pixel_local.attachments[0] = {3, PixelLocalFormat::kR32Uint};
    options.pixel_local.attachments[1] = {4, PixelLocalFormat::kR32Float};
    options.pixel_local.group = 1;
    auto result = Generate(*mod, options);
    ASSERT_EQ(result, Success) << result.Failure();
    EXPECT_NE(result->hlsl.find("RasterizerOrderedTexture2D<uint4> pixel_local_a : register(u3, "
                                "space1);"),
              std::string::npos)
        << result->hlsl;
    EXPECT_NE(result->hlsl.find("register(u4, space1)"), std::string::npos) << result->hlsl;
    // glslang has no rasterizer-ordered views: its helper excuses them.
    auto compiled = test::CompileHlsl(result->hlsl, test::HlslStage::kFragment, "fs");
    EXPECT_NE(compiled.excused, "") << compiled.error;
}

TEST(HlslGenerateFromProgramTest, AnInvalidProgramGivesItsDiagnostics) {
    Source::File file("bad.wgsl", "fn f() -> i32 { return 1.5; }\nfn g() { let x : u32 = y; }");
    Program program = wgsl::reader::Parse(&file, {});
    ASSERT_FALSE(program.IsValid());
    auto result = Generate(program, Options{});
    ASSERT_NE(result, Success);
    EXPECT_EQ(result.Failure().diagnostics.Str(), program.Diagnostics().Str());
    EXPECT_NE(result.Failure().diagnostics.Str().find("bad.wgsl:1:"), std::string::npos);
}

/// @returns @p wgsl parsed and resolved with every extension allowed.
Program ParseForAstRoad(const char* wgsl) {
    Source::File file("shader.wgsl", wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    return wgsl::reader::Parse(&file, options);
}

/// One textureLoad of a storage texture and the Load each road must write for it.
struct StorageLoadCase {
    const char* name;
    /// The texture's type.
    const char* texture;
    /// textureLoad's arguments after the texture.
    const char* args;
    /// The Load call's text on the IR road, then on the AST road: RWTexture*.Load takes the
    /// coordinates alone (1D: int, 2D: int2, 2D array and 3D: int3), Texture*.Load the mip level
    /// as one more coordinate. The roads write constants each their own way.
    const char* ir_load;
    const char* ast_load;
};

const StorageLoadCase kStorageLoadCases[] = {
    {"ReadWrite1d", "texture_storage_1d<r32float, read_write>", "1i", "t.Load(int(1))",
     "t.Load(1)"},
    {"ReadWrite2d", "texture_storage_2d<r32float, read_write>", "vec2<i32>(1, 2)",
     "t.Load(int2(int(1), int(2)))", "t.Load(int2(1, 2))"},
    {"ReadWrite2dArray", "texture_storage_2d_array<r32float, read_write>", "vec2<i32>(1, 2), 3i",
     "t.Load(int3(int2(int(1), int(2)), int(3)))", "t.Load(int3(1, 2, 3))"},
    {"ReadWrite3d", "texture_storage_3d<r32float, read_write>", "vec3<i32>(1, 2, 3)",
     "t.Load(int3(int(1), int(2), int(3)))", "t.Load(int3(1, 2, 3))"},
    {"ReadOnly2d", "texture_storage_2d<r32float, read>", "vec2<i32>(1, 2)",
     "t.Load(int3(int2(int(1), int(2)), int(0)))", "t.Load(int3(1, 2, 0))"},
};

/// @returns the case's compute shader: one textureLoad into a storage buffer.
std::string StorageLoadWgsl(const StorageLoadCase& c) {
    return std::string("@group(0) @binding(0) var t : ") + c.texture +
           ";\n@group(0) @binding(1) var<storage, read_write> dst : f32;\n"
           "@compute @workgroup_size(1) fn main() {\n  dst = textureLoad(t, " +
           c.args + ").x;\n}\n";
}

class HlslStorageTextureLoadTest : public testing::TestWithParam<StorageLoadCase> {};

// The IR road's text, which glslang must take unexcused: glslang calls an RWTexture's Load with
// a level appended ambiguous (FXC drops the extra component with a warning).
TEST_P(HlslStorageTextureLoadTest, IrRoadWritesTheLoadItsTypeTakes) {
    const StorageLoadCase& c = GetParam();
    const std::string wgsl = StorageLoadWgsl(c);
    auto mod = LowerForGenerate(wgsl.c_str());
    ASSERT_TRUE(mod);
    auto result = Generate(*mod, Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    EXPECT_NE(result->hlsl.find(c.ir_load), std::string::npos) << result->hlsl;
    auto compiled = test::CompileHlsl(result->hlsl, test::HlslStage::kCompute, "main");
    EXPECT_EQ(compiled.error, "") << result->hlsl;
}

TEST_P(HlslStorageTextureLoadTest, AstRoadWritesTheLoadItsTypeTakes) {
    const StorageLoadCase& c = GetParam();
    const std::string wgsl = StorageLoadWgsl(c);
    Program program = ParseForAstRoad(wgsl.c_str());
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    auto result = Generate(program, Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    EXPECT_NE(result->hlsl.find(c.ast_load), std::string::npos) << result->hlsl;
    auto compiled = test::CompileHlsl(result->hlsl, test::HlslStage::kCompute, "main");
    EXPECT_EQ(compiled.error, "") << result->hlsl;
}

INSTANTIATE_TEST_SUITE_P(,
                         HlslStorageTextureLoadTest,
                         testing::ValuesIn(kStorageLoadCases),
                         [](const testing::TestParamInfo<StorageLoadCase>& info) {
                             return std::string(info.param.name);
                         });

/// A runtime-sized storage array indexed (and, in one row, measured) with the binding moved, as
/// the Direct3D backends move it, and the bounds check each road must write for it.
struct IgnoredByRobustnessCase {
    const char* name;
    /// The binding points the options leave to the device's own bounds checks.
    std::vector<BindingPoint> ignored;
    /// The statement the entry point runs on `data`.
    const char* body;
    /// Whether the text reads the buffer's size: the index's clamp or arrayLength needs it.
    bool reads_size;
};

const IgnoredByRobustnessCase kIgnoredByRobustnessCases[] = {
    {"Clamped", {}, "data[i] = i;", true},
    {"IgnoredByItsDeclaredBinding", {{0, 0}}, "data[i] = i;", false},
    // The new binding point names another binding of the program, never this one.
    {"NotIgnoredByItsNewBinding", {{0, 7}}, "data[i] = i;", true},
    {"ArrayLengthStillReadsTheSize", {{0, 0}}, "data[i] = arrayLength(&data);", true},
};

std::string IgnoredByRobustnessWgsl(const IgnoredByRobustnessCase& c) {
    return std::string(
               "@group(0) @binding(0) var<storage, read_write> data : array<u32>;\n"
               "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) i : u32) {\n"
               "  ") +
           c.body + "\n}\n";
}

Options IgnoredByRobustnessOptions(const IgnoredByRobustnessCase& c) {
    Options options;
    options.compiler = Compiler::kFXC;
    options.bindings.storage[BindingPoint{0, 0}] = BindingPoint{0, 7};
    options.bindings.ignored_by_robustness = c.ignored;
    return options;
}

class HlslIgnoredByRobustnessTest : public testing::TestWithParam<IgnoredByRobustnessCase> {};

TEST_P(HlslIgnoredByRobustnessTest, IrRoadReadsTheSizeOnlyWhereItMust) {
    const IgnoredByRobustnessCase& c = GetParam();
    auto mod = LowerForGenerate(IgnoredByRobustnessWgsl(c).c_str());
    ASSERT_TRUE(mod);
    auto result = Generate(*mod, IgnoredByRobustnessOptions(c));
    ASSERT_EQ(result, Success) << result.Failure();
    EXPECT_EQ(result->hlsl.find(".GetDimensions(") != std::string::npos, c.reads_size)
        << result->hlsl;
    EXPECT_NE(result->hlsl.find("register(u7)"), std::string::npos) << result->hlsl;
    ExpectCompiles(*result, test::HlslStage::kCompute, "main");
}

TEST_P(HlslIgnoredByRobustnessTest, AstRoadReadsTheSizeOnlyWhereItMust) {
    const IgnoredByRobustnessCase& c = GetParam();
    Program program = ParseForAstRoad(IgnoredByRobustnessWgsl(c).c_str());
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    auto result = Generate(program, IgnoredByRobustnessOptions(c));
    ASSERT_EQ(result, Success) << result.Failure();
    EXPECT_EQ(result->hlsl.find(".GetDimensions(") != std::string::npos, c.reads_size)
        << result->hlsl;
    EXPECT_NE(result->hlsl.find("register(u7)"), std::string::npos) << result->hlsl;
    ExpectCompiles(*result, test::HlslStage::kCompute, "main");
}

INSTANTIATE_TEST_SUITE_P(,
                         HlslIgnoredByRobustnessTest,
                         testing::ValuesIn(kIgnoredByRobustnessCases),
                         [](const testing::TestParamInfo<IgnoredByRobustnessCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HlslGenerateFromProgramTest, TheSampleTriangleCompiles) {
    Program program = ParseForAstRoad(R"(
        @vertex fn vs(@builtin(vertex_index) VertexIndex : u32)
                            -> @builtin(position) vec4f {
            var pos = array(
                vec2f( 0.0,  0.5),
                vec2f(-0.5, -0.5),
                vec2f( 0.5, -0.5)
            );
            return vec4f(pos[VertexIndex], 0, 1);
        }

        @fragment fn fs() -> @location(0) vec4f {
            return vec4f(1, 0, 0, 1);
        }
    )");
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    for (Compiler compiler : {Compiler::kFXC, Compiler::kDXC}) {
        Options options;
        options.compiler = compiler;
        auto result = Generate(program, options);
        ASSERT_EQ(result, Success) << result.Failure();
        ASSERT_EQ(result->entry_points.size(), 2u);
        EXPECT_EQ(result->entry_points[0].name, "vs");
        EXPECT_EQ(result->entry_points[0].stage, PipelineStage::kVertex);
        EXPECT_EQ(result->entry_points[1].name, "fs");
        EXPECT_EQ(result->entry_points[1].stage, PipelineStage::kFragment);
        ExpectCompiles(*result, test::HlslStage::kVertex, "vs");
        ExpectCompiles(*result, test::HlslStage::kFragment, "fs");
    }
    // The program is left as it was: a second generation gives the same text.
    auto first = Generate(program, Options{});
    auto second = Generate(program, Options{});
    ASSERT_EQ(first, Success);
    ASSERT_EQ(second, Success);
    EXPECT_EQ(first->hlsl, second->hlsl);
}

TEST(HlslGenerateFromProgramTest, EntryPointsInModuleOrderAndTheLengthIndices) {
    Program program = ParseForAstRoad(R"(
@group(0) @binding(0) var<storage, read_write> a : array<u32>;
@group(0) @binding(1) var<storage, read_write> b : array<u32>;
@compute @workgroup_size(1) fn c2() { a[0] = arrayLength(&a); }
fn helper() -> u32 { return arrayLength(&b); }
@fragment fn f1() -> @location(0) vec4f { return vec4f(1); }
@compute @workgroup_size(1) fn c1() { b[0] = helper(); }
)");
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    Options options;
    options.array_length_from_uniform.ubo_binding = {3, 0};
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 0}] = 2;
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 1}] = 5;
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 7}] = 9;
    auto result = Generate(program, options);
    ASSERT_EQ(result, Success) << result.Failure();
    std::vector<std::pair<std::string, PipelineStage>> entry_points;
    for (const auto& ep : result->entry_points) {
        entry_points.emplace_back(ep.name, ep.stage);
    }
    EXPECT_EQ(entry_points, (std::vector<std::pair<std::string, PipelineStage>>{
                                {"c2", PipelineStage::kCompute},
                                {"f1", PipelineStage::kFragment},
                                {"c1", PipelineStage::kCompute}}));
    EXPECT_EQ(result->used_array_length_from_uniform_indices, (std::unordered_set<uint32_t>{2, 5}));
    ExpectCompiles(*result, test::HlslStage::kCompute, "c1");
    ExpectCompiles(*result, test::HlslStage::kCompute, "c2");
}

// A storage buffer's structure (it ends in a runtime-sized array) whose variable is gone, as
// SingleEntryPoint leaves it for an entry point that does not use the buffer, is not written:
// HLSL has no type for it (printing one was an internal compiler error).
TEST(HlslGenerateFromProgramTest, ABufferStructureWithoutItsVariableIsNotWritten) {
    Program program = ParseForAstRoad(R"(
struct Data { n : u32, rt_arr : array<i32> }
struct Kept { a : f32 }
@fragment fn main() -> @location(0) vec4f { let k = Kept(2.0); return vec4f(k.a); }
)");
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    auto result = Generate(program, Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    EXPECT_EQ(result->hlsl.find("Data"), std::string::npos) << result->hlsl;
    EXPECT_NE(result->hlsl.find("struct Kept"), std::string::npos) << result->hlsl;
    ExpectCompiles(*result, test::HlslStage::kFragment, "main");
}

TEST(HlslGenerateFromProgramTest, ASanitizerErrorGivesTheSanitizedDiagnostics) {
    Program program = ParseForAstRoad(
        "@group(0) @binding(0) var<uniform> u : vec4f;\n"
        "@fragment fn fs() -> @location(0) vec4f { return u; }\n");
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    Options options;
    options.bindings.access_controls[{0, 0}] = core::Access::kRead;
    auto result = Generate(program, options);
    ASSERT_NE(result, Success);
    EXPECT_EQ(result.Failure().diagnostics.Str(),
              "error: cannot apply access control to variable with address space uniform");
}

}  // namespace
}  // namespace lumo::hlsl::writer
