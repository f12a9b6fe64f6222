// Tests of the printer's builtin helper functions and bitcasts: the helper block at the top of
// the text, line for line, the sharing of one helper per builtin overload and type pair, fresh
// names, and glslang's compile of every text it can take.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer_vulkan_test_helper.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"

namespace lumo::hlsl::writer::test {
namespace {

// Runs small WGSL programs through the HLSL printer and compares the text it produces. Each row of
// HelperCases holds a program, the exact text the output must begin with and pieces that must
// follow in order. A single parameterized test adds an entry point, prints the program, checks the
// start, walks through the pieces and finally hands the text to the compiler. The exact comparison
// pins down the helpers and their order, while the looser search covers the calls in the program's
// own functions. CountOf supports the check that a helper is not declared twice.
size_t CountOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    // Moving on by one character rather than by the length of the piece also counts overlapping
    // matches: "aa" is found twice in "aaa". The step also guarantees progress, so the loop ends
    // even for an empty piece.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        count++;
    }
    return count;
}

// One row of the table. The pointers refer to string literals, which live as long as the program,
// so rows can be copied freely into the test framework.
struct HelperCase {
    // Becomes the last part of the test's name, so it has to be unique among the rows and made of
    // characters that GoogleTest accepts there, such as letters and digits.
    const char* name;
    // The program without an entry point; the test adds one. It must therefore not declare a
    // function called main itself.
    const char* wgsl;
    // The exact text the output starts with: the helper block.
    const char* top;
    // Pieces that must follow the helper block, each after the previous one.
    std::vector<std::string> after;
};

// Builds the table with one row per behaviour to pin down. The expected text opens directly after
// the raw string's parenthesis, because the comparison starts at the first character of the
// output, while the leading newline in the programs does no harm. The empty line that ends each
// helper belongs to the expected text too. A change to a body writer in the printer, even in
// spacing, has to be repeated in the rows that show it.
std::vector<HelperCase> HelperCases() {
    // Some rows check more than their helper's text. Dot4Packed swaps the arguments of its second
    // call, so a printer that lost their order would fail. DegreesAndRadians needs two helpers in
    // one expression, and they must appear in the order of its operands. Bitcast32 expects no
    // helper, so its opening text is the start of the function itself, which fails if anything is
    // printed ahead of it. Rows with an empty list of pieces check only the opening text.
    return {
        {"Pack4x8Snorm",
         R"(
fn f(v : vec4<f32>) -> u32 { return pack4x8snorm(v); }
)",
         R"(uint lumo_pack4x8snorm(float4 param_0) {
  int4 i = int4(round(clamp(param_0, -1.0, 1.0) * 127.0)) & 0xff;
  return asuint(i.x | i.y << 8 | i.z << 16 | i.w << 24);
}

)",
         {"return lumo_pack4x8snorm(v);"}},
        {"Pack4x8Unorm",
         R"(
fn f(v : vec4<f32>) -> u32 { return pack4x8unorm(v); }
)",
         R"(uint lumo_pack4x8unorm(float4 param_0) {
  uint4 i = uint4(round(clamp(param_0, 0.0, 1.0) * 255.0));
  return (i.x | i.y << 8 | i.z << 16 | i.w << 24);
}

)",
         {"return lumo_pack4x8unorm(v);"}},
        {"Pack2x16Snorm",
         R"(
fn f(v : vec2<f32>) -> u32 { return pack2x16snorm(v); }
)",
         R"(uint lumo_pack2x16snorm(float2 param_0) {
  int2 i = int2(round(clamp(param_0, -1.0, 1.0) * 32767.0)) & 0xffff;
  return asuint(i.x | i.y << 16);
}

)",
         {}},
        {"Pack2x16Unorm",
         R"(
fn f(v : vec2<f32>) -> u32 { return pack2x16unorm(v); }
)",
         R"(uint lumo_pack2x16unorm(float2 param_0) {
  uint2 i = uint2(round(clamp(param_0, 0.0, 1.0) * 65535.0));
  return (i.x | i.y << 16);
}

)",
         {}},
        {"Pack2x16Float",
         R"(
fn f(v : vec2<f32>) -> u32 { return pack2x16float(v); }
)",
         R"(uint lumo_pack2x16float(float2 param_0) {
  uint2 i = f32tof16(param_0);
  return i.x | (i.y << 16);
}

)",
         {}},
        {"Unpack2x16Float",
         R"(
fn f(v : u32) -> vec2<f32> { return unpack2x16float(v); }
)",
         R"(float2 lumo_unpack2x16float(uint param_0) {
  uint i = param_0;
  return f16tof32(uint2(i & 0xffff, i >> 16));
}

)",
         {"return lumo_unpack2x16float(v);"}},
        {"Unpack2x16Snorm",
         R"(
fn f(v : u32) -> vec2<f32> { return unpack2x16snorm(v); }
)",
         R"(float2 lumo_unpack2x16snorm(uint param_0) {
  int j = int(param_0);
  int2 i = int2(j << 16, j) >> 16;
  return clamp(float2(i) / 32767.0, -1.0, 1.0);
}

)",
         {}},
        {"Unpack4x8Snorm",
         R"(
fn f(v : u32) -> vec4<f32> { return unpack4x8snorm(v); }
)",
         R"(float4 lumo_unpack4x8snorm(uint param_0) {
  int j = int(param_0);
  int4 i = int4(j << 24, j << 16, j << 8, j) >> 24;
  return clamp(float4(i) / 127.0, -1.0, 1.0);
}

)",
         {}},
        {"Unpack2x16Unorm",
         R"(
fn f(v : u32) -> vec2<f32> { return unpack2x16unorm(v); }
)",
         R"(float2 lumo_unpack2x16unorm(uint param_0) {
  uint j = param_0;
  uint2 i = uint2(j & 0xffff, j >> 16);
  return float2(i) / 65535.0;
}

)",
         {}},
        {"Unpack4x8Unorm",
         R"(
fn f(v : u32) -> vec4<f32> { return unpack4x8unorm(v); }
)",
         R"(float4 lumo_unpack4x8unorm(uint param_0) {
  uint j = param_0;
  uint4 i = uint4(j & 0xff, (j >> 8) & 0xff, (j >> 16) & 0xff, j >> 24);
  return float4(i) / 255.0;
}

)",
         {}},
        {"DegreesAndRadians",
         R"(
fn f(v : f32) -> f32 { return degrees(v) + radians(v); }
)",
         R"(float lumo_degrees(float param_0) {
  return param_0 * 57.29577951308232286465;
}

