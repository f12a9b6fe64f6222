// Tests of TruncateInterstageVariables as printed WGSL, and of the printed vertex shader with
// glslang.
#include "lumo/lang/hlsl/writer/ast_raise/truncate_interstage_variables.h"

#include <initializer_list>
#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/promote_initializers_to_let.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

ast::transform::DataMap KeptLocations(std::initializer_list<uint32_t> locations) {
    TruncateInterstageVariables::Config cfg;
    for (uint32_t location : locations) {
        cfg.kept_locations.set(location);
    }
    ast::transform::DataMap inputs;
    inputs.Add<TruncateInterstageVariables::Config>(cfg);
    return inputs;
}

// The output structure as CanonicalizeEntryPointIO leaves it, an ordinary function returning
// it, and a vertex entry point with two return statements.
const char kVertexShader[] = R"(
struct S {
  @builtin(position) pos : vec4<f32>,
  @location(0) @interpolate(flat) a : u32,
  @location(3) b : f32,
}
fn make(x : f32) -> S { return S(vec4<f32>(x), 1u, x); }
@vertex fn main(@builtin(vertex_index) vi : u32) -> S {
  if (vi == 0u) {
    return make(0.5);
  }
  return S(vec4<f32>(1.0), vi, 2.0);
}
)";

struct TruncateCase {
    const char* name;
    const char* wgsl;
    std::initializer_list<uint32_t> kept;
    const char* expected;
};

const TruncateCase kTruncateCases[] = {
    // The truncated structure keeps pos and a with their attributes; it and the conversion come
    // right before the entry point (HLSL declares before use); S keeps every member and loses its
    // attributes; make() still returns S.
    {"DropsUnreadLocation",
     kVertexShader,
     {0, 5},
     R"(
struct S { pos : vec4<f32>, a : u32, b : f32 }
fn make(x : f32) -> S { return S(vec4<f32>(x), 1u, x); }
struct lumo_symbol {
  @builtin(position) pos : vec4<f32>,
  @location(0) @interpolate(flat) a : u32,
}
fn truncate_shader_output(io : S) -> lumo_symbol { return lumo_symbol(io.pos, io.a); }
@vertex fn main(@builtin(vertex_index) vi : u32) -> lumo_symbol {
  if (vi == 0u) {
    return truncate_shader_output(make(0.5));
  }
  return truncate_shader_output(S(vec4<f32>(1.0), vi, 2.0));
}
)"},
    // Nothing kept: the builtin stays.
    {"EmptySetKeepsBuiltins",
     kVertexShader,
     {},
     R"(
struct S { pos : vec4<f32>, a : u32, b : f32 }
fn make(x : f32) -> S { return S(vec4<f32>(x), 1u, x); }
struct lumo_symbol { @builtin(position) pos : vec4<f32> }
fn truncate_shader_output(io : S) -> lumo_symbol { return lumo_symbol(io.pos); }
@vertex fn main(@builtin(vertex_index) vi : u32) -> lumo_symbol {
  if (vi == 0u) {
    return truncate_shader_output(make(0.5));
  }
  return truncate_shader_output(S(vec4<f32>(1.0), vi, 2.0));
}
)"},
    // Location 29 is the last one there is.
    {"LocationTwentyNineKept",
     R"(
struct S { @builtin(position) pos : vec4<f32>, @location(29) c : f32, @location(1) d : f32 }
@vertex fn main() -> S { return S(vec4<f32>(), 1.0, 2.0); }
)",
     {29},
     R"(
struct S { pos : vec4<f32>, c : f32, d : f32 }
struct lumo_symbol { @builtin(position) pos : vec4<f32>, @location(29) c : f32 }
fn truncate_shader_output(io : S) -> lumo_symbol { return lumo_symbol(io.pos, io.c); }
@vertex fn main() -> lumo_symbol { return truncate_shader_output(S(vec4<f32>(), 1.0, 2.0)); }
)"},
    // Two entry points returning one structure share its truncation.
    {"TwoEntryPointsShareOneConversion",
     R"(
struct S { @builtin(position) pos : vec4<f32>, @location(1) c : f32 }
@vertex fn a() -> S { return S(vec4<f32>(), 1.0); }
@vertex fn b() -> S { return S(vec4<f32>(), 2.0); }
)",
     {},
     R"(
struct S { pos : vec4<f32>, c : f32 }
struct lumo_symbol { @builtin(position) pos : vec4<f32> }
fn truncate_shader_output(io : S) -> lumo_symbol { return lumo_symbol(io.pos); }
@vertex fn a() -> lumo_symbol { return truncate_shader_output(S(vec4<f32>(), 1.0)); }
@vertex fn b() -> lumo_symbol { return truncate_shader_output(S(vec4<f32>(), 2.0)); }
)"},
    // Every location kept, and compute and fragment entry points: nothing to do.
    {"OtherStagesAndKeptLocationsUntouched",
     R"(
struct S { @builtin(position) pos : vec4<f32>, @location(2) c : f32 }
struct F { @location(0) c : vec4<f32>, @location(7) d : vec4<f32> }
@vertex fn vs() -> S { return S(vec4<f32>(), 1.0); }
@fragment fn fs() -> F { return F(vec4<f32>(), vec4<f32>()); }
@compute @workgroup_size(1) fn cs() {}
)",
     {2},
     R"(
