// Round trips of image and sampler instructions: glslangValidator's SPIR-V (GLSL and HLSL) of
// every sampling, gather, load, store and query form is read into WGSL, which must resolve, and
// written to SPIR-V again, which must pass spirv-val; compute shaders that write a storage image or
// load texels run on a Vulkan device, original and round trip, and must leave equal results.

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/spirv/reader/reader.h"
#include "lumo/lang/spirv/reader/write_main_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/vulkan_harness_environment_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::spirv::reader {
namespace {

// Every sampling form of GLSL: implicit and explicit levels, bias, gradients, offsets,
// projection, arrays, cubes, 3D, gathers, depth comparisons (implicit, level zero, projective,
// gather), integer and multisampled fetches, a read-only storage image and the size, level and
// sample queries.
constexpr const char* kGlslSampling = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D s2d;
layout(set = 0, binding = 1) uniform sampler2DArray s2darr;
layout(set = 0, binding = 2) uniform sampler2DShadow sshadow;
layout(set = 0, binding = 3) uniform samplerCube scube;
layout(set = 0, binding = 4) uniform sampler3D s3d;
layout(set = 0, binding = 5) uniform isampler2D si2d;
layout(set = 0, binding = 6) uniform sampler2DMS sms;
layout(set = 0, binding = 7, r32f) uniform readonly image2D rimg;
layout(set = 0, binding = 8) uniform samplerCubeArray scubearr;
layout(location = 0) in vec2 uv;
layout(location = 1) in vec3 uvw;
layout(location = 0) out vec4 color;
void main() {
  vec4 c = texture(s2d, uv);
  c += texture(s2d, uv, 0.5);
  c += textureLod(s2d, uv, 1.0);
  c += textureGrad(s2d, uv, dFdx(uv), dFdy(uv));
  c += textureOffset(s2d, uv, ivec2(1, -1));
  c += textureProj(s2d, vec3(uv, 2.0));
  c += textureLodOffset(s2d, uv, 2.0, ivec2(-1, 1));
  c += texture(s2darr, vec3(uv, 1.0));
  c += textureGather(s2d, uv, 1);
  c += textureGatherOffset(s2d, uv, ivec2(1, 0));
  c.x += texture(sshadow, vec3(uv, 0.5));
  c.x += textureLod(sshadow, vec3(uv, 0.5), 0.0);
  c.x += textureProj(sshadow, vec4(uv, 0.5, 2.0));
  c += textureGather(sshadow, uv, 0.5);
  c += texture(scube, uvw);
  c += texture(scubearr, vec4(uvw, 3.0));
  c += texture(s3d, uvw);
  c += textureOffset(s3d, uvw, ivec3(1, 0, -1));
  c += vec4(texelFetch(si2d, ivec2(uv), 0));
  c += texelFetch(s2darr, ivec3(uvw), 1);
  c += texelFetch(sms, ivec2(uv), 2);
  c += imageLoad(rimg, ivec2(uv));
  c.xy += vec2(textureSize(s2d, 0));
  c.xyz += vec3(textureSize(s2darr, 1));
  c.xyz += vec3(textureSize(scubearr, 0));
  c.x += float(textureQueryLevels(s2d));
  c.x += float(textureSamples(sms));
  c.xy += vec2(imageSize(rimg));
  color = c;
}
)";

// HLSL's separate textures and samplers, comparison samplers and queries. (GatherCmp is left
// out: glslangValidator gives its OpImageDrefGather a Bias operand, which spirv-val rejects.)
constexpr const char* kHlslSampling = R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s1);
Texture2DArray<float4> ta : register(t2);
Texture2D<float> d : register(t3);
SamplerComparisonState sc : register(s4);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
  float4 c = t.Sample(s, uv);
  c += t.SampleLevel(s, uv, 2.0);
  c += t.SampleBias(s, uv, 0.5, int2(1, 1));
  c += t.SampleGrad(s, uv, ddx(uv), ddy(uv));
  c += ta.Sample(s, float3(uv, 2.0));
  c.x += d.SampleCmp(sc, uv, 0.5);
  c.x += d.SampleCmpLevelZero(sc, uv, 0.5);
  c += t.GatherGreen(s, uv);
  uint w, h;
  t.GetDimensions(w, h);
  c.xy += float2(w, h);
  c += t.Load(int3(pos.xy, 0));
  return c;
}
)";

