// Tests of the run-time form of f32 and f16 constants that are NaNs or infinities: WGSL has no
// literal of either and refuses a const-expression that gives one, so the reader declares the
// constant's bits in a function-scope `var` and bitcasts them where the value is used, alone, in
// composites and in variable initializers.

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

struct RunTimeConstantCase {
    const char* name;
    /// Declarations after the shared ones: %50 among them, a float constant assembled as 1.0,
    /// whose value word the case's `word` replaces.
    const char* declarations;
    /// The body of main's one block.
    const char* body;
    /// The bits of %50: an f32, or an f16 in the low half.
    uint32_t word;
    /// The inner function's line, "{bits}" standing for the word in decimal (a u32 literal).
    const char* inner;
    /// The wrapper's line.
    const char* wrapper = "@compute @workgroup_size(1i, 1i, 1i) fn main() { main_1(); }";
    /// Lines the module holds besides ("{bits}" as in `inner`).
    const char* module_lines = "";
    /// Functions after main.
    const char* functions = "";
};

// A compute shader with private variables pf (f32), pu (u32), pv2 (vec2f), pm (mat2x2f), pa
// (array<f32, 2>), ps (S: an f32 and a vec2f) and pt (T: array<vec2f, 2> and S); the constants
// 0.0 (%40), 1.0 (%41) and 2.0 (%42), 0u (%43) and 1u (%44).
std::string RunTimeConstantModule(const RunTimeConstantCase& c) {
    return std::string(
               "OpCapability Shader\nOpCapability Float16\n%1 = OpExtInstImport \"GLSL.std.450\"\n"
               "OpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %10 \"main\"\n"
               "OpExecutionMode %10 LocalSize 1 1 1\nOpName %pf \"pf\"\nOpName %pu \"pu\"\n"
               "OpName %pv2 \"pv2\"\nOpName %pm \"pm\"\nOpName %pa \"pa\"\nOpName %ps \"ps\"\n"
               "OpName %pt \"pt\"\nOpName %S \"S\"\nOpName %T \"T\"\n"
               "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%bool = OpTypeBool\n"
               "%uint = OpTypeInt 32 0\n%float = OpTypeFloat 32\n%half = OpTypeFloat 16\n"
               "%v2float = OpTypeVector %float 2\n%mat2 = OpTypeMatrix %v2float 2\n"
               "%uint_2 = OpConstant %uint 2\n%arr = OpTypeArray %float %uint_2\n"
               "%arr_v2 = OpTypeArray %v2float %uint_2\n%S = OpTypeStruct %float %v2float\n"
               "%T = OpTypeStruct %arr_v2 %S\n"
               "%ppf = OpTypePointer Private %float\n%ppu = OpTypePointer Private %uint\n"
               "%ppv2 = OpTypePointer Private %v2float\n%ppm = OpTypePointer Private %mat2\n"
               "%ppa = OpTypePointer Private %arr\n%pps = OpTypePointer Private %S\n"
               "%ppt = OpTypePointer Private %T\n%fpf = OpTypePointer Function %float\n"
               "%fpv2 = OpTypePointer Function %v2float\n"
               "%pf = OpVariable %ppf Private\n%pu = OpVariable %ppu Private\n"
               "%pv2 = OpVariable %ppv2 Private\n%pm = OpVariable %ppm Private\n"
               "%pa = OpVariable %ppa Private\n%ps = OpVariable %pps Private\n"
               "%pt = OpVariable %ppt Private\n"
               "%40 = OpConstant %float 0\n%41 = OpConstant %float 1\n"
               "%42 = OpConstant %float 2\n%43 = OpConstant %uint 0\n%44 = OpConstant %uint 1\n") +
           c.declarations + "%10 = OpFunction %void None %fn\n%11 = OpLabel\n" + c.body +
           "OpReturn\nOpFunctionEnd\n" + c.functions;
}

// @p words with the value word of OpConstant @p id set to @p value.
std::vector<uint32_t> WithValueWord(std::vector<uint32_t> words, uint32_t id, uint32_t value) {
    for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
        // OpConstant: type, id, value.
        if ((words[i] & 0xFFFFu) == 43 && words[i + 2] == id) {
            words[i + 3] = value;
        }
    }
    return words;
}

std::string WithBits(std::string text, uint32_t word) {
    const std::string placeholder = "{bits}";
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), std::to_string(word));
    }
    return text;
}

std::string ProgramText(const Program& program) {
    return wgsl::reader::test::PrintModule(program.AST());
}

constexpr const char* kRunTimeF32 = "%50 = OpConstant %float 1\n";
constexpr const char* kRunTimeF16 = "%50 = OpConstant %half 1\n";
constexpr const char* kStoreRunTimeF32 = "OpStore %pf %50\n";
constexpr const char* kStoreRunTimeF16 = "%20 = OpFConvert %float %50\nOpStore %pf %20\n";
constexpr const char* kRunTimeF32Stored =
    "fn main_1() { var x_50_bits = {bits}u; pf = bitcast<f32>(x_50_bits); return; }";
