// Round trips: SPIR-V from glslangValidator (GLSL and HLSL) and from assembly is read into WGSL,
// which must resolve; Lumo's writer makes SPIR-V of it again, which must pass spirv-val; on a
// Vulkan device the original compute shader and its round trip must leave equal buffers.

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

enum class SourceKind { kGlsl, kHlsl, kAssembly };

struct RoundTripCase {
    const char* name;
    SourceKind kind;
    /// glslangValidator's stage name ("comp", "vert", "frag").
    const char* stage;
    const char* source;
    /// For compute shaders: the initial contents of the storage buffers at set 0, bindings 0, 1,
    /// ...; none for the other stages.
    std::vector<std::vector<uint32_t>> buffers;
    /// Writes the OpSMod results into the buffers the original shader left: the Vulkan device of
    /// the test machines (lavapipe) computes OpSMod as a truncated remainder, with the sign of the
    /// dividend, where SPIR-V gives the result the sign of the divisor.
    void (*smod_results)(std::vector<std::vector<uint32_t>>& buffers) = nullptr;
    /// When not empty, what buffer 1 must hold after the round trip, whatever the device says of
    /// the original.
    std::vector<uint32_t> results;
};

std::vector<uint32_t> Words(const std::vector<int32_t>& values) {
    return std::vector<uint32_t>(values.begin(), values.end());
}

// Signed operands of every sign combination, so that division and the two remainders differ.
const std::vector<int32_t> kDividends = {-7, 7, -7, 7, 13, -13, 0, 5};
const std::vector<int32_t> kDivisors = {2, -2, -2, 2, -4, 4, 3, -3};

// SPIR-V's OpSMod: the sign of a non-zero result is the divisor's.
int32_t SMod(int32_t a, int32_t b) {
    const int32_t r = a % b;
    return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

// a smod b for each pair of the inputs, at @p offset of buffer 1.
void PutSMod(std::vector<std::vector<uint32_t>>& buffers, size_t offset) {
    for (size_t i = 0; i < kDividends.size(); ++i) {
        buffers[1][offset + i] = static_cast<uint32_t>(SMod(kDividends[i], kDivisors[i]));
    }
}

std::vector<int32_t> Concat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr const char* kGlslCompute = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Inputs { int a[8]; int b[8]; } inputs;
layout(std430, set = 0, binding = 1) buffer Results {
  int quotient[8]; int modulo[8]; int total[8]; uint bits[8]; float f[8];
} results;
struct Pair { int x; float y; };
shared int tile[8];
void accumulate(inout int sum, int value) { sum += value; }
Pair make_pair(int i) { Pair p; p.x = i * 3 - 5; p.y = float(p.x) * 0.5; return p; }
void main() {
  uint lid = gl_LocalInvocationID.x;
  int i = int(lid);
  int a = inputs.a[i];
  int b = inputs.b[i];
  tile[lid] = a;
  barrier();
  results.quotient[i] = a / b;
  results.modulo[i] = a % b;
  int sum = 0;
  for (int k = 0; k < 4; ++k) { accumulate(sum, tile[(i + k) % 8]); }
  switch (i & 3) { case 0: sum += 1; break; case 1: sum -= 2; break; default: sum *= 2; break; }
  results.total[i] = sum;
  results.bits[i] = (uint(a) * 3u) ^ (uint(b) >> 1u);
  Pair p = make_pair(i);
  results.f[i] = p.y + (a > b ? 1.0 : -1.0);
}
)";

constexpr const char* kHlslCompute = R"(
RWStructuredBuffer<int> data : register(u0);
RWStructuredBuffer<int> results : register(u1);
groupshared int tile[8];
int twice(int v) { return v * 2; }
void bump(inout int v) { v += 3; }
[numthreads(8, 1, 1)]
void main(uint3 id : SV_DispatchThreadID, uint li : SV_GroupIndex) {
  int x = data[id.x];
  int y = data[id.x + 8];
  tile[li] = x;
  GroupMemoryBarrierWithGroupSync();
  results[id.x] = x / y;
  results[id.x + 8] = x % y;
  int s = 0;
  [loop] for (int k = 0; k < 8; ++k) { s += tile[k]; }
  bump(s);
  results[id.x + 16] = twice(s);
  results[id.x + 24] = (x > y) ? x - y : y - x;
}
)";

