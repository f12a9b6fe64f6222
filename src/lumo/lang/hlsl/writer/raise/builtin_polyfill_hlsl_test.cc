// hlsl.BuiltinPolyfill judged by a compiler: WGSL is lowered, the pass runs, the printer writes
// HLSL and glslang's HLSL front end compiles it (spirv-val validates the SPIR-V). A rewrite whose
// arguments HLSL does not take (a missing float level, a layer outside the coordinates, a wrong
// out-parameter count of GetDimensions) fails here although its dump looks plausible.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/hlsl/writer/printer/printer.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"
#include "lumo/lang/hlsl/writer/raise/decompose_storage_access.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::hlsl::writer::raise {
namespace {

// One row of the table below: a WGSL program together with what its HLSL must contain and how
// glslang must judge it. Rows that leave out the last member get a null excuse and so must
// compile.
struct PolyfillHlslCase {
    // Used as the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // Must agree with the stage attribute in the WGSL. The sampling rows use the fragment stage
    // because textureSample and its relatives with implicit derivatives are allowed only there;
    // queries, loads and numeric rewrites use compute.
    test::HlslStage stage;
    // The entry point has to be called main, the name handed to the compiler. Results go to
    // private variables, which lets the statements use the value of each builtin without needing
    // any output binding.
    const char* wgsl;
    /// The HLSL the pass makes of the calls, each of which the printed text must hold.
    std::vector<const char*> expected;
    /// When not null, glslang is known to reject the text for this reason (a part of the glslang
    /// helper's excuse); otherwise the text must compile.
    const char* excuse = nullptr;
};

class BuiltinPolyfillHlslTest : public testing::TestWithParam<PolyfillHlslCase> {};

// Steps whose result the next one needs are checked with ASSERT, which ends the test there. The
// checks on the finished text use EXPECT, so one run reports all missing fragments and the
// compiler's verdict together.
TEST_P(BuiltinPolyfillHlslTest, PrintedTextCompiles) {
    const PolyfillHlslCase& c = GetParam();
    // The parser gets the address of this object, so it is kept as a local that lives until the
    // test ends.
    Source::File file("polyfill.wgsl", c.wgsl);
    wgsl::reader::Options reader_options;
    // The F16Bitcasts row starts with "enable f16", which the reader must be allowed to accept.
    reader_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, reader_options);
    // The WGSL is added to the message because the diagnostics alone do not show which source text
    // they speak of.
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str() << c.wgsl;
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    ASSERT_EQ(lowered, Success) << lowered.Failure();
    // A reference into the lowered result, not a copy: the pass rewrites this module in place and
    // the printer then reads the same one. It may be taken only after the success check above it.
    core::ir::Module& ir = lowered.Get();
    // The pass runs alone here, with no other HLSL raise pass before it, so the fragments show its
    // own rewrites as the printer spells them.
    ASSERT_EQ(BuiltinPolyfill(ir), Success);

    auto printed = Print(ir, Options{});
    ASSERT_EQ(printed, Success) << printed.Failure();
    const std::string& hlsl = printed->hlsl;
    // This is a plain substring search, so neither the order nor the number of occurrences is
    // checked. Fragments that hold temporaries such as v_3 do depend on the order of the WGSL
    // statements: in the Queries row the first query prints v, the second v_1 and so on, so a
    // query inserted in the middle shifts the later names.
    for (const char* fragment : c.expected) {
        EXPECT_NE(hlsl.find(fragment), std::string::npos) << fragment << "\n" << hlsl;
    }
    // Compiling checks what the fragments cannot, namely that the overload exists and the argument
    // types fit. The result keeps real errors apart from rejections that the helper knows and
    // excuses.
    auto compiled = test::CompileHlsl(hlsl, c.stage, "main");
    // The two branches are strict in both directions: a row without an excuse may not be excused,
    // and a row with one may not simply pass.
    if (c.excuse == nullptr) {
        // The excuse text is printed too, so that a failure shows whether the helper put the
        // rejection down to a known limit of glslang.
        EXPECT_EQ(compiled.error, "") << "excused: " << compiled.excused << "\n" << hlsl;
    } else {
        // A search in an empty text finds nothing, so the row also fails once glslang accepts the
        // HLSL; the excuse then has to be removed from the table. A rejection for some other
        // reason fails as well, and its error is printed.
        EXPECT_NE(compiled.excused.find(c.excuse), std::string::npos) << compiled.error << "\n"
                                                                      << hlsl;
    }
}

