// Buffers, matrices, arrays and atomics on the Vulkan device: each compute shader runs through
// the syntax-tree HLSL road (and glslang) and through the IR and the SPIR-V writer, and both must
// leave identical buffers.
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer_vulkan_test_helper.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"

namespace lumo::hlsl::writer::test {
namespace {

// Words of floats 1.25, 2.5, 3.75, ... (exact in f32, so both roads move the same bits).
std::vector<uint32_t> FloatPattern(size_t count) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; i++) {
        // Counting from i + 1 keeps every word non-zero and different from the others, so a load
        // from a wrong offset changes the output and cannot be mistaken for the zeroed buffer.
        values[i] = 1.25f * static_cast<float>(i + 1);
    }
    return spirv::writer::test::FloatWords(values);
}

// One shader and the buffers it runs on. The buffers take bindings 0, 1 and optionally 2 of group
// 0, and the shader must declare them in that order.
struct BothRoadsCase {
    const char* name;
    const char* wgsl;
    // Binding 0, read by the shader: these words, or FloatPattern(input_words) when empty.
    std::vector<uint32_t> input;
    // Ignored when input is given, so rows with explicit words pass 0 here.
    size_t input_words;
    // Binding 1, written by the shader; starts zeroed.
    size_t output_words;
    // Binding 0 is a uniform buffer.
    bool uniform_input;
    // When not 0, a zeroed binding 2 of that many words.
    size_t extra_words = 0;
};

// As i32 the third word is -16. The two atomic rows that use this list read only its first two
// words, 7 and 300, as starting values.
const std::vector<uint32_t> kIntegers = {7u, 300u, 0xFFFFFFF0u, 12u};