// Division and both remainders by hand, with a phi in the loop that sums the quotients.
constexpr const char* kAssemblyCompute = R"(
OpEntryPoint GLCompute %main "main" %lid
OpExecutionMode %main LocalSize 8 1 1
OpDecorate %lid BuiltIn LocalInvocationId
OpDecorate %arr ArrayStride 4
OpMemberDecorate %Buf 0 Offset 0
OpDecorate %Buf Block
OpDecorate %in DescriptorSet 0
OpDecorate %in Binding 0
OpDecorate %out DescriptorSet 0
OpDecorate %out Binding 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%v3uint = OpTypeVector %uint 3
%uint_8 = OpConstant %uint 8
%uint_16 = OpConstant %uint 16
%uint_24 = OpConstant %uint 24
%uint_32 = OpConstant %uint 32
%int_0 = OpConstant %int 0
%int_1 = OpConstant %int 1
%int_3 = OpConstant %int 3
%uint_0 = OpConstant %uint 0
%arr = OpTypeRuntimeArray %int
%Buf = OpTypeStruct %arr
%_ptr_SB_Buf = OpTypePointer StorageBuffer %Buf
%_ptr_SB_int = OpTypePointer StorageBuffer %int
%_ptr_Input_v3uint = OpTypePointer Input %v3uint
%_ptr_Input_uint = OpTypePointer Input %uint
%in = OpVariable %_ptr_SB_Buf StorageBuffer
%out = OpVariable %_ptr_SB_Buf StorageBuffer
%lid = OpVariable %_ptr_Input_v3uint Input
%main = OpFunction %void None %fn
%entry = OpLabel
%lid_x_ptr = OpAccessChain %_ptr_Input_uint %lid %uint_0
%i = OpLoad %uint %lid_x_ptr
%a_ptr = OpAccessChain %_ptr_SB_int %in %int_0 %i
%a = OpLoad %int %a_ptr
%i8 = OpIAdd %uint %i %uint_8
%b_ptr = OpAccessChain %_ptr_SB_int %in %int_0 %i8
%b = OpLoad %int %b_ptr
%div = OpSDiv %int %a %b
%rem = OpSRem %int %a %b
%mod = OpSMod %int %a %b
%o0 = OpAccessChain %_ptr_SB_int %out %int_0 %i
OpStore %o0 %div
%o1 = OpAccessChain %_ptr_SB_int %out %int_0 %i8
OpStore %o1 %rem
%i16 = OpIAdd %uint %i %uint_16
%o2 = OpAccessChain %_ptr_SB_int %out %int_0 %i16
OpStore %o2 %mod
OpBranch %header
%header = OpLabel
%k = OpPhi %int %int_0 %entry %k_next %latch
%acc = OpPhi %int %a %entry %acc_next %latch
OpLoopMerge %merge %latch None
OpBranch %body
%body = OpLabel
%acc_next = OpSMod %int %acc %int_3
OpBranch %latch
%latch = OpLabel
%k_next = OpIAdd %int %k %int_1
%done = OpSGreaterThanEqual %bool %k_next %int_3
OpBranchConditional %done %merge %header
%merge = OpLabel
%i24 = OpIAdd %uint %i %uint_24
%o3 = OpAccessChain %_ptr_SB_int %out %int_0 %i24
OpStore %o3 %acc
OpReturn
OpFunctionEnd
)";

// isnan and isinf, which WGSL lacks, over NaNs, infinities and their neighbours.
constexpr const char* kGlslNanInf = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Inputs { float x[8]; } inputs;
layout(std430, set = 0, binding = 1) buffer Results { uint flags[8]; uint vector_flags[8]; } results;
void main() {
  uint i = gl_LocalInvocationID.x;
  float x = inputs.x[i];
  results.flags[i] = (isnan(x) ? 1u : 0u) | (isinf(x) ? 2u : 0u);
  bvec2 n = isnan(vec2(x, 1.0));
  bvec2 f = isinf(vec2(0.0, x));
  results.vector_flags[i] = (n.x ? 1u : 0u) | (n.y ? 4u : 0u) | (f.y ? 2u : 0u) | (f.x ? 8u : 0u);
}
)";