float lumo_radians(float param_0) {
  return param_0 * 0.01745329251994329547;
}

)",
         {"return (lumo_degrees(v) + lumo_radians(v));"}},
        {"TruncVector",
         R"(
fn f(v : vec3<f32>) -> vec3<f32> { return trunc(v); }
)",
         R"(float3 lumo_trunc(float3 param_0) {
  return param_0 < 0 ? ceil(param_0) : floor(param_0);
}

)",
         {"return lumo_trunc(v);"}},
        // A program name already taken gives the helper the next fresh one.
        {"TruncNameTaken",
         R"(
fn lumo_trunc() -> i32 { return 1; }
fn f(v : f32) -> f32 { return trunc(v) + f32(lumo_trunc()); }
)",
         R"(float lumo_trunc_1(float param_0) {
  return param_0 < 0 ? ceil(param_0) : floor(param_0);
}

)",
         {"int lumo_trunc() {", "return (lumo_trunc_1(v) + float(lumo_trunc()));"}},
        {"Dot4Packed",
         R"(
fn f(a : u32, b : u32) -> u32 { return u32(dot4I8Packed(a, b)) + dot4U8Packed(b, a); }
)",
         R"(int lumo_dot4I8Packed(uint param_0, uint param_1) {
  int accumulator = 0;
  return dot4add_i8packed(param_0, param_1, accumulator);
}

uint lumo_dot4U8Packed(uint param_0, uint param_1) {
  uint accumulator = 0u;
  return dot4add_u8packed(param_0, param_1, accumulator);
}

)",
         {"return (uint(lumo_dot4I8Packed(a, b)) + lumo_dot4U8Packed(b, a));"}},
        // One helper per overload, each after its own result structure; a second call of an
        // overload adds nothing.
        {"FrexpOverloads",
         R"(
fn f(a : f32, b : vec2<f32>) -> f32 {
  let x = frexp(a);
  let y = frexp(b);
  let z = frexp(a + 1.0);
  return x.fract + y.fract.y + z.fract;
}
)",
         R"(struct frexp_result_f32 {
  float fract;
  int exp;
};
frexp_result_f32 lumo_frexp(float param_0) {
  float exp;
  float fract = sign(param_0) * frexp(param_0, exp);
  frexp_result_f32 result = {fract, int(exp)};
  return result;
}

