// BuiltinPolyfill checked by execution: a compute shader applies each polyfilled builtin and
// operator to values read from a buffer, the program goes through BuiltinPolyfill with every
// switch on, and the SPIR-V writer runs with its own integer division polyfill and robustness
// off, so that only the generated WGSL decides the results. Each result must equal WGSL's value
// (which the constant evaluator gives for the arguments it accepts): x / 0 = x, x % 0 = 0,
// INT_MIN / -1 = INT_MIN, the sign of `%` from the dividend, clamped float-to-int conversions,
// the packed 4x8 builtins, the bit builtins with large and empty fields, and a bgra8unorm store.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/vulkan_harness_environment_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/transform/builtin_polyfill.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/sem/info.h"
#include "lumo/lang/wgsl/sem/value_expression.h"

namespace lumo::ast::transform {
namespace {

uint32_t PolyfillFloatBits(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

/// One computation: its arguments `x0`, `x1`, ... of the types in `types` (one letter each: i,
/// u or f), their words, the WGSL expression over them, and the expected result word. A
/// tolerance above zero compares the result as an f32.
struct PolyfillRow {
    const char* types;
    std::vector<uint32_t> args;
    const char* expr;
    uint32_t expected;
    float tolerance = 0.0f;
};

constexpr uint32_t kPolyfillIntMin = 0x80000000u;

uint32_t PolyfillI(int32_t v) {
    return static_cast<uint32_t>(v);
}

std::vector<PolyfillRow> PolyfillRows() {
    return {
        // Integer division and modulo.
        {"ii", {7, 0}, "x0 / x1", 7},
        {"ii", {7, 0}, "x0 % x1", 0},
        {"ii", {kPolyfillIntMin, PolyfillI(-1)}, "x0 / x1", kPolyfillIntMin},
        {"ii", {kPolyfillIntMin, PolyfillI(-1)}, "x0 % x1", 0},
        {"ii", {PolyfillI(-7), 2}, "x0 % x1", PolyfillI(-1)},
        {"ii", {7, PolyfillI(-2)}, "x0 % x1", 1},
        {"ii", {PolyfillI(-7), PolyfillI(-2)}, "x0 % x1", PolyfillI(-1)},
        {"ii", {7, 2}, "x0 % x1", 1},
        {"uu", {9, 0}, "x0 / x1", 9},
        {"uu", {9, 0}, "x0 % x1", 0},
        {"iii", {7, kPolyfillIntMin, 0}, "(vec2(x0, x1) / vec2(x2, -1)).x", 7},
        {"iii", {7, kPolyfillIntMin, 0}, "(vec2(x0, x1) / vec2(x2, -1)).y", kPolyfillIntMin},
        {"ii", {kPolyfillIntMin, PolyfillI(-1)}, "(x0 / vec3(x1)).z", kPolyfillIntMin},
        // Float modulo.
        {"ff",
         {PolyfillFloatBits(-5.5f), PolyfillFloatBits(2.0f)},
         "x0 % x1",
         PolyfillFloatBits(-1.5f)},
        {"ff",
         {PolyfillFloatBits(5.5f), PolyfillFloatBits(2.0f)},
         "x0 % x1",
         PolyfillFloatBits(1.5f)},
        // Float to integer conversions clamp to the largest f32 the target holds.
        {"f", {PolyfillFloatBits(3e9f)}, "i32(x0)", 2147483520u},
        {"f", {PolyfillFloatBits(-3e9f)}, "i32(x0)", kPolyfillIntMin},
        {"f", {PolyfillFloatBits(1e20f)}, "i32(x0)", 2147483520u},
        {"f", {PolyfillFloatBits(-1.0f)}, "u32(x0)", 0},
        {"f", {PolyfillFloatBits(5e9f)}, "u32(x0)", 4294967040u},
        {"f", {PolyfillFloatBits(-7.9f)}, "i32(x0)", PolyfillI(-7)},
        {"ff",
         {PolyfillFloatBits(5e9f), PolyfillFloatBits(12.5f)},
         "vec2<u32>(vec2(x0, x1)).x",
         4294967040u},
        {"ff",
         {PolyfillFloatBits(5e9f), PolyfillFloatBits(12.5f)},
         "vec2<u32>(vec2(x0, x1)).y",
         12},
        // Packed 4x8 integers.
        {"iiii",
         {1, PolyfillI(-1), 127, PolyfillI(-128)},
         "pack4xI8(vec4(x0, x1, x2, x3))",
         2155872001u},
        {"iiii", {300, 0, 0, 0}, "pack4xI8(vec4(x0, x1, x2, x3))", 44},
        {"iiii",
         {300, PolyfillI(-300), 5, PolyfillI(-5)},
         "pack4xI8Clamp(vec4(x0, x1, x2, x3))",
         4211441791u},
        {"uuuu", {511, 2, 3, 4}, "pack4xU8(vec4(x0, x1, x2, x3))", 67306239u},
        {"uuuu", {300, 5, 0, 255}, "pack4xU8Clamp(vec4(x0, x1, x2, x3))", 4278191615u},
        {"uu", {0xFFFFFFFFu, 0x01010101u}, "dot4I8Packed(x0, x1)", PolyfillI(-4)},
        {"uu", {0xFFFFFFFFu, 0x01010101u}, "dot4U8Packed(x0, x1)", 1020},
        {"u", {2155872001u}, "unpack4xI8(x0).y", PolyfillI(-1)},
        {"u", {2155872001u}, "unpack4xI8(x0).w", PolyfillI(-128)},
        {"u", {2155872001u}, "unpack4xU8(x0).w", 128},
        // Bit builtins.
        {"u", {0}, "countLeadingZeros(x0)", 32},
        {"u", {1}, "countLeadingZeros(x0)", 31},
        {"u", {0x80000000u}, "countLeadingZeros(x0)", 0},
        {"i", {PolyfillI(-1)}, "countLeadingZeros(vec3(x0)).z", 0},
        {"u", {8}, "countTrailingZeros(x0)", 3},
        {"u", {0}, "countTrailingZeros(x0)", 32},
        {"i", {PolyfillI(-2)}, "firstLeadingBit(x0)", 0},
        {"i", {PolyfillI(-1)}, "firstLeadingBit(x0)", PolyfillI(-1)},
        {"i", {0}, "firstLeadingBit(x0)", PolyfillI(-1)},
        {"u", {0}, "firstLeadingBit(x0)", 0xFFFFFFFFu},
        {"u", {0x00010000u}, "firstLeadingBit(x0)", 16},
        {"u", {12}, "firstTrailingBit(x0)", 2},
        {"u", {0}, "firstTrailingBit(x0)", 0xFFFFFFFFu},
        {"iuu", {3840, 4, 8}, "extractBits(x0, x1, x2)", PolyfillI(-16)},
        {"uuu", {3840, 4, 8}, "extractBits(x0, x1, x2)", 240},
        {"uuu", {3840, 40, 8}, "extractBits(x0, x1, x2)", 0},
        {"uuu", {0xABCD1234u, 4, 0xFFFFFFFFu}, "extractBits(x0, x1, x2)", 0x0ABCD123u},
        {"iuu", {PolyfillI(-0x100), 4, 0xFFFFFFFFu}, "extractBits(x0, x1, x2)", PolyfillI(-0x10)},
        {"iuu", {8, 4, 0}, "extractBits(x0, x1, x2)", 0},
        {"iuu", {PolyfillI(-1), 32, 1}, "extractBits(x0, x1, x2)", 0},
        {"iuu", {3840, 4, 8}, "extractBits(vec2(x0), x1, x2).y", PolyfillI(-16)},
        {"uuuu", {0xFFFFFFFFu, 0, 5, 0xFFFFFFFFu}, "insertBits(x0, x1, x2, x3)", 0x1Fu},
        {"uuuu", {0, 0xFFFFFFFFu, 28, 8}, "insertBits(x0, x1, x2, x3)", 0xF0000000u},
        {"uuuu", {0x12345678u, 0xFu, 32, 4}, "insertBits(x0, x1, x2, x3)", 0x12345678u},
        {"uuuu", {0x12345678u, 0xFu, 4, 0}, "insertBits(x0, x1, x2, x3)", 0x12345678u},
        {"iiuu", {PolyfillI(-1), 0, 4, 8}, "insertBits(x0, x1, x2, x3)", 0xFFFFF00Fu},
        {"iiuu", {PolyfillI(-1), 0, 4, 8}, "insertBits(vec3(x0), vec3(x1), x2, x3).x", 0xFFFFF00Fu},
        // Shift amounts are taken modulo the bit width.
        {"iu", {1, 33}, "x0 << x1", 2},
        {"uu", {0x80000000u, 63}, "x0 >> x1", 1},
        // Integer clamp and the numeric builtins.
        {"iii", {5, 1, 3}, "clamp(x0, x1, x2)", 3},
        {"f", {PolyfillFloatBits(2.0f)}, "acosh(x0)", PolyfillFloatBits(1.3169579f), 1e-5f},
        {"f", {PolyfillFloatBits(1.0f)}, "asinh(x0)", PolyfillFloatBits(0.8813736f), 1e-5f},
        {"f", {PolyfillFloatBits(-2.0f)}, "asinh(x0)", PolyfillFloatBits(-1.4436355f), 1e-5f},
        {"f", {PolyfillFloatBits(0.5f)}, "atanh(x0)", PolyfillFloatBits(0.5493061f), 1e-5f},
        {"ff",
         {PolyfillFloatBits(1.0f), PolyfillFloatBits(-1.0f)},
         "reflect(vec2(x0, x1), vec2(0.0, 1.0)).y",
         PolyfillFloatBits(1.0f),
         1e-6f},
        {"i", {PolyfillI(-9)}, "sign(x0)", PolyfillI(-1)},
        {"f", {PolyfillFloatBits(1.5f)}, "saturate(x0)", PolyfillFloatBits(1.0f)},
    };
}

/// The shader: row k reads its arguments from `inp` and writes its result word to `outp[k]`; a
/// workgroupUniformLoad and a bgra8unorm store follow.
std::string PolyfillShader(const std::vector<PolyfillRow>& rows, uint32_t* input_words) {
    std::ostringstream wgsl;
    wgsl << "@group(0) @binding(0) var<storage, read> inp : array<u32>;\n"
            "@group(0) @binding(1) var<storage, read_write> outp : array<u32>;\n"
            "@group(0) @binding(2) var img : texture_storage_2d<bgra8unorm, write>;\n"
            "var<workgroup> wg : u32;\n"
            "@compute @workgroup_size(1) fn main() {\n";
    uint32_t word = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        wgsl << "  {\n";
        const std::string types = rows[k].types;
        for (size_t a = 0; a < types.size(); ++a) {
            const char* type = types[a] == 'i' ? "i32" : types[a] == 'u' ? "u32" : "f32";
            wgsl << "    let x" << a << " = bitcast<" << type << ">(inp[" << word++ << "]);\n";
        }
        wgsl << "    outp[" << k << "] = bitcast<u32>(" << rows[k].expr << ");\n  }\n";
    }
    const size_t n = rows.size();
    wgsl << "  wg = inp[" << word << "];\n"
         << "  outp[" << n << "] = workgroupUniformLoad(&wg);\n"
         << "  textureStore(img, vec2<i32>(0), vec4<f32>(bitcast<f32>(inp[" << word + 1
         << "]), bitcast<f32>(inp[" << word + 2 << "]), bitcast<f32>(inp[" << word + 3
         << "]), bitcast<f32>(inp[" << word + 4 << "])));\n}\n";
    *input_words = word;
    return wgsl.str();
}

BuiltinPolyfill::Builtins PolyfillEverySwitch() {
    using Level = BuiltinPolyfill::Level;
    BuiltinPolyfill::Builtins b;
    b.acosh = Level::kFull;
    b.asinh = true;
    b.atanh = Level::kFull;
    b.bgra8unorm = true;
    b.shift_amount_mask = true;
    b.integer_clamp = true;
    b.count_leading_zeros = true;
    b.count_trailing_zeros = true;
    b.float_to_int_conversion = true;
    b.extract_bits = Level::kFull;
    b.first_leading_bit = true;
    b.first_trailing_bit = true;
    b.fwidth_fine = true;
    b.insert_bits = Level::kFull;
    b.integer_div_mod = true;
    b.float_modulo = true;
    b.reflect_vec2_f32 = true;
    b.saturate = true;
    b.integer_sign = true;
    b.sample_clamp_to_edge = true;
    b.workgroup_uniform_load = true;
    b.packed_dot4 = true;
    b.pack_unpack_4x8 = true;
    b.pack_4xu8_clamp = true;
    return b;
}

/// The expected words are WGSL's values: Lumo's constant evaluator gives the same for every row
/// whose arguments it accepts as constants (it rejects a constant division by zero or of INT_MIN
/// by -1, a shift by the bit width or more, and an extractBits or insertBits field that ends
/// beyond bit 32, which are shader-creation errors).
TEST(BuiltinPolyfillConstantTest, ExpectedValuesEqualConstantEvaluation) {
    size_t compared = 0;
    std::string rejected;
    for (const PolyfillRow& row : PolyfillRows()) {
        std::ostringstream wgsl;
        const std::string types = row.types;
        for (size_t a = 0; a < types.size(); ++a) {
            const char* type = types[a] == 'i' ? "i32" : types[a] == 'u' ? "u32" : "f32";
            wgsl << "const x" << a << " = bitcast<" << type << ">(" << row.args[a] << "u);\n";
        }
        wgsl << "const r = bitcast<u32>(" << row.expr << ");\n";
        test::ParsedProgram in = test::ParseAndResolve(wgsl.str());
        if (!in.program.IsValid()) {
            rejected += std::string("  ") + row.expr + " over (" + row.types + ")\n";
            continue;
        }
        const ast::Variable* r = in.program.AST().GlobalVariables().Back();
        auto* value = in.program.Sem().Get<sem::ValueExpression>(r->initializer);
        ASSERT_NE(value, nullptr);
        ASSERT_NE(value->ConstantValue(), nullptr) << row.expr;
        const uint32_t folded = value->ConstantValue()->ValueAs<uint32_t>();
        if (row.tolerance > 0.0f) {
            float got = 0.0f;
            float want = 0.0f;
            std::memcpy(&got, &folded, sizeof(got));
            std::memcpy(&want, &row.expected, sizeof(want));
            EXPECT_NEAR(got, want, row.tolerance) << row.expr;
        } else {
            EXPECT_EQ(folded, row.expected) << row.expr << " over (" << row.types << ")";
        }
        ++compared;
    }
    std::printf("constant evaluation: %zu rows compared; rejected as constants:\n%s", compared,
                rejected.c_str());
    EXPECT_GE(compared, 50u);
}

class BuiltinPolyfillVulkanTest : public ::testing::Test {
  protected:
    // The binary's one harness (creating a device with the validation layer is the slow part).
    static void SetUpTestSuite() {
        harness_ = spirv::writer::test::VulkanHarnessEnvironment::Get(&why_);
    }