// NaNs and infinities made from their bits, a common way to mark values: glslang keeps each
// uintBitsToFloat of a constant as a bitcast, which the reader computes at run time, and the
// stores keep the bits.
constexpr const char* kGlslNanMarkers = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Inputs { float x[8]; } inputs;
layout(std430, set = 0, binding = 1) buffer Results { float v[8]; float marks[4]; } results;
void main() {
  uint i = gl_LocalInvocationID.x;
  float x = inputs.x[i];
  results.v[i] = x < 0.0 ? uintBitsToFloat(0x7fc00000u) : x;
  if (i == 0u) {
    results.marks[0] = uintBitsToFloat(0xffc00000u);
    results.marks[1] = uintBitsToFloat(0x7fffffffu);
    results.marks[2] = uintBitsToFloat(0x7f800000u);
    results.marks[3] = uintBitsToFloat(0xff800000u);
  }
}
)";

// The workgroup id read in a callee travels as a parameter.
constexpr const char* kGlslWorkgroupId = R"(#version 450
layout(local_size_x = 4) in;
layout(std430, set = 0, binding = 0) buffer Results { uint values[4]; } results;
uint group_base() { return gl_WorkGroupID.x * 100u + gl_WorkGroupID.y; }
void main() {
  results.values[gl_LocalInvocationID.x] = group_base() + gl_LocalInvocationID.x;
}
)";

// A single-block loop whose phis feed each other: s_next reads the i that the same back-edge
// overwrites. Leaves 0 + 1 + ... + (n - 2) for n = the invocation's input.
constexpr const char* kAssemblyPhiLoop = R"(
OpEntryPoint GLCompute %main "main" %lid
OpExecutionMode %main LocalSize 4 1 1
OpDecorate %lid BuiltIn LocalInvocationId
OpDecorate %arr ArrayStride 4
OpMemberDecorate %Buf 0 Offset 0
OpDecorate %Buf Block
OpDecorate %in DescriptorSet 0
OpDecorate %in Binding 0
OpDecorate %out DescriptorSet 0
OpDecorate %out Binding 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%v3uint = OpTypeVector %uint 3
%int_0 = OpConstant %int 0
%int_1 = OpConstant %int 1
%uint_0 = OpConstant %uint 0
%arr = OpTypeRuntimeArray %int
%Buf = OpTypeStruct %arr
%_ptr_SB_Buf = OpTypePointer StorageBuffer %Buf
%_ptr_SB_int = OpTypePointer StorageBuffer %int
%_ptr_Input_v3uint = OpTypePointer Input %v3uint
%_ptr_Input_uint = OpTypePointer Input %uint
%in = OpVariable %_ptr_SB_Buf StorageBuffer
%out = OpVariable %_ptr_SB_Buf StorageBuffer
%lid = OpVariable %_ptr_Input_v3uint Input
%main = OpFunction %void None %fn
%entry = OpLabel
%lid_x = OpAccessChain %_ptr_Input_uint %lid %uint_0
%x = OpLoad %uint %lid_x
%n_ptr = OpAccessChain %_ptr_SB_int %in %int_0 %x
%n = OpLoad %int %n_ptr
OpBranch %loop
%loop = OpLabel
%i = OpPhi %int %int_0 %entry %i_next %loop
%s = OpPhi %int %int_0 %entry %s_next %loop
%s_next = OpIAdd %int %s %i
%i_next = OpIAdd %int %i %int_1
%done = OpSGreaterThanEqual %bool %i_next %n
OpLoopMerge %merge %loop None
OpBranchConditional %done %merge %loop
%merge = OpLabel
%o = OpAccessChain %_ptr_SB_int %out %int_0 %x
OpStore %o %s
OpReturn
OpFunctionEnd
)";

