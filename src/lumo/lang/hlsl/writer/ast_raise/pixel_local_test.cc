// Tests of PixelLocal as printed WGSL, and of its views in the printed HLSL.
#include "lumo/lang/hlsl/writer/ast_raise/pixel_local.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/promote_initializers_to_let.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

// Members 0 and 1 at bindings 1 and 2 of group 3, both r32float.
ast::transform::DataMap TwoFloatAttachments() {
    PixelLocal::Config cfg;
    cfg.attachments.Add(0u, 1u);
    cfg.attachments.Add(1u, 2u);
    cfg.texel_formats.Add(0u, core::TexelFormat::kR32Float);
    cfg.texel_formats.Add(1u, core::TexelFormat::kR32Float);
    cfg.attachment_group = 3;
    ast::transform::DataMap inputs;
    inputs.Add<PixelLocal::Config>(cfg);
    return inputs;
}

// A fragment entry point named main without a position input that uses P (a : f32, b : u32)
// and returns a vec4<f32> at location 0.
const char kWorkedExample[] = R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : f32, b : u32 }
var<pixel_local> P : PLS;
@fragment fn main() -> @location(0) vec4<f32> {
  P.a = P.a + 1.0;
  P.b = P.b + 1u;
  return vec4<f32>(P.a);
}
)";

struct PixelLocalCase {
    const char* name;
    const char* wgsl;
    const char* expected;
};

// Each case runs with TwoFloatAttachments(). The views come first (ahead of the source's
// directives too, which the printed form keeps in place), the load and store functions,
// the result structure and the wrapper right after the entry point (renamed "_inner"), which
// HLSL needs declared before the wrapper calls it.
const PixelLocalCase kPixelLocalCases[] = {
    // b (u32) in an r32float view: bitcast both ways; a (f32) needs none.
    {"WorkedExample", kWorkedExample,
     R"(@binding(1) @group(3) @internal(rov) var pixel_local_a : texture_storage_2d<r32float, read_write>;
@binding(2) @group(3) @internal(rov) var pixel_local_b : texture_storage_2d<r32float, read_write>;
enable quorvex_experimental_pixel_local;
struct PLS { a : f32, b : u32, }
var<private> P : PLS;
fn main_inner() -> vec4<f32> { P.a = (P.a + 1.0); P.b = (P.b + 1u); return vec4<f32>(P.a); }
fn load_from_pixel_local_storage(my_input : vec4<f32>) { let rov_texcoord = vec2u(my_input.xy); P.a = textureLoad(pixel_local_a, rov_texcoord).x; P.b = bitcast<u32>(textureLoad(pixel_local_b, rov_texcoord).x); }
fn store_into_pixel_local_storage(my_input : vec4<f32>) { let rov_texcoord = vec2u(my_input.xy); textureStore(pixel_local_a, rov_texcoord, vec4f(P.a)); textureStore(pixel_local_b, rov_texcoord, vec4f(bitcast<f32>(P.b))); }
struct main_res { @location(0) output_0 : vec4<f32>, }
@fragment fn main(@builtin(position) my_pos : vec4<f32>) -> main_res { let hlsl_sv_position = my_pos; load_from_pixel_local_storage(hlsl_sv_position); let result = main_inner(); store_into_pixel_local_storage(hlsl_sv_position); return main_res(result); }
)"},
    // The position comes from the parameter; the inner function's parameters lose their
    // interface attributes, the wrapper's keep them; no return value.
    {"PositionParameterAndVoid",
     R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : f32, b : f32 }
var<pixel_local> P : PLS;
@fragment fn main(@location(1) @interpolate(flat) k : u32, @builtin(position) pos : vec4<f32>) {
  P.b = pos.x + f32(k);
}
)",
     R"(@binding(1) @group(3) @internal(rov) var pixel_local_a : texture_storage_2d<r32float, read_write>;
@binding(2) @group(3) @internal(rov) var pixel_local_b : texture_storage_2d<r32float, read_write>;
enable quorvex_experimental_pixel_local;
struct PLS { a : f32, b : f32, }
var<private> P : PLS;
fn main_inner(k : u32, pos : vec4<f32>) { P.b = (pos.x + f32(k)); }
fn load_from_pixel_local_storage(my_input : vec4<f32>) { let rov_texcoord = vec2u(my_input.xy); P.a = textureLoad(pixel_local_a, rov_texcoord).x; P.b = textureLoad(pixel_local_b, rov_texcoord).x; }
fn store_into_pixel_local_storage(my_input : vec4<f32>) { let rov_texcoord = vec2u(my_input.xy); textureStore(pixel_local_a, rov_texcoord, vec4f(P.a)); textureStore(pixel_local_b, rov_texcoord, vec4f(P.b)); }
@fragment fn main(@location(1) @interpolate(flat) k : u32, @builtin(position) pos : vec4<f32>) { let hlsl_sv_position = pos; load_from_pixel_local_storage(hlsl_sv_position); main_inner(k, pos); store_into_pixel_local_storage(hlsl_sv_position); }
)"},
    // The position comes from a member of a structure parameter; each returned member becomes
    // an output with its attributes, and the returned structure loses only its locations. Names
    // the source takes get a counter.
    {"StructuresAndTakenNames",
     R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : f32, b : f32 }
