// Tests of MultiplanarExternalTexture: the expanded variables and parameters, the rewritten
// builtins and their helper functions, the layout of the parameter buffer, and the errors.

#include "lumo/lang/wgsl/ast/transform/multiplanar_external_texture.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::ast::transform {
namespace {

using Expansions = MultiplanarExternalTexture::BindingsMap;

/// (0, 1) expands to (0, 2) and (0, 3); (0, 4) to (0, 5) and (0, 6).
DataMap ExpansionInputs(bool permit_collisions) {
    Expansions map;
    // The first point of a pair is for the second plane and the second point is for the parameter
    // buffer. For the key (0, 1) the tests expect ext_tex_plane_1 at binding 2 and ext_tex_params
    // at binding 3, while the texture itself keeps binding 1.
    map[BindingPoint{0, 1}] = {BindingPoint{0, 2}, BindingPoint{0, 3}};
    map[BindingPoint{0, 4}] = {BindingPoint{0, 5}, BindingPoint{0, 6}};
    DataMap inputs;
    // With permit_collisions set, the variables are expected to carry the internal attribute that
    // turns off the binding collision check; without it, the expected texts show plain variables.
    inputs.Add<MultiplanarExternalTexture::NewBindingPoints>(std::move(map), permit_collisions);
    return inputs;
}

// The expected declarations of both structures, GammaTransferParams first because the other one
// uses it. The seven f32 and the u32 padding make it 8 * 4 = 32 bytes, so the two gamma members
// can follow each other at multiples of 16.
constexpr const char* kMultiplanarStructs = R"(
struct GammaTransferParams {
  G : f32, A : f32, B : f32, C : f32, D : f32, E : f32, F : f32, padding : u32,
}
struct ExternalTextureParams {
  numPlanes : u32,
  doYuvToRgbConversionOnly : u32,
  yuvToRgbConversionMatrix : mat3x4<f32>,
  gammaDecodeParams : GammaTransferParams,
  gammaEncodeParams : GammaTransferParams,
  gamutConversionMatrix : mat3x3<f32>,
  sampleTransform : mat3x2<f32>,
  loadTransform : mat3x2<f32>,
  samplePlane0RectMin : vec2<f32>,
  samplePlane0RectMax : vec2<f32>,
  samplePlane1RectMin : vec2<f32>,
  samplePlane1RectMax : vec2<f32>,
  apparentSize : vec2<u32>,
  plane1CoordFactor : vec2<f32>,
}
)";

// The curve is computed on abs(v) and given back its sign, so -0.5 yields the negated result of
// 0.5. The choice is made for each component: select() takes the linear t where abs(v) is below
// params.D and the power curve f elsewhere.
constexpr const char* kMultiplanarGamma = R"(
fn gammaCorrection(v : vec3<f32>, params : GammaTransferParams) -> vec3<f32> {
  let cond = abs(v) < vec3<f32>(params.D);
  let t = sign(v) * (params.C * abs(v) + params.F);
  let f = sign(v) * (pow(params.A * abs(v) + params.B, vec3<f32>(params.G)) + params.E);
  return select(f, t, cond);
}
)";

// The common tail of the load and sample helpers. It starts in the middle of a function and closes
// it, so the text in front must have declared `color` and a parameter named `params`. A nonzero
// doYuvToRgbConversionOnly skips gamma decoding, the gamut matrix and gamma encoding; alpha passes
// through unchanged either way.
constexpr const char* kMultiplanarConvert = R"(
  if (params.doYuvToRgbConversionOnly == 0) {
    color = vec4<f32>(gammaCorrection(color.rgb, params.gammaDecodeParams), color.a);
    color = vec4<f32>(params.gamutConversionMatrix * color.rgb, color.a);
    color = vec4<f32>(gammaCorrection(color.rgb, params.gammaEncodeParams), color.a);
  }
  return color;
}
)";

