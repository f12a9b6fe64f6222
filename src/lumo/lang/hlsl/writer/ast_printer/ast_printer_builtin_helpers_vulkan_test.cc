// Builtin helper functions and bitcasts on the Vulkan device: each builtin runs on arguments read
// from a buffer through the syntax-tree HLSL road (and glslang) and through the IR and the SPIR-V
// writer; both must agree with each other and with the constant evaluator, whose value for the
// same arguments the shader stores beside the computed one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer_vulkan_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"

namespace lumo::hlsl::writer::test {
namespace {

struct HelperValueCase {
    const char* name;
    // The argument's WGSL type and its value as a WGSL expression; the buffer holds its words.
    const char* type;
    const char* value;
    std::vector<uint32_t> words;
    // The result as a vec4<u32>, written with X standing for the argument.
    const char* expr;
    // The expected words; empty when only the constant evaluator's value is the reference.
    std::vector<uint32_t> expected;
    // How many units in the last place a float result may differ (0: bit for bit).
    uint32_t ulps = 0;
};

std::vector<uint32_t> Floats(const std::vector<float>& values) {
    return spirv::writer::test::FloatWords(values);
}

uint32_t FloatBits(float f) {
    return spirv::writer::test::FloatWords({f})[0];
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::vector<HelperValueCase> HelperValueCases() {
    const uint32_t one = FloatBits(1.0f);
    const uint32_t minus_one = FloatBits(-1.0f);
    return {
        {"Pack4x8Unorm",
         "vec4<f32>",
         "vec4<f32>(1.0, 0.0, 0.0, 1.0)",
         Floats({1, 0, 0, 1}),
         "vec4<u32>(pack4x8unorm(X), 0u, 0u, 0u)",
         {0xFF0000FFu, 0, 0, 0}},
        // Only snorm masks: -1 packs as byte 0x81 without spilling into the bytes above.
        {"Pack4x8Snorm",
         "vec4<f32>",
         "vec4<f32>(1.0, -1.0, 0.0, 2.0)",
         Floats({1, -1, 0, 2}),
         "vec4<u32>(pack4x8snorm(X), 0u, 0u, 0u)",
         {0x7F00817Fu, 0, 0, 0}},
        {"Pack2x16Snorm",
         "vec2<f32>",
         "vec2<f32>(-1.0, 1.0)",
         Floats({-1, 1}),
         "vec4<u32>(pack2x16snorm(X), 0u, 0u, 0u)",
         {0x7FFF8001u, 0, 0, 0}},
        {"Pack2x16Unorm",
         "vec2<f32>",
         "vec2<f32>(0.25, 1.0)",
         Floats({0.25f, 1}),
         "vec4<u32>(pack2x16unorm(X), 0u, 0u, 0u)",
         {0xFFFF4000u, 0, 0, 0}},
        {"Pack2x16Float",
         "vec2<f32>",
         "vec2<f32>(1.0, -2.0)",
         Floats({1, -2}),
         "vec4<u32>(pack2x16float(X), 0u, 0u, 0u)",
         {0xC0003C00u, 0, 0, 0}},
        {"Unpack2x16Snorm",
         "u32",
         "0x80008000u",
         {0x80008000u},
         "vec4<u32>(bitcast<vec2<u32>>(unpack2x16snorm(X)), 0u, 0u)",
         {minus_one, minus_one, 0, 0}},
        {"Unpack4x8Unorm",
         "u32",
         "0xFF000000u",
         {0xFF000000u},
         "bitcast<vec4<u32>>(unpack4x8unorm(X))",
         {0, 0, 0, one}},
        {"Unpack2x16Float",
         "u32",
         "0xC0003C00u",
         {0xC0003C00u},
         "vec4<u32>(bitcast<vec2<u32>>(unpack2x16float(X)), 0u, 0u)",
         {one, FloatBits(-2.0f), 0, 0}},
        // Each unpack of its pack, on values away from rounding ties (at a tie such as
        // 0.3 * 65535 = 19660.5 in f32, round() on both roads rounds to even where WGSL's
        // floor(0.5 + x) rounds up).
        {"RoundTrip4x8Snorm",
         "vec4<f32>",
         "vec4<f32>(0.25, -0.75, 1.0, -0.3)",
         Floats({0.25f, -0.75f, 1.0f, -0.3f}),
         "bitcast<vec4<u32>>(unpack4x8snorm(pack4x8snorm(X)))",
         {}},
        {"RoundTrip4x8Unorm",
         "vec4<f32>",
         "vec4<f32>(0.25, 0.6, 1.0, 0.0)",
         Floats({0.25f, 0.6f, 1.0f, 0.0f}),
         "bitcast<vec4<u32>>(unpack4x8unorm(pack4x8unorm(X)))",
         {}},
        {"RoundTrip2x16",
         "vec2<f32>",
         "vec2<f32>(-0.35, 0.6)",
         Floats({-0.35f, 0.6f}),
         "vec4<u32>(bitcast<vec2<u32>>(unpack2x16snorm(pack2x16snorm(X))), "
         "bitcast<vec2<u32>>(unpack2x16unorm(pack2x16unorm(abs(X)))))",
         {}},
        {"RoundTrip2x16Float",
         "vec2<f32>",
         "vec2<f32>(0.5, -1024.0)",
         Floats({0.5f, -1024.0f}),
         "vec4<u32>(bitcast<vec2<u32>>(unpack2x16float(pack2x16float(X))), 0u, 0u)",
         {FloatBits(0.5f), FloatBits(-1024.0f), 0, 0}},
        {"DegreesRadians",
         "vec2<f32>",
         "vec2<f32>(1.0, 180.0)",
         Floats({1, 180}),
         "vec4<u32>(bitcast<u32>(degrees(X.x)), bitcast<u32>(radians(X.y)), "
         "bitcast<vec2<u32>>(degrees(X)))",
         {},
         1},
        {"Trunc",
         "vec2<f32>",
         "vec2<f32>(-1.5, 2.5)",
         Floats({-1.5f, 2.5f}),
         "vec4<u32>(bitcast<vec2<u32>>(trunc(X)), bitcast<u32>(trunc(X.x)), 0u)",
         {minus_one, FloatBits(2.0f), minus_one, 0}},
        {"Modf",
         "vec2<f32>",
         "vec2<f32>(-1.5, 2.25)",
         Floats({-1.5f, 2.25f}),
         "vec4<u32>(bitcast<u32>(modf(X.x).fract), bitcast<u32>(modf(X.x).whole), "
         "bitcast<vec2<u32>>(modf(X).fract))",
         {FloatBits(-0.5f), minus_one, FloatBits(-0.5f), FloatBits(0.25f)}},
        // Negative arguments only by text: glslang keeps frexp's sign, FXC and DXC do not.
        {"Frexp",
         "vec2<f32>",
         "vec2<f32>(12.0, 0.0)",
         Floats({12, 0}),
         "vec4<u32>(bitcast<u32>(frexp(X.x).fract), bitcast<u32>(frexp(X.x).exp), "
         "bitcast<u32>(frexp(X).fract.y), bitcast<u32>(frexp(X).exp.y))",
         {FloatBits(0.75f), 4, 0, 0}},
        {"BitcastF32ToIntegers",
         "vec4<f32>",
         "vec4<f32>(1.0, -2.0, 0.5, -3.0)",
         Floats({1, -2, 0.5f, -3.0f}),
         "vec4<u32>(bitcast<vec2<u32>>(X.xy), bitcast<vec2<u32>>(bitcast<vec2<i32>>(X.zw)))",
         {one, FloatBits(-2.0f), FloatBits(0.5f), 0xC0400000u}},
        {"BitcastIntegersToF32",
         "vec4<u32>",
         "vec4<u32>(0x3F800000u, 0xC0000000u, 7u, 0u)",
         {0x3F800000u, 0xC0000000u, 7u, 0u},
         "vec4<u32>(u32(bitcast<vec2<f32>>(X.xy).y + 3.0), u32(bitcast<f32>(bitcast<i32>(X.x)) + "
         "1.0), bitcast<u32>(bitcast<i32>(X.z) - 9), X.w)",
         {1, 2, 0xFFFFFFFEu, 0}},
    };
}

class AstPrinterHelperValueTest : public ::testing::TestWithParam<HelperValueCase> {};

TEST_P(AstPrinterHelperValueTest, BothRoadsMatchTheConstantEvaluator) {
    const HelperValueCase& row = GetParam();
    // dst[0]: computed from the buffer; dst[1]: the same expression on a constant argument.
    std::string wgsl = std::string("@group(0) @binding(0) var<storage, read_write> src : ") +
                       row.type + R"(;
@group(0) @binding(1) var<storage, read_write> dst : array<vec4<u32>, 2>;
fn calc(x : )" + row.type +
                       ") -> vec4<u32> { return " + Replace(row.expr, "X", "x") + R"(; }
@compute @workgroup_size(1) fn main() {
  dst[0] = calc(src);
  const k = )" + row.value +
                       ";\n  dst[1] = " + Replace(row.expr, "X", "k") + ";\n}\n";
    RoadsOutcome out = RunBothRoads(wgsl, {row.words, std::vector<uint32_t>(8, 0u)});
    if (!out.skipped.empty()) {
        GTEST_SKIP() << out.skipped;
    }
    ASSERT_EQ(out.failure, "") << wgsl;
    const std::vector<uint32_t>& hlsl = out.hlsl_buffers[1];
    const std::vector<uint32_t>& spirv = out.spirv_buffers[1];
    const std::vector<uint32_t> constant(hlsl.begin() + 4, hlsl.end());
    EXPECT_EQ(constant, std::vector<uint32_t>(spirv.begin() + 4, spirv.end()));
    if (!row.expected.empty()) {
        EXPECT_EQ(constant, row.expected) << wgsl;
    }
    for (size_t i = 0; i < 4; i++) {
        for (const auto* road : {&hlsl, &spirv}) {
            const uint32_t got = (*road)[i];
            const int64_t distance = std::llabs(static_cast<int64_t>(got) - constant[i]);
            EXPECT_LE(distance, static_cast<int64_t>(row.ulps))
                << (road == &hlsl ? "HLSL" : "SPIR-V") << " road, word " << i << ": 0x" << std::hex
                << got << " against 0x" << constant[i] << "\n"
                << out.hlsl;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         AstPrinterHelperValueTest,
                         ::testing::ValuesIn(HelperValueCases()),
                         [](const ::testing::TestParamInfo<HelperValueCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::hlsl::writer::test
