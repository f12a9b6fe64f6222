// WGSL compute shaders run on a real Vulkan device (lavapipe) with the validation layer on:
// through the SPIR-V writer, and through Generate on both HLSL roads (from core IR and from the
// WGSL program), a compiler step for the HLSL text (glslang's HLSL front end to SPIR-V here) and
// the same harness. All must leave the same buffers; every row runs with the text written for DXC
// and for FXC, plus rows for what only the FXC rewrites touch.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/hlsl/writer/writer.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/vulkan_harness_environment_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/renamer.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/reader/reader.h"

// The validation layer leaks command-buffer state of its own when a command pool is destroyed.
// Default visibility: g++'s sanitizer runtime is a shared library, which finds it only
// among the program's exports.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libVkLayer_khronos_validation.so\n";
}

namespace lumo::hlsl::writer {
namespace {

using spirv::writer::test::ComputeJob;
using spirv::writer::test::VulkanComputeHarness;
using spirv::writer::test::VulkanHarnessEnvironment;

[[maybe_unused]] ::testing::Environment* const kHlslHarnessEnvironment =
    ::testing::AddGlobalTestEnvironment(new VulkanHarnessEnvironment);

/// A compiler step: HLSL text and its compute entry point to SPIR-V the harness runs, or a
/// failure text. glslang is the one this machine has; where a Direct3D test environment exists,
/// FXC (for the kFXC text) and DXC (for the kDXC text) plug in beside it, running on their own
/// device.
struct HlslCompilerStep {
    const char* name;
    std::function<std::string(const std::string& hlsl,
                              const std::string& entry_point,
                              std::vector<uint32_t>& spirv)>
        compile;
};

/// How a compiler step's failure starts when the step cannot say anything about the text.
const std::string kNotRun = "not run: ";

const HlslCompilerStep kGlslangStep = {
    "glslang",
    [](const std::string& hlsl, const std::string& entry_point, std::vector<uint32_t>& spirv) {
        auto compiled = test::CompileHlsl(hlsl, test::HlslStage::kCompute, entry_point);
        spirv = compiled.spirv;
        if (!compiled.error.empty()) {
            return compiled.error;
        }
        // Compiled, but to SPIR-V that computes something else than the text means.
        std::string miscompiled = test::GlslangMiscompiles(spirv, hlsl);
        return miscompiled.empty() ? std::string() : kNotRun + miscompiled;
    }};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
uint32_t Bits(int32_t i) {
    return static_cast<uint32_t>(i);
}

/// One WGSL compute shader ("main", one workgroup unless `groups` says otherwise) and its buffers
/// at group 0, bindings 0, 1, ... (`uniform` lists the uniform ones).
struct DifferentialCase {
    const char* name;
    const char* wgsl;
    std::vector<std::vector<uint32_t>> buffers;
    std::vector<size_t> uniform = {};
    uint32_t groups = 1;
    /// Storage images (rgba8unorm unless they say otherwise) and sampled images (rgba32float)
    /// after the buffers.
    std::vector<spirv::writer::test::StorageImage> images = {};
    std::vector<std::vector<spirv::writer::test::SampledImage>> sampled = {};
    /// When not empty, what the buffers must hold afterwards by WGSL's definitions.
    std::vector<std::vector<uint32_t>> expected = {};
    /// When set, changes the HLSL writer's options of the row.
    void (*options)(Options&) = nullptr;
    /// Words {buffer, index, value} that the HLSL text must leave as WGSL defines them but the
    /// reference does not on this device; left out of the comparison with it.
    std::vector<std::array<uint32_t, 3>> reference_differs = {};
};

std::ostream& operator<<(std::ostream& out, const DifferentialCase& c) {
    return out << c.name;
}

std::vector<uint32_t> Zeros(size_t n) {
    return std::vector<uint32_t>(n, 0u);
}

/// @p n floats counting up from @p first.
std::vector<float> Ramp(size_t n, float first) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; i++) {
        out[i] = first + static_cast<float>(i);
    }
    return out;
}

// The inputs of the polyfill rows: 3e9 and -3e9 lie outside i32 and u32, 6e9 (twice the first)
// outside u32; then -2.75, 2.75, 0.25, 1, 0 and the i32 5.
const std::vector<uint32_t> kPolyfillInputs = {Bits(3e9f),  Bits(-3e9f), Bits(-2.75f), Bits(2.75f),
                                               Bits(0.25f), Bits(1.0f),  Bits(0.0f),   Bits(5)};
constexpr char kPolyfillRowWgsl[] = R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 13>;
@group(0) @binding(1) var<storage, read_write> f : array<f32, 8>;
@compute @workgroup_size(1) fn main() {
  let five = bitcast<i32>(f[7]);
  out[0] = bitcast<u32>(i32(f[0]));
  out[1] = bitcast<u32>(i32(f[1]));
  out[2] = u32(f[0] * 2.0);
  out[3] = u32(f[1]);
  out[4] = bitcast<u32>(clamp(five, 10, five - 3));
  out[5] = clamp(u32(five), 9u, u32(five) - 2u);
  out[6] = bitcast<u32>(saturate(f[1]));
  out[7] = bitcast<u32>(saturate(f[0]));
  out[8] = bitcast<u32>(saturate(f[4]));
  let a = reflect(vec2f(f[5], -f[5]), vec2f(f[6], f[5]));
  let b = reflect(vec2f(f[4], f[5]), vec2f(f[5], f[6]));
  out[9] = bitcast<u32>(a.x);
  out[10] = bitcast<u32>(a.y);
  out[11] = bitcast<u32>(b.x);
  out[12] = bitcast<u32>(b.y);
}
)";
const std::vector<uint32_t> kPolyfillExpected = {
    Bits(2147483520), Bits(std::numeric_limits<int32_t>::min()), 4294967040u, 0u, Bits(2), 3u,
    Bits(0.0f), Bits(1.0f), Bits(0.25f), Bits(1.0f), Bits(1.0f), Bits(-0.25f), Bits(1.0f)};