// A storage image written texel by texel from a buffer, and its size read back.
constexpr const char* kGlslStorageImage = R"(#version 450
layout(local_size_x = 4, local_size_y = 4) in;
layout(std430, set = 0, binding = 0) buffer Inputs { vec4 colors[16]; ivec2 size; } inputs;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D img;
void main() {
  ivec2 p = ivec2(gl_LocalInvocationID.xy);
  imageStore(img, p, inputs.colors[p.y * 4 + p.x]);
  if (p == ivec2(0)) { inputs.size = imageSize(img); }
}
)";

// Texel loads from two mip levels, and the size and level count of the texture.
constexpr const char* kHlslTexelLoad = R"(
RWStructuredBuffer<float4> results : register(u0);
Texture2D<float4> tex : register(t1);
[numthreads(4, 4, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  float4 t0 = tex.Load(int3(id.xy, 0));
  float4 t1 = tex.Load(int3(id.xy >> 1, 1));
  results[id.y * 4 + id.x] = t0 + t1 * 10.0;
  uint w, h, levels;
  tex.GetDimensions(0, w, h, levels);
  if (id.x == 0 && id.y == 0) { results[16] = float4(w, h, levels, 0); }
}
)";

enum class ImageSourceKind { kGlsl, kHlsl };

struct ImageRoundTripCase {
    const char* name;
    ImageSourceKind kind;
    const char* stage;
    const char* source;
    /// For compute shaders, the job to run (the SPIR-V is filled in); empty otherwise.
    std::vector<std::vector<uint32_t>> buffers;
    std::vector<writer::test::StorageImage> images;
    std::vector<std::vector<writer::test::SampledImage>> sampled_images;
};

// Distinct colours, exact in rgba8unorm: k/255 for small k.
std::vector<uint32_t> StorageImageInputs() {
    std::vector<float> values;
    for (int i = 0; i < 16; ++i) {
        values.insert(values.end(), {static_cast<float>(i * 16) / 255.0f,
                                     static_cast<float>(255 - i * 8) / 255.0f,
                                     static_cast<float>((i % 3) * 100) / 255.0f, 1.0f});
    }
    std::vector<uint32_t> words = writer::test::FloatWords(values);
    // The size, written by the shader.
    words.insert(words.end(), {0, 0, 0, 0});
    return words;
}

// A 4x4 texture with two levels whose texels all differ.
writer::test::SampledImage TwoLevelTexture() {
    writer::test::SampledImage image;
    image.width = 4;
    image.height = 4;
    image.levels = 2;
    for (int i = 0; i < 16 + 4; ++i) {
        const float f = static_cast<float>(i);
        image.texels.insert(image.texels.end(), {f, f * 0.5f, -f, 1.0f + f});
    }
    return image;
}

const std::vector<ImageRoundTripCase>& ImageCases() {
    static const std::vector<ImageRoundTripCase> cases = {
        {"GlslSampling", ImageSourceKind::kGlsl, "frag", kGlslSampling, {}, {}, {}},
        {"HlslSampling", ImageSourceKind::kHlsl, "frag", kHlslSampling, {}, {}, {}},
        {"GlslStorageImage",
         ImageSourceKind::kGlsl,
         "comp",
         kGlslStorageImage,
         {StorageImageInputs()},
         {writer::test::StorageImage{4, 4, {}}},
         {}},
        {"HlslTexelLoad",
         ImageSourceKind::kHlsl,
         "comp",
         kHlslTexelLoad,
         {std::vector<uint32_t>(17 * 4, 0)},
         {},
         {{TwoLevelTexture()}}},
    };
    return cases;
}