    static inline spirv::writer::test::VulkanComputeHarness* harness_ = nullptr;
    static inline std::string why_;
};

TEST_F(BuiltinPolyfillVulkanTest, ResultsEqualWgslValues) {
    if (harness_ == nullptr) {
        GTEST_SKIP() << (why_.empty() ? "no Vulkan device" : why_);
    }
    const std::vector<PolyfillRow> rows = PolyfillRows();
    uint32_t first_extra = 0;
    const std::string wgsl = PolyfillShader(rows, &first_extra);
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str() << "\n" << wgsl;

    DataMap inputs;
    inputs.Add<BuiltinPolyfill::Config>(PolyfillEverySwitch());
    DataMap outputs;
    ApplyResult out = BuiltinPolyfill{}.Apply(in.program, inputs, outputs);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(test::CheckOutput(*out), "");
    const std::string text = test::Print(*out);
    // Every builtin and operator of the rows went through a helper or a mask.
    for (const char* gone : {"countLeadingZeros", "extractBits", "insertBits", "pack4xI8",
                             "dot4I8Packed", "firstLeadingBit", "acosh", "workgroupUniformLoad("}) {
        EXPECT_EQ(text.find(std::string(" ") + gone), std::string::npos) << gone << "\n" << text;
    }

    auto lowered = wgsl::reader::ProgramToLoweredIR(*out);
    ASSERT_EQ(lowered, Success) << lowered.Failure() << "\n" << text;
    spirv::writer::Options options;
    options.disable_polyfills_on_integer_div_and_mod = true;
    options.disable_robustness = true;
    auto generated = spirv::writer::Generate(lowered.Get(), options);
    ASSERT_EQ(generated, Success) << generated.Failure();
    const std::string invalid = spirv::writer::test::Validate(generated->spirv);
    ASSERT_EQ(invalid, "") << spirv::writer::test::Disassemble(generated->spirv);

    std::vector<uint32_t> input;
    for (const PolyfillRow& row : rows) {
        input.insert(input.end(), row.args.begin(), row.args.end());
    }
    ASSERT_EQ(input.size(), first_extra);
    input.push_back(0xC0FFEEu);
    for (float c : {0.2f, 0.4f, 0.6f, 0.8f}) {
        input.push_back(PolyfillFloatBits(c));
    }
    spirv::writer::test::ComputeJob job;
    job.spirv = generated->spirv;
    job.entry_point = "main";
    job.buffers = {input, std::vector<uint32_t>(rows.size() + 1, 0xDEADBEEFu)};
    job.images = {spirv::writer::test::StorageImage{}};
    const std::string failed = harness_->Run(job);
    ASSERT_EQ(failed, "");

    const std::vector<uint32_t>& results = job.buffers[1];
    for (size_t k = 0; k < rows.size(); ++k) {
        const PolyfillRow& row = rows[k];
        if (row.tolerance > 0.0f) {
            float got = 0.0f;
            float want = 0.0f;
            std::memcpy(&got, &results[k], sizeof(got));
            std::memcpy(&want, &row.expected, sizeof(want));
            EXPECT_NEAR(got, want, row.tolerance) << row.expr;
        } else {
            EXPECT_EQ(results[k], row.expected) << row.expr << " over (" << row.types << "): got "
                                                << int32_t(results[k]) << " / " << results[k];
        }
    }
    EXPECT_EQ(results[rows.size()], 0xC0FFEEu) << "workgroupUniformLoad";
    // The store of (0.2, 0.4, 0.6, 0.8) to a bgra8unorm texture leaves B, G, R, A in memory
    // order; the image is the rgba8unorm one the rewrite made, so R holds 0.6 and B 0.2.
    ASSERT_EQ(job.images[0].texels.size(), 1u);
    const uint32_t texel = job.images[0].texels[0];
    EXPECT_EQ(texel & 0xFF, 153u);
    EXPECT_EQ((texel >> 8) & 0xFF, 102u);
    EXPECT_EQ((texel >> 16) & 0xFF, 51u);
    EXPECT_EQ(texel >> 24, 204u);
}

}  // namespace
}  // namespace lumo::ast::transform