const DifferentialCase kDifferentialCases[] = {
    {"NestedStructsArraysMatricesAndVec3Padding",
     R"(
struct Inner { a : vec3<f32>, b : f32, c : array<vec2<i32>, 2> }
struct Outer { m : mat2x3<f32>, inner : array<Inner, 2>, tail : u32 }
@group(0) @binding(0) var<storage, read_write> src : Outer;
@group(0) @binding(1) var<storage, read_write> dst : Outer;
@group(0) @binding(2) var<storage, read_write> flat : array<f32, 16>;
@compute @workgroup_size(1) fn main() {
  var o = src;
  o.inner[1].a = o.inner[0].a * 2.0;
  o.inner[0].c[1] = o.inner[1].c[0] + vec2<i32>(1, -1);
  o.m[1] = o.m[0].zyx;
  o.tail = o.tail + 7u;
  dst = o;
  flat[0] = src.m[1].y;
  flat[1] = src.inner[1].b;
  flat[2] = f32(src.inner[1].c[1].y);
}
)",
     {{Bits(1.f), Bits(2.f), Bits(3.f),  0,          Bits(4.f),  Bits(5.f),  Bits(6.f),
       0,         Bits(7.f), Bits(8.f),  Bits(9.f),  Bits(10.f), Bits(1),    Bits(2),
       Bits(3),   Bits(4),   Bits(11.f), Bits(12.f), Bits(13.f), Bits(14.f), Bits(-5),
       Bits(6),   Bits(7),   Bits(-8),   99,         0,          0,          0},
      Zeros(28),
      Zeros(16)}},
    {"UniformBufferLayout",
     R"(
struct U { a : vec3<f32>, b : f32, m : mat3x3<f32>, arr : array<vec4<u32>, 2>, s : vec2<f32>, t : f32 }
@group(0) @binding(0) var<uniform> u : U;
@group(0) @binding(1) var<storage, read_write> out : array<f32, 20>;
@compute @workgroup_size(1) fn main() {
  out[0] = u.a.z; out[1] = u.b;
  out[2] = u.m[0].x; out[3] = u.m[1].y; out[4] = u.m[2].z;
  out[5] = f32(u.arr[1].w); out[6] = u.s.y; out[7] = u.t;
  let col = u.m[2];
  out[8] = col.x + col.y;
}
)",
     {{Bits(1.f),  Bits(2.f), Bits(3.f), Bits(4.f),  Bits(5.f),  Bits(6.f),  Bits(7.f),
       0,          Bits(8.f), Bits(9.f), Bits(10.f), 0,          Bits(11.f), Bits(12.f),
       Bits(13.f), 0,         1,         2,          3,          4,          5,
       6,          7,         8,         Bits(14.f), Bits(15.f), Bits(16.f), 0},
      Zeros(20)},
     {0}},
    {"ArrayLength",
     R"(
@group(0) @binding(0) var<storage, read_write> a : array<vec3<f32>>;
@group(0) @binding(1) var<storage, read_write> out : array<u32, 2>;
@compute @workgroup_size(1) fn main() {
  out[0] = arrayLength(&a);
  out[1] = arrayLength(&a) * 2u;
}
)",
     {Zeros(4 * 5), Zeros(2)}},
    // With a size index for the buffer, the length comes from the uniform buffer the backend
    // fills (24 bytes here, though 32 are bound), not from the binding.
    {"ArrayLengthFromTheSizeUniform",
     R"(
@group(0) @binding(0) var<storage, read_write> a : array<u32>;
@group(0) @binding(1) var<storage, read_write> out : array<u32, 2>;
@compute @workgroup_size(1) fn main() {
  out[0] = arrayLength(&a);
  out[1] = 7u;
}
)",
     {{0, 1, 2, 3, 4, 5, 6, 7}, Zeros(2), {0, 24, 0, 0}},
     {2},
     1,
     {},
     {},
     {},
     [](Options& o) {
         o.array_length_from_uniform.ubo_binding = {0, 2};
         o.array_length_from_uniform.bindpoint_to_size_index[{0, 0}] = 1;
     },
     {{1, 0, 6}}},
    {"StorageAndWorkgroupAtomicsWithOldValues",
     R"(
@group(0) @binding(0) var<storage, read_write> counter : atomic<u32>;
@group(0) @binding(1) var<storage, read_write> old : array<u32, 64>;
@group(0) @binding(2) var<storage, read_write> result : array<i32, 4>;
var<workgroup> w : atomic<i32>;
@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) i : u32) {
  old[i] = u32(atomicAdd(&counter, 1u) >= 10u);
  atomicSub(&w, i32(i));
  atomicMax(&w, -1000000);
  workgroupBarrier();
  if (i == 0u) {
    result[0] = atomicLoad(&w);
    result[1] = atomicExchange(&w, 5);
    let r = atomicCompareExchangeWeak(&w, 5, 9);
    result[2] = r.old_value + select(0, 100, r.exchanged);
    result[3] = atomicOr(&w, 0x30) | atomicXor(&w, 1);
  }
}
)",
     {{10}, Zeros(64), Zeros(4)}},
    {"Bitcasts",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 8>;
fn rf(x : f32) -> f32 { return x; }
fn ri(x : i32) -> i32 { return x; }
fn ru(x : u32) -> u32 { return x; }
@compute @workgroup_size(1) fn main() {
  out[0] = bitcast<u32>(rf(-2.5));
  out[1] = bitcast<u32>(bitcast<f32>(ru(0x3fc00000u)) * 2.0);
  out[2] = bitcast<u32>(ri(-7));
  let v = bitcast<vec2<i32>>(vec2<f32>(rf(1.0), rf(-1.0)));
  out[3] = u32(v.x); out[4] = u32(v.y);
  let g = bitcast<vec4<u32>>(vec4<i32>(ri(-1), 2, ri(-3), 4));
  out[5] = g.x ^ g.z;
  out[6] = bitcast<u32>(bitcast<i32>(out[0]) >> 3u);
  out[7] = bitcast<u32>(bitcast<vec3<f32>>(vec3<u32>(ru(0x40000000u))).y);
}
)",
     {Zeros(8)}},
    {"NumericBuiltins",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 16>;
@group(0) @binding(1) var<storage, read_write> input : array<i32, 4>;
fn rf(x : f32) -> f32 { return x; }
@compute @workgroup_size(1) fn main() {
  out[0] = bitcast<u32>(trunc(f32(input[0] - 8) * 0.5));
  out[1] = bitcast<u32>(sign(input[0]));
  out[2] = bitcast<u32>(sign(input[1]));
  out[3] = bitcast<u32>(sign(input[2]));
  out[4] = bitcast<u32>(select(input[0], input[1], input[2] > 0));
  out[5] = bitcast<u32>(quantizeToF16(rf(1.00001)));
  out[6] = bitcast<u32>(countOneBits(input[1]));
  out[7] = bitcast<u32>(reverseBits(input[1]));
  out[8] = bitcast<u32>(reverseBits(input[3]));
  out[9] = bitcast<u32>(countOneBits(vec2<i32>(input[3], -1)).y);
  out[10] = bitcast<u32>(sign(rf(-2.0)) + sign(rf(3.5)));
  out[11] = u32(abs(asinh(rf(1.0)) - 0.881373587) < 1e-5) + u32(abs(acosh(rf(2.0)) - 1.3169579) < 1e-5) * 2u + u32(abs(atanh(rf(0.5)) - 0.54930614) < 1e-5) * 4u;
  out[12] = u32(acosh(rf(1.0)) == 0.0) + u32(atanh(rf(0.0)) == 0.0);
  let m = modf(rf(-2.5));
  out[13] = bitcast<u32>(m.fract) ^ bitcast<u32>(m.whole);
  let fr = frexp(rf(12.0));
  out[14] = bitcast<u32>(fr.fract) + bitcast<u32>(fr.exp);
  let fv = frexp(vec2<f32>(rf(0.375), rf(1024.0)));
  let mv = modf(vec2<f32>(rf(3.25), rf(-0.75)));
  out[15] = bitcast<u32>(fv.fract.x + f32(fv.exp.y) + mv.fract.x + mv.whole.y);
}
)",
     {Zeros(16), {Bits(5), Bits(-6), Bits(0), Bits(0x12345678)}}},
    // glslang lacks the shader model 6.4 and 6.6 packed 4x8 intrinsics: the row takes the
    // polyfills Direct3D 11 asks for (only DXC could judge the intrinsics themselves).
    {"PackingAndPacked4x8",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 16>;
fn rf(x : f32) -> f32 { return x; }
fn ri(x : i32) -> i32 { return x; }
fn ru(x : u32) -> u32 { return x; }
@compute @workgroup_size(1) fn main() {
  out[0] = pack4xI8(vec4<i32>(ri(1), -2, 127, ri(-128)));
  out[1] = pack4xU8(vec4<u32>(ru(1u), 2u, 255u, 0u));
  out[2] = pack4xI8Clamp(vec4<i32>(ri(1000), -1000, 5, -5));
  out[3] = pack4xU8Clamp(vec4<u32>(ru(1000u), 3u, 256u, 7u));
  let s = unpack4xI8(ru(0x80ff7f01u));
  out[4] = bitcast<u32>(s.x + s.y * 10 + s.z * 100 + s.w * 1000);
  let u = unpack4xU8(ru(0x80ff7f01u));
  out[5] = u.x + u.y + u.z + u.w;
  out[6] = bitcast<u32>(dot4I8Packed(ru(0x01fe7f80u), 0x02030405u));
  out[7] = dot4U8Packed(ru(0x01fe7f80u), 0x02030405u);
  out[8] = pack2x16snorm(vec2<f32>(rf(-1.0), 0.25));
  out[9] = pack2x16unorm(vec2<f32>(rf(0.25), 1.0));
  let f = unpack2x16float(ru(0x40003c00u));
  out[10] = bitcast<u32>(f.x + f.y);
  let n = unpack4x8unorm(ru(0xff800000u));
  out[11] = u32(n.w) + u32(n.z > 0.5) * 2u;
  out[12] = pack4x8snorm(vec4<f32>(rf(1.0), -1.0, 0.25, 0.0));
  out[13] = pack4x8unorm(vec4<f32>(rf(1.0), 0.0, 0.25, 2.0));
  out[14] = pack2x16float(vec2<f32>(rf(1.0), -2.0));
  let sn = unpack2x16snorm(ru(0x7fff8001u));
  out[15] = bitcast<u32>(sn.x + sn.y);
}
)",
     {Zeros(16)},
     {},
     1,
     {},
     {},
     {},
     [](Options& o) {
         o.polyfill_packed_4x8_dot_product = true;
         o.polyfill_pack_unpack_4x8 = true;
     },
     // lavapipe's UnpackHalf2x16 leaves out the high half here: 1.0 where WGSL gives 3.0.
     {{0, 10, 0x40400000u}}},
    // WGSL's definitions of the packing builtins, frexp and modf, as values.
    {"SpecifiedPackingFrexpAndModfValues",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 20>;
fn rf(x : f32) -> f32 { return x; }
fn ru(x : u32) -> u32 { return x; }
@compute @workgroup_size(1) fn main() {
  out[0] = pack4x8unorm(vec4<f32>(rf(1.0), 0.0, 0.0, 1.0));
  out[1] = pack2x16snorm(vec2<f32>(rf(-1.0), 1.0));
  out[2] = pack2x16unorm(vec2<f32>(rf(2.0), -1.0));
  out[3] = pack4x8snorm(vec4<f32>(rf(-1.0), -1.0, -1.0, -1.0));
  let a = unpack2x16snorm(ru(0x80008000u));
  out[4] = bitcast<u32>(a.x); out[5] = bitcast<u32>(a.y);
  out[6] = bitcast<u32>(unpack2x16snorm(ru(0x00007fffu)).x);
  let b = unpack4x8snorm(ru(0x80u));
  out[7] = bitcast<u32>(b.x); out[8] = bitcast<u32>(b.y);
  let c = unpack4x8unorm(ru(0xff000000u));
  out[9] = bitcast<u32>(c.x); out[10] = bitcast<u32>(c.w);
  let f = frexp(rf(8.0));
  out[11] = bitcast<u32>(f.fract); out[12] = bitcast<u32>(f.exp);
  let m = modf(rf(-1.5));
  out[13] = bitcast<u32>(m.fract); out[14] = bitcast<u32>(m.whole);
}
)",
     {Zeros(20)},
     {},
     1,
     {},
     {},
     {{0xFF0000FFu, 0x7FFF8001u, 0x0000FFFFu, 0x81818181u, Bits(-1.f), Bits(-1.f), Bits(1.f),
       Bits(-1.f),  Bits(0.f),   Bits(0.f),   Bits(1.f),   Bits(0.5f), Bits(4),    Bits(-0.5f),
       Bits(-1.f),  0,           0,           0,           0,          0}}},
    // HLSL has no num_workgroups builtin: the backend supplies the counts in a uniform at the
    // root-constant binding, group 0 (here binding 1, holding the dispatch's counts).
    {"NumWorkgroupsFromTheRootConstants",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 8>;
@compute @workgroup_size(2)
fn main(@builtin(num_workgroups) n : vec3<u32>, @builtin(workgroup_id) w : vec3<u32>,
        @builtin(local_invocation_id) l : vec3<u32>,
        @builtin(global_invocation_id) g : vec3<u32>) {
  out[g.x] = n.x * 1000u + n.z * 100u + w.x * 10u + l.x;
}
)",
     {Zeros(8), {3, 1, 1, 0}},
     {1},
     3,
     {},
     {},
     {{3100, 3101, 3110, 3111, 3120, 3121, 0, 0}, {3, 1, 1, 0}},
     [](Options& o) {
         o.root_constant_binding_point = BindingPoint{0, 1};
     }},
    // A 2x2 array of two layers (texels 100, 101, ... component by component) and a 4x4 texture
    // of three levels (16 + 4 + 1 texels, counting from 0).
    {"TextureArrayLayersAndMipLevels",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<f32, 12>;
@group(0) @binding(1) var arr : texture_2d_array<f32>;
@group(0) @binding(2) var mip : texture_2d<f32>;
@compute @workgroup_size(1) fn main() {
  out[0] = f32(textureNumLayers(arr));
  out[1] = f32(textureNumLevels(mip));
  let d1 = textureDimensions(mip, 1);
  out[2] = f32(d1.x * 10u + d1.y);
  out[3] = textureLoad(arr, vec2<i32>(1, 0), 1, 0).x;
  out[4] = textureLoad(mip, vec2<u32>(0u, 1u), 1).y;
  out[5] = textureLoad(mip, vec2<u32>(1u, 1u), 0).z;
  let ad = textureDimensions(arr);
  out[6] = f32(ad.x * 10u + ad.y);
  out[7] = f32(textureNumLevels(arr));
  out[8] = textureLoad(mip, vec2<i32>(0, 0), 2).w;
  out[9] = f32(textureDimensions(mip, 2).x);
}
)",
     {Zeros(12)},
     {},
     1,
     {},
     {{{2, 2, Ramp(32, 100.f), 1, 2}}, {{4, 4, Ramp(84, 0.f), 3, 0}}},
     {{Bits(2.f), Bits(3.f), Bits(22.f), Bits(120.f), Bits(73.f), Bits(22.f), Bits(22.f), Bits(1.f),
       Bits(83.f), Bits(1.f), 0, 0}}},
    {"ValuesOutOfIfsLoopsAndSwitches",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<i32, 8>;
@group(0) @binding(1) var<storage, read_write> input : array<i32, 4>;
@compute @workgroup_size(1) fn main() {
  var a = 0;
  if (input[0] > 2) { a = 10; } else if (input[0] < 0) { a = 20; } else { a = 30; }
  out[0] = a;
  var sum = 0;
  for (var i = 0; i < input[1]; i++) {
    if (i == 3) { continue; }
    if (i == 7) { break; }
    sum += i;
  }
  out[1] = sum;
  var k = 0;
  loop {
    k += 2;
    continuing { break if k >= input[2]; }
  }
  out[2] = k;
  for (var j = 0; j < 4; j++) {
    switch (input[j]) {
      case 1, 2: { out[3 + j] = 100; }
      case 5: { out[3 + j] = 500; }
      default: { out[3 + j] = -1; }
    }
  }
  var w = 0;
  while (w < 5) { w += input[3]; }
  out[7] = w;
}
)",
     {Zeros(8), {Bits(5), Bits(10), Bits(9), Bits(2)}}},
    {"IntegerDivisionAndRemainderEdges",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<i32, 12>;
@group(0) @binding(1) var<storage, read_write> input : array<i32, 4>;
@group(0) @binding(2) var<storage, read_write> uout : array<u32, 4>;
@compute @workgroup_size(1) fn main() {
  let mn = input[0];  // i32 minimum
  let m1 = input[1];  // -1
  let z = input[2];   // 0
  let seven = input[3];
  out[0] = mn / m1;
  out[1] = mn % m1;
  out[2] = seven / z;
  out[3] = seven % z;
  out[4] = -seven / 2;
  out[5] = -seven % 2;
  out[6] = seven % -3;
  let v = vec2<i32>(mn, seven) / vec2<i32>(m1, z);
  out[7] = v.x; out[8] = v.y;
  out[9] = (seven << u32(seven * 5)) >> u32(seven * 5 - 2);
  let u = u32(seven);
  uout[0] = u / u32(z);
  uout[1] = u % u32(z);
  uout[2] = 0xffffffffu / u;
  uout[3] = u << (u * 5u);
}
)",
     {Zeros(12),
      {Bits(std::numeric_limits<int32_t>::min()), Bits(-1), Bits(0), Bits(7)},
      Zeros(4)}},
    {"FloatRemainderAndMatrixProducts",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<f32, 16>;
@group(0) @binding(1) var<storage, read_write> input : array<f32, 4>;
@compute @workgroup_size(1) fn main() {
  out[0] = input[0] % input[1];
  out[1] = -input[0] % input[1];
  out[2] = input[0] % -input[1];
  let v = vec2<f32>(input[0], -input[0]) % vec2<f32>(input[2]);
  out[3] = v.x; out[4] = v.y;
  let m = mat2x3<f32>(vec3<f32>(1.0, 2.0, 3.0), vec3<f32>(input[0], input[1], input[2]));
  let n = mat3x2<f32>(vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 2.0), vec2<f32>(1.0, 1.0));
  let p = m * n;
  out[5] = p[0].x; out[6] = p[1].y; out[7] = p[2].z;
  let mv = m * vec2<f32>(2.0, 1.0);
  out[8] = mv.z;
  let vm = vec3<f32>(1.0, 1.0, 1.0) * m;
  out[9] = vm.y;
  let q = mat2x2<f32>(input[1] - 1.0, 2.0, 3.0, 4.0) * mat2x2<f32>(0.0, 1.0, 1.0, input[3]);
  out[10] = q[0].x; out[11] = q[1].y;
  out[12] = (m * 2.0)[1].z;
}
)",
     {Zeros(16), {Bits(7.5f), Bits(2.0f), Bits(4.0f), 0}}},
    {"TextureQueriesLoadsAndStores",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<f32, 8>;
@group(0) @binding(1) var img : texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(2) var tex : texture_2d<f32>;
@compute @workgroup_size(1) fn main() {
  let d = textureDimensions(tex);
  out[0] = f32(d.x); out[1] = f32(d.y);
  out[2] = f32(textureNumLevels(tex));
  let t = textureLoad(tex, vec2<u32>(1u, 1u), 0);
  out[3] = t.x; out[4] = t.w;
  let e = textureDimensions(img);
  out[5] = f32(e.x * 10u + e.y);
  textureStore(img, vec2<u32>(1u, 0u), vec4<f32>(1.0, 0.0, 0.2, 1.0));
  textureStore(img, vec2<i32>(0, 1), t / 16.0);
  out[6] = textureLoad(tex, vec2<i32>(0, 1), 0).z;
}
)",
     {Zeros(8)},
     {},
     1,
     {{2, 2, {}}},
     {{{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}}}},
    // HLSL has only the exclusive scan: the inclusive one adds the own value, which must not call
    // f() a second time (calls stays 1 in every invocation).
    {"SubgroupInclusiveAddOfACall",
     R"(
enable subgroups;
@group(0) @binding(0) var<storage, read_write> out : array<u32, 12>;
var<private> calls : u32;
var<private> lane : u32;
fn f() -> u32 { calls += 1u; return lane + 1u; }
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i : u32) {
  lane = i;
  out[i] = subgroupInclusiveAdd(f());
  out[4u + i] = calls;
  out[8u + i] = u32(subgroupInclusiveMul(f32(f())));
}
)",
     {Zeros(12)},
     {},
     1,
     {},
     {},
     {{1, 3, 6, 10, 1, 1, 1, 1, 1, 2, 6, 24}}},
    // HLSL names no storage texel format: RWTexture2D<float4> must hold rgba32float texels whole
    // (values beyond 1, negative, and the largest f16 among them).
    {"StorageTexturesOnRgba32FloatImages",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<f32, 4>;
@group(0) @binding(1) var img : texture_storage_2d<rgba32float, write>;
@group(0) @binding(2) var rw : texture_storage_2d<rgba32float, read_write>;
@compute @workgroup_size(1) fn main() {
  let d = textureDimensions(img);
  out[0] = f32(d.x * 10u + d.y);
  textureStore(img, vec2<u32>(1u, 0u), vec4<f32>(1.5, -2.0, 0.25, 1e10));
  textureStore(img, vec2<i32>(0, 1), vec4<f32>(-0.0, 65504.0, 3.0, -1.0));
  let old = textureLoad(rw, vec2<i32>(1, 1));
  out[1] = old.x + old.w;
  textureStore(rw, vec2<i32>(1, 1), old + vec4<f32>(7.0, 8.0, 9.0, 10.0));
  textureStore(rw, vec2<i32>(0, 0), vec4<f32>(f32(textureDimensions(rw).y), 2.0, 3.0, 4.0));
  out[2] = textureLoad(rw, vec2<i32>(1, 0)).y - 0.5;
}
)",
     {Zeros(4)},
     {},
     1,
     {{2, 2, {}, spirv::writer::test::StorageImageFormat::kRgba32Float},
      {2, 2, {}, spirv::writer::test::StorageImageFormat::kRgba32Float}},
     {},
     {{Bits(22.f), Bits(0.f), Bits(-0.5f), 0}}},
    // What the writer's default polyfill choices must leave as WGSL defines it: a float out of the
    // integer type's range converts to the nearest value exactly representable in f32 (2^31 - 128,
    // -2^31, 2^32 - 256, 0), integer clamp is min(max(e, low), high) also for crossed bounds,
    // saturate is clamp(e, 0.0, 1.0), and reflect(e1, e2) is e1 - 2 * dot(e2, e1) * e2, with and
    // without the vec2<f32> reflect polyfill.
    {"DefaultPolyfillsConversionsClampSaturateReflect",
     kPolyfillRowWgsl,
     {Zeros(13), kPolyfillInputs},
     {},
     1,
     {},
     {},
     {kPolyfillExpected, kPolyfillInputs}},
    {"PolyfilledVec2Reflect",
     kPolyfillRowWgsl,
     {Zeros(13), kPolyfillInputs},
     {},
     1,
     {},
     {},
     {kPolyfillExpected, kPolyfillInputs},
     [](Options& o) { o.polyfill_reflect_vec2_f32 = true; }},
};

