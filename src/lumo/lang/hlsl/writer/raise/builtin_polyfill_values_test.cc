// hlsl.BuiltinPolyfill's atomics, packing and unpacking, packed 4x8 integers, frexp and modf,
// inverse hyperbolic functions and subgroup rewrites judged by a compiler and a GPU: WGSL is
// lowered, the pass runs, the printed HLSL is compiled by glslang (and validated by spirv-val),
// and the compute shaders run on lavapipe against the values WGSL defines.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"
#include "lumo/lang/hlsl/writer/raise/raise_compile_test_helper.h"
#include "lumo/lang/hlsl/writer/raise/shader_io.h"

namespace lumo::hlsl::writer::raise {
namespace {

/// Lowers @p wgsl, decomposes its storage buffers, runs hlsl.BuiltinPolyfill and the last raise
/// steps the printer relies on (hlsl.ShaderIO first when the entry point has builtin inputs).
/// @returns the printed HLSL, or an empty string (with a failure).
std::string PolyfilledHlsl(const char* wgsl) {
    auto mod = LowerWgsl(wgsl);
    if (!mod) {
        return "";
    }
    // The WGSL text is searched, not the module, so the word turns ShaderIO on even from a WGSL
    // comment. For shaders without it the && skips ShaderIO altogether.
    if (std::string(wgsl).find("@builtin") != std::string::npos &&
        ShaderIO(*mod, ShaderIOConfig{}) != Success) {
        ADD_FAILURE() << "hlsl.ShaderIO failed";
        return "";
    }
    // The || chain runs the steps left to right and stops at the first failure, so no step works
    // on a module that an earlier one failed on. Storage accesses are decomposed before
    // BuiltinPolyfill runs.
    if (DecomposeStorageAccess(*mod) != Success || BuiltinPolyfill(*mod) != Success ||
        core::ir::transform::RemoveTerminatorArgs(*mod) != Success ||
        core::ir::transform::RenameConflicts(*mod) != Success ||
        core::ir::transform::ValueToLet(*mod, {/*replace_pointer_lets=*/true}) != Success ||
        PromoteInitializers(*mod) != Success) {
        ADD_FAILURE() << "a raise step failed";
        return "";
    }
    auto printed = writer::Print(*mod, {});
    if (printed != Success) {
        ADD_FAILURE() << printed.Failure();
        return "";
    }
    return printed->hlsl;
}

// One row of the compile test. The name becomes the last part of the gtest name, so it must be
// unique and free of spaces and punctuation; the WGSL needs a compute entry point called main, the
// name handed to CompileHlsl.
struct ValuesCompileCase {
    const char* name;
    const char* wgsl;
    /// Text the printed HLSL must hold.
    std::vector<const char*> expected;
    /// When not null, glslang is known to reject the text for this reason.
    const char* excuse = nullptr;
};

class BuiltinPolyfillValuesCompileTest : public testing::TestWithParam<ValuesCompileCase> {};

// Checks the text first, then compiles it. Fragments are looked up independently, so their order
// in the list does not matter, but many contain generated names such as v_1: a change in how
// values are numbered can break them even when the HLSL is still correct.
TEST_P(BuiltinPolyfillValuesCompileTest, PrintedTextCompiles) {
    const ValuesCompileCase& c = GetParam();
    std::string hlsl = PolyfilledHlsl(c.wgsl);
    ASSERT_FALSE(hlsl.empty());
    for (const char* fragment : c.expected) {
        EXPECT_NE(hlsl.find(fragment), std::string::npos) << fragment << "\n" << hlsl;
    }
    auto compiled = test::CompileHlsl(hlsl, test::HlslStage::kCompute, "main");
    if (c.excuse == nullptr) {
        EXPECT_EQ(compiled.error, "") << "excused: " << compiled.excused << "\n" << hlsl;
    } else {
        // An excused case must still be rejected, and for the stated reason. If excused comes back
        // empty, find returns npos and the test fails, which shows that the excuse no longer
        // applies.
        EXPECT_NE(compiled.excused.find(c.excuse), std::string::npos) << compiled.error << "\n"
                                                                      << hlsl;
    }
}

// The empty first argument gives test names without a prefix. Some fragments show how a builtin is
// rebuilt: an atomic load is InterlockedOr with 0, which changes nothing and returns the value;
// atomicSub adds the negated operand; an inclusive scan is the exclusive WavePrefixSum plus the
// lane's own value; subgroupShuffleUp by 1 reads the lane index minus 1. Packed4x8 and
// F16HyperbolicsFrexpModf carry an excuse, so their fragments are checked but glslang is expected
// to reject the text.
INSTANTIATE_TEST_SUITE_P(
    ,
    BuiltinPolyfillValuesCompileTest,
    testing::ValuesIn(std::vector<ValuesCompileCase>{
        {"Atomics",
         R"(
var<workgroup> a: atomic<u32>;
var<workgroup> s: atomic<i32>;
var<private> u: u32;
var<private> i: i32;

@compute @workgroup_size(1) fn main() {
  atomicStore(&a, 1u);
  u = atomicLoad(&a) + atomicAdd(&a, 2u) + atomicMax(&a, u) + atomicMin(&a, u);
  u += atomicAnd(&a, 3u) + atomicOr(&a, 4u) + atomicXor(&a, 5u) + atomicExchange(&a, 6u);
  i = atomicSub(&s, i) + atomicLoad(&s);
  let r = atomicCompareExchangeWeak(&s, i, 7i);
  if (r.exchanged) { i = r.old_value; }
}
)",
         {"InterlockedExchange(a, 1u, ", "InterlockedOr(a, 0u, ", "InterlockedAdd(a, 2u, ",
          "InterlockedAdd(s, (int(0) - ", "InterlockedCompareExchange(s, "}},
        {"Packing",
         R"(
var<private> u: u32;
var<private> f: vec4f;

@compute @workgroup_size(1) fn main() {
  u = pack2x16float(f.xy) + pack2x16snorm(f.zw) + pack2x16unorm(f.xy);
  u += pack4x8snorm(f) + pack4x8unorm(f);
  f = unpack4x8snorm(u) + unpack4x8unorm(u);
  f += vec4f(unpack2x16float(u), unpack2x16snorm(u)) + unpack2x16unorm(u).xyxy;
}
)",
         {"uint2 v = f32tof16(f.xy);",
          "int2 v_1 = (int2(round((clamp(f.zw, (-1.0f).xx, (1.0f).xx) * 32767.0f))) & "
          "(int(65535)).xx);",
          "uint2 v_2 = uint2(round((clamp(f.xy, (0.0f).xx, (1.0f).xx) * 65535.0f)));",
          "asuint((v_3.x | ((v_3.y << 8u) | ((v_3.z << 16u) | (v_3.w << 24u)))))",
          "(float4((int4((v_5 << 24u), (v_5 << 16u), (v_5 << 8u), v_5) >> (24u).xxxx)) / 127.0f)",
          "uint4((v_7 & 255u), ((v_7 >> 8u) & 255u), ((v_7 >> 16u) & 255u), (v_7 >> 24u))",
          "f16tof32(uint2((v_8 & 65535u), (v_8 >> 16u)))",
          "(float2((int2((v_10 << 16u), v_10) >> (16u).xx)) / 32767.0f), (-1.0f).xx, (1.0f).xx)"}},
        {"Packed4x8",
         R"(
var<private> u: u32;
var<private> i: vec4i;
var<private> v: vec4u;

@compute @workgroup_size(1) fn main() {
  u = pack4xI8(i) + pack4xU8(v) + pack4xI8Clamp(i);
  i = unpack4xI8(u) + vec4i(dot4I8Packed(u, 1u), dot4I8Packed(u, 2u), 0, 0);
  v = unpack4xU8(u) + vec4u(dot4U8Packed(u, 3u));
}
)",
         {"uint(pack_s8(i))", "uint(pack_u8(v))", "uint(pack_clamp_s8(i))",
          "unpack_s8s32(int8_t4_packed(u))", "unpack_u8u32(uint8_t4_packed(u))",
          "int accumulator = int(0);", "int accumulator_1 = int(0);",
          "dot4add_i8packed(u, 1u, accumulator)", "dot4add_u8packed(u, 3u, accumulator_2)"},
         "packed 4x8"},
        {"FrexpModfHyperbolics",
         R"(
var<private> f: f32;
var<private> v: vec3f;
var<private> e: vec3i;

@compute @workgroup_size(1) fn main() {
  let m = modf(v);
  let r = frexp(v);
  let s = frexp(f);
  v = m.fract + m.whole + r.fract + acosh(v) + asinh(v) + atanh(v);
  e = r.exp + vec3i(s.exp);
  f = s.fract + modf(f).whole + acosh(f) + asinh(f) + atanh(f);
}
)",
         {"modf_result_vec3_f32 m = {modf(v, v_1), v_1};", "float3 v_4 = frexp(v_2, v_3);",
          "float3 v_5 = (float3(sign(v_2)) * v_4);", "frexp_result_vec3_f32 r = {v_5, int3(v_3)};",
          "log((v_10 + sqrt(((v_10 * v_10) - (1.0f).xxx))))",
          "log((v_11 + sqrt(((v_11 * v_11) + (1.0f).xxx))))",
          "(log((((1.0f).xxx + v_12) / ((1.0f).xxx - v_12))) * (0.5f).xxx)"}},
        {"F16HyperbolicsFrexpModf",
         R"(
enable f16;
var<private> h: vec3<f16>;
var<private> s: f16;
var<private> e: vec3i;

@compute @workgroup_size(1) fn main() {
  h = acosh(h) + asinh(h) + atanh(h);
  s = acosh(s) + atanh(s);
  let r = frexp(h);
  h += r.fract + modf(h).whole;
  e = r.exp;
}
)",
         {"- (float16_t(1.0h)).xxx", "* (float16_t(0.5h)).xxx", "float16_t(1.0h) - v_"},
         "half"},
        {"Subgroups",
         R"(
enable subgroups;
var<private> f: f32;
var<private> v: vec4u;

@compute @workgroup_size(4) fn main() {
  f = subgroupInclusiveAdd(f) + subgroupInclusiveMul(f);
  v = subgroupInclusiveAdd(v);
  f += subgroupShuffleXor(f, 1u) + subgroupShuffleUp(f, 1u) + subgroupShuffleDown(f, 2u);
}
)",
         {"float v_2 = (WavePrefixSum(v_1) + v_1);", "(WavePrefixProduct(v_3) * v_3)",
          "v = (WavePrefixSum(v_4) + v_4);", "WaveReadLaneAt(f, (WaveGetLaneIndex() ^ 1u))",
          "WaveReadLaneAt(f, (WaveGetLaneIndex() - 1u))",
          "WaveReadLaneAt(f, (WaveGetLaneIndex() + 2u))"}},
    }),
    [](const testing::TestParamInfo<ValuesCompileCase>& info) { return info.param.name; });

