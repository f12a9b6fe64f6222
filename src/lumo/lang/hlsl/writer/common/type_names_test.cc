// Tests of the HLSL spellings both printers share: each WGSL type and interpolation as HLSL names
// it.
#include "lumo/lang/hlsl/writer/common/type_names.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::hlsl::writer {
namespace {

using core::type::TextureDimension;

// Checks the shared name functions against literal HLSL text, with types made by a core type
// manager that each type test creates for itself. The scalar, vector and matrix names are compared
// one by one, while textures and interpolation run through tables of input and expected text. The
// strings are compared whole, so a changed space or a missing template argument fails the test. A
// new spelling in the printers needs its row or line here.
TEST(HlslTypeNamesTest, ScalarsVectorsAndMatrices) {
    core::type::Manager types;
    auto* f32 = types.Get<core::type::F32>();
    auto* f16 = types.Get<core::type::F16>();
    auto* i32 = types.Get<core::type::I32>();
    auto* u32 = types.Get<core::type::U32>();
    auto* bool_ = types.Get<core::type::Bool>();
    EXPECT_EQ(ScalarTypeName(f32), "float");
    EXPECT_EQ(ScalarTypeName(f16), "float16_t");
    EXPECT_EQ(ScalarTypeName(i32), "int");
    EXPECT_EQ(ScalarTypeName(u32), "uint");
    EXPECT_EQ(ScalarTypeName(bool_), "bool");
    EXPECT_EQ(ScalarTypeName(types.Get<core::type::Void>()), "void");
    // A vector is not a scalar, so the scalar function answers with the empty string instead of
    // falling back to the element's name.
    EXPECT_EQ(ScalarTypeName(types.vec3(f32)), "");

    EXPECT_EQ(VectorTypeName(types.vec3(f32)), "float3");
    EXPECT_EQ(VectorTypeName(types.vec2(i32)), "int2");
    EXPECT_EQ(VectorTypeName(types.vec4(u32)), "uint4");
    EXPECT_EQ(VectorTypeName(types.vec2(bool_)), "bool2");
    // HLSL has no half3-style name for float16_t: the template form is the portable one.
    EXPECT_EQ(VectorTypeName(types.vec3(f16)), "vector<float16_t, 3>");

    // WGSL's mat4x3 (four columns of vec3) is float4x3: HLSL's rows hold WGSL's columns.
    EXPECT_EQ(MatrixTypeName(types.mat(f32, 4, 3)), "float4x3");
    EXPECT_EQ(MatrixTypeName(types.mat(f32, 2, 2)), "float2x2");
    // The template form also puts columns first: two columns of four rows give 2, 4. Unequal sizes
    // matter here, as a square matrix would not show a swapped order.
    EXPECT_EQ(MatrixTypeName(types.mat(f16, 2, 4)), "matrix<float16_t, 2, 4>");
}

// The manager has to outlive the table below, whose rows hold bare pointers to the types it made.
TEST(HlslTypeNamesTest, SamplersAndTextures) {
    core::type::Manager types;
    auto* f32 = types.Get<core::type::F32>();
    auto* i32 = types.Get<core::type::I32>();
    auto* u32 = types.Get<core::type::U32>();
    EXPECT_EQ(SamplerTypeName(types.Get<core::type::Sampler>(core::type::SamplerKind::kSampler)),
              "SamplerState");
    EXPECT_EQ(SamplerTypeName(
                  types.Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler)),
              "SamplerComparisonState");

    // The rows cover the parts of a texture name in turn: dimension, element type, multisampling,
    // depth, then storage access and format. The storage rows show that the format picks the texel
    // type, so the single-channel kR32Uint still gives uint4, and that kRead drops the RW prefix.
    const struct {
        const core::type::Texture* texture;
        const char* name;
    } kRows[] = {
        {types.sampled_texture(TextureDimension::k1d, f32), "Texture1D<float4>"},
        {types.sampled_texture(TextureDimension::k2d, i32), "Texture2D<int4>"},
        {types.sampled_texture(TextureDimension::k2dArray, u32), "Texture2DArray<uint4>"},
        {types.sampled_texture(TextureDimension::k3d, f32), "Texture3D<float4>"},
        {types.sampled_texture(TextureDimension::kCube, f32), "TextureCube<float4>"},
        {types.sampled_texture(TextureDimension::kCubeArray, f32), "TextureCubeArray<float4>"},
        {types.multisampled_texture(TextureDimension::k2d, u32), "Texture2DMS<uint4>"},
        // A Texture2D without template argument holds float4; a depth texture is its first
        // channel.
        {types.depth_texture(TextureDimension::k2d), "Texture2D"},
        {types.depth_multisampled_texture(TextureDimension::k2d), "Texture2DMS<float4>"},
        {types.storage_texture(TextureDimension::k2d, core::TexelFormat::kR32Uint,
                               core::Access::kWrite),
         "RWTexture2D<uint4>"},
        {types.storage_texture(TextureDimension::k2dArray, core::TexelFormat::kRgba8Sint,
                               core::Access::kReadWrite),
         "RWTexture2DArray<int4>"},
        {types.storage_texture(TextureDimension::k3d, core::TexelFormat::kRgba16Float,
                               core::Access::kRead),
         "Texture3D<float4>"},
    };
    // EXPECT_EQ does not stop at a mismatch, so one run reports each row that fails.
    for (const auto& row : kRows) {
        EXPECT_EQ(TextureTypeName(row.texture), row.name);
    }
}

TEST(HlslTypeNamesTest, InterpolationModifiers) {
    using Type = core::InterpolationType;
    using Sampling = core::InterpolationSampling;
    // The expected texts keep the trailing space after each modifier, and the type's modifier
    // comes before the sampling's. The rows with first, either and center show samplings that add
    // no text, and the last row shows that nothing asked for gives an empty string.
    const struct {
        const char* what;
        Type type;
        Sampling sampling;
        const char* modifiers;
    } kRows[] = {
        // WGSL's flat is HLSL's nointerpolation, linear its noperspective and perspective its
        // (default) linear.
        {"flat", Type::kFlat, Sampling::kUndefined, "nointerpolation "},
        {"flat first", Type::kFlat, Sampling::kFirst, "nointerpolation "},
        {"flat either", Type::kFlat, Sampling::kEither, "nointerpolation "},
        {"linear centroid", Type::kLinear, Sampling::kCentroid, "noperspective centroid "},
        {"perspective sample", Type::kPerspective, Sampling::kSample, "linear sample "},
        {"perspective center", Type::kPerspective, Sampling::kCenter, "linear "},
        {"centroid alone", Type::kUndefined, Sampling::kCentroid, "centroid "},
        {"none", Type::kUndefined, Sampling::kUndefined, ""},
    };
    for (const auto& row : kRows) {
        // The row's label is printed with a failure, since two rows can expect the same text, as
        // the three flat ones do.
        EXPECT_EQ(InterpolationModifiers(row.type, row.sampling), row.modifiers) << row.what;
    }
}

}  // namespace
}  // namespace lumo::hlsl::writer