// Word counts must cover the WGSL layout, padding included. In NestedStructures, x sits at byte 0,
// the three 16-byte elements of inner at 16 and m at 64 with two 16-byte columns: 96 bytes or 24
// words, within the 40 given. The StorageAtomics row stores and modifies but never calls
// atomicLoad, because glslang rejects that on a storage buffer; the values old at each step reach
// dst instead.
std::vector<BothRoadsCase> BothRoadsCases() {
    // In the RuntimeArrays row the second input word is padding, since v is aligned to 8 bytes.
    // With n = 4, v[0] is (1, 2) and gives dst[0] = 2 and dst[1] = 0; v[3] is (-1, 8) and gives
    // dst[6] = 8 and dst[7] = -2. In WorkgroupAtomics wi starts at 7 and each call returns the
    // value before it: 7, 12, 10, 100, then -7, which the mask 0x3f turns into 57.
    return {
    {"NestedStructures", R"(
struct In { a : vec3<f32>, b : f32 }
struct Outer { x : u32, inner : array<In, 3>, m : mat2x3<f32> }
@group(0) @binding(0) var<storage, read> src : Outer;
@group(0) @binding(1) var<storage, read_write> dst : Outer;
@compute @workgroup_size(1) fn main() {
  dst.inner[1] = src.inner[2];
  dst.inner[0].a = src.inner[1].a;
  dst.inner[2].b = src.inner[0].b + src.inner[0].a.y;
  dst.x = src.x + 1u;
  dst.m = src.m;
}
)",
     {}, 40, 40, false},
    {"ArraysOfVec3Storage", R"(
struct S { v : array<vec3<f32>, 4>, w : array<vec3<u32>, 2> }
@group(0) @binding(0) var<storage, read> src : S;
@group(0) @binding(1) var<storage, read_write> dst : S;
@compute @workgroup_size(1) fn main() {
  for (var i = 0; i < 4; i = i + 1) {
    dst.v[i] = src.v[3 - i] * 2.0;
  }
  dst.w[1] = src.w[0].zyx;
  dst.w[0].y = src.w[1].x;
}
)",
     {}, 24, 24, false},
    {"ArraysOfVec3Uniform", R"(
struct S { v : array<vec3<f32>, 4>, k : vec4<i32>, s : u32, t : f32 }
@group(0) @binding(0) var<uniform> src : S;
@group(0) @binding(1) var<storage, read_write> dst : array<vec4<f32>, 8>;
@compute @workgroup_size(1) fn main() {
  for (var i = 0u; i < 4u; i = i + 1) {
    dst[i] = vec4<f32>(src.v[i], src.v[i].y);
  }
  dst[4] = vec4<f32>(src.k);
  dst[5] = vec4<f32>(f32(src.s), src.t, src.v[2].z, f32(src.k.w));
  dst[6] = vec4<f32>(src.v[1].xy, src.v[3].zx);
}
)",
     {}, 28, 32, true},
    {"MatricesStorage", R"(
struct S { a : mat2x3<f32>, b : mat4x4<f32>, c : mat3x2<f32> }
@group(0) @binding(0) var<storage, read> src : S;
@group(0) @binding(1) var<storage, read_write> dst : S;
@compute @workgroup_size(1) fn main() {
  dst.a = src.a;
  dst.b = transpose(src.b);
  var i = 1;
  dst.c[i] = src.c[0];
  dst.c[0].y = src.b[2][i];
  dst.b[3] = src.b[1] + vec4<f32>(src.a[1], 1.0);
}
)",
     {}, 34, 34, false},
    {"MatricesUniform", R"(
struct S { a : mat2x3<f32>, b : mat4x4<f32>, c : mat3x2<f32> }
struct D { a : mat2x3<f32>, b : mat4x4<f32>, c : mat3x2<f32>, e : vec4<f32> }
@group(0) @binding(0) var<uniform> src : S;
@group(0) @binding(1) var<storage, read_write> dst : D;
@compute @workgroup_size(1) fn main() {
  dst.a = src.a;
  dst.b = src.b;
  dst.c = src.c;
  var i = 2;
  dst.e = vec4<f32>(src.b[i].yx, src.c[i - 1]);
}
)",
     {}, 32, 40, true},
    {"RuntimeArrays", R"(
struct R { n : u32, v : array<vec2<i32>> }
@group(0) @binding(0) var<storage, read> src : R;
@group(0) @binding(1) var<storage, read_write> dst : array<i32>;
@compute @workgroup_size(1) fn main() {
  for (var i = 0u; i < src.n; i = i + 1) {
    dst[2u * i] = src.v[i].y;
    dst[2u * i + 1u] = src.v[i][0] - 1;
  }
}
)",
     {4u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 0xFFFFFFFFu, 8u}, 0, 8, false},
    {"WholeStructureAndArray", R"(
struct E { f : f32, u : vec2<u32> }
struct S { e : array<E, 3>, t : array<array<i32, 2>, 2>, g : vec4<f32> }
@group(0) @binding(0) var<storage, read> src : S;
@group(0) @binding(1) var<storage, read_write> dst : S;
@compute @workgroup_size(1) fn main() {
  let whole = src;
  dst = whole;
  let arr = src.t;
  dst.t[0] = arr[1];
  dst.e[2] = src.e[0];
}
)",
     {}, 20, 20, false},
    {"WorkgroupAtomics", R"(
var<workgroup> wi : atomic<i32>;
var<workgroup> wu : atomic<u32>;
@group(0) @binding(0) var<storage, read> src : array<i32, 4>;
@group(0) @binding(1) var<storage, read_write> dst : array<i32, 24>;
@compute @workgroup_size(1) fn main() {
  atomicStore(&wi, src[0]);
  atomicStore(&wu, u32(src[1]));
  dst[0] = atomicAdd(&wi, 5);
  dst[1] = atomicSub(&wi, 2);
  dst[2] = atomicMax(&wi, 100);
  dst[3] = atomicMin(&wi, -7);
  dst[4] = atomicAnd(&wi, 0x3f);
  dst[5] = atomicOr(&wi, 0x100);
  dst[6] = atomicXor(&wi, 0x5);
  dst[7] = atomicExchange(&wi, 42);
  let r = atomicCompareExchangeWeak(&wi, 42, 9);
  dst[8] = r.old_value;
  dst[9] = select(0, 1, r.exchanged);
  let q = atomicCompareExchangeWeak(&wi, 1, 2);
  dst[10] = q.old_value;
  dst[11] = select(0, 1, q.exchanged);
  dst[12] = atomicLoad(&wi);
  dst[13] = i32(atomicAdd(&wu, 7u));
  dst[14] = i32(atomicSub(&wu, 3u));
  dst[15] = i32(atomicMax(&wu, 1000u));
  dst[16] = i32(atomicMin(&wu, 900u));
  dst[17] = i32(atomicAnd(&wu, 0xf0fu));
  dst[18] = i32(atomicOr(&wu, 0x3u));
  dst[19] = i32(atomicXor(&wu, 0x1u));
  dst[20] = i32(atomicExchange(&wu, 77u));
  let s = atomicCompareExchangeWeak(&wu, 77u, 78u);
  dst[21] = i32(s.old_value);
  dst[22] = select(0, 1, s.exchanged);
  dst[23] = i32(atomicLoad(&wu));
}
)",
     kIntegers, 0, 24, false},
    {"StorageAtomics", R"(
struct A { pad : u32, a : array<atomic<u32>, 3> }
@group(0) @binding(0) var<storage, read> src : array<u32, 4>;
@group(0) @binding(1) var<storage, read_write> dst : array<u32, 12>;
@group(0) @binding(2) var<storage, read_write> at : A;
@compute @workgroup_size(1) fn main() {
  atomicStore(&at.a[0], src[0]);
  atomicStore(&at.a[1], src[1]);
  var i = 2;
  atomicStore(&at.a[i], 1000u);
  dst[0] = atomicAdd(&at.a[0], 5u);
  dst[1] = atomicSub(&at.a[0], 2u);
  dst[2] = atomicMax(&at.a[1], 1000000u);
  dst[3] = atomicMin(&at.a[1], 17u);
  dst[4] = atomicAnd(&at.a[i], 0xff0u);
  dst[5] = atomicOr(&at.a[i], 0x3u);
  dst[6] = atomicXor(&at.a[i], 0x1u);
  dst[7] = atomicExchange(&at.a[0], 55u);
  let r = atomicCompareExchangeWeak(&at.a[0], 55u, 56u);
  dst[8] = r.old_value;
  dst[9] = select(0u, 1u, r.exchanged);
  let q = atomicCompareExchangeWeak(&at.a[1], 3u, 4u);
  dst[10] = q.old_value;
  dst[11] = select(0u, 1u, q.exchanged);
}
)",
     kIntegers, 0, 12, false, 4},
    };
}