constexpr const char* kRunTimeF16Stored =
    "fn main_1() { var x_50_bits = {bits}u; pf = f32(bitcast<vec2h>(x_50_bits).x); return; }";

const RunTimeConstantCase kRunTimeConstantCases[] = {
    // f32: the quiet NaNs of either sign, NaNs with payloads (all bits, a signalling one, one
    // between), and both infinities.
    {"QuietNan", kRunTimeF32, kStoreRunTimeF32, 0x7fc00000u, kRunTimeF32Stored},
    {"NegativeQuietNan", kRunTimeF32, kStoreRunTimeF32, 0xffc00000u, kRunTimeF32Stored},
    {"NanOfAllPayloadBits", kRunTimeF32, kStoreRunTimeF32, 0x7fffffffu, kRunTimeF32Stored},
    {"NegativeNanOfAllPayloadBits", kRunTimeF32, kStoreRunTimeF32, 0xffffffffu, kRunTimeF32Stored},
    {"SignallingNan", kRunTimeF32, kStoreRunTimeF32, 0x7f800001u, kRunTimeF32Stored},
    {"NanWithAPayload", kRunTimeF32, kStoreRunTimeF32, 0x7fa00005u, kRunTimeF32Stored},
    {"Infinity", kRunTimeF32, kStoreRunTimeF32, 0x7f800000u, kRunTimeF32Stored},
    {"NegativeInfinity", kRunTimeF32, kStoreRunTimeF32, 0xff800000u, kRunTimeF32Stored},
    // f16, in the low half of a u32 that a bitcast to vec2<f16> splits.
    {"HalfQuietNan", kRunTimeF16, kStoreRunTimeF16, 0x7e00u, kRunTimeF16Stored},
    {"HalfNegativeNan", kRunTimeF16, kStoreRunTimeF16, 0xfe00u, kRunTimeF16Stored},
    {"HalfSignallingNan", kRunTimeF16, kStoreRunTimeF16, 0x7c01u, kRunTimeF16Stored},
    {"HalfInfinity", kRunTimeF16, kStoreRunTimeF16, 0x7c00u, kRunTimeF16Stored},
    {"HalfNegativeInfinity", kRunTimeF16, kStoreRunTimeF16, 0xfc00u, kRunTimeF16Stored},
    // Used twice and by an instruction of constants only: one `var`, and the other constants
    // stay literals.
    {"UsedTwiceWithALiteral", kRunTimeF32,
     "%20 = OpFAdd %float %50 %42\nOpStore %pf %20\nOpStore %pf %50\n", 0x7f800000u,
     "fn main_1() { var x_50_bits = {bits}u; pf = (bitcast<f32>(x_50_bits) + 2.0f); "
     "pf = bitcast<f32>(x_50_bits); return; }"},
    // A NaN compares unequal to itself; isnan tests its bits.
    {"ComparedWithItself", kRunTimeF32,
     "%20 = OpFOrdEqual %bool %50 %50\n%21 = OpSelect %uint %20 %44 %43\nOpStore %pu %21\n",
     0x7fc00000u,
     "fn main_1() { var x_50_bits = {bits}u; "
     "pu = select(0u, 1u, (bitcast<f32>(x_50_bits) == bitcast<f32>(x_50_bits))); return; }"},
    {"IsNan", kRunTimeF32,
     "%20 = OpIsNan %bool %50\n%21 = OpSelect %uint %20 %44 %43\nOpStore %pu %21\n", 0xffc00001u,
     "fn main_1() { var x_50_bits = {bits}u; "
     "pu = select(0u, 1u, ((bitcast<u32>(bitcast<f32>(x_50_bits)) & 2147483647u) > "
     "2139095040u)); return; }"},
    // Each function declares the `var` it reads, under the same name; in a branch it is read
    // from the function's start.
    {"TwoFunctions", kRunTimeF32, "%20 = OpFunctionCall %void %30\nOpStore %pf %50\n", 0x7f800000u,
     "fn main_1() { var x_50_bits = {bits}u; x_30(); pf = bitcast<f32>(x_50_bits); return; }",
     "@compute @workgroup_size(1i, 1i, 1i) fn main() { main_1(); }",
     "fn x_30() { var x_50_bits = {bits}u; pf = bitcast<f32>(x_50_bits); return; }\n",
     "%30 = OpFunction %void None %fn\n%31 = OpLabel\nOpStore %pf %50\nOpReturn\nOpFunctionEnd\n"},
    {"InABranch", kRunTimeF32,
     "%20 = OpLoad %uint %pu\n%21 = OpIEqual %bool %20 %43\nOpSelectionMerge %23 None\n"
     "OpBranchConditional %21 %22 %23\n%22 = OpLabel\nOpStore %pf %50\nOpBranch %23\n"
     "%23 = OpLabel\n",
     0xffc00000u,
     "fn main_1() { var x_50_bits = {bits}u; if (pu == 0u) { pf = bitcast<f32>(x_50_bits); } "
     "return; }"},
    // Composites: written where used once, a `var` of the whole when used twice.
    {"VectorUsedOnce", "%50 = OpConstant %float 1\n%52 = OpConstantComposite %v2float %42 %50\n",
     "OpStore %pv2 %52\n", 0x7fc00000u,
     "fn main_1() { var x_50_bits = {bits}u; pv2 = vec2f(2.0f, bitcast<f32>(x_50_bits)); "
     "return; }"},
    {"VectorOfOneNan", "%50 = OpConstant %float 1\n%52 = OpConstantComposite %v2float %50 %50\n",
     "OpStore %pv2 %52\n", 0xff800000u,
     "fn main_1() { var x_50_bits = {bits}u; pv2 = vec2f(bitcast<f32>(x_50_bits)); return; }"},
    {"VectorUsedTwice", "%50 = OpConstant %float 1\n%52 = OpConstantComposite %v2float %42 %50\n",
     "OpStore %pv2 %52\n%20 = OpCompositeExtract %float %52 1\nOpStore %pf %20\n", 0x7fa00000u,
     "fn main_1() { var x_50_bits = {bits}u; var x_52 = vec2f(2.0f, bitcast<f32>(x_50_bits)); "
     "pv2 = x_52; pf = x_52.y; return; }"},
    {"MatrixWithAnInfinity",
     "%50 = OpConstant %float 1\n%52 = OpConstantComposite %v2float %41 %40\n"
     "%53 = OpConstantComposite %v2float %40 %50\n%54 = OpConstantComposite %mat2 %52 %53\n",
     "OpStore %pm %54\n", 0x7f800000u,
     "fn main_1() { var x_50_bits = {bits}u; pm = mat2x2f(vec2f(1.0f, 0.0f), "
     "vec2f(0.0f, bitcast<f32>(x_50_bits))); return; }"},
    {"Array", "%50 = OpConstant %float 1\n%52 = OpConstantComposite %arr %50 %41\n",
     "OpStore %pa %52\n", 0xffffffffu,
     "fn main_1() { var x_50_bits = {bits}u; pa = array<f32, 2u>(bitcast<f32>(x_50_bits), "
     "1.0f); return; }"},
    {"Structure",
     "%50 = OpConstant %float 1\n%52 = OpConstantComposite %v2float %41 %42\n"
     "%53 = OpConstantComposite %S %50 %52\n",
     "OpStore %ps %53\n", 0x7fc00000u,
     "fn main_1() { var x_50_bits = {bits}u; ps = S(bitcast<f32>(x_50_bits), vec2f(1.0f, 2.0f)); "
     "return; }"},
    // Nested: a structure holding an array of vectors, one of them holding the NaN, and a
    // structure of finite values, which stays a const-expression.
    {"Nested",
     "%50 = OpConstant %float 1\n%52 = OpConstantComposite %v2float %41 %50\n"
     "%53 = OpConstantComposite %v2float %42 %42\n%54 = OpConstantComposite %arr_v2 %53 %52\n"
     "%55 = OpConstantComposite %S %41 %53\n%56 = OpConstantComposite %T %54 %55\n",
     "OpStore %pt %56\n", 0x7f800001u,
     "fn main_1() { var x_50_bits = {bits}u; pt = T(array<vec2f, 2u>(x_53, vec2f(1.0f, "
     "bitcast<f32>(x_50_bits))), S(1.0f, x_53)); return; }"},
    // Variable initializers: a function-scope one reads the `var`; a module-scope one is a
    // const-expression, so the variable is assigned by the entry point first.
    {"FunctionVariableInitializer", kRunTimeF32,
     "%20 = OpVariable %fpf Function %50\n%21 = OpLoad %float %20\nOpStore %pf %21\n", 0xffc00000u,
     "fn main_1() { var x_50_bits = {bits}u; var x_20 = bitcast<f32>(x_50_bits); pf = x_20; "
     "return; }"},
    {"FunctionVariableCompositeInitializer",
     "%50 = OpConstant %float 1\n%52 = OpConstantComposite %v2float %50 %41\n",
     "%20 = OpVariable %fpv2 Function %52\n%21 = OpLoad %v2float %20\nOpStore %pv2 %21\n",
     0x7f800000u,
     "fn main_1() { var x_50_bits = {bits}u; var x_20 = vec2f(bitcast<f32>(x_50_bits), 1.0f); "
     "pv2 = x_20; return; }"},
    {"ModuleVariableInitializer",
     "%50 = OpConstant %float 1\n%52 = OpConstantComposite %v2float %42 %50\n"
     "%60 = OpVariable %ppf Private %50\n%61 = OpVariable %ppv2 Private %52\n"
     "%62 = OpVariable %ppf Private %42\n",
     "%20 = OpLoad %float %60\nOpStore %pf %20\n%21 = OpLoad %v2float %61\nOpStore %pv2 %21\n"
     "%22 = OpLoad %float %62\nOpStore %pf %22\n",
     0x7fc00000u, "fn main_1() { pf = x_60; pv2 = x_61; pf = x_62; return; }",
     "@compute @workgroup_size(1i, 1i, 1i) fn main() { var x_50_bits = {bits}u; "
     "x_60 = bitcast<f32>(x_50_bits); x_61 = vec2f(2.0f, bitcast<f32>(x_50_bits)); main_1(); }",
     "var<private> x_60 : f32;\nvar<private> x_61 : vec2f;\nvar<private> x_62 = 2.0f;\n"},
};