/// Runs @p hlsl with one storage buffer @p words; @returns the words it left, or nothing when
/// the run was skipped (no Vulkan device) or failed (with a failure recorded).
bool RunPolyfilled(const std::string& hlsl, std::vector<uint32_t>& words, std::string* skip) {
    test::HlslComputeJob job;
    job.hlsl = hlsl;
    // The job gets a copy, so words keeps its input unless the run succeeds and the buffer is
    // copied back at the end.
    job.buffers = {words};
    std::string error = test::RunHlslCompute(job, skip);
    // Tested before error, so a skipped run records no failure. Callers tell the two false results
    // apart by this string: text means skipped, empty means that a failure is already recorded.
    if (!skip->empty()) {
        return false;
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void;
    // the check below ends the call instead.
    EXPECT_EQ(error, "") << hlsl;
    if (!error.empty()) {
        return false;
    }
    words = job.buffers[0];
    return true;
}

// memcpy copies the bit pattern without the aliasing violation of a pointer cast, and matches
// WGSL's bitcast: 1.0f becomes 0x3f800000.
uint32_t BitsOf(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// Inverse of BitsOf, for reading results that the shaders stored with bitcast<u32>.
float FloatOf(uint32_t u) {
    float f = 0;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

// An atomic returns the value held before it, so the effect of one operation shows in what the
// next one returns; a single invocation keeps the sequence deterministic. On wi, the min returns
// -3 (0xfffffffd) and leaves -7, then subtracting -2 returns -7 (0xfffffff9) and leaves -5
// (0xfffffffb). Slot 9 expects 1 although WGSL lets the weak exchange fail spuriously;
// InterlockedCompareExchange does not.
TEST(BuiltinPolyfillValuesRunTest, AtomicsReturnThePreviousValues) {
    std::string hlsl = PolyfilledHlsl(R"(
@group(0) @binding(0) var<storage, read_write> buf: array<u32, 16>;
var<workgroup> wa: atomic<u32>;
var<workgroup> wi: atomic<i32>;

@compute @workgroup_size(1) fn main() {
  atomicStore(&wa, 5u);
  buf[0] = atomicAdd(&wa, 3u);
  buf[1] = atomicSub(&wa, 10u);
  buf[2] = atomicMax(&wa, 1u);
  buf[3] = atomicExchange(&wa, 12u);
  buf[4] = atomicAnd(&wa, 6u);
  buf[5] = atomicOr(&wa, 3u);
  buf[6] = atomicXor(&wa, 5u);
  buf[7] = atomicMin(&wa, 1u);
  let r = atomicCompareExchangeWeak(&wa, 1u, 9u);
  buf[8] = r.old_value;
  buf[9] = u32(r.exchanged);
  let q = atomicCompareExchangeWeak(&wa, 1u, 3u);
  buf[10] = q.old_value;
  buf[11] = u32(q.exchanged);
  buf[12] = atomicLoad(&wa);
  atomicStore(&wi, -3i);
  buf[13] = bitcast<u32>(atomicMin(&wi, -7i));
  buf[14] = bitcast<u32>(atomicSub(&wi, -2i));
  buf[15] = bitcast<u32>(atomicLoad(&wi));
}
)");
    ASSERT_FALSE(hlsl.empty());
    // The filler is not among the expected values, so a slot left unwritten is noticed. With
    // zeros, a missing write to slot 11, which should be 0, would pass.
    std::vector<uint32_t> words(16, 0xdeadbeefu);
    std::string skip;
    if (!RunPolyfilled(hlsl, words, &skip)) {
        if (!skip.empty()) {
            GTEST_SKIP() << skip;
        }
        return;
    }
    // 5 + 3 = 8; 8 - 10 wraps to 0xfffffffe; max keeps it; exchange 12; 12 & 6 = 4; 4 | 3 = 7;
    // 7 ^ 5 = 2; min 1; the first compare-exchange matches 1 and stores 9, the second sees 9.
    EXPECT_EQ(words, (std::vector<uint32_t>{5u, 8u, 0xfffffffeu, 0xfffffffeu, 12u, 4u, 7u, 2u, 1u,
                                            1u, 9u, 0u, 9u, 0xfffffffdu, 0xfffffff9u, 0xfffffffbu}))
        << hlsl;
}

// Words 0 to 7 are inputs and 8 to 28 results, with floats carried through the u32 buffer as bit
// patterns. Component 0 sits in the lowest bits in both directions.
TEST(BuiltinPolyfillValuesRunTest, PackingAndUnpackingComputeWgslValues) {
    // The inputs come from the buffer, so the resolver cannot fold the calls.
    std::string hlsl = PolyfilledHlsl(R"(
@group(0) @binding(0) var<storage, read_write> buf: array<u32, 32>;

@compute @workgroup_size(1) fn main() {
  let one = bitcast<f32>(buf[0]);
  let zero = bitcast<f32>(buf[1]);
  buf[8] = pack4x8unorm(vec4f(one, zero, zero, one));
  buf[9] = pack2x16snorm(vec2f(-one, one));
  buf[10] = pack2x16unorm(vec2f(2 * one, -one));
  buf[11] = pack4x8snorm(vec4f(-one));
  buf[12] = pack2x16float(vec2f(one, -2 * one));
  buf[13] = pack4x8snorm(vec4f(0.5 * one, -0.5 * one, 2 * one, zero));
  let s2 = unpack2x16snorm(buf[2]);
  buf[14] = bitcast<u32>(s2.x);
  buf[15] = bitcast<u32>(s2.y);
  buf[16] = bitcast<u32>(unpack2x16snorm(buf[3]).x);
  let s4 = bitcast<vec4u>(unpack4x8snorm(buf[4]));
  buf[17] = s4.x; buf[18] = s4.y; buf[19] = s4.z; buf[20] = s4.w;
  let u4 = bitcast<vec4u>(unpack4x8unorm(buf[5]));
  buf[21] = u4.x; buf[22] = u4.y; buf[23] = u4.z; buf[24] = u4.w;
  let f2 = bitcast<vec2u>(unpack2x16float(buf[6]));
  buf[25] = f2.x; buf[26] = f2.y;
  let n2 = bitcast<vec2u>(unpack2x16unorm(buf[7]));
  buf[27] = n2.x; buf[28] = n2.y;
}
)");
    ASSERT_FALSE(hlsl.empty());
    std::vector<uint32_t> words(32, 0);
    words[0] = BitsOf(1.0f);
    words[1] = BitsOf(0.0f);
    // Both halves hold -32768, the one 16-bit value whose quotient falls below -1.
    words[2] = 0x80008000u;
    words[3] = 0x00007fffu;
    // Only byte 0 is set, to -128, so a wrong byte order or stray sign bits would show up in the
    // other components.
    words[4] = 0x00000080u;
    words[5] = 0xff000000u;
    // Half-float patterns: 0x3c00 in the low half is 1.0, 0xc000 in the high half is -2.0.
    words[6] = 0xc0003c00u;
    words[7] = 0xffff8000u;
    std::string skip;
    if (!RunPolyfilled(hlsl, words, &skip)) {
        if (!skip.empty()) {
            GTEST_SKIP() << skip;
        }
        return;
    }
    EXPECT_EQ(words[8], 0xff0000ffu) << hlsl;
    // -1 packs to -32767, which is 0x8001, in the low half; 1 packs to 0x7fff in the high half.
    EXPECT_EQ(words[9], 0x7fff8001u);
    // Clamping comes before scaling: 2 becomes 1 and packs to 0xffff, -1 becomes 0.
    EXPECT_EQ(words[10], 0x0000ffffu);
    // -1 scales to -127, which is 0x81 in each byte, not to -128.
    EXPECT_EQ(words[11], 0x81818181u);
    EXPECT_EQ(words[12], 0xc0003c00u);
    // round(63.5) = 64, round(-63.5) = -64 (ties to even), 2 clamps to 127.
    EXPECT_EQ(words[13], 0x007fc040u);
    // -32768 / 32767 is clamped to -1 in both halves; 0x7fff is exactly 1.
    EXPECT_EQ(FloatOf(words[14]), -1.0f);
    EXPECT_EQ(FloatOf(words[15]), -1.0f);
    EXPECT_EQ(FloatOf(words[16]), 1.0f);
    EXPECT_EQ((std::vector<float>{FloatOf(words[17]), FloatOf(words[18]), FloatOf(words[19]),
                                  FloatOf(words[20])}),
              (std::vector<float>{-1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ((std::vector<float>{FloatOf(words[21]), FloatOf(words[22]), FloatOf(words[23]),
                                  FloatOf(words[24])}),
              (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(FloatOf(words[25]), 1.0f);
    EXPECT_EQ(FloatOf(words[26]), -2.0f);
    // 32768 / 65535 has no exact float value and the GPU's division may round differently from the
    // host's, so a few units in the last place are allowed.
    EXPECT_FLOAT_EQ(FloatOf(words[27]), 32768.0f / 65535.0f);
    EXPECT_EQ(FloatOf(words[28]), 1.0f);
}

// Words 0 to 3 are the inputs x, y, z and w, the rest are results. 8 is 0.5 * 2^4, and frexp's
// fraction has a magnitude in [0.5, 1), hence (0.5, 4); modf(-1.5) gives -0.5 and -1, as both
// parts keep the sign.
TEST(BuiltinPolyfillValuesRunTest, FrexpModfAndHyperbolicsComputeWgslValues) {
    std::string hlsl = PolyfilledHlsl(R"(
@group(0) @binding(0) var<storage, read_write> buf: array<u32, 16>;

@compute @workgroup_size(1) fn main() {
  let x = bitcast<f32>(buf[0]);
  let y = bitcast<f32>(buf[1]);
  let z = bitcast<f32>(buf[2]);
  let w = bitcast<f32>(buf[3]);
  let fr = frexp(x);
  buf[4] = bitcast<u32>(fr.fract);
  buf[5] = bitcast<u32>(fr.exp);
  let mo = modf(y);
  buf[6] = bitcast<u32>(mo.fract);
  buf[7] = bitcast<u32>(mo.whole);
  buf[8] = bitcast<u32>(acosh(z));
  buf[9] = bitcast<u32>(asinh(z));
  buf[10] = bitcast<u32>(atanh(w));
  let h = atanh(vec2f(w, -w));
  buf[11] = bitcast<u32>(h.y);
  buf[12] = bitcast<u32>(asinh(-z));
  let fz = frexp(vec2f(w, 0.0 * w));
  buf[13] = bitcast<u32>(fz.fract.x);
  buf[14] = bitcast<u32>(fz.exp.x);
  buf[15] = bitcast<u32>(fz.fract.y);
}
)");
    ASSERT_FALSE(hlsl.empty());
    std::vector<uint32_t> words(16, 0);
    words[0] = BitsOf(8.0f);
    words[1] = BitsOf(-1.5f);
    // 2 lies in the domain of acosh (x >= 1) and 0.5 in that of atanh (|x| < 1); outside them the
    // logarithm formulas give no finite result.
    words[2] = BitsOf(2.0f);
    words[3] = BitsOf(0.5f);
    std::string skip;
    if (!RunPolyfilled(hlsl, words, &skip)) {
        if (!skip.empty()) {
            GTEST_SKIP() << skip;
        }
        return;
    }
    EXPECT_EQ(FloatOf(words[4]), 0.5f) << hlsl;
    EXPECT_EQ(static_cast<int32_t>(words[5]), 4);
    EXPECT_EQ(FloatOf(words[6]), -0.5f);
    EXPECT_EQ(FloatOf(words[7]), -1.0f);
    // The expansions go through log, and some through sqrt, whose GPU precision is limited, so the
    // results are compared within a tolerance.
    EXPECT_NEAR(FloatOf(words[8]), std::acosh(2.0f), 1e-5f);
    EXPECT_NEAR(FloatOf(words[9]), std::asinh(2.0f), 1e-5f);
    EXPECT_NEAR(FloatOf(words[10]), std::atanh(0.5f), 1e-5f);
    EXPECT_NEAR(FloatOf(words[11]), std::atanh(-0.5f), 1e-5f);
    // Looser than the others: for -2 the formula takes log(-2 + sqrt(5)), about log(0.236), and
    // the cancellation in that sum magnifies rounding errors. asinh(2) takes log(4.236) and has no
    // such loss.
    EXPECT_NEAR(FloatOf(words[12]), std::asinh(-2.0f), 1e-4f);
    // frexp(0.5) = (0.5, 0); frexp(0) = (0, 0).
    EXPECT_EQ(FloatOf(words[13]), 0.5f);
    EXPECT_EQ(static_cast<int32_t>(words[14]), 0);
    EXPECT_EQ(FloatOf(words[15]), 0.0f);
}

// Each lane writes one slot in each of three groups of four: xor from slot 0, up from 4, down from
// 8. Xor with 1 swaps lanes 0 and 1, and 2 and 3; up by 1 reads the lane below, down by 1 the lane
// above. The @builtin input also makes PolyfilledHlsl run ShaderIO.
TEST(BuiltinPolyfillValuesRunTest, SubgroupShufflesReadTheRightLanes) {
    // Four invocations, one subgroup on lavapipe. Reads of lanes outside the subgroup are
    // undefined and not checked. The inclusive scans are not run: glslang compiles HLSL's
    // WavePrefixSum and WavePrefixProduct, which are exclusive, to inclusive scans.
    std::string hlsl = PolyfilledHlsl(R"(
enable subgroups;
@group(0) @binding(0) var<storage, read_write> buf: array<u32, 12>;

@compute @workgroup_size(4) fn main(@builtin(subgroup_invocation_id) lane: u32) {
  let v = lane * 10u + 1u;
  buf[lane] = subgroupShuffleXor(v, 1u);
  buf[4u + lane] = subgroupShuffleUp(v, 1u);
  buf[8u + lane] = subgroupShuffleDown(v, 1u);
}
)");
    ASSERT_FALSE(hlsl.empty());
    std::vector<uint32_t> words(12, 0xdeadbeefu);
    std::string skip;
    if (!RunPolyfilled(hlsl, words, &skip)) {
        if (!skip.empty()) {
            GTEST_SKIP() << skip;
        }
        return;
    }
    // The lanes hold 1, 11, 21 and 31.
    EXPECT_EQ((std::vector<uint32_t>(words.begin(), words.begin() + 4)),
              (std::vector<uint32_t>{11u, 1u, 31u, 21u}))
        << hlsl;
    // Starts at slot 5, because slot 4 belongs to lane 0, which has no lane below it.
    EXPECT_EQ((std::vector<uint32_t>(words.begin() + 5, words.begin() + 8)),
              (std::vector<uint32_t>{1u, 11u, 21u}));
    // Ends before slot 11, where lane 3 would read a lane 4 that does not exist.
    EXPECT_EQ((std::vector<uint32_t>(words.begin() + 8, words.begin() + 11)),
              (std::vector<uint32_t>{11u, 21u, 31u}));
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