// A vertex shader writing the per-vertex block and a signed vertex index, by hand.
constexpr const char* kAssemblyVertex = R"(
OpEntryPoint Vertex %main "main" %vi %pv %out
OpDecorate %vi BuiltIn VertexIndex
OpMemberDecorate %PV 0 BuiltIn Position
OpMemberDecorate %PV 1 BuiltIn PointSize
OpDecorate %PV Block
OpDecorate %out Location 0
OpDecorate %out Flat
%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%v4float = OpTypeVector %float 4
%int_0 = OpConstant %int 0
%int_1 = OpConstant %int 1
%int_3 = OpConstant %int 3
%float_1 = OpConstant %float 1
%PV = OpTypeStruct %v4float %float
%_ptr_Output_PV = OpTypePointer Output %PV
%_ptr_Output_v4float = OpTypePointer Output %v4float
%_ptr_Output_float = OpTypePointer Output %float
%_ptr_Input_int = OpTypePointer Input %int
%_ptr_Output_int = OpTypePointer Output %int
%pv = OpVariable %_ptr_Output_PV Output
%vi = OpVariable %_ptr_Input_int Input
%out = OpVariable %_ptr_Output_int Output
%main = OpFunction %void None %fn
%entry = OpLabel
%index = OpLoad %int %vi
%m = OpSMod %int %index %int_3
OpStore %out %m
%f = OpConvertSToF %float %m
%pos = OpCompositeConstruct %v4float %f %f %f %float_1
%pos_ptr = OpAccessChain %_ptr_Output_v4float %pv %int_0
OpStore %pos_ptr %pos
%size_ptr = OpAccessChain %_ptr_Output_float %pv %int_1
OpStore %size_ptr %float_1
OpReturn
OpFunctionEnd
)";

// A fragment shader reading and writing the sample mask and discarding, by hand.
constexpr const char* kAssemblyFragment = R"(
OpEntryPoint Fragment %main "main" %mask_in %mask_out %color
OpExecutionMode %main OriginUpperLeft
OpDecorate %mask_in BuiltIn SampleMask
OpDecorate %mask_in Flat
OpDecorate %mask_out BuiltIn SampleMask
OpDecorate %color Location 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%v4float = OpTypeVector %float 4
%uint_0 = OpConstant %uint 0
%uint_1 = OpConstant %uint 1
%int = OpTypeInt 32 1
%int_0 = OpConstant %int 0
%float_1 = OpConstant %float 1
%arr = OpTypeArray %uint %uint_1
%_ptr_Input_arr = OpTypePointer Input %arr
%_ptr_Output_arr = OpTypePointer Output %arr
%_ptr_Input_uint = OpTypePointer Input %uint
%_ptr_Output_uint = OpTypePointer Output %uint
%_ptr_Output_v4float = OpTypePointer Output %v4float
%mask_in = OpVariable %_ptr_Input_arr Input
%mask_out = OpVariable %_ptr_Output_arr Output
%color = OpVariable %_ptr_Output_v4float Output
%main = OpFunction %void None %fn
%entry = OpLabel
%in_ptr = OpAccessChain %_ptr_Input_uint %mask_in %int_0
%mask = OpLoad %uint %in_ptr
%none = OpIEqual %bool %mask %uint_0
OpSelectionMerge %merge None
OpBranchConditional %none %kill %merge
%kill = OpLabel
OpKill
%merge = OpLabel
%out_ptr = OpAccessChain %_ptr_Output_uint %mask_out %int_0
%low = OpBitwiseAnd %uint %mask %uint_1
OpStore %out_ptr %low
%fmask = OpConvertUToF %float %mask
%c = OpCompositeConstruct %v4float %fmask %fmask %fmask %float_1
OpStore %color %c
OpReturn
OpFunctionEnd
)";

constexpr const char* kGlslVertex = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out int v_index;
layout(set = 0, binding = 0) uniform Camera { mat4 view_proj; float scale[2]; } camera;
void main() {
  v_uv = uv * camera.scale[gl_VertexIndex % 2];
  v_index = gl_VertexIndex;
  gl_Position = camera.view_proj * vec4(position, 1.0);
}
)";

constexpr const char* kGlslFragment = R"(#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in int v_index;
layout(location = 0) out vec4 color;
vec4 shade(vec2 uv, int index) {
  vec4 c = vec4(uv, 0.0, 1.0);
  for (int k = 0; k < index; ++k) {
    if (c.x > 0.5) { c.y += 0.1; } else { c.z -= 0.1; }
  }
  return c;
}
void main() {
  color = shade(v_uv, v_index);
  if (color.w < 0.0) { discard; }
}
)";

constexpr const char* kHlslPixel = R"(
struct PSInput { float4 pos : SV_Position; float2 uv : TEXCOORD0; nointerpolation uint id : TEXCOORD1; };
float4 main(PSInput input) : SV_Target {
  float4 c = float4(input.uv, 0, 1);
  switch (input.id % 3) {
    case 0: c.x = 1; break;
    case 1: c.y = 1; break;
    default: c.z = 1; break;
  }
  return c;
}
)";