class RunTimeConstantTest : public ::testing::TestWithParam<RunTimeConstantCase> {};

TEST_P(RunTimeConstantTest, ReadsTheBitsAtRunTime) {
    const RunTimeConstantCase& c = GetParam();
    std::string why;
    const std::vector<uint32_t> assembled = test::AssembleValid(RunTimeConstantModule(c), &why);
    ASSERT_FALSE(assembled.empty()) << why;
    const std::vector<uint32_t> words = WithValueWord(assembled, 50, c.word);
    ASSERT_NE(words, assembled);
    ASSERT_EQ(test::Validate(words), "");
    Options options;
    options.wgsl_features.extensions.Add(wgsl::Extension::kF16);
    Program program = Parse(words, options);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    const std::string text = ProgramText(program);
    EXPECT_EQ(test::FunctionText(text, "main_1"), WithBits(c.inner, c.word)) << text;
    EXPECT_EQ(test::FunctionText(text, "main"), WithBits(c.wrapper, c.word)) << text;
    const std::string lines = WithBits(c.module_lines, c.word);
    for (size_t at = 0, end = lines.find('\n'); end != std::string::npos;
         at = end + 1, end = lines.find('\n', at)) {
        EXPECT_NE(text.find(lines.substr(at, end + 1 - at)), std::string::npos)
            << lines.substr(at, end - at) << "\n"
            << text;
    }
    // The text is WGSL that resolves as it stands (no const-expression gives a NaN).
    Source::File file("reread.wgsl", text);
    wgsl::reader::Options reread;
    reread.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program again = wgsl::reader::Parse(&file, reread);
    EXPECT_TRUE(again.IsValid()) << again.Diagnostics().Str();
}