// Builds the expected load helper; only its name and coordinate type vary. apparentSize is the
// largest valid coordinate, not the count: with (639, 479), a load at (700, 10) is clamped to
// (639, 10). A negative i32 becomes a huge u32 and is clamped to the same limit. plane1CoordFactor
// then scales the plane 0 texel, so a factor of 0.5 turns (10, 6) into (5, 3). The two-plane
// branch sets alpha to 1.
std::string LoadHelper(const char* name, const char* coord_type) {
    return std::string("fn ") + name + "(plane0 : texture_2d<f32>, plane1 : texture_2d<f32>, " +
           "coord : " + coord_type + R"(, params : ExternalTextureParams) -> vec4<f32> {
  let clampedCoords = min(vec2<u32>(coord), params.apparentSize);
  let plane0_clamped = vec2<u32>(round(params.loadTransform * vec3<f32>(vec2<f32>(clampedCoords), 1)));
  var color : vec4<f32>;
  if (params.numPlanes == 1) {
    color = textureLoad(plane0, plane0_clamped, 0).rgba;
  } else {
    let plane1_clamped = vec2<u32>(vec2<f32>(plane0_clamped) * params.plane1CoordFactor);
    color = vec4<f32>(vec4<f32>(textureLoad(plane0, plane0_clamped, 0).r, textureLoad(plane1, plane1_clamped, 0).rg, 1) * params.yuvToRgbConversionMatrix, 1);
  }
)" + kMultiplanarConvert;
}

// Covers the smallest module that needs a load helper. The load becomes a call that passes both
// planes and the parameters, while textureDimensions needs no helper: it turns into apparentSize
// plus 1, so a stored (639, 479) reports (640, 480).
TEST(MultiplanarExternalTextureTest, LoadAndDimensionsOfAModuleScopeTexture) {
    auto out = test::Run<MultiplanarExternalTexture>(R"(
@group(0) @binding(1) var t : texture_external;
@compute @workgroup_size(1) fn main() {
  _ = textureLoad(t, vec2<i32>(1, 2));
  _ = textureDimensions(t);
}
)",
                                                     ExpansionInputs(false));
    ASSERT_TRUE(out.valid) << out.text;
    // The new variables are expected in front of `t`, which keeps its name and binding and changes
    // only its type. The helpers stand just before main, the first function that calls one, with
    // gammaCorrection ahead of its caller.
    EXPECT_EQ(out.text, test::Normalize(std::string(kMultiplanarStructs) + R"(
@group(0) @binding(2) var ext_tex_plane_1 : texture_2d<f32>;
@group(0) @binding(3) var<uniform> ext_tex_params : ExternalTextureParams;
@group(0) @binding(1) var t : texture_2d<f32>;
)" + kMultiplanarGamma + LoadHelper("textureLoadExternal", "vec2<i32>") +
                                        R"(
@compute @workgroup_size(1) fn main() {
  _ = textureLoadExternal(t, ext_tex_plane_1, vec2<i32>(1, 2), ext_tex_params);
  _ = ext_tex_params.apparentSize + vec2<u32>(1);
}
)"));
}