var<pixel_local> P : PLS;
struct In { @location(2) @interpolate(flat) k : u32, @builtin(position) p : vec4<f32> }
struct Out { @location(0) c : vec4<f32>, @builtin(frag_depth) d : f32 }
fn main_inner() {}
fn rov_texcoord() {}
@fragment fn main(in : In) -> Out {
  P.a = f32(in.k);
  return Out(in.p, P.b);
}
)",
     R"(@binding(1) @group(3) @internal(rov) var pixel_local_a : texture_storage_2d<r32float, read_write>;
@binding(2) @group(3) @internal(rov) var pixel_local_b : texture_storage_2d<r32float, read_write>;
enable quorvex_experimental_pixel_local;
struct PLS { a : f32, b : f32, }
var<private> P : PLS;
struct In { @location(2) @interpolate(flat) k : u32, @builtin(position) p : vec4<f32>, }
struct Out { c : vec4<f32>, @builtin(frag_depth) d : f32, }
fn main_inner() { }
fn rov_texcoord() { }
fn main_inner_1(in : In) -> Out { P.a = f32(in.k); return Out(in.p, P.b); }
fn load_from_pixel_local_storage(my_input : vec4<f32>) { let rov_texcoord_1 = vec2u(my_input.xy); P.a = textureLoad(pixel_local_a, rov_texcoord_1).x; P.b = textureLoad(pixel_local_b, rov_texcoord_1).x; }
fn store_into_pixel_local_storage(my_input : vec4<f32>) { let rov_texcoord_1 = vec2u(my_input.xy); textureStore(pixel_local_a, rov_texcoord_1, vec4f(P.a)); textureStore(pixel_local_b, rov_texcoord_1, vec4f(P.b)); }
struct main_res { @location(0) output_0 : vec4<f32>, @builtin(frag_depth) output_1 : f32, }
@fragment fn main(in : In) -> main_res { let hlsl_sv_position = in.p; load_from_pixel_local_storage(hlsl_sv_position); let result = main_inner_1(in); store_into_pixel_local_storage(hlsl_sv_position); return main_res(result.c, result.d); }
)"},
    // A builtin return value: the output keeps the builtin, the inner function loses it (WGSL
    // allows it on entry points only).
    {"BuiltinReturnValue",
     R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : f32, b : f32 }
var<pixel_local> P : PLS;
@fragment fn main() -> @builtin(frag_depth) f32 { return P.a; }
)",
     R"(@binding(1) @group(3) @internal(rov) var pixel_local_a : texture_storage_2d<r32float, read_write>;
@binding(2) @group(3) @internal(rov) var pixel_local_b : texture_storage_2d<r32float, read_write>;
enable quorvex_experimental_pixel_local;
struct PLS { a : f32, b : f32, }
var<private> P : PLS;
fn main_inner() -> f32 { return P.a; }
fn load_from_pixel_local_storage(my_input : vec4<f32>) { let rov_texcoord = vec2u(my_input.xy); P.a = textureLoad(pixel_local_a, rov_texcoord).x; P.b = textureLoad(pixel_local_b, rov_texcoord).x; }
fn store_into_pixel_local_storage(my_input : vec4<f32>) { let rov_texcoord = vec2u(my_input.xy); textureStore(pixel_local_a, rov_texcoord, vec4f(P.a)); textureStore(pixel_local_b, rov_texcoord, vec4f(P.b)); }
struct main_res { @builtin(frag_depth) output_0 : f32, }
@fragment fn main(@builtin(position) my_pos : vec4<f32>) -> main_res { let hlsl_sv_position = my_pos; load_from_pixel_local_storage(hlsl_sv_position); let result = main_inner(); store_into_pixel_local_storage(hlsl_sv_position); return main_res(result); }
)"},
    // An entry point that does not use the variable: it only becomes private.
    {"UnusedVariableOnlyMadePrivate",
     R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : f32 }
var<pixel_local> P : PLS;
@fragment fn main() -> @location(0) vec4<f32> { return vec4<f32>(); }
)",
     R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : f32, }
var<private> P : PLS;
@fragment fn main() -> @location(0) vec4<f32> { return vec4<f32>(); }
)"},
};

class PixelLocalTest : public ::testing::TestWithParam<PixelLocalCase> {};

TEST_P(PixelLocalTest, Transforms) {
    const PixelLocalCase& row = GetParam();
    auto out = ast::transform::test::Run<PixelLocal>(row.wgsl, TwoFloatAttachments());
    ASSERT_TRUE(out.valid) << out.text;
    // The views' internal attribute does not parse: those outputs are compared as printed.
    EXPECT_EQ(out.text, ast::transform::test::HoldsInternalForms(row.expected)
                            ? std::string(row.expected)
                            : ast::transform::test::Normalize(row.expected));
}

