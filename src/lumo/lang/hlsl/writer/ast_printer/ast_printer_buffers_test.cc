// Tests of the printer's buffer accesses, atomics and buffer sizes: WGSL through the sanitizer's
// memory-access transforms and the printer, the HLSL lines compared in order, and every text
// compiled with glslang (spirv-val judging its output) unless the exception table excuses it.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer_vulkan_test_helper.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"

namespace lumo::hlsl::writer::test {
namespace {

// Runs a table of WGSL shaders through one parameterized test. Each row is printed to HLSL, its
// expected pieces are searched for from the front of the text to the back, and the whole text is
// then compiled as a compute shader. The order of the pieces is therefore part of what a row
// asserts, including that helper constants come before the expression that uses them. Text between
// two pieces is not compared, so a row can stay silent about lines it does not concern.
struct PrintCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    // A complete module. Its entry point must be a compute shader called main, because the test
    // compiles every row under that stage and name.
    const char* wgsl;
    // Pieces that must appear in the text, each after the previous one.
    std::vector<std::string> pieces;
};

// The expected offsets follow from WGSL's layout rules. In UniformConstantWords, u[1].y lies at
// byte 16 + 4 = 20, word 5, so row 1 component y, and f[2].w at byte 44, word 11, so row 2
// component w. In StorageStores the half h ends at byte 22, h2 is aligned up to 24 and ends at 28,
// and the vec3 c is aligned up to 32, which gives the 20u, 24u and 32u in its pieces.
std::vector<PrintCase> PrintCases() {
    // Pieces are listed in the order of the printed text, not of the WGSL. In
    // UniformDynamicVec3F16 the line of ubo_load_1 comes before that of ubo_load, although
    // ubo_load was named first, because the row temporary is emitted while the other line is still
    // being assembled. The stride there is 32 bytes: the vec3<f16> takes 6, and pad is aligned to
    // 16 and takes 16 more. Changing the order in which names are taken therefore changes these
    // expectations too.
    return {
        // Uniform buffers at constant offsets: word S = K / 4 is component S % 4 of row S / 4.
        {"UniformConstantWords", R"(
@group(0) @binding(0) var<uniform> u : array<vec4<u32>, 4>;
@group(0) @binding(1) var<uniform> f : array<vec4<f32>, 4>;
@group(0) @binding(2) var<storage, read_write> dst : vec4<f32>;
@compute @workgroup_size(1) fn main() {
  dst = vec4<f32>(f32(u[1].y), f[2].w, 0.0, 0.0);
}
)",
         {"u[1].y", "asfloat(f[2].w)"}},
        {"UniformConstantPairsAndRows", R"(
struct S { a : vec2<f32>, b : vec2<f32>, c : vec2<f32>, pad : vec2<f32>, d : vec3<i32> }
@group(0) @binding(0) var<uniform> u : S;
@group(0) @binding(1) var<storage, read_write> dst : array<vec4<f32>, 2>;
@compute @workgroup_size(1) fn main() {
  dst[0] = vec4<f32>(u.b, u.c);
  dst[1] = vec4<f32>(vec3<f32>(u.d), 1.0);
}
)",
         {"asfloat(u[0].zw)", "asfloat(u[1].xy)", "asint(u[2].xyz)"}},
        {"UniformConstantF16Halves", R"(
enable f16;
struct S { a : f16, b : f16, c : f16, d : f16 }
@group(0) @binding(0) var<uniform> u : S;
@group(0) @binding(1) var<storage, read_write> dst : vec2<f32>;
@compute @workgroup_size(1) fn main() {
  dst = vec2<f32>(f32(u.d), f32(u.c));
}
)",
         {"float16_t(f16tof32(((u[0].y >> 16) & 0xFFFF)))",
          "float16_t(f16tof32(((u[0].y) & 0xFFFF)))"}},
        // Dynamic uniform offsets: computed once into fresh constants.
        {"UniformDynamicWordAndPair", R"(
struct P { a : vec2<u32>, b : vec2<u32> }
@group(0) @binding(0) var<uniform> u : array<vec4<u32>, 4>;
@group(0) @binding(1) var<uniform> p : array<P, 4>;
@group(0) @binding(2) var<storage, read_write> dst : vec4<u32>;
fn f(i : u32) -> vec4<u32> {
  return vec4<u32>(u[i].x, u[i + 1u].z, p[i].b);
}
@compute @workgroup_size(1) fn main() { dst = f(1u); }
)",
         {"const uint scalar_offset = ((16u * i)) / 4;",
          "const uint scalar_offset_1 = (((16u * (i + 1u)) + 8u)) / 4;",
          "const uint scalar_offset_2 = (((16u * i) + 8u)) / 4;",
          "uint4 ubo_load = p[scalar_offset_2 / 4];",
          "uint4(u[scalar_offset / 4][scalar_offset % 4], "
          "u[scalar_offset_1 / 4][scalar_offset_1 % 4], "
          "((scalar_offset_2 & 2) ? ubo_load.zw : ubo_load.xy))"}},
        {"UniformDynamicVec3F16", R"(
enable f16;
struct S { v : vec3<f16>, pad : vec4<f32> }
@group(0) @binding(0) var<uniform> u : array<S, 4>;
@group(0) @binding(1) var<storage, read_write> dst : vec3<f32>;
fn f(i : u32) -> vec3<f16> { return u[i].v; }
@compute @workgroup_size(1) fn main() { dst = vec3<f32>(f(1u)); }
)",
         {"const uint scalar_offset = ((32u * i)) / 4;",
          "uint4 ubo_load_1 = u[scalar_offset / 4];",
          "uint2 ubo_load = ((scalar_offset & 2) ? ubo_load_1.zw : ubo_load_1.xy);",
          "vector<float16_t, 2> ubo_load_xz = vector<float16_t, 2>(f16tof32(ubo_load & 0xFFFF));",
          "float16_t ubo_load_y = f16tof32(ubo_load[0] >> 16);",
          "return vector<float16_t, 3>(ubo_load_xz[0], ubo_load_y, ubo_load_xz[1]);"}},
        // Storage loads and stores: words always reinterpreted as unsigned on the way in.
        {"StorageStores", R"(
enable f16;
struct S { a : vec4<i32>, b : u32, h : f16, h2 : vec2<f16>, c : vec3<i32> }
@group(0) @binding(0) var<storage, read_write> sb : S;
@compute @workgroup_size(1) fn main() {
  sb.a = vec4<i32>(1, 2, 3, 4);
  sb.b = 5u;
  sb.h = 1.5h;
  sb.h2 = sb.h2 * 2.0h;
  sb.c = vec3<i32>(1);
}
)",
         {"sb.Store4(0u, asuint(int4(1, 2, 3, 4)));", "sb.Store(16u, asuint(5u));",
          "sb.Store<float16_t>(20u, float16_t(1.5h));",
          "sb.Store<vector<float16_t, 2> >(24u, (sb.Load<vector<float16_t, 2> >(24u) * "
          "float16_t(2.0h)));",
          "sb.Store3(32u, asuint(int3((1).xxx)));"}},
        // Workgroup atomics: the old value comes back through a temporary.
        {"WorkgroupAtomics", R"(
var<workgroup> w : atomic<u32>;
var<workgroup> wi : atomic<i32>;
@group(0) @binding(0) var<storage, read_write> dst : array<u32, 4>;
@compute @workgroup_size(1) fn main() {
  atomicAdd(&w, 1u);
  let x = dst[0];
  dst[1] = atomicSub(&w, x);
  dst[2] = atomicLoad(&w);
  atomicStore(&wi, 7);
  let r = atomicCompareExchangeWeak(&w, x, 3u);
  dst[3] = r.old_value;
}
)",
         {"struct atomic_compare_exchange_result_u32 {",
          "uint atomic_result = 0u;", "InterlockedAdd(w, 1u, atomic_result);",
          "atomic_result;", "uint atomic_result_1 = 0u;",
          "InterlockedAdd(w, -(x), atomic_result_1);", "dst.Store(4u, asuint(atomic_result_1));",
          "InterlockedOr(w, 0, atomic_result_2);", "int atomic_result_3 = 0;",
          "InterlockedExchange(wi, 7, atomic_result_3);",
          "atomic_compare_exchange_result_u32 atomic_result_4 = "
          "(atomic_compare_exchange_result_u32)0;",
          "uint atomic_compare_value = x;",
          "InterlockedCompareExchange(w, atomic_compare_value, 3u, atomic_result_4.old_value);",
          "atomic_result_4.exchanged = atomic_result_4.old_value == atomic_compare_value;",
          "atomic_compare_exchange_result_u32 r = atomic_result_4;"}},
        // Storage atomics: each a function over the buffer's interlocked method.
        {"StorageAtomicFunctions", R"(
struct S { i : atomic<i32>, u : atomic<u32> }
@group(0) @binding(0) var<storage, read_write> sb : S;
@compute @workgroup_size(1) fn main() {
  let a = atomicSub(&sb.i, 2);
  let b = atomicExchange(&sb.u, 3u);
  atomicStore(&sb.u, 4u);
  let c = atomicCompareExchangeWeak(&sb.i, 5, 6);
}
)",
         {"int sbatomicSub(uint offset, int value) {", "  int original_value = 0;",
          "  sb.InterlockedAdd(offset, -value, original_value);", "  return original_value;",
          "}", "",
          "uint sbatomicExchange(uint offset, uint value) {", "  uint original_value = 0;",
          "  sb.InterlockedExchange(offset, value, original_value);",
          "void sbatomicStore(uint offset, uint value) {", "  uint ignored;",
          "  sb.InterlockedExchange(offset, value, ignored);",
          "atomic_compare_exchange_result_i32 sbatomicCompareExchangeWeak(uint offset, int "
          "compare, int value) {",
          "  atomic_compare_exchange_result_i32 result=(atomic_compare_exchange_result_i32)0;",
          "  sb.InterlockedCompareExchange(offset, compare, value, result.old_value);",
          "  result.exchanged = result.old_value == compare;", "  return result;",
          "int a = sbatomicSub(0u, 2);", "uint b = sbatomicExchange(4u, 3u);",
          "sbatomicStore(4u, 4u);"}},
        // A structure used only in a buffer is still declared once a generated function takes
        // or returns it by value (with the structures it holds).
        {"WholeStructureLoadDeclaresIt", R"(
struct In { a : vec3<f32>, b : f32 }
struct S { x : u32, inner : array<In, 2> }
@group(0) @binding(0) var<storage, read> src : S;
@group(0) @binding(1) var<storage, read_write> dst : S;
@compute @workgroup_size(1) fn main() { dst = src; }
)",
         {"struct In {", "struct S {", "void dst_store(uint offset, S value) {",
          "In src_load_3(uint offset) {", "S src_load(uint offset) {",
          "dst_store(0u, src_load(0u));"}},
        // Buffer sizes: one query per block and buffer, at the block's top.
        {"ArrayLength", R"(
struct SB { x : vec4<f32>, arr : array<u32> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() {
  sb.arr[0] = arrayLength(&sb.arr);
  sb.arr[1] = arrayLength(&sb.arr);
}
)",
         {"uint lumo_symbol_1 = 0u;", "sb.GetDimensions(lumo_symbol_1);",
          "uint lumo_symbol_2 = ((lumo_symbol_1 - 16u) / 4u);",
          "sb.Store(16u, asuint(lumo_symbol_2));", "sb.Store(20u, asuint(lumo_symbol_2));"}},
    };
}