// Sampling; a second texture gets suffixed names; a user function's texture_external parameter
// becomes three, and its caller passes three; i32 and u32 loads get one helper each.
TEST(MultiplanarExternalTextureTest, SampleTwoTexturesParametersAndTwoLoadHelpers) {
    // Suffixes follow the order in which names are needed: `a` gets the plain names, `b` gets _1
    // and the parameter of f gets _2. As f comes before main, its vec2<u32> load claims the name
    // textureLoadExternal, and the vec2<i32> load in main has to use textureLoadExternal_1.
    auto out = test::Run<MultiplanarExternalTexture>(R"(
@group(0) @binding(1) var a : texture_external;
@group(0) @binding(4) var b : texture_external;
@group(0) @binding(0) var s : sampler;
fn f(tex : texture_external, c : vec2<u32>) -> vec4<f32> {
  return textureLoad(tex, c);
}
@fragment fn main() -> @location(0) vec4<f32> {
  return textureSampleBaseClampToEdge(a, s, vec2<f32>(0.5)) + f(b, vec2<u32>(1)) +
         textureLoad(a, vec2<i32>(0)) + textureLoad(b, vec2<u32>(3));
}
)",
                                                     ExpansionInputs(false));
    ASSERT_TRUE(out.valid) << out.text;
    // In f and in calls to it, the three values that replace one texture stay together in its
    // position, but the helpers take the parameters last, after the coordinate. The load of `b` in
    // main reuses the u32 helper made for f. The sample helper clamps the same transformed
    // coordinate to a separate rectangle for each plane.
    EXPECT_EQ(out.text, test::Normalize(std::string(kMultiplanarStructs) + R"(
@group(0) @binding(2) var ext_tex_plane_1 : texture_2d<f32>;
@group(0) @binding(3) var<uniform> ext_tex_params : ExternalTextureParams;
@group(0) @binding(5) var ext_tex_plane_1_1 : texture_2d<f32>;
@group(0) @binding(6) var<uniform> ext_tex_params_1 : ExternalTextureParams;
@group(0) @binding(1) var a : texture_2d<f32>;
@group(0) @binding(4) var b : texture_2d<f32>;
@group(0) @binding(0) var s : sampler;
)" + kMultiplanarGamma + LoadHelper("textureLoadExternal", "vec2<u32>") +
                                        R"(
fn f(tex : texture_2d<f32>, ext_tex_plane_1_2 : texture_2d<f32>, ext_tex_params_2 : ExternalTextureParams, c : vec2<u32>) -> vec4<f32> {
  return textureLoadExternal(tex, ext_tex_plane_1_2, c, ext_tex_params_2);
}
fn textureSampleExternal(plane0 : texture_2d<f32>, plane1 : texture_2d<f32>, smp : sampler, coord : vec2<f32>, params : ExternalTextureParams) -> vec4<f32> {
  let modifiedCoords = params.sampleTransform * vec3<f32>(coord, 1);
  let plane0_clamped = clamp(modifiedCoords, params.samplePlane0RectMin, params.samplePlane0RectMax);
  var color : vec4<f32>;
  if (params.numPlanes == 1) {
    color = textureSampleLevel(plane0, smp, plane0_clamped, 0).rgba;
  } else {
    let plane1_clamped = clamp(modifiedCoords, params.samplePlane1RectMin, params.samplePlane1RectMax);
    color = vec4<f32>(vec4<f32>(textureSampleLevel(plane0, smp, plane0_clamped, 0).r, textureSampleLevel(plane1, smp, plane1_clamped, 0).rg, 1) * params.yuvToRgbConversionMatrix, 1);
  }
)" + kMultiplanarConvert + LoadHelper("textureLoadExternal_1", "vec2<i32>") +
                                        R"(
@fragment fn main() -> @location(0) vec4<f32> {
  return textureSampleExternal(a, ext_tex_plane_1, s, vec2<f32>(0.5), ext_tex_params) + f(b, ext_tex_plane_1_1, ext_tex_params_1, vec2<u32>(1)) +
         textureLoadExternal_1(a, ext_tex_plane_1, vec2<i32>(0), ext_tex_params) + textureLoadExternal(b, ext_tex_plane_1_1, vec2<u32>(3), ext_tex_params_1);
}
)"));
}

// Checks that permitted collisions put the marker on all three variables of an expanded texture,
// both the two new ones and the original. Only these declarations are searched for in the printed
// module, not its whole text.
TEST(MultiplanarExternalTextureTest, CollisionMarkersWhenPermitted) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
@group(0) @binding(1) var t : texture_external;
@compute @workgroup_size(1) fn main() { _ = textureDimensions(t); }
)");
    ASSERT_TRUE(in.program.IsValid());
    DataMap inputs = ExpansionInputs(true);
    DataMap outputs;
    auto result = MultiplanarExternalTexture{}.Apply(in.program, inputs, outputs);
    // An empty result would mean that the transform had nothing to do, so this is checked before
    // the result is dereferenced.
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->IsValid()) << result->Diagnostics().Str();
    const std::string text = test::Print(*result);
    const std::string marker = "@internal(disable_validation__binding_point_collision) ";
    EXPECT_NE(text.find(marker + "@group(0) @binding(2) var ext_tex_plane_1 : texture_2d<f32>;"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(marker + "@group(0) @binding(3) var<uniform> ext_tex_params : "
                                 "ExternalTextureParams;"),
              std::string::npos)
        << text;
    // On the original variable the marker comes after the existing group and binding attributes,
    // whereas on the new variables it comes before them.
    EXPECT_NE(text.find("@group(0) @binding(1) " + marker + "var t : texture_2d<f32>;"),
              std::string::npos)
        << text;
}