INSTANTIATE_TEST_SUITE_P(,
                         PixelLocalTest,
                         ::testing::ValuesIn(kPixelLocalCases),
                         [](const ::testing::TestParamInfo<PixelLocalCase>& info) {
                             return std::string(info.param.name);
                         });

// Without the extension nothing is looked at, though the configuration has attachments.
TEST(PixelLocalApplyTest, NothingToDoWithoutTheExtension) {
    auto parsed = ast::transform::test::ParseAndResolve(
        "@fragment fn main() -> @location(0) vec4<f32> { return vec4<f32>(); }\n");
    ASSERT_TRUE(parsed.program.IsValid()) << parsed.program.Diagnostics().Str();
    ast::transform::DataMap inputs = TwoFloatAttachments();
    ast::transform::DataMap outputs;
    EXPECT_FALSE(PixelLocal().Apply(parsed.program, inputs, outputs).has_value());
}

TEST(PixelLocalApplyTest, MissingConfigFailsEvenWithoutTheExtension) {
    auto out = ast::transform::test::Run<PixelLocal>(
        "@fragment fn main() -> @location(0) vec4<f32> { return vec4<f32>(); }\n");
    EXPECT_FALSE(out.valid);
    EXPECT_EQ(out.text, "error: missing transform data for lumo::hlsl::writer::PixelLocal");
}

// SingleEntryPoint runs first; a second entry point is a violated precondition.
TEST(PixelLocalApplyTest, SecondEntryPointIsAnInternalError) {
    auto parsed = ast::transform::test::ParseAndResolve(R"(
enable quorvex_experimental_pixel_local;
struct PLS { a : f32 }
var<pixel_local> P : PLS;
@fragment fn other() {}
@fragment fn main() { P.a = 1.0; }
)");
    ASSERT_TRUE(parsed.program.IsValid()) << parsed.program.Diagnostics().Str();
    ast::transform::DataMap inputs = TwoFloatAttachments();
    ast::transform::DataMap outputs;
    EXPECT_DEATH((void)PixelLocal().Apply(parsed.program, inputs, outputs),
                 "PixelLocal transform requires that the SingleEntryPoint transform has already "
                 "been run");
}

// Member 1 lacks its texel format, or its attachment: either way the output is invalid with the
// same message.
TEST(PixelLocalApplyTest, MissingEntryForAField) {
    for (bool drop_format : {true, false}) {
        PixelLocal::Config cfg;
        cfg.attachments.Add(0u, 1u);
        cfg.texel_formats.Add(0u, core::TexelFormat::kR32Float);
        if (drop_format) {
            cfg.attachments.Add(1u, 2u);
        } else {
            cfg.texel_formats.Add(1u, core::TexelFormat::kR32Uint);
        }
        ast::transform::DataMap inputs;
        inputs.Add<PixelLocal::Config>(cfg);
        auto out = ast::transform::test::Run<PixelLocal>(kWorkedExample, inputs);
        EXPECT_FALSE(out.valid) << drop_format;
        EXPECT_EQ(out.text, "error: PixelLocal::Config::attachments missing entry for field 1")
            << drop_format;
    }
}

// The worked example through CanonicalizeEntryPointIO to HLSL: the views are rasterizer-ordered
// views at their registers. glslang has no such views; with them spelled as plain read-write
// textures it compiles the rest of the text, which shows every declaration precedes its use.
TEST(PixelLocalApplyTest, PrintedAsRasterizerOrderedViews) {
    auto parsed = ast::transform::test::ParseAndResolve(kWorkedExample);
    ASSERT_TRUE(parsed.program.IsValid()) << parsed.program.Diagnostics().Str();
    ast::transform::Manager manager;
    manager.Add<PixelLocal>();
    manager.Add<ast::transform::CanonicalizeEntryPointIO>();
    manager.Add<ast::transform::PromoteInitializersToLet>();
    ast::transform::DataMap inputs = TwoFloatAttachments();
    ast::transform::DataMap outputs;
    Program out = manager.Run(parsed.program, inputs, outputs);
    ASSERT_TRUE(out.IsValid()) << out.Diagnostics().Str();
    ASTPrinter printer(out);
    ASSERT_TRUE(printer.Generate()) << printer.Diagnostics().Str();
    std::string hlsl = printer.Result();
    EXPECT_NE(
        hlsl.find("RasterizerOrderedTexture2D<float4> pixel_local_a : register(u1, space3);\n"
                  "RasterizerOrderedTexture2D<float4> pixel_local_b : register(u2, space3);\n"),
        std::string::npos)
        << hlsl;
    EXPECT_NE(test::CompileHlsl(hlsl, test::HlslStage::kFragment, "main").excused, "") << hlsl;

    for (size_t at = hlsl.find("RasterizerOrderedTexture2D"); at != std::string::npos;
         at = hlsl.find("RasterizerOrderedTexture2D", at)) {
        hlsl.replace(at, std::string("RasterizerOrderedTexture2D").size(), "RWTexture2D");
    }
    auto compiled = test::CompileHlsl(hlsl, test::HlslStage::kFragment, "main");
    EXPECT_EQ(compiled.error, "") << hlsl;
}

}  // namespace
}  // namespace lumo::hlsl::writer