struct S { @builtin(position) pos : vec4<f32>, @location(2) c : f32 }
struct F { @location(0) c : vec4<f32>, @location(7) d : vec4<f32> }
@vertex fn vs() -> S { return S(vec4<f32>(), 1.0); }
@fragment fn fs() -> F { return F(vec4<f32>(), vec4<f32>()); }
@compute @workgroup_size(1) fn cs() {}
)"},
};

class TruncateInterstageVariablesTest : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateInterstageVariablesTest, Transforms) {
    const TruncateCase& row = GetParam();
    auto out =
        ast::transform::test::Run<TruncateInterstageVariables>(row.wgsl, KeptLocations(row.kept));
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, ast::transform::test::Normalize(row.expected));
}

INSTANTIATE_TEST_SUITE_P(,
                         TruncateInterstageVariablesTest,
                         ::testing::ValuesIn(kTruncateCases),
                         [](const ::testing::TestParamInfo<TruncateCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TruncateInterstageVariablesApplyTest, NothingToDoGivesNoProgram) {
    auto parsed = ast::transform::test::ParseAndResolve(kTruncateCases[4].wgsl);
    ASSERT_TRUE(parsed.program.IsValid()) << parsed.program.Diagnostics().Str();
    ast::transform::DataMap inputs = KeptLocations({2});
    ast::transform::DataMap outputs;
    EXPECT_FALSE(TruncateInterstageVariables().Apply(parsed.program, inputs, outputs).has_value());
}

// A location above 29 fails with the program holding nothing of the source, even after an
// earlier entry point was truncated.
TEST(TruncateInterstageVariablesApplyTest, LocationThirtyIsAnError) {
    auto out = ast::transform::test::Run<TruncateInterstageVariables>(R"(
struct T { @builtin(position) pos : vec4<f32>, @location(3) x : f32 }
struct S { @builtin(position) pos : vec4<f32>, @location(30) b : f32 }
@vertex fn first() -> T { return T(vec4<f32>(), 1.0); }
@vertex fn second() -> S { return S(vec4<f32>(), 1.0); }
)",
                                                                      KeptLocations({}));
    EXPECT_FALSE(out.valid);
    EXPECT_EQ(out.text, "error: The location (30) of b in S exceeds the maximum value (29).");
}

// CanonicalizeEntryPointIO runs first; a vertex entry point returning anything but a structure
// is a violated precondition.
TEST(TruncateInterstageVariablesApplyTest, NonStructureOutputIsAnInternalError) {
    auto parsed = ast::transform::test::ParseAndResolve(
        "@vertex fn main() -> @builtin(position) vec4<f32> { return vec4<f32>(); }\n");
    ASSERT_TRUE(parsed.program.IsValid()) << parsed.program.Diagnostics().Str();
    ast::transform::DataMap inputs = KeptLocations({});
    ast::transform::DataMap outputs;
    EXPECT_DEATH((void)TruncateInterstageVariables().Apply(parsed.program, inputs, outputs),
                 "Entrypoint function return type is non-struct");
}

TEST(TruncateInterstageVariablesApplyTest, MissingConfigFailsEvenWithNothingToDo) {
    auto out = ast::transform::test::Run<TruncateInterstageVariables>(
        "@compute @workgroup_size(1) fn main() {}\n");
    EXPECT_FALSE(out.valid);
    EXPECT_EQ(out.text,
              "error: missing transform data for lumo::hlsl::writer::TruncateInterstageVariables");
}

// From the source form through CanonicalizeEntryPointIO to HLSL that glslang compiles.
TEST(TruncateInterstageVariablesApplyTest, PrintedVertexShaderCompiles) {
    auto parsed = ast::transform::test::ParseAndResolve(R"(
struct VOut {
  @builtin(position) pos : vec4<f32>,
  @location(0) @interpolate(flat) a : u32,
  @location(3) b : vec2<f32>,
  @location(4) c : f32,
}
@vertex fn main(@builtin(vertex_index) vi : u32) -> VOut {
  if (vi > 2u) {
    return VOut(vec4<f32>(0.0), vi, vec2<f32>(1.0), 2.0);
  }
  return VOut(vec4<f32>(f32(vi)), vi + 1u, vec2<f32>(3.0), 4.0);
}
)");
    ASSERT_TRUE(parsed.program.IsValid()) << parsed.program.Diagnostics().Str();
    ast::transform::Manager manager;
    manager.Add<ast::transform::CanonicalizeEntryPointIO>();
    manager.Add<TruncateInterstageVariables>();
    // As the sanitizer does later: HLSL returns no initializer lists.
    manager.Add<ast::transform::PromoteInitializersToLet>();
    ast::transform::DataMap inputs = KeptLocations({3});
    ast::transform::DataMap outputs;
    Program out = manager.Run(parsed.program, inputs, outputs);
    ASSERT_TRUE(out.IsValid()) << out.Diagnostics().Str();
    ASTPrinter printer(out);
    ASSERT_TRUE(printer.Generate()) << printer.Diagnostics().Str();
    const std::string hlsl = printer.Result();
    // Only location 3 and the position leave the shader.
    EXPECT_NE(hlsl.find("TEXCOORD3"), std::string::npos) << hlsl;
    EXPECT_EQ(hlsl.find("TEXCOORD0"), std::string::npos) << hlsl;
    EXPECT_EQ(hlsl.find("TEXCOORD4"), std::string::npos) << hlsl;
    auto compiled = test::CompileHlsl(hlsl, test::HlslStage::kVertex, "main");
    EXPECT_EQ(compiled.error, "") << hlsl;
}

}  // namespace
}  // namespace lumo::hlsl::writer