// Adds no state or setup of its own. It exists to carry the row as the test's parameter, so rows
// cannot influence one another through it.
class AstPrinterBufferTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(AstPrinterBufferTest, PrintsInOrderAndCompiles) {
    const PrintCase& row = GetParam();
    // Covers the transforms as well as the printer, so a piece may fail to match because of either
    // one.
    HlslRoadText text = PrintThroughHlslRoad(row.wgsl);
    // Fatal, since there is no point in searching the text after an error. Whatever was printed is
    // shown with the failure.
    ASSERT_EQ(text.error, "") << text.hlsl;
    // End of the last match, and the place where the next search begins.
    size_t at = 0;
    for (const std::string& piece : row.pieces) {
        // Starting at the previous match's end makes the order binding: a piece that occurs only
        // earlier counts as missing. An empty piece matches right where the search stands and
        // moves nothing, so it asserts nothing by itself, while a short one such as a closing
        // brace takes the next occurrence.
        size_t found = text.hlsl.find(piece, at);
        // Also fatal, because later pieces would be searched from a position that no longer means
        // anything. The message gives the offset, the piece and the full text, and the compile
        // step is skipped for that row.
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece
                                            << "\n"
                                            << text.hlsl;
        // Stepping over the whole match keeps pieces from overlapping, so listing the same piece
        // twice demands two separate occurrences.
        at = found + piece.size();
    }
    // Matching pieces alone would accept text that is not valid HLSL, for instance with an
    // unbalanced parenthesis between two of them. Compiling the full output covers what the pieces
    // leave out.
    HlslCompileResult compiled = CompileHlsl(text.hlsl, HlslStage::kCompute, "main");
    // A non-empty excuse lifts only the compile check. The pieces of that row have already been
    // required above, so an excused row still tests the printed text.
    if (compiled.excused.empty()) {
        EXPECT_EQ(compiled.error, "") << text.hlsl;
    }
}

// The prefix is left empty, so a test is listed as the suite, the test and the row's name, without
// an instantiation name in front. ValuesIn copies the rows, so the temporary vector returned by
// PrintCases may go away afterwards.
INSTANTIATE_TEST_SUITE_P(,
                         AstPrinterBufferTest,
                         ::testing::ValuesIn(PrintCases()),
                         [](const ::testing::TestParamInfo<PrintCase>& info) {
                             // Replaces GoogleTest's default numbering, so that a failure or a
                             // filter refers to the row by name and stays valid when rows are
                             // added or moved.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::hlsl::writer::test