// GLSL.std.450: the matrix inverses, the scalar forms WGSL spells out and findMSB of both
// signednesses. Every input comes from the buffer (s = 1.0), so nothing folds at compile time;
// each flag says the result is within 1e-5 of the exact value. The matrices are diagonally
// dominant, not symmetric and without zeros, so that every term of the inverse counts.
constexpr const char* kGlslMath = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Inputs { float x[4]; } inputs;
layout(std430, set = 0, binding = 1) buffer Results { uint r[12]; } results;
uint near(float a, float b) { return abs(a - b) <= 1e-5 * max(1.0, abs(b)) ? 1u : 0u; }
uint identity2(mat2 m) {
  mat2 p = inverse(m) * m;
  return near(p[0][0], 1.0) & near(p[0][1], 0.0) & near(p[1][0], 0.0) & near(p[1][1], 1.0);
}
uint identity3(mat3 m) {
  mat3 p = inverse(m) * m;
  uint ok = 1u;
  for (int i = 0; i < 3; ++i) for (int j = 0; j < 3; ++j) ok &= near(p[i][j], i == j ? 1.0 : 0.0);
  return ok;
}
uint identity4(mat4 m) {
  mat4 p = inverse(m) * m;
  uint ok = 1u;
  for (int i = 0; i < 4; ++i) for (int j = 0; j < 4; ++j) ok &= near(p[i][j], i == j ? 1.0 : 0.0);
  return ok;
}
void main() {
  float s = inputs.x[0];
  results.r[0] = identity2(mat2(4.0, 1.0, 2.0, 3.0) * s);
  results.r[1] = identity3(mat3(5.0, 1.0, 2.0, 2.0, 6.0, 1.0, 1.0, 3.0, 7.0) * s);
  results.r[2] = identity4(mat4(6.0, 1.0, 2.0, 1.0, 2.0, 7.0, 1.0, 3.0, 1.0, 2.0, 8.0, 1.0,
                                3.0, 1.0, 2.0, 9.0) * s);
  results.r[3] = near(reflect(0.5 * s, s), -0.5);
  vec3 rv = reflect(vec3(1.0, -1.0, 0.0) * s, vec3(0.0, 1.0, 0.0) * s);
  results.r[4] = near(rv.x, 1.0) & near(rv.y, 1.0) & near(rv.z, 0.0);
  results.r[5] = near(refract(-0.8 * s, s, 0.5 * s), -0.9539392);
  vec2 tv = refract(vec2(0.6, -0.8) * s, vec2(0.0, 1.0) * s, 0.5 * s);
  results.r[6] = near(tv.x, 0.3) & near(tv.y, -0.9539392);
  results.r[7] = uint(findMSB(int(-8.0 * s)));
  results.r[8] = uint(findMSB(uint(256.0 * s)));
  results.r[9] = uint(findMSB(int(256.0 * s)));
  results.r[10] = near(faceforward(s, s, s), -1.0) & near(faceforward(s, -s, s), 1.0);
  results.r[11] = near(ldexp(1.5 * s, int(3.0 * s)), 12.0);
}
)";

// Atomics on workgroup and storage memory: add, max, compare-exchange loops (whose final values do
// not depend on the order of the invocations), a plain load of atomic memory, and adds into a
// std140 array of stride 16 (atomic members of the strided array's wrapper).
constexpr const char* kGlslAtomics = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Inputs { uint v[8]; } inputs;
layout(std430, set = 0, binding = 1) buffer Results {
  uint sum; int max_value; uint cas; uint count; uint shared_sum; int shared_max; uint shared_cas;
} results;
layout(std140, set = 0, binding = 2) buffer Counters { uint c[4]; } counters;
shared uint wsum;
shared int wmax;
shared uint wcas;
void main() {
  uint i = gl_LocalInvocationID.x;
  if (i == 0u) { wsum = 0u; wmax = -100; wcas = 0u; }
  barrier();
  uint v = inputs.v[i];
  atomicAdd(wsum, v);
  atomicMax(wmax, int(v) - 5);
  uint expected = 0u;
  while (true) {
    uint got = atomicCompSwap(wcas, expected, expected + i + 1u);
    if (got == expected) { break; }
    expected = got;
  }
  atomicAdd(results.sum, v * 2u);
  atomicMax(results.max_value, int(v) * 3 - 7);
  uint e = results.cas;
  while (true) {
    uint got = atomicCompSwap(results.cas, e, e + 2u);
    if (got == e) { break; }
    e = got;
  }
  atomicAdd(results.count, 1u);
  atomicAdd(counters.c[i % 4u], i);
  barrier();
  if (i == 0u) { results.shared_sum = wsum; results.shared_max = wmax; results.shared_cas = wcas; }
}
)";