struct frexp_result_vec2_f32 {
  float2 fract;
  int2 exp;
};
frexp_result_vec2_f32 lumo_frexp_1(float2 param_0) {
  float2 exp;
  float2 fract = sign(param_0) * frexp(param_0, exp);
  frexp_result_vec2_f32 result = {fract, int2(exp)};
  return result;
}

)",
         {"frexp_result_f32 x = lumo_frexp(a);", "frexp_result_vec2_f32 y = lumo_frexp_1(b);",
          "frexp_result_f32 z = lumo_frexp((a + 1.0f));"}},
        {"FrexpF16",
         R"(
enable f16;
fn f(a : f16, b : vec3<f16>) -> f16 { return frexp(a).fract + frexp(b).fract.z; }
)",
         R"(struct frexp_result_f16 {
  float16_t fract;
  int exp;
};
frexp_result_f16 lumo_frexp(float16_t param_0) {
  float16_t exp;
  float16_t fract = sign(param_0) * frexp(param_0, exp);
  frexp_result_f16 result = {fract, int(exp)};
  return result;
}

struct frexp_result_vec3_f16 {
  vector<float16_t, 3> fract;
  int3 exp;
};
frexp_result_vec3_f16 lumo_frexp_1(vector<float16_t, 3> param_0) {
  vector<float16_t, 3> exp;
  vector<float16_t, 3> fract = sign(param_0) * frexp(param_0, exp);
  frexp_result_vec3_f16 result = {fract, int3(exp)};
  return result;
}

)",
         {}},
        {"Modf",
         R"(
fn f(a : f32) -> f32 { let m = modf(a); return m.fract + m.whole; }
)",
         R"(struct modf_result_f32 {
  float fract;
  float whole;
};
modf_result_f32 lumo_modf(float param_0) {
  modf_result_f32 result;
  result.fract = modf(param_0, result.whole);
  return result;
}

)",
         {"modf_result_f32 m = lumo_modf(a);"}},
        // Helpers stand at the very top in the order of first use, even when only the last
        // function needs them; one helper serves calls in two functions.
        {"OrderOfFirstUse",
         R"(
fn g(v : vec4<f32>) -> u32 { return 1u; }
fn h(v : vec4<f32>, w : f32) -> u32 { return pack4x8snorm(v) + u32(trunc(w)); }
fn k(v : vec4<f32>) -> u32 { return pack4x8snorm(v); }
)",
         R"(uint lumo_pack4x8snorm(float4 param_0) {
  int4 i = int4(round(clamp(param_0, -1.0, 1.0) * 127.0)) & 0xff;
  return asuint(i.x | i.y << 8 | i.z << 16 | i.w << 24);
}

float lumo_trunc(float param_0) {
  return param_0 < 0 ? ceil(param_0) : floor(param_0);
}

)",
         {"uint g(float4 v) {", "uint h(float4 v, float w) {",
          "return (lumo_pack4x8snorm(v) + uint(lumo_trunc(w)));", "uint k(float4 v) {",
          "return lumo_pack4x8snorm(v);"}},
        // Bitcasts from vec2<f16> share a helper per destination type.
        {"BitcastFromF16",
         R"(
enable f16;
fn f(a : vec2<f16>, b : vec2<f16>) -> u32 {
  return bitcast<u32>(a) + bitcast<u32>(b) + u32(bitcast<i32>(a));
}
)",
         R"(uint lumo_bitcast_from_f16(vector<float16_t, 2> src) {
  uint2 r = f32tof16(float2(src));
  return asuint(uint((r.x & 0xffff) | ((r.y & 0xffff) << 16)));
}

int lumo_bitcast_from_f16_1(vector<float16_t, 2> src) {
  uint2 r = f32tof16(float2(src));
  return asint(uint((r.x & 0xffff) | ((r.y & 0xffff) << 16)));
}

)",
         {"return ((lumo_bitcast_from_f16(a) + lumo_bitcast_from_f16(b)) + "
          "uint(lumo_bitcast_from_f16_1(a)));"}},
        {"BitcastFromVec4F16",
         R"(
enable f16;
fn f(a : vec4<f16>) -> vec2<f32> { return bitcast<vec2<f32>>(a); }
)",
         R"(float2 lumo_bitcast_from_f16(vector<float16_t, 4> src) {
  uint4 r = f32tof16(float4(src));
  return asfloat(uint2((r.x & 0xffff) | ((r.y & 0xffff) << 16), (r.z & 0xffff) | ((r.w & 0xffff) << 16)));
}

)",
         {}},
        {"BitcastToF16",
         R"(
enable f16;
fn f(a : vec2<u32>, b : f32) -> vec4<f16> {
  return bitcast<vec4<f16>>(a) + bitcast<vec2<f16>>(b).xyxy;
}
)",
         R"(vector<float16_t, 4> lumo_bitcast_to_f16(uint2 src) {
  uint2 v = asuint(src);
  float2 t_low = f16tof32(v & 0xffff);
  float2 t_high = f16tof32((v >> 16) & 0xffff);
  return vector<float16_t, 4>(t_low.x, t_high.x, t_low.y, t_high.y);
}