/// The rows that only the FXC rewrites change, run under both compilers as well.
const DifferentialCase kFxcRewriteCases[] = {
    {"ContinueInsideADefaultOnlySwitch",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<i32, 2>;
@compute @workgroup_size(1) fn main() {
  var s = 0;
  for (var i = 0; i < 6; i++) {
    switch (i) {
      default: {
        if (i % 2 == 0) { continue; }
        s += i;
      }
    }
  }
  out[0] = s;
  out[1] = 1;
}
)",
     {Zeros(2)}},
    {"DynamicMatrixColumnAndVecBoolElementStores",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<f32, 8>;
@group(0) @binding(1) var<storage, read_write> idx : array<i32, 2>;
@compute @workgroup_size(1) fn main() {
  var m = mat2x2<f32>(1.0, 2.0, 3.0, 4.0);
  m[idx[0]] = vec2<f32>(9.0, 8.0);
  m[idx[1]][idx[0]] = 5.0;
  var b = vec3<bool>(false, false, false);
  b[idx[1]] = true;
  var v = vec4<f32>(0.0);
  v[idx[0] + 2] = 6.0;
  out[0] = m[0].x; out[1] = m[0].y; out[2] = m[1].x; out[3] = m[1].y;
  out[4] = select(0.0, 1.0, b.x); out[5] = select(0.0, 1.0, b.y);
  out[6] = v.z; out[7] = v.w;
}
)",
     {Zeros(8), {Bits(1), Bits(0)}}},
    {"StructArrayAssignment",
     R"(
struct S { a : array<vec2<f32>, 4>, n : i32 }
@group(0) @binding(0) var<storage, read_write> out : array<f32, 9>;
@group(0) @binding(1) var<storage, read_write> idx : array<i32, 2>;
@compute @workgroup_size(1) fn main() {
  var s : S;
  for (var i = 0; i < 4; i++) {
    s.a[i] = vec2<f32>(f32(i), f32(-i));
  }
  s.a[idx[0]] = vec2<f32>(7.0, 7.5);
  s.a[idx[1]].y = 3.0;
  s.n = idx[0];
  for (var i = 0; i < 4; i++) {
    out[2 * i] = s.a[i].x;
    out[2 * i + 1] = s.a[i].y;
  }
  out[8] = f32(s.n);
}
)",
     {Zeros(9), {Bits(2), Bits(3)}}},
    // Indices past the end clamp (robustness), conversions beyond the target's range saturate,
    // and the bit builtins and shifts of 32 or more follow WGSL rather than the hardware.
    {"OutOfRangeIndicesConversionsAndBits",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 16>;
@group(0) @binding(1) var<storage, read_write> rt : array<u32>;
@group(0) @binding(2) var<storage, read_write> input : array<i32, 4>;
@compute @workgroup_size(1) fn main() {
  let big = input[0];
  var a = array<u32, 3>(7u, 8u, 9u);
  var v = vec4<u32>(1u, 2u, 3u, 4u);
  var m = mat2x2<f32>(1.0, 2.0, 3.0, 4.0);
  out[0] = a[big];
  out[1] = rt[big];
  out[2] = v[big];
  out[3] = u32(m[big][big]);
  out[4] = bitcast<u32>(i32(f32(input[1]) * 1e10));
  out[5] = u32(-f32(input[1]) * 1e10);
  out[6] = u32(f32(input[1]) * 1e10);
  out[7] = countLeadingZeros(u32(input[1]));
  out[8] = countTrailingZeros(u32(input[2]));
  out[9] = bitcast<u32>(firstLeadingBit(input[3]));
  out[10] = extractBits(u32(input[2]), u32(input[1]) * 30u, 8u);
  out[11] = insertBits(0u, 0xFFu, 28u, u32(input[1]) * 8u);
  out[12] = 1u << (u32(input[1]) * 33u);
  out[13] = bitcast<u32>(input[3] >> (u32(input[1]) * 35u));
  out[14] = reverseBits(u32(input[2]));
  out[15] = countOneBits(u32(input[3]));
}
)",
     {Zeros(16), {10, 20, 30}, {Bits(100), Bits(1), Bits(0x30), Bits(-5)}}},
    // Calls with side effects keep their order and count in short-circuits and compound
    // assignments; pointer parameters write through; workgroup memory starts zeroed.
    {"SideEffectsPointerParametersAndWorkgroupZeroing",
     R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 12>;
var<private> calls : u32;
var<workgroup> wg : array<u32, 4>;
fn bump(v : u32) -> u32 { calls = calls * 10u + v; return v; }
fn twice(p : ptr<function, u32>) { *p = *p * 2u; }
fn set_shared(p : ptr<workgroup, u32>, v : u32) { *p = v; }
@compute @workgroup_size(1) fn main() {
  out[0] = wg[1] + wg[3];
  if (bump(1u) == 0u && bump(2u) == 2u) { out[1] = 1u; }
  if (bump(3u) == 3u || bump(4u) == 4u) { out[2] = 1u; }
  var a = array<u32, 4>(0u, 0u, 0u, 0u);
  a[bump(2u)] += bump(5u);
  a[bump(1u)] *= 3u;
  out[3] = calls;
  out[4] = a[0]; out[5] = a[1]; out[6] = a[2];
  var x = 21u;
  twice(&x);
  out[7] = x;
  set_shared(&wg[2], 9u);
  out[8] = wg[2];
  var i = 0u;
  loop {
    i += 1u;
    if (i >= 4u) { break; }
    continuing { out[9] += i; }
  }
  out[10] = select(1u, 2u, bump(6u) > 5u);
  out[11] = calls % 1000000u;
}
)",
     {Zeros(12)},
     {},
     1,
     {},
     {},
     {{0, 0, 1, 13251, 0, 0, 5, 42, 9, 6, 2, 132516}}},
};