class ImageRoundTripTest : public ::testing::TestWithParam<ImageRoundTripCase> {
  protected:
    // The binary's one harness (creating a device with the validation layer is the slow part).
    static void SetUpTestSuite() { harness_ = writer::test::VulkanHarnessEnvironment::Get(&why_); }

    static inline writer::test::VulkanComputeHarness* harness_ = nullptr;
    static inline std::string why_;
};

TEST_P(ImageRoundTripTest, ReadsWritesAndRunsAlike) {
    const ImageRoundTripCase& c = GetParam();
    std::string why;
    const std::vector<uint32_t> original =
        c.kind == ImageSourceKind::kGlsl ? test::RunGlslang(c.stage, c.source, &why)
                                         : test::RunGlslangHlsl(c.stage, "main", c.source, &why);
    ASSERT_FALSE(original.empty()) << why;
    ASSERT_EQ(test::Validate(original), "");

    Program program = Read(original, Options{});
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    const std::string wgsl = wgsl::reader::test::PrintModule(program.AST());

    const std::vector<uint32_t> written = test::WriteMainEntryPoint(program, &why);
    ASSERT_FALSE(written.empty()) << why << "\n" << wgsl;
    EXPECT_EQ(test::Validate(written), "") << wgsl;

    if (c.buffers.empty()) {
        return;
    }
    if (harness_ == nullptr) {
        GTEST_SKIP() << "no Vulkan device: " << why_;
    }
    writer::test::ComputeJob before;
    before.spirv = original;
    before.buffers = c.buffers;
    before.images = c.images;
    before.sampled_images = c.sampled_images;
    writer::test::ComputeJob after = before;
    after.spirv = written;
    ASSERT_EQ(harness_->Run(before), "");
    ASSERT_EQ(harness_->Run(after), "") << wgsl;
    ASSERT_EQ(before.buffers, after.buffers) << wgsl;
    ASSERT_EQ(before.images.size(), after.images.size());
    for (size_t i = 0; i < before.images.size(); ++i) {
        EXPECT_EQ(before.images[i].texels, after.images[i].texels) << "image " << i << "\n" << wgsl;
    }
}

INSTANTIATE_TEST_SUITE_P(Reader,
                         ImageRoundTripTest,
                         ::testing::ValuesIn(ImageCases()),
                         [](const ::testing::TestParamInfo<ImageRoundTripCase>& info) {
                             return std::string(info.param.name);
                         });

// What the original shaders leave, so that a round trip equal to a broken original cannot pass.
TEST(ImageRoundTripResultsTest, OriginalsLeaveTheExpectedResults) {
    std::string why;
    auto* harness = writer::test::VulkanHarnessEnvironment::Get(&why);
    if (harness == nullptr) {
        GTEST_SKIP() << "no Vulkan device: " << why;
    }
    const ImageRoundTripCase& storage = ImageCases()[2];
    writer::test::ComputeJob job;
    job.spirv = test::RunGlslang("comp", storage.source, &why);
    ASSERT_FALSE(job.spirv.empty()) << why;
    job.buffers = storage.buffers;
    job.images = storage.images;
    ASSERT_EQ(harness->Run(job), "");
    ASSERT_EQ(job.images[0].texels.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t r = i * 16, g = 255 - i * 8, b = (i % 3) * 100;
        EXPECT_EQ(job.images[0].texels[i], r | (g << 8) | (b << 16) | (0xffu << 24)) << i;
    }
    EXPECT_EQ(job.buffers[0][64], 4u);
    EXPECT_EQ(job.buffers[0][65], 4u);
}

}  // namespace
}  // namespace lumo::spirv::reader