// The layout of the parameter buffer that the library fills for each external texture.
TEST(MultiplanarExternalTextureTest, ParamsBufferLayout) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
@group(0) @binding(1) var t : texture_external;
@compute @workgroup_size(1) fn main() { _ = textureDimensions(t); }
)");
    ASSERT_TRUE(in.program.IsValid());
    DataMap inputs = ExpansionInputs(false);
    DataMap outputs;
    auto result = MultiplanarExternalTexture{}.Apply(in.program, inputs, outputs);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->IsValid()) << result->Diagnostics().Str();
    // Stays null when no global has the expected name, or when its type is not a structure; the
    // assertion after the loop catches both.
    const core::type::Struct* params = nullptr;
    for (const ast::Variable* var : result->AST().GlobalVariables()) {
        if (var->name->symbol.Name() == "ext_tex_params") {
            auto* sem_var = result->Sem().Get<sem::GlobalVariable>(var);
            // The semantic type of a `var` is a reference, so it has to be unwrapped before the
            // cast to a structure can succeed.
            params = sem_var->Type()->UnwrapRef()->As<core::type::Struct>();
        }
    }
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->Name().Name(), "ExternalTextureParams");
    // Index 3 is gammaDecodeParams, the first of the two GammaTransferParams members.
    auto* gamma = params->Members()[3]->Type()->As<core::type::Struct>();
    ASSERT_NE(params, nullptr);
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->Size(), 32u);
    // The last member starts at 264 and takes 8 bytes, which gives 272, already a multiple of the
    // alignment of 16 that the matrix columns impose.
    EXPECT_EQ(params->Size(), 272u);
    EXPECT_EQ(params->Align(), 16u);
    std::vector<uint32_t> offsets;
    for (auto* member : params->Members()) {
        offsets.push_back(member->Offset());
    }
    // The first matrix moves from 8 up to 16 for its alignment and takes 3 * 16 = 48 bytes. The
    // gamma structures then add 32 each (64, 96), the mat3x3 takes another 48 (128 to 176), each
    // mat3x2 takes 3 * 8 = 24 (176, 200), and the vec2 members follow in steps of 8 from 224.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 4, 16, 64, 96, 128, 176, 200, 224, 232, 240, 248,
                                              256, 264}));
}

// Failures come back as an invalid program with a diagnostic, unlike the empty result that stands
// for "nothing to do". The module has one texture with an entry in ExpansionInputs, at (0, 1), and
// one without, at (0, 7).
TEST(MultiplanarExternalTextureTest, Errors) {
    const char* wgsl = R"(
@group(0) @binding(1) var t : texture_external;
@group(0) @binding(7) var u : texture_external;
@compute @workgroup_size(1) fn main() { _ = textureDimensions(t); _ = textureDimensions(u); }
)";
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    ASSERT_TRUE(in.program.IsValid());
    DataMap outputs;

    DataMap no_record;
    auto missing = MultiplanarExternalTexture{}.Apply(in.program, no_record, outputs);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->IsValid());
    EXPECT_EQ(missing->Diagnostics().Str(),
              "error: missing new binding point data for "
              "lumo::ast::transform::MultiplanarExternalTexture");
    // The failed result holds only the diagnostic, with no partly rewritten declarations.
    EXPECT_TRUE(missing->AST().GlobalDeclarations().IsEmpty());

    // One texture without an entry is enough to fail the whole module, even though the other one
    // could be expanded.
    DataMap inputs = ExpansionInputs(false);
    auto unmapped = MultiplanarExternalTexture{}.Apply(in.program, inputs, outputs);
    ASSERT_TRUE(unmapped.has_value());
    EXPECT_FALSE(unmapped->IsValid());
    EXPECT_EQ(unmapped->Diagnostics().Str(),
              "error: missing new binding points for texture_external at binding {0,7}");

    // Nothing to do without a texture_external, with or without the record.
    test::ParsedProgram plain = test::ParseAndResolve("@compute @workgroup_size(1) fn main() {}");
    EXPECT_FALSE(MultiplanarExternalTexture{}.Apply(plain.program, no_record, outputs));
    EXPECT_FALSE(MultiplanarExternalTexture{}.Apply(plain.program, inputs, outputs));
}

}  // namespace
}  // namespace lumo::ast::transform