vector<float16_t, 2> lumo_bitcast_to_f16_1(float src) {
  uint v = asuint(src);
  float t_low = f16tof32(v & 0xffff);
  float t_high = f16tof32((v >> 16) & 0xffff);
  return vector<float16_t, 2>(t_low.x, t_high.x);
}

)",
         {}},
        // 32-bit bitcasts need no helper: the identity prints its argument alone.
        {"Bitcast32",
         R"(
fn f(x : u32, v : vec4<f32>, i : vec2<i32>) -> u32 {
  let a = bitcast<u32>(x);
  let b = bitcast<vec4<i32>>(v);
  let c = bitcast<vec2<f32>>(i);
  let d = bitcast<f32>(x);
  return a + u32(b.x) + u32(c.x + d);
}
)",
         R"(uint f(uint x, float4 v, int2 i) {
)",
         {"uint a = x;", "int4 b = asint(v);", "float2 c = asfloat(i);", "float d = asfloat(x);"}},
    };
}

// The fixture has no state of its own; it only binds the row type to the test, and each row runs
// as a separate test.
class AstPrinterHelperTest : public ::testing::TestWithParam<HelperCase> {};

// The checks build on each other. Printing must succeed before the text is compared, and the
// opening block must match before its length can serve as the starting offset for the search.
// These steps use ASSERT and stop the test, whereas the count and the compile use EXPECT, so both
// are reported.
TEST_P(AstPrinterHelperTest, HelperBlockOnTopAndCompiles) {
    const HelperCase& row = GetParam();
    // The rows declare only ordinary functions, and the compile below needs a compute entry point
    // called main. It is added at the end, so it does not come before the functions under test.
    std::string wgsl = std::string(row.wgsl) + "@compute @workgroup_size(1) fn main() {}\n";
    HlslRoadText text = PrintThroughHlslRoad(wgsl);
    ASSERT_EQ(text.error, "") << text.hlsl;
    // If the output is shorter than the expected block, substr returns what there is, and the
    // comparison fails with the full text in the message instead of reading past the end.
    ASSERT_EQ(text.hlsl.substr(0, std::string(row.top).size()), row.top) << text.hlsl;
    size_t at = std::string(row.top).size();
    for (const std::string& piece : row.after) {
        // Each search starts where the previous match ended, so a piece that occurs only earlier
        // in the text does not count. In OrderOfFirstUse, the call expected for k must come after
        // the line that opens k. Text lying between two pieces is not compared.
        size_t found = text.hlsl.find(piece, at);
        ASSERT_NE(found, std::string::npos)
            << "missing after offset " << at << ": " << piece << "\n"
            << text.hlsl;
        // Stepping past the whole match keeps two pieces from being satisfied by the same
        // characters.
        at = found + piece.size();
    }
    // Each helper is declared once, whatever the number of its calls.
    for (const char* helper :
         {"lumo_pack4x8snorm(float4", "lumo_frexp(float param_0", "lumo_bitcast_from_f16(vector"}) {
        // The strings include the start of the parameter list, so they match a declaration but not
        // a call such as lumo_pack4x8snorm(v). The limit is at most one rather than exactly one,
        // because the same three strings are tried on every row and most rows use none of them.
        EXPECT_LE(CountOf(text.hlsl, helper), 1u) << text.hlsl;
    }
    HlslCompileResult compiled = CompileHlsl(text.hlsl, HlslStage::kCompute, "main");
    // A reason in excused skips only the verdict of the compiler. The comparisons above have
    // already run for such a row, so its text is still checked.
    if (compiled.excused.empty()) {
        EXPECT_EQ(compiled.error, "") << text.hlsl;
    }
}

// The empty first argument leaves out the instantiation prefix, so a test is listed under the
// fixture's name, the test's name and the row's name. ValuesIn copies the rows, so the temporary
// vector may go away afterwards.
INSTANTIATE_TEST_SUITE_P(,
                         AstPrinterHelperTest,
                         ::testing::ValuesIn(HelperCases()),
                         [](const ::testing::TestParamInfo<HelperCase>& info) {
                             // Without this function the tests would be numbered by position, and
                             // inserting a row would rename the ones after it.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::hlsl::writer::test