// Stateless; each row builds its own buffers, so no results carry over between rows.
class AstPrinterBothRoadsTest : public ::testing::TestWithParam<BothRoadsCase> {};

// Gives both roads the same starting buffers and compares what they leave behind. No expected
// values are written down, so the two roads serve as each other's reference.
TEST_P(AstPrinterBothRoadsTest, LeaveIdenticalBuffers) {
    const BothRoadsCase& row = GetParam();
    // The position in this vector is the binding number, so the input must come first and the
    // output second.
    std::vector<std::vector<uint32_t>> buffers{
        row.input.empty() ? FloatPattern(row.input_words) : row.input,
        std::vector<uint32_t>(row.output_words, 0u)};
    // Has to follow the first two buffers so that it lands at index 2, the binding the shader
    // declares for it.
    if (row.extra_words != 0) {
        buffers.push_back(std::vector<uint32_t>(row.extra_words, 0u));
    }
    // Lists the bindings to be bound as uniform buffers; an empty list leaves them all as storage
    // buffers.
    std::vector<size_t> uniforms;
    if (row.uniform_input) {
        uniforms.push_back(0);
    }
    RoadsOutcome out = RunBothRoads(row.wgsl, buffers, uniforms);
    // Looked at before failure, so a run that could not take place is reported as skipped and not
    // as a mismatch.
    if (!out.skipped.empty()) {
        GTEST_SKIP() << out.skipped;
    }
    ASSERT_EQ(out.failure, "") << out.hlsl;
    ASSERT_EQ(out.hlsl_buffers.size(), buffers.size());
    // Compares all bindings, the input included, so a stray write to binding 0 would show as well.
    // Equality alone would also hold if neither shader wrote anything, hence the further check
    // against the starting output.
    EXPECT_EQ(out.hlsl_buffers, out.spirv_buffers) << out.hlsl;
    // The shader wrote something.
    EXPECT_NE(out.spirv_buffers[1], buffers[1]);
}

INSTANTIATE_TEST_SUITE_P(,
                         AstPrinterBothRoadsTest,
                         ::testing::ValuesIn(BothRoadsCases()),
                         [](const ::testing::TestParamInfo<BothRoadsCase>& info) {
                             // Names the test after its row, so names in this table must be unique
                             // too.
                             return std::string(info.param.name);
                         });