/// The two ways Generate makes HLSL: from core IR, and from the WGSL program through the
/// sanitizer and the AST printer.
enum class HlslRoad : uint8_t {
    kIR,
    kAST,
};

class HlslDifferentialTest : public testing::TestWithParam<DifferentialCase> {
  protected:
    void SetUp() override {
        std::string why;
        harness_ = VulkanHarnessEnvironment::Get(&why);
        if (harness_ == nullptr) {
            GTEST_SKIP() << why;
        }
    }

    /// @returns the case's program lowered to IR, or nothing after a test failure.
    std::optional<core::ir::Module> Lower() {
        Source::File file("shader.wgsl", GetParam().wgsl);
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

    ComputeJob Job(std::vector<uint32_t> spirv, const std::string& entry_point) {
        const DifferentialCase& c = GetParam();
        ComputeJob job;
        job.spirv = std::move(spirv);
        job.entry_point = entry_point;
        job.groups = {c.groups, 1, 1};
        job.buffers = c.buffers;
        job.uniform_buffers = c.uniform;
        job.images = c.images;
        job.sampled_images = c.sampled;
        return job;
    }

    /// Runs the case through the SPIR-V writer. @returns false after a test failure.
    bool RunSpirv(ComputeJob& job) {
        auto mod = Lower();
        if (!mod) {
            return false;
        }
        // lavapipe has no integer dot product feature for SPV_KHR_integer_dot_product, and its
        // PackSnorm4x8 sign-extends a negative top component (0xFFFFFF81 for four -1s, where
        // WGSL gives 0x81818181): the reference takes the writer's polyfills of both.
        spirv::writer::Options options;
        options.polyfill_packed_4x8_dot_product = true;
        options.polyfill_pack_unpack_4x8_norm = true;
        auto generated = spirv::writer::Generate(*mod, options);
        if (generated != Success) {
            ADD_FAILURE() << "SPIR-V writer: " << generated.Failure();
            return false;
        }
        job = Job(generated->spirv, "main");
        std::string failed = harness_->Run(job);
        EXPECT_EQ(failed, "") << "SPIR-V writer's output";
        return failed.empty();
    }

    /// Runs the case through the HLSL writer's @p road for @p compiler and @p step. @returns false
    /// after a test failure.
    bool RunHlsl(HlslRoad road, Compiler compiler, const HlslCompilerStep& step, ComputeJob& job) {
        Options options;
        options.compiler = compiler;
        options.entry_point_name = "velt_entry_point";
        if (GetParam().options) {
            GetParam().options(options);
        }
        Result<Output> generated = Failure("not generated");
        if (road == HlslRoad::kIR) {
            auto mod = Lower();
            if (!mod) {
                return false;
            }
            generated = Generate(*mod, options);
        } else {
            Source::File file("shader.wgsl", GetParam().wgsl);
            wgsl::reader::Options reader_options;
            reader_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
            Program program = wgsl::reader::Parse(&file, reader_options);
            // As the Direct3D backends prepare a program for this road: one entry point, renamed,
            // and no identifier that is an HLSL keyword.
            ast::transform::Manager manager;
            ast::transform::DataMap inputs;
            ast::transform::DataMap outputs;
            manager.Add<ast::transform::SingleEntryPoint>();
            manager.Add<ast::transform::Renamer>();
            inputs.Add<ast::transform::SingleEntryPoint::Config>("main");
            inputs.Add<ast::transform::Renamer::Config>(
                ast::transform::Renamer::Target::kHlsl,
                std::unordered_map<std::string, std::string>{{"main", "velt_entry_point"}});
            generated = Generate(manager.Run(program, inputs, outputs), options);
        }
        if (generated != Success) {
            ADD_FAILURE() << "HLSL writer: " << generated.Failure();
            return false;
        }
        hlsl_ = generated->hlsl;
        std::vector<uint32_t> spirv;
        std::string error = step.compile(hlsl_, "velt_entry_point", spirv);
        if (!error.empty() && !test::GlslangException(hlsl_, error).empty()) {
            // glslang, not HLSL, rejects the text: this road cannot run the row here.
            std::printf("not run (%s): %s\n", step.name,
                        test::GlslangException(hlsl_, error).c_str());
            return false;
        }
        if (error.rfind(kNotRun, 0) == 0) {
            std::printf("%s (%s)\n", error.c_str(), step.name);
            return false;
        }
        if (!error.empty()) {
            ADD_FAILURE() << step.name << ": " << error << "\n" << hlsl_;
            return false;
        }
        job = Job(spirv, "velt_entry_point");
        std::string failed = harness_->Run(job);
        EXPECT_EQ(failed, "") << hlsl_;
        return failed.empty();
    }

    VulkanComputeHarness* harness_ = nullptr;
    std::string hlsl_;
};

/// Compares every buffer and image of @p hlsl with @p spirv, but for the words of
/// @p reference_differs, which must hold their values.
void ExpectSameResults(ComputeJob spirv,
                       const ComputeJob& hlsl,
                       const std::vector<std::array<uint32_t, 3>>& reference_differs,
                       const std::string& text) {
    ASSERT_EQ(spirv.buffers.size(), hlsl.buffers.size());
    for (const auto& [buffer, index, value] : reference_differs) {
        EXPECT_EQ(hlsl.buffers[buffer][index], value) << "buffer " << buffer << " word " << index;
        spirv.buffers[buffer][index] = value;
    }
    for (size_t i = 0; i < spirv.buffers.size(); i++) {
        EXPECT_EQ(hlsl.buffers[i], spirv.buffers[i]) << "buffer " << i << "\n" << text;
    }
    for (size_t i = 0; i < spirv.images.size(); i++) {
        EXPECT_EQ(hlsl.images[i].texels, spirv.images[i].texels) << "image " << i << "\n" << text;
    }
}

TEST_P(HlslDifferentialTest, SameBuffersAsTheSpirvWriter) {
    ComputeJob reference;
    ASSERT_TRUE(RunSpirv(reference));
    if (!GetParam().expected.empty()) {
        EXPECT_EQ(reference.buffers, GetParam().expected) << "the SPIR-V writer's output";
    }
    for (HlslRoad road : {HlslRoad::kIR, HlslRoad::kAST}) {
        SCOPED_TRACE(road == HlslRoad::kIR ? "IR road" : "AST road");
        for (Compiler compiler : {Compiler::kDXC, Compiler::kFXC}) {
            SCOPED_TRACE(compiler == Compiler::kFXC ? "kFXC" : "kDXC");
            ComputeJob hlsl;
            if (RunHlsl(road, compiler, kGlslangStep, hlsl)) {
                ExpectSameResults(reference, hlsl, GetParam().reference_differs, hlsl_);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         HlslDifferentialTest,
                         testing::ValuesIn(kDifferentialCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(FxcRewrites,
                         HlslDifferentialTest,
                         testing::ValuesIn(kFxcRewriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo::hlsl::writer