// Row-major matrices in std140 and std430 blocks, read and written whole, by column (constant and
// dynamic index) and by element, arrays of them, and stride-16 float arrays. k = 1 comes from the
// buffer, so that the dynamic indices stay dynamic.
constexpr const char* kGlslRowMajor = R"(#version 450
layout(local_size_x = 1) in;
layout(std140, set = 0, binding = 0) buffer In {
  layout(row_major) mat2x3 a;
  layout(row_major) mat3 b;
  layout(row_major) mat4 c;
  layout(row_major) mat3 barr[2];
  float f[4];
} inb;
layout(std430, set = 0, binding = 1) buffer Out {
  layout(row_major) mat2x3 a;
  layout(row_major) mat3 b;
  layout(row_major) mat4 c;
  layout(row_major) mat3 barr[2];
  layout(row_major) mat4 carr[2];
  vec4 cols[4];
  float elems[8];
} outb;
layout(std140, set = 0, binding = 2) buffer Out140 {
  layout(row_major) mat2x3 a;
  layout(row_major) mat2x3 d;
  float f[4];
  float g[4];
} out140;
void main() {
  int k = int(inb.f[1]);
  outb.a = inb.a * 2.0;
  outb.b = inb.b;
  outb.c = inb.c;
  outb.c[1] = inb.c[2] + vec4(1.0);
  outb.c[0][3] = inb.c[3][0];
  outb.barr = inb.barr;
  outb.barr[1][k][2] = inb.barr[0][2][k];
  outb.carr[k] = inb.c;
  outb.carr[0][k] = inb.c[0];
  outb.cols[0] = vec4(inb.a[k], 0.5);
  outb.cols[1] = vec4(inb.b[2], 1.5);
  outb.cols[2] = inb.c[k];
  outb.cols[3] = vec4(inb.barr[k][1], inb.barr[1][k].y);
  outb.elems[0] = inb.a[1][2];
  outb.elems[1] = inb.b[k][1];
  outb.elems[2] = inb.f[3];
  outb.elems[3] = inb.c[k].w;
  out140.a = inb.a;
  out140.d[k] = inb.a[0];
  out140.d[0][1] = 7.0;
  out140.f = inb.f;
  out140.g[k] = inb.f[2];
}
)";

// HLSL through glslang: its default packing makes every matrix row-major in SPIR-V. Interlocked
// operations on groupshared and buffer memory.
constexpr const char* kHlslAtomicsAndMatrices = R"(
struct Data { float2x3 a; float3x3 b; float4x4 c; };
RWStructuredBuffer<Data> inb : register(u0);
RWStructuredBuffer<Data> outb : register(u1);
RWStructuredBuffer<uint> counters : register(u2);
groupshared uint gsum;
groupshared int gmax;
[numthreads(4, 1, 1)]
void main(uint li : SV_GroupIndex) {
  if (li == 0) { gsum = 0; gmax = -100; }
  GroupMemoryBarrierWithGroupSync();
  InterlockedAdd(gsum, li + 1);
  InterlockedMax(gmax, int(li) * 2 - 3);
  uint expected = 0;
  [loop] while (true) {
    uint got;
    InterlockedCompareExchange(counters[0], expected, expected + 2, got);
    if (got == expected) { break; }
    expected = got;
  }
  InterlockedAdd(counters[1], 5u);
  GroupMemoryBarrierWithGroupSync();
  if (li == 0) {
    counters[2] = gsum;
    counters[3] = asuint(gmax);
    int k = int(inb[0].a[0][0]);
    outb[0].a = inb[0].a * 2;
    outb[0].b = transpose(inb[0].b);
    outb[0].c = inb[0].c;
    outb[0].c[1] = inb[0].c[2];
    outb[0].c[k][3] = inb[0].c[3][k];
    outb[0].b[2][1] = inb[0].a[1][2];
    outb[0].a[k] = inb[0].b[k];
  }
}
)";