// The prefix is empty, so names read BuiltinPolyfillHlslTest.PrintedTextCompiles/Sampling. The
// rows cover how arguments move. An array layer joins the coordinates as a float when sampling, so
// uv with layer 1i becomes float3(uv, float(int(1))), but as an integer in loads, where the level
// comes last: int4(coords, layer, level). Storage textures have no level in WGSL, so their Load
// gets a zero. For textureNumLevels(t2d), GetDimensions is asked about level 0 and fills width,
// height and level count, of which only z is read.
INSTANTIATE_TEST_SUITE_P(
    ,
    BuiltinPolyfillHlslTest,
    testing::ValuesIn(std::vector<PolyfillHlslCase>{
        {"Sampling",
         test::HlslStage::kFragment,
         R"(
@group(0) @binding(0) var t2d: texture_2d<f32>;
@group(0) @binding(1) var tarr: texture_2d_array<f32>;
@group(0) @binding(2) var tcube: texture_cube_array<f32>;
@group(0) @binding(3) var d2d: texture_depth_2d;
@group(0) @binding(4) var darr: texture_depth_2d_array;
@group(0) @binding(5) var s: sampler;
@group(0) @binding(6) var k: sampler_comparison;
var<private> colour: vec4f;
var<private> depth: f32;

@fragment fn main() {
  let uv = vec2f(0.25, 0.75);
  colour = textureSample(t2d, s, uv);
  colour += textureSample(tarr, s, uv, 1i, vec2i(1, -1));
  colour += textureSample(tcube, s, vec3f(uv, 1.0), 2u);
  colour += textureSampleBias(t2d, s, uv, 0.5);
  colour += textureSampleGrad(tarr, s, uv, 3u, vec2f(0.1), vec2f(0.2));
  colour += textureSampleLevel(t2d, s, uv, 1.5);
  depth = textureSample(d2d, s, uv);
  depth += textureSampleLevel(darr, s, uv, 2i, 1i);
  depth += textureSampleCompare(d2d, k, uv, 0.5);
  depth += textureSampleCompareLevel(darr, k, uv, 1u, 0.5);
}
)",
         {"t2d.Sample(s, uv)", "tarr.Sample(s, float3(uv, float(int(1))), int2(int(1), int(-1)))",
          "tcube.Sample(s, float4(float3(uv, 1.0f), float(2u)))", ".SampleBias(s, uv, 0.5f)",
          "t2d.SampleLevel(s, uv, 1.5f)", "d2d.Sample(s, uv).x",
          "darr.SampleLevel(s, float3(uv, float(int(2))), float(int(1))).x",
          "d2d.SampleCmp(k, uv, 0.5f)", "SampleCmpLevelZero(k, float3(uv, float(1u)), 0.5f)"}},
        {"Gather",
         test::HlslStage::kFragment,
         R"(
@group(0) @binding(0) var t2d: texture_2d<u32>;
@group(0) @binding(1) var tarr: texture_2d_array<f32>;
@group(0) @binding(2) var dcube: texture_depth_cube;
@group(0) @binding(3) var d2d: texture_depth_2d;
@group(0) @binding(4) var darr: texture_depth_2d_array;
@group(0) @binding(5) var s: sampler;
@group(0) @binding(6) var k: sampler_comparison;
var<private> u: vec4u;
var<private> f: vec4f;

@fragment fn main() {
  let uv = vec2f(0.25, 0.75);
  u = textureGather(2, t2d, s, uv);
  u += textureGather(3, t2d, s, uv, vec2i(1, 2));
  f = textureGather(0, tarr, s, uv, 1i, vec2i(-1, 0));
  f += textureGather(dcube, s, vec3f(uv, 1.0));
  f += textureGather(d2d, s, uv, vec2i(1, 1));
  f += textureGather(darr, s, uv, 2u, vec2i(0, 1));
  f += textureGatherCompare(d2d, k, uv, 0.5, vec2i(1, 0));
  f += textureGatherCompare(darr, k, uv, 1i, 0.5, vec2i(0, 1));
}
)",
         {"t2d.GatherBlue(s, uv)", "t2d.GatherAlpha(s, uv, int2(int(1), int(2)))",
          "tarr.GatherRed(s, float3(uv, float(int(1))), int2(int(-1), int(0)))",
          "dcube.Gather(s, float3(uv, 1.0f))", "d2d.Gather(s, uv, (int(1)).xx)",
          "darr.Gather(s, float3(uv, float(2u)), int2(int(0), int(1)))",
          "d2d.GatherCmp(k, uv, 0.5f, int2(int(1), int(0)))",
          "darr.GatherCmp(k, float3(uv, float(int(1))), 0.5f, int2(int(0), int(1)))"}},
        {"GatherCompareWithoutOffset",
         test::HlslStage::kFragment,
         R"(
@group(0) @binding(0) var d2d: texture_depth_2d;
@group(0) @binding(1) var dcube: texture_depth_cube_array;
@group(0) @binding(2) var k: sampler_comparison;
var<private> f: vec4f;

@fragment fn main() {
  f = textureGatherCompare(d2d, k, vec2f(0.5), 0.5);
  f += textureGatherCompare(dcube, k, vec3f(0.5), 2u, 0.25);
}
)",
         {"d2d.GatherCmp(k, (0.5f).xx, 0.5f)",
          "dcube.GatherCmp(k, float4((0.5f).xxx, float(2u)), 0.25f)"},
         "GatherCmp"},
        {"Queries",
         test::HlslStage::kCompute,
         R"(
@group(0) @binding(0) var t1d: texture_1d<f32>;
@group(0) @binding(1) var t2d: texture_2d<f32>;
@group(0) @binding(2) var tarr: texture_2d_array<i32>;
@group(0) @binding(3) var t3d: texture_3d<u32>;
@group(0) @binding(4) var dcube: texture_depth_cube_array;
@group(0) @binding(5) var ms: texture_multisampled_2d<f32>;
@group(0) @binding(6) var dms: texture_depth_multisampled_2d;
var<private> r: u32;

@compute @workgroup_size(1) fn main() {
  r = textureDimensions(t1d);
  r += textureDimensions(t1d, 1i);
  r += textureDimensions(t2d).y;
  r += textureDimensions(t2d, 1u).x;
  r += textureDimensions(tarr, 0).x;
  r += textureDimensions(t3d).z;
  r += textureDimensions(dcube).x;
  r += textureDimensions(ms).x;
  r += textureNumLevels(t1d) + textureNumLevels(t2d) + textureNumLevels(tarr);
  r += textureNumLevels(dcube);
  r += textureNumLayers(tarr) + textureNumLayers(dcube);
  r += textureNumSamples(ms) + textureNumSamples(dms);
}
)",
         // The level first, then one out parameter per output; the level count last.
         {"t1d.GetDimensions(v);", "t1d.GetDimensions(uint(int(1)), v_1.x, v_1.y);",
          "r = (r + v_1.x);", "t2d.GetDimensions(v_2.x, v_2.y);",
          "t2d.GetDimensions(1u, v_3.x, v_3.y, v_3.z);", "r = (r + v_3.xy.x);",
          "tarr.GetDimensions(uint(int(0)), v_4.x, v_4.y, v_4.z, v_4.w);",
          "t3d.GetDimensions(v_5.x, v_5.y, v_5.z);", "dcube.GetDimensions(v_6.x, v_6.y, v_6.z);",
          "r = (r + v_6.xy.x);", "ms.GetDimensions(v_7.x, v_7.y, v_7.z);",
          "t1d.GetDimensions(0u, v_8.x, v_8.y);", "t2d.GetDimensions(0u, v_9.x, v_9.y, v_9.z);",
          "(v_8.y + v_9.z) + v_10.w", "dcube.GetDimensions(0u, v_11.x, v_11.y, v_11.z, v_11.w);",
          "(v_12.z + v_13.z)", "dms.GetDimensions(v_15.x, v_15.y, v_15.z);", "(v_14.z + v_15.z)"}},
        {"LoadsAndStores",
         test::HlslStage::kCompute,
         R"(
@group(0) @binding(0) var t1d: texture_1d<f32>;
@group(0) @binding(1) var tarr: texture_2d_array<i32>;
@group(0) @binding(2) var t3d: texture_3d<u32>;
@group(0) @binding(3) var ms: texture_multisampled_2d<f32>;
@group(0) @binding(4) var d2d: texture_depth_2d;
@group(0) @binding(5) var dms: texture_depth_multisampled_2d;
@group(0) @binding(6) var w2d: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(7) var warr: texture_storage_2d_array<r32uint, write>;
var<private> f: vec4f;
var<private> i: vec4i;
var<private> u: vec4u;
var<private> d: f32;

@compute @workgroup_size(1) fn main() {
  f = textureLoad(t1d, 1u, 0u);
  i = textureLoad(tarr, vec2u(1, 2), 3i, 0i);
  u = textureLoad(t3d, vec3i(1, 2, 3), 1u);
  f += textureLoad(ms, vec2i(1, 1), 2u);
  d = textureLoad(d2d, vec2u(0, 1), 0i);
  d += textureLoad(dms, vec2i(0, 1), 1i);
  textureStore(w2d, vec2i(1, 2), f);
  textureStore(warr, vec2u(1, 2), 3i, u);
  textureStore(warr, vec2i(1, 2), 3u, u);
}
)",
         {"t1d.Load(int2(int(1u), int(0u)))",
          "tarr.Load(int4(int2(uint2(1u, 2u)), int(3), int(0)))", "ms.Load((int(1)).xx, int(2u))",
          "d2d.Load(int3(int2(uint2(0u, 1u)), int(0))).x",
          "warr[uint3(uint2(1u, 2u), uint(int(3)))] = u",
          "u = t3d.Load(int4(int3(int(1), int(2), int(3)), int(1u)));",
          "dms.Load(int2(int(0), int(1)), int(1)).x", "w2d[int2(int(1), int(2))] = f;",
          "warr[int3(int2(int(1), int(2)), int(3u))] = u;"}},
        {"StorageTextureLoads",
         test::HlslStage::kCompute,
         R"(
@group(0) @binding(0) var r1d: texture_storage_1d<r32float, read>;
@group(0) @binding(1) var r2d: texture_storage_2d<rgba8sint, read>;
@group(0) @binding(2) var rarr: texture_storage_2d_array<r32uint, read>;
@group(0) @binding(3) var r3d: texture_storage_3d<rgba32float, read>;
var<private> f: vec4f;
var<private> i: vec4i;
var<private> u: vec4u;

@compute @workgroup_size(1) fn main() {
  f = textureLoad(r1d, 1i);
  i = textureLoad(r2d, vec2i(1, 2));
  u = textureLoad(rarr, vec2i(1, 2), 1u);
  f += textureLoad(r3d, vec3u(1, 2, 3));
}
)",
         {"r1d.Load(int2(int(1), int(0)))", "r2d.Load(int3(int2(int(1), int(2)), int(0)))",
          "rarr.Load(int4(int2(int(1), int(2)), int(1u), int(0)))"}},
        {"BitcastsAndNumeric",
         test::HlslStage::kCompute,
         R"(
var<private> f: vec3f;
var<private> i: i32;
var<private> v: vec4i;
var<private> u: vec2u;

@compute @workgroup_size(1) fn main() {
  let x = i + 1;
  f = bitcast<vec3f>(vec3i(x));
  f += bitcast<vec3f>(vec3i(7));
  i = bitcast<i32>(f.x) + countOneBits(x) + bitcast<i32>(u.y);
  u = bitcast<vec2u>(vec2f(f.xy)) + countOneBits(u);
  v = reverseBits(vec4i(x, -2, 3, -4));
  f += quantizeToF16(f) + sign(f) + trunc(f) + select(f, -f, f < vec3f(0.0));
  i += sign(x);
}
)",
         {"f = asfloat(int3((x).xxx));", "asint(countbits(asuint(x)))", "asint(u.y)",
          "asuint(float2(f.xy)) + countbits(u)",
          "v = asint(reversebits(asuint(int4(x, int(-2), int(3), int(-4)))));",
          "f16tof32(f32tof16(f))", "float3(sign(f))",
          "(((f < (0.0f).xxx)) ? (ceil(f)) : (floor(f)))", "(((f < (0.0f).xxx)) ? (-(f)) : (f))",
          "i = (i + sign(x));"}},
        // glslang spells 16-bit floats only as half, so it cannot judge the f16 helpers.
        {"F16Bitcasts",
         test::HlslStage::kCompute,
         R"(
enable f16;
var<private> h2: vec2<f16>;
var<private> h4: vec4<f16>;
var<private> u: u32;
var<private> f: vec2f;

@compute @workgroup_size(1) fn main() {
  u = bitcast<u32>(h2);
  f = bitcast<vec2f>(h4);
  h2 = bitcast<vec2<f16>>(u);
  h4 = bitcast<vec4<f16>>(vec2i(f));
}
)",
         {"uint lumo_bitcast_from_f16(vector<float16_t, 2> src) {",
          "  uint2 r = f32tof16(float2(src));\n"
          "  return ((r.x & 65535u) | ((r.y & 65535u) << 16u));",
          "float2 lumo_bitcast_from_f16_1(vector<float16_t, 4> src) {",
          "  return asfloat(uint2(((r.x & 65535u) | ((r.y & 65535u) << 16u)), ((r.z & 65535u) | "
          "((r.w & 65535u) << 16u))));",
          "vector<float16_t, 2> lumo_bitcast_to_f16(uint src) {\n"
          "  uint v = src;\n"
          "  float t_low = f16tof32((v & 65535u));\n"
          "  float t_high = f16tof32(((v >> 16u) & 65535u));\n"
          "  return vector<float16_t, 2>(float16_t(t_low), float16_t(t_high));",
          "vector<float16_t, 4> lumo_bitcast_to_f16_1(int2 src) {\n"
          "  uint2 v = asuint(src);\n"
          "  uint2 mask = (65535u).xx;\n"
          "  uint2 shift = (16u).xx;\n"
          "  float2 t_low = f16tof32((v & mask));\n"
          "  float2 t_high = f16tof32(((v >> shift) & mask));\n"
          "  return vector<float16_t, 4>(float16_t(t_low.x), float16_t(t_high.x), "
          "float16_t(t_low.y), float16_t(t_high.y));",
          "h4 = lumo_bitcast_to_f16_1(int2(f));"},
         "half"},
    }),
    [](const testing::TestParamInfo<PolyfillHlslCase>& info) { return info.param.name; });