INSTANTIATE_TEST_SUITE_P(Constants,
                         RunTimeConstantTest,
                         ::testing::ValuesIn(kRunTimeConstantCases),
                         [](const ::testing::TestParamInfo<RunTimeConstantCase>& info) {
                             return std::string(info.param.name);
                         });

// Each entry point assigns the module-scope variable its initializer first, with `var`s of its
// own; the entry points share their inner function.
TEST(RunTimeConstantEntryPointsTest, EachEntryPointAssignsTheInitializer) {
    std::string why;
    const std::vector<uint32_t> words = test::AssembleValid(
        R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %10 "first"
OpEntryPoint GLCompute %10 "second"
OpExecutionMode %10 LocalSize 1 1 1
OpName %pv "pv"
OpName %pf "pf"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v2float = OpTypeVector %float 2
%ppf = OpTypePointer Private %float
%ppv = OpTypePointer Private %v2float
%one = OpConstant %float 1
%50 = OpConstant %float -0x1p+128
%pair = OpConstantComposite %v2float %50 %one
%pv = OpVariable %ppv Private %pair
%pf = OpVariable %ppf Private
%10 = OpFunction %void None %fn
%11 = OpLabel
%20 = OpLoad %v2float %pv
%21 = OpCompositeExtract %float %20 0
OpStore %pf %21
OpReturn
OpFunctionEnd
)",
        &why);
    ASSERT_FALSE(words.empty()) << why;
    Program program = Parse(words, Options{});
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    const std::string text = ProgramText(program);
    EXPECT_NE(text.find("var<private> pv : vec2f;\n"), std::string::npos) << text;
    // -inf: 0xff800000.
    for (const char* entry : {"first", "second"}) {
        EXPECT_EQ(test::FunctionText(text, entry),
                  std::string("@compute @workgroup_size(1i, 1i, 1i) fn ") + entry +
                      "() { var x_50_bits = 4286578688u; pv = vec2f(bitcast<f32>(x_50_bits), "
                      "1.0f); first_1(); }")
            << text;
    }
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