// Floats (i + 1) / 4 for @p count words, with word @p one_at holding 1.0.
std::vector<uint32_t> FloatWords(size_t count, size_t one_at) {
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; ++i) {
        const float value = i == one_at ? 1.0f : static_cast<float>(i + 1) / 4.0f;
        std::memcpy(&words[i], &value, sizeof(value));
    }
    return words;
}

const std::vector<RoundTripCase>& Cases() {
    static const std::vector<RoundTripCase> cases = {
        // GLSL's % on int is OpSMod.
        {"GlslCompute",
         SourceKind::kGlsl,
         "comp",
         kGlslCompute,
         {Words(Concat(kDividends, kDivisors)), std::vector<uint32_t>(40, 0)},
         [](std::vector<std::vector<uint32_t>>& buffers) { PutSMod(buffers, 8); }},
        // glslangValidator makes OpSMod of HLSL's % as well.
        {"HlslCompute",
         SourceKind::kHlsl,
         "comp",
         kHlslCompute,
         {Words(Concat(kDividends, kDivisors)), std::vector<uint32_t>(32, 0)},
         [](std::vector<std::vector<uint32_t>>& buffers) { PutSMod(buffers, 8); }},
        {"AssemblyCompute",
         SourceKind::kAssembly,
         "comp",
         kAssemblyCompute,
         {Words(Concat(kDividends, kDivisors)), std::vector<uint32_t>(32, 0)},
         [](std::vector<std::vector<uint32_t>>& buffers) {
             PutSMod(buffers, 16);
             for (size_t i = 0; i < kDividends.size(); ++i) {
                 buffers[1][24 + i] =
                     static_cast<uint32_t>(SMod(SMod(SMod(kDividends[i], 3), 3), 3));
             }
         }},
        // NaN, -NaN, a signalling NaN, +inf, -inf, the largest finite, -0.0 and 1.0.
        {"GlslNanInf",
         SourceKind::kGlsl,
         "comp",
         kGlslNanInf,
         {{0x7fc00000u, 0xffc00000u, 0x7f800001u, 0x7f800000u, 0xff800000u, 0x7f7fffffu,
           0x80000000u, 0x3f800000u},
          std::vector<uint32_t>(16, 0)},
         nullptr,
         {1, 1, 1, 2, 2, 0, 0, 0, 1, 1, 1, 2, 2, 0, 0, 0}},
        // 1.0, -1.0, 2.0, -3.0, 0.0, -0.0, 0.25 and -0.25: the negative ones become NaNs.
        {"GlslNanMarkers",
         SourceKind::kGlsl,
         "comp",
         kGlslNanMarkers,
         {{0x3f800000u, 0xbf800000u, 0x40000000u, 0xc0400000u, 0u, 0x80000000u, 0x3e800000u,
           0xbe800000u},
          std::vector<uint32_t>(12, 0)},
         nullptr,
         {0x3f800000u, 0x7fc00000u, 0x40000000u, 0x7fc00000u, 0u, 0x80000000u, 0x3e800000u,
          0x7fc00000u, 0xffc00000u, 0x7fffffffu, 0x7f800000u, 0xff800000u}},
        {"GlslMath",
         SourceKind::kGlsl,
         "comp",
         kGlslMath,
         {{0x3f800000u, 0, 0, 0}, std::vector<uint32_t>(12, 0)},
         nullptr,
         {1, 1, 1, 1, 1, 1, 1, 2, 8, 8, 1, 1}},
        {"GlslWorkgroupId",
         SourceKind::kGlsl,
         "comp",
         kGlslWorkgroupId,
         {std::vector<uint32_t>(4, 7)}},
        {"AssemblyPhiLoop",
         SourceKind::kAssembly,
         "comp",
         kAssemblyPhiLoop,
         {{1, 2, 4, 5}, std::vector<uint32_t>(4, 0)},
         nullptr,
         {0, 0, 3, 6}},
        {"GlslAtomics",
         SourceKind::kGlsl,
         "comp",
         kGlslAtomics,
         {{3, 9, 1, 7, 2, 8, 5, 4}, std::vector<uint32_t>(7, 0), std::vector<uint32_t>(16, 0)},
         nullptr,
         {78, 20, 16, 8, 39, 4, 36}},
        // In: a at 0, b at 48, c at 96, barr at 160, f at 256 (f[1], word 68, is k = 1).
        {"GlslRowMajor",
         SourceKind::kGlsl,
         "comp",
         kGlslRowMajor,
         {FloatWords(80, 68), std::vector<uint32_t>(128, 0), std::vector<uint32_t>(64, 0)}},
        // inb[0].a[0][0] (word 0) is k = 1.
        {"HlslAtomicsAndMatrices",
         SourceKind::kHlsl,
         "comp",
         kHlslAtomicsAndMatrices,
         {FloatWords(64, 0), std::vector<uint32_t>(64, 0), std::vector<uint32_t>(4, 0)}},
        {"AssemblyVertex", SourceKind::kAssembly, "vert", kAssemblyVertex, {}},
        {"AssemblyFragment", SourceKind::kAssembly, "frag", kAssemblyFragment, {}},
        {"GlslVertex", SourceKind::kGlsl, "vert", kGlslVertex, {}},
        {"GlslFragment", SourceKind::kGlsl, "frag", kGlslFragment, {}},
        {"HlslPixel", SourceKind::kHlsl, "frag", kHlslPixel, {}},
    };
    return cases;
}