// arrayLength over several buffer sizes: both roads give (size - offset) / stride. glslang's
// GetDimensions of a byte-address buffer counts 4-byte words where HLSL counts bytes; the glslang
// helper scales it back, so the HLSL road computes what FXC and DXC would.
TEST(AstPrinterArrayLengthTest, BothRoadsAgreeOverSeveralSizes) {
    // pad puts arr at byte 16, so the length of r.arr tests a non-zero offset, while flat starts
    // at 0 and tests an 8-byte stride. The third output uses both lengths again inside a branch.
    const char* kWgsl = R"(
struct R { pad : vec4<u32>, arr : array<u32> }
@group(0) @binding(0) var<storage, read> r : R;
@group(0) @binding(1) var<storage, read> flat : array<vec2<f32>>;
@group(0) @binding(2) var<storage, read_write> dst : array<u32, 3>;
@compute @workgroup_size(1) fn main() {
  dst[0] = arrayLength(&r.arr);
  dst[1] = arrayLength(&flat);
  if (dst[0] > 0u) {
    dst[2] = arrayLength(&r.arr) + arrayLength(&flat);
  }
}
)";
    struct Size {
        uint32_t r_bytes;
        uint32_t flat_bytes;
    };
    // For {64, 32} the expected output is (64 - 16) / 4 = 12, then 32 / 8 = 4, then 16. Each
    // r_bytes exceeds the 16 bytes of pad, so the branch is taken for every size here.
    const Size kSizes[] = {{64, 32}, {128, 96}, {256, 512}, {1024, 8}};
    for (const Size& size : kSizes) {
        // The fill values 1 and 2 are never read; only the byte sizes of the first two buffers
        // matter. Sizes are divided by 4 because the buffers are made of 32-bit words.
        std::vector<std::vector<uint32_t>> buffers{
            std::vector<uint32_t>(size.r_bytes / 4, 1u),
            std::vector<uint32_t>(size.flat_bytes / 4, 2u), std::vector<uint32_t>(3, 0u)};
        RoadsOutcome out = RunBothRoads(kWgsl, buffers);
        if (!out.skipped.empty()) {
            GTEST_SKIP() << out.skipped;
        }
        ASSERT_EQ(out.failure, "") << out.hlsl;
        // Shows that the length really comes from a query on the buffer and not from a constant in
        // the text.
        EXPECT_NE(out.hlsl.find(".GetDimensions("), std::string::npos) << out.hlsl;
        // 16 is the offset of arr after pad, and 4 is the stride of u32.
        const uint32_t r_len = (size.r_bytes - 16) / 4;
        const uint32_t flat_len = size.flat_bytes / 8;
        // Checks against lengths worked out here, since two roads that agreed on a wrong length
        // would pass a mere comparison.
        EXPECT_EQ(out.spirv_buffers[2],
                  (std::vector<uint32_t>{r_len, flat_len, r_len > 0 ? r_len + flat_len : 0}));
        EXPECT_EQ(out.hlsl_buffers[2], out.spirv_buffers[2])
            << size.r_bytes << " " << size.flat_bytes << "\n"
            << out.hlsl;
    }
}

// A storage atomicLoad on atomic<u32>: glslang hands the literal of InterlockedOr(offset, 0,
// value) to OpAtomicOr as an int and spirv-val rejects it; the limit of glslang with that message
// excuses it.
TEST(AstPrinterGlslangExceptionTest, StorageAtomicLoadIsAnExcusedRejection) {
    // The load is printed as InterlockedOr with 0, which leaves the stored value unchanged and
    // hands it back.
    HlslRoadText text = PrintThroughHlslRoad(R"(
@group(0) @binding(0) var<storage, read_write> a : atomic<u32>;
@group(0) @binding(1) var<storage, read_write> dst : u32;
@compute @workgroup_size(1) fn main() {
  dst = atomicLoad(&a);
}
)");
    ASSERT_EQ(text.error, "");
    EXPECT_NE(text.hlsl.find("a.InterlockedOr(offset, 0, value);"), std::string::npos) << text.hlsl;
    HlslCompileResult result = CompileHlsl(text.hlsl, HlslStage::kCompute, "main");
    // Expects the rejection itself, so this test also fails once glslang starts to accept the
    // shader, which signals that the excuse is no longer needed.
    EXPECT_NE(result.error, "");
    // rfind with position 0 can match only at the start, so this tests for a prefix; whatever
    // follows the colon is not compared.
    EXPECT_EQ(result.excused.rfind("Interlocked* of a byte-address buffer with int operands: ", 0),
              0u)
        << result.excused << "\n"
        << result.error;
}

}  // namespace
}  // namespace lumo::hlsl::writer::test