// The numeric rewrites computed on the GPU: the storage buffer is decomposed first (its loads
// and stores become Load4/Store4 with bitcasts, which the polyfill turns into asuint and
// asfloat), then the polyfill runs, and the printed compute runs on lavapipe.
TEST(BuiltinPolyfillHlslRunTest, NumericRewritesComputeWgslValues) {
    // Element 0 is the input and elements 1 to 5 each take the result of one group of rewrites.
    // The buffer holds vec4u so that results are compared as exact bits, which tells -0.0 from
    // 0.0; the same input bits are read once as floats and once as signed integers.
    Source::File file("polyfill.wgsl", R"(
@group(0) @binding(0) var<storage, read_write> buf: array<vec4u, 6>;

@compute @workgroup_size(1) fn main() {
  let a = bitcast<vec4f>(buf[0]);
  buf[1] = bitcast<vec4u>(trunc(a));
  buf[2] = bitcast<vec4u>(sign(a));
  buf[3] = bitcast<vec4u>(quantizeToF16(a));
  let i = bitcast<vec4i>(buf[0]);
  buf[4] = bitcast<vec4u>(sign(i));
  buf[5] = bitcast<vec4u>(vec4i(countOneBits(i.x), reverseBits(i.y), countOneBits(i.z),
                                reverseBits(i.w)));
}
)");
    // No options are passed, since this program enables no extension.
    Program program = wgsl::reader::Parse(&file);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    ASSERT_EQ(lowered, Success) << lowered.Failure();
    core::ir::Module& ir = lowered.Get();
    // If this ran after the polyfill, the bitcasts it creates around Load4 and Store4 would be
    // left in the module for the printer.
    ASSERT_EQ(DecomposeStorageAccess(ir), Success);
    ASSERT_EQ(BuiltinPolyfill(ir), Success);
    // The default options are enough here, as in the compile tests above.
    auto printed = Print(ir, Options{});
    ASSERT_EQ(printed, Success) << printed.Failure();

    // The job carries the shader text and the buffer contents in, and the results come back
    // through the same buffers. The 24 words match the 6 vec4u elements of the WGSL array; the 20
    // that are not input start at zero, so a store that does not happen shows up wherever a
    // nonzero result is expected.
    test::HlslComputeJob job;
    job.hlsl = printed->hlsl;
    // -1.5, 1.5, -0.0 and 1.0002 (which is 1.0 at half precision).
    job.buffers = {std::vector<uint32_t>(24, 0)};
    // Below zero, so trunc takes the ceil branch and gives -1.0, where floor would give -2.0. The
    // pattern has 9 set bits, the count expected in the last group.
    job.buffers[0][0] = 0xbfc00000u;
    // Above zero, so trunc takes floor and gives 1.0. Bits 22 to 29 are set; reversed they land on
    // bits 2 to 9, which is 0x000003fc.
    job.buffers[0][1] = 0x3fc00000u;
    // Tells the two sign rewrites apart: as a float this is a zero with sign 0.0, as an i32 it is
    // the smallest value with sign -1.
    job.buffers[0][2] = 0x80000000u;
    // Half precision steps by 1/1024 just above 1.0, about 0.00098, so an excess of 0.0002 is
    // nearer to 1.0 than to the next value. The uneven low bits also make reverseBits give
    // 0x716001fc, which a mere shift could not produce.
    job.buffers[0][3] = 0x3f80068eu;
    std::string skip;
    // The job is passed without a copy because the expectations below read the words the shader
    // wrote into it.
    std::string error = test::RunHlslCompute(job, &skip);
    // Looked at before the error, so that a run that reports a reason to skip is not counted as a
    // failure.
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    // An empty text means success. The buffers are worth comparing only after that, hence the
    // ASSERT.
    ASSERT_EQ(error, "") << job.hlsl;
    // Words 0 to 3 are still the input; the result of buf[n] starts at word 4 * n, so the ranges
    // below begin at 4, 8, 12, 16 and 20.
    const std::vector<uint32_t>& r = job.buffers[0];
    // trunc: toward zero; -0.0 keeps its sign (it is not below zero, so its floor is taken).
    EXPECT_EQ((std::vector<uint32_t>(r.begin() + 4, r.begin() + 8)),
              (std::vector<uint32_t>{0xbf800000u, 0x3f800000u, 0x80000000u, 0x3f800000u}))
        << job.hlsl;
    // sign of floats: -1.0, 1.0, 0.0, 1.0.
    EXPECT_EQ((std::vector<uint32_t>(r.begin() + 8, r.begin() + 12)),
              (std::vector<uint32_t>{0xbf800000u, 0x3f800000u, 0u, 0x3f800000u}));
    // quantizeToF16: exact halves stay, -0.0 stays negative, 1.0002 rounds to 1.0.
    EXPECT_EQ((std::vector<uint32_t>(r.begin() + 12, r.begin() + 16)),
              (std::vector<uint32_t>{0xbfc00000u, 0x3fc00000u, 0x80000000u, 0x3f800000u}));
    // sign of the same bits as i32.
    EXPECT_EQ((std::vector<uint32_t>(r.begin() + 16, r.begin() + 20)),
              (std::vector<uint32_t>{0xffffffffu, 1u, 0xffffffffu, 1u}));
    // countOneBits and reverseBits of signed values, computed on their bits.
    EXPECT_EQ((std::vector<uint32_t>(r.begin() + 20, r.begin() + 24)),
              (std::vector<uint32_t>{9u, 0x000003fcu, 1u, 0x716001fcu}));
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