std::vector<uint32_t> SourceWords(const RoundTripCase& c, std::string* why) {
    switch (c.kind) {
        case SourceKind::kGlsl:
            return test::RunGlslang(c.stage, c.source, why);
        case SourceKind::kHlsl:
            return test::RunGlslangHlsl(c.stage, "main", c.source, why);
        case SourceKind::kAssembly:
            return test::Assemble(std::string(test::kPreamble) + c.source, why);
    }
    return {};
}

// The Vulkan tests of the binary (the round trips here, the image round trips, the GLSL table)
// share one harness, destroyed after the last test.
[[maybe_unused]] ::testing::Environment* const kReaderHarnessEnvironment =
    ::testing::AddGlobalTestEnvironment(new writer::test::VulkanHarnessEnvironment);

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
  protected:
    // The binary's one harness (creating a device with the validation layer is the slow part).
    static void SetUpTestSuite() { harness_ = writer::test::VulkanHarnessEnvironment::Get(&why_); }

    static inline writer::test::VulkanComputeHarness* harness_ = nullptr;
    static inline std::string why_;
};

TEST_P(RoundTripTest, ReadsToAValidProgramThatWritesValidSpirv) {
    const RoundTripCase& c = GetParam();
    std::string why;
    const std::vector<uint32_t> original = SourceWords(c, &why);
    ASSERT_FALSE(original.empty()) << why;
    ASSERT_EQ(test::Validate(original), "");

    Program program = Read(original, Options{});
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    const std::string wgsl = wgsl::reader::test::PrintModule(program.AST());
    if (std::getenv("VELT_PRINT_WGSL") != nullptr) {
        std::printf("%s\n", wgsl.c_str());
    }
    if (std::string(c.source).find("gl_WorkGroupID") != std::string::npos) {
        EXPECT_NE(wgsl.find("lumo_wgid"), std::string::npos) << wgsl;
    }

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
    writer::test::ComputeJob after = before;
    after.spirv = written;
    ASSERT_EQ(harness_->Run(before), "");
    ASSERT_EQ(harness_->Run(after), "") << wgsl;
    if (c.smod_results != nullptr) {
        c.smod_results(before.buffers);
    }
    ASSERT_EQ(before.buffers.size(), after.buffers.size());
    if (!c.results.empty()) {
        EXPECT_EQ(after.buffers[1], c.results) << wgsl;
    }
    for (size_t i = 0; i < before.buffers.size(); ++i) {
        std::vector<int32_t> expected(before.buffers[i].begin(), before.buffers[i].end());
        std::vector<int32_t> actual(after.buffers[i].begin(), after.buffers[i].end());
        EXPECT_EQ(actual, expected) << "buffer " << i << "\n" << wgsl;
    }
}

INSTANTIATE_TEST_SUITE_P(Reader,
                         RoundTripTest,
                         ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader
