// Tests of the reader pipeline: the failure program, the reader's directives and features, the
// first resolve and the lowering chain's last transform.

#include "lumo/lang/spirv/reader/ast_parser/parse.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"
#include "lumo/lang/spirv/reader/ast_parser/reenable_uniformity_analysis.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

std::vector<uint32_t> ComputeWords() {
    std::string why;
    std::vector<uint32_t> words =
        test::AssembleValid(std::string(test::kPreamble) + test::kEmptyComputeMain, &why);
    EXPECT_FALSE(words.empty()) << why;
    return words;
}

std::string Printed(const Program& program) {
    return wgsl::reader::test::PrintModule(program.AST());
}

// "" when the printed text of @p program parses, resolves and prints the same through the WGSL
// reader (every feature allowed), else its diagnostics.
std::string ReparseProblems(const Program& program) {
    const std::string printed = Printed(program);
    Source::File file("reread.wgsl", printed);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program again = wgsl::reader::Parse(&file, options);
    if (!again.IsValid()) {
        return again.Diagnostics().Str();
    }
    return Printed(again) == printed ? "" : "printed differently: " + Printed(again);
}

// The smallest compute shader's functions: the inner function and its wrapper.
constexpr const char* kComputeFunctions =
    "fn main_1() { return; }\n@compute @workgroup_size(1i, 1i, 1i) fn main() { main_1(); }\n";

TEST(ParseTest, FirstResolveSeesTheLoneDisableEnableAndTheResultHasNone) {
    const std::vector<uint32_t> words = ComputeWords();
    Program resolved = ParseAndResolve(words, Options{});
    ASSERT_TRUE(resolved.IsValid()) << resolved.Diagnostics().Str();
    ASSERT_EQ(resolved.AST().Enables().Length(), 1u);
    const ast::Enable* enable = resolved.AST().Enables()[0];
    EXPECT_EQ(enable->extensions.Length(), 1u);
    EXPECT_TRUE(enable->HasExtension(wgsl::Extension::kQuorvexDisableUniformityAnalysis));
    EXPECT_EQ(Printed(resolved),
              "enable quorvex_disable_uniformity_analysis;\n" + std::string(kComputeFunctions));

    Program result = Parse(words, Options{});
    ASSERT_TRUE(result.IsValid()) << result.Diagnostics().Str();
    EXPECT_EQ(result.AST().Enables().Length(), 0u);
    EXPECT_EQ(Printed(result), kComputeFunctions);
    EXPECT_EQ(ReparseProblems(resolved), "");
}

TEST(ParseTest, SuppressDerivativeUniformityAddsTheDiagnosticDirective) {
    Options options;
    options.suppress_derivative_uniformity = true;
    Program result = Parse(ComputeWords(), options);
    ASSERT_TRUE(result.IsValid()) << result.Diagnostics().Str();
    EXPECT_EQ(Printed(result),
              "diagnostic(off, derivative_uniformity);\n" + std::string(kComputeFunctions));
    EXPECT_EQ(ReparseProblems(result), "");
    EXPECT_EQ(result.AST().DiagnosticDirectives().Length(), 1u);
}

TEST(ParseTest, ReaderFeaturesGainItsExtensionsButNeverF16) {
    const wgsl::AllowedFeatures none = ReaderAllowedFeatures({});
    EXPECT_TRUE(none.extensions.Contains(wgsl::Extension::kQuorvexDisableUniformityAnalysis));
    EXPECT_TRUE(none.extensions.Contains(wgsl::Extension::kDualSourceBlending));
    EXPECT_TRUE(none.extensions.Contains(wgsl::Extension::kClipDistances));
    EXPECT_FALSE(none.extensions.Contains(wgsl::Extension::kF16));
    EXPECT_EQ(none.extensions.Count(), 3u);

    wgsl::AllowedFeatures with_f16;
    with_f16.extensions.Add(wgsl::Extension::kF16);
    with_f16.features.Add(wgsl::LanguageFeature::kReadonlyAndReadwriteStorageTextures);
    const wgsl::AllowedFeatures widened = ReaderAllowedFeatures(with_f16);
    EXPECT_TRUE(widened.extensions.Contains(wgsl::Extension::kF16));
    EXPECT_EQ(widened.extensions.Count(), 4u);
    EXPECT_TRUE(
        widened.features.Contains(wgsl::LanguageFeature::kReadonlyAndReadwriteStorageTextures));
}

// The parser's own enables resolve whatever the caller allows, except "f16".
struct ReaderEnableCase {
    const char* name;
    wgsl::Extension extension;
    bool caller_allows;
    bool valid;
};

const ReaderEnableCase kReaderEnableCases[] = {
    {"DualSourceBlending", wgsl::Extension::kDualSourceBlending, false, true},
    {"ClipDistances", wgsl::Extension::kClipDistances, false, true},
    {"F16NotAllowed", wgsl::Extension::kF16, false, false},
    {"F16Allowed", wgsl::Extension::kF16, true, true},
};

class ReaderEnableTest : public ::testing::TestWithParam<ReaderEnableCase> {};

TEST_P(ReaderEnableTest, ResolvesAsTheFeaturesSay) {
    const ReaderEnableCase& c = GetParam();
    ASTParser parser(ComputeWords());
    const bool parsed = parser.ParseModule();
    ASSERT_TRUE(parsed) << parser.error();
    parser.Enable(c.extension);
    parser.Enable(c.extension);  // Once only.
    Options options;
    if (c.caller_allows) {
        options.wgsl_features.extensions.Add(c.extension);
    }
    Program program = ResolveParsed(parser, parsed, options);
    EXPECT_EQ(program.IsValid(), c.valid) << program.Diagnostics().Str();
    if (!c.valid) {
        return;
    }
    // The module's own enable comes before the reader's, and both before the functions,
    // although the enable was asked for after them.
    const std::string functions = kComputeFunctions;
    EXPECT_EQ(Printed(program), std::string("enable ") +
                                    std::string(wgsl::ExtensionName(c.extension)) +
                                    ";\nenable quorvex_disable_uniformity_analysis;\n" + functions);
    Program lowered = Lower(std::move(program));
    ASSERT_TRUE(lowered.IsValid()) << lowered.Diagnostics().Str();
    EXPECT_EQ(
        Printed(lowered),
        std::string("enable ") + std::string(wgsl::ExtensionName(c.extension)) + ";\n" + functions);
    EXPECT_EQ(ReparseProblems(lowered), "");
}

INSTANTIATE_TEST_SUITE_P(Parse,
                         ReaderEnableTest,
                         ::testing::ValuesIn(kReaderEnableCases),
                         [](const ::testing::TestParamInfo<ReaderEnableCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ParseTest, FailureGivesOneErrorWithEmptySourceAndNoResolve) {
    Program program = ParseAndResolve({0x07230203u, 0x10300u, 0, 10, 0, 0xFFFFFFFFu}, Options{},
                                      ValidationKind::kSkipValidationForTesting);
    EXPECT_FALSE(program.IsValid());
    ASSERT_EQ(program.Diagnostics().Count(), 1u);
    const diag::Diagnostic& error = *program.Diagnostics().begin();
    EXPECT_EQ(error.severity, diag::Severity::Error);
    EXPECT_EQ(error.source.range.begin.line, 0u);
    EXPECT_EQ(error.source.file, nullptr);
    EXPECT_EQ(error.message.Plain().rfind("split combined image-samplers: ", 0), 0u)
        << error.message.Plain();
    // An invalid program passes the chain untouched.
    Program lowered = Lower(std::move(program));
    EXPECT_FALSE(lowered.IsValid());
    EXPECT_EQ(lowered.Diagnostics().Count(), 1u);
}

// Which modules read with one resolve, and that the program is the one the first resolve and
// the whole lowering chain give either way.
struct OneResolveCase {
    const char* name;
    const char* spirv;  // After the preamble.
    bool resolved_once;
};

const OneResolveCase kOneResolveCases[] = {
    {"EmptyCompute", test::kEmptyComputeMain, true},
    // Loads become lets that fold into the next statement.
    {"LoadsFoldIntoTheStore", R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%ptr = OpTypePointer Private %float
%a = OpVariable %ptr Private
%b = OpVariable %ptr Private
%10 = OpFunction %void None %fn
%11 = OpLabel
%20 = OpLoad %float %a
%21 = OpLoad %float %b
%22 = OpFAdd %float %20 %21
OpStore %a %22
OpReturn
OpFunctionEnd
)",
     true},
    // The workgroup id goes through PassWorkgroupIdAsArgument: the chain runs.
    {"WorkgroupIdTakesTheChain", R"(OpEntryPoint GLCompute %10 "main" %wgid
OpExecutionMode %10 LocalSize 1 1 1
OpDecorate %wgid BuiltIn WorkgroupId
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%v3uint = OpTypeVector %uint 3
%in = OpTypePointer Input %v3uint
%wgid = OpVariable %in Input
%pu = OpTypePointer Private %uint
%x = OpVariable %pu Private
%10 = OpFunction %void None %fn
%11 = OpLabel
%20 = OpLoad %v3uint %wgid
%21 = OpCompositeExtract %uint %20 0
OpStore %x %21
OpReturn
OpFunctionEnd
)",
     false},
    // A loop that only returns leaves the statement after it unreachable, which the single
    // resolve shows only once made: it is given up, and Parse() converts the words again for the
    // chain.
    {"UnreachableAfterTheResolveTakesTheChain", R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%float_1 = OpConstant %float 1
%pf = OpTypePointer Private %float
%a = OpVariable %pf Private
%10 = OpFunction %void None %fn
%11 = OpLabel
OpBranch %20
%20 = OpLabel
OpLoopMerge %50 %40 None
OpBranch %30
%30 = OpLabel
%31 = OpLoad %float %a
%32 = OpFAdd %float %31 %float_1
OpStore %a %32
OpReturn
%40 = OpLabel
OpBranch %20
%50 = OpLabel
OpStore %a %float_1
OpReturn
OpFunctionEnd
)",
     false},
};

class OneResolveTest : public ::testing::TestWithParam<OneResolveCase> {};

TEST_P(OneResolveTest, GivesTheChainsProgram) {
    std::string why;
    const std::vector<uint32_t> words =
        test::AssembleValid(std::string(test::kPreamble) + GetParam().spirv, &why);
    ASSERT_FALSE(words.empty()) << why;
    ASTParser parser(words);
    const bool parsed = parser.ParseModule();
    ASSERT_TRUE(parsed) << parser.error();
    bool resolved_once = !GetParam().resolved_once;
    Program program = ResolveAndLowerParsed(parser, parsed, Options{}, &resolved_once);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    EXPECT_EQ(resolved_once, GetParam().resolved_once);
    Program chain = Lower(ParseAndResolve(words, Options{}));
    ASSERT_TRUE(chain.IsValid()) << chain.Diagnostics().Str();
    EXPECT_EQ(Printed(program), Printed(chain));
    EXPECT_EQ(program.AST().Enables().Length(), 0u);
    EXPECT_EQ(ReparseProblems(program), "");
    // Parse() releases the syntax tree before the single resolve, and converts the words again
    // when that resolve is given up: the same program either way.
    Program read = Parse(words, Options{});
    ASSERT_TRUE(read.IsValid()) << read.Diagnostics().Str();
    EXPECT_EQ(Printed(read), Printed(chain));
}

INSTANTIATE_TEST_SUITE_P(Parse,
                         OneResolveTest,
                         ::testing::ValuesIn(kOneResolveCases),
                         [](const ::testing::TestParamInfo<OneResolveCase>& info) {
                             return std::string(info.param.name);
                         });

// Instructions that compute from constants alone. SPIR-V computes them at run time; written as
// WGSL const-expressions, shader creation refuses those whose value WGSL cannot represent, and
// the reader then writes their operands through variables, so that WGSL computes them at run
// time too.
struct ConstantOperandsCase {
    const char* name;
    /// Declarations after the shared ones (ids 50 and up), and the body of main's block.
    const char* constants;
    const char* body;
    /// The inner function as WGSL, or with `fails` the start of the first error.
    const char* expected;
    bool fails = false;
};

// A compute shader with private variables pf (f32), pi (i32), pv2 (vec2f), ph (vec2h) and pm
// (mat2x2f), and the constants 0.0 (%40), 1.0 (%41), 0i (%42) and 1i (%43).
std::string ConstantOperandsModule(const ConstantOperandsCase& c) {
    return std::string("OpCapability Shader\nOpCapability Float16\n") +
           "%1 = OpExtInstImport \"GLSL.std.450\"\n"
           "OpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %10 \"main\"\n"
           "OpExecutionMode %10 LocalSize 1 1 1\nOpName %pf \"pf\"\nOpName %pi \"pi\"\n"
           "OpName %pv2 \"pv2\"\nOpName %ph \"ph\"\nOpName %pm \"pm\"\n"
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n"
           "%int = OpTypeInt 32 1\n%float = OpTypeFloat 32\n%half = OpTypeFloat 16\n"
           "%v2uint = OpTypeVector %uint 2\n%v2float = OpTypeVector %float 2\n"
           "%v2half = OpTypeVector %half 2\n%mat2 = OpTypeMatrix %v2float 2\n"
           "%ppf = OpTypePointer Private %float\n%ppi = OpTypePointer Private %int\n"
           "%ppv2 = OpTypePointer Private %v2float\n%pph = OpTypePointer Private %v2half\n"
           "%ppm = OpTypePointer Private %mat2\n%pf = OpVariable %ppf Private\n"
           "%pi = OpVariable %ppi Private\n%pv2 = OpVariable %ppv2 Private\n"
           "%ph = OpVariable %pph Private\n%pm = OpVariable %ppm Private\n"
           "%40 = OpConstant %float 0\n%41 = OpConstant %float 1\n%42 = OpConstant %int 0\n"
           "%43 = OpConstant %int 1\n" +
           c.constants + "%10 = OpFunction %void None %fn\n%11 = OpLabel\n" + c.body +
           "OpReturn\nOpFunctionEnd\n";
}

const ConstantOperandsCase kConstantOperandsCases[] = {
    // uintBitsToFloat(0x7fc00000u) of GLSL, which glslang keeps as a bitcast.
    {"BitcastToNan", "%50 = OpConstant %uint 0x7fc00000\n",
     "%20 = OpBitcast %float %50\nOpStore %pf %20\n",
     "fn main_1() { var x_50_1 = 2143289344u; pf = bitcast<f32>(x_50_1); return; }"},
    {"BitcastToInfinity", "%50 = OpConstant %uint 0xff800000\n",
     "%20 = OpBitcast %float %50\nOpStore %pf %20\n",
     "fn main_1() { var x_50_1 = 4286578688u; pf = bitcast<f32>(x_50_1); return; }"},
    {"BitcastOfACompositeToNans",
     "%50 = OpConstant %uint 0xffc00000\n%51 = OpConstant %uint 0x7fffffff\n"
     "%52 = OpConstantComposite %v2uint %50 %51\n",
     "%20 = OpBitcast %v2float %52\nOpStore %pv2 %20\n",
     "fn main_1() { var x_52_1 = vec2u(4290772992u, 2147483647u); pv2 = bitcast<vec2f>(x_52_1); "
     "return; }"},
    {"BitcastToHalfNans", "%50 = OpConstant %uint 0x7e00fe00\n",
     "%20 = OpBitcast %v2half %50\nOpStore %ph %20\n",
     "fn main_1() { var x_50_1 = 2113994240u; ph = bitcast<vec2h>(x_50_1); return; }"},
    {"FloatDivisionByZero", "", "%20 = OpFDiv %float %41 %40\nOpStore %pf %20\n",
     "fn main_1() { var x_41_1 = 1.0f; var x_40_1 = 0.0f; pf = (x_41_1 / x_40_1); return; }"},
    {"IntegerDivisionByZero", "", "%20 = OpSDiv %int %43 %42\nOpStore %pi %20\n",
     "fn main_1() { var x_43_1 = 1i; var x_42_1 = 0i; pi = (x_43_1 / x_42_1); return; }"},
    // What spirv-opt leaves of an inverse whose operand it folded.
    {"InverseOfASingularMatrix",
     "%50 = OpConstant %float 2\n%51 = OpConstant %float 4\n"
     "%52 = OpConstantComposite %v2float %41 %50\n"
     "%53 = OpConstantComposite %v2float %50 %51\n%54 = OpConstantComposite %mat2 %52 %53\n",
     "%20 = OpExtInst %mat2 %1 MatrixInverse %54\nOpStore %pm %20\n",
     "fn main_1() { var x_54_1 = mat2x2f(vec2f(1.0f, 2.0f), vec2f(2.0f, 4.0f)); "
     "let s = (1.0f / determinant(x_54_1)); "
     "pm = mat2x2f(vec2f((s * x_54_1[1u][1u]), ((-s) * x_54_1[0u][1u])), "
     "vec2f(((-s) * x_54_1[1u][0u]), (s * x_54_1[0u][0u]))); return; }"},
    // A module WGSL takes as it is keeps its constants inline, those of each instruction.
    {"RepresentableStaysInline", "%50 = OpConstant %uint 0x3f800000\n",
     "%20 = OpBitcast %float %50\nOpStore %pf %20\n%21 = OpIAdd %int %43 %43\nOpStore %pi %21\n",
     "fn main_1() { pf = bitcast<f32>(1065353216u); pi = (1i + 1i); return; }"},
    // Once converted again, every instruction of constants reads them from variables.
    {"EveryInstructionOfConstantsOnceConverted", "%50 = OpConstant %uint 0x7fc00000\n",
     "%20 = OpBitcast %float %50\nOpStore %pf %20\n%21 = OpIAdd %int %43 %43\nOpStore %pi %21\n",
     "fn main_1() { var x_50_1 = 2143289344u; pf = bitcast<f32>(x_50_1); var x_43_1 = 1i; "
     "var x_43_2 = 1i; pi = (x_43_1 + x_43_2); return; }"},
    // Converted again, the module still fails (a barrier in non-uniform control flow): the
    // messages are the second conversion's, which name the barrier.
    {"SecondConversionFailsToo",
     "%50 = OpConstant %uint 0x7fc00000\n%bool = OpTypeBool\n%51 = OpConstant %uint 2\n"
     "%52 = OpConstant %uint 264\n",
     "%20 = OpBitcast %float %50\nOpStore %pf %20\n%21 = OpLoad %int %pi\n"
     "%22 = OpSGreaterThan %bool %21 %42\nOpSelectionMerge %24 None\n"
     "OpBranchConditional %22 %23 %24\n%23 = OpLabel\nOpControlBarrier %51 %51 %52\n"
     "OpBranch %24\n%24 = OpLabel\n",
     "'workgroupBarrier' must only be called from uniform control flow", true},
    // A NaN constant has no WGSL literal: the first conversion reads its bits from a `var`.
    {"NanConstantIsReadAtRunTime", "%50 = OpConstant %float 0x1.8p+128\n",
     "%20 = OpFAdd %float %50 %41\nOpStore %pf %20\n",
     "fn main_1() { var x_50_bits = 2143289344u; pf = (bitcast<f32>(x_50_bits) + 1.0f); "
     "return; }"},
};

class ConstantOperandsTest : public ::testing::TestWithParam<ConstantOperandsCase> {};

TEST_P(ConstantOperandsTest, ComputedAtRunTimeWhereWgslRefusesTheConstExpression) {
    const ConstantOperandsCase& c = GetParam();
    std::string why;
    const std::vector<uint32_t> words = test::AssembleValid(ConstantOperandsModule(c), &why);
    ASSERT_FALSE(words.empty()) << why;
    Options options;
    options.wgsl_features.extensions.Add(wgsl::Extension::kF16);
    Program program = Parse(words, options);
    if (c.fails) {
        ASSERT_FALSE(program.IsValid());
        const std::string message = program.Diagnostics().begin()->message.Plain();
        EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
        return;
    }
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    EXPECT_EQ(test::FunctionText(Printed(program), "main_1"), c.expected);
    EXPECT_EQ(ReparseProblems(program), "");
}

INSTANTIATE_TEST_SUITE_P(Parse,
                         ConstantOperandsTest,
                         ::testing::ValuesIn(kConstantOperandsCases),
                         [](const ::testing::TestParamInfo<ConstantOperandsCase>& info) {
                             return std::string(info.param.name);
                         });

// Which modules are converted a second time: only those whose first conversion failed to
// evaluate a const-expression, and then the second conversion's messages are the result's.
struct SecondConversionCase {
    const char* name;
    /// As in ConstantOperandsCase.
    const char* constants;
    const char* body;
    bool converted_again;
    /// The start of the first error; nullptr for a valid program.
    const char* message;
};

// A workgroup barrier in control flow that depends on the private variable pi.
constexpr const char* kNonUniformBarrier =
    "%21 = OpLoad %int %pi\n%22 = OpSGreaterThan %bool %21 %42\nOpSelectionMerge %24 None\n"
    "OpBranchConditional %22 %23 %24\n%23 = OpLabel\nOpControlBarrier %31 %31 %32\n"
    "OpBranch %24\n%24 = OpLabel\n";
constexpr const char* kBarrierConstants =
    "%bool = OpTypeBool\n%31 = OpConstant %uint 2\n%32 = OpConstant %uint 264\n";
constexpr const char* kUniformityMessage =
    "'workgroupBarrier' must only be called from uniform control flow";

std::string Concat(const char* a, const char* b) {
    return std::string(a) + b;
}

const std::string kNanBitcastConstants =
    Concat(kBarrierConstants, "%50 = OpConstant %uint 0x7fc00000\n");
const std::string kNanBitcastThenBarrier =
    Concat("%20 = OpBitcast %float %50\nOpStore %pf %20\n", kNonUniformBarrier);
const std::string kFiniteInstructionsThenBarrier = Concat(
    "%20 = OpFAdd %float %41 %41\nOpStore %pf %20\n%25 = OpIAdd %int %43 %43\nOpStore %pi %25\n",
    kNonUniformBarrier);

const SecondConversionCase kSecondConversionCases[] = {
    // The NaN translates the second time; the barrier is what refuses the module.
    {"NanBitcastAndNonUniformBarrier", kNanBitcastConstants.c_str(), kNanBitcastThenBarrier.c_str(),
     true, kUniformityMessage},
    // Refused for uniformity alone: converting again would change nothing.
    {"FiniteInstructionsAndNonUniformBarrier", kBarrierConstants,
     kFiniteInstructionsThenBarrier.c_str(), false, kUniformityMessage},
    {"NanBitcastAlone", "%50 = OpConstant %uint 0x7fc00000\n",
     "%20 = OpBitcast %float %50\nOpStore %pf %20\n", true, nullptr},
    {"FiniteInstructionsAlone", "", "%20 = OpFAdd %float %41 %41\nOpStore %pf %20\n", false,
     nullptr},
    // A run-time value divided by a constant zero: refused by both conversions (the division
    // does not compute from constants alone), with the same message.
    {"RunTimeValueDividedByAConstantZero", "",
     "%20 = OpIAdd %int %43 %43\nOpStore %pi %20\n%21 = OpLoad %int %pi\n"
     "%22 = OpSDiv %int %21 %42\nOpStore %pi %22\n",
     true, "integer division by zero is invalid"},
};

class SecondConversionTest : public ::testing::TestWithParam<SecondConversionCase> {};

TEST_P(SecondConversionTest, RunsOnlyWhereAConstExpressionFailedToEvaluate) {
    const SecondConversionCase& c = GetParam();
    ConstantOperandsCase module{c.name, c.constants, c.body, ""};
    std::string why;
    const std::vector<uint32_t> words = test::AssembleValid(ConstantOperandsModule(module), &why);
    ASSERT_FALSE(words.empty()) << why;
    Options options;
    options.wgsl_features.extensions.Add(wgsl::Extension::kF16);
    bool converted_again = !c.converted_again;
    Program program = Parse(words, options, ValidationKind::kValidate, &converted_again);
    EXPECT_EQ(converted_again, c.converted_again);
    if (c.message == nullptr) {
        EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str();
        return;
    }
    ASSERT_FALSE(program.IsValid());
    ASSERT_GE(program.Diagnostics().Count(), 1u);
    const std::string message = program.Diagnostics().begin()->message.Plain();
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
}

INSTANTIATE_TEST_SUITE_P(Parse,
                         SecondConversionTest,
                         ::testing::ValuesIn(kSecondConversionCases),
                         [](const ::testing::TestParamInfo<SecondConversionCase>& info) {
                             return std::string(info.param.name);
                         });

struct ReenableCase {
    const char* name;
    const char* wgsl;
    const char* expected;
};

const ReenableCase kReenableCases[] = {
    {"DropsLoneEnable", "enable quorvex_disable_uniformity_analysis;\nconst a = 1;\n",
     "const a = 1;\n"},
    {"KeepsSharedEnable",
     "enable f16, quorvex_disable_uniformity_analysis;\nenable quorvex_disable_uniformity_analysis;"
     "\nconst a = 1h;\n",
     "enable f16, quorvex_disable_uniformity_analysis;\nconst a = 1.0h;\n"},
    {"NothingToDrop", "enable f16;\nconst a = 1h;\n", "enable f16;\nconst a = 1.0h;\n"},
};

class ReenableUniformityAnalysisTest : public ::testing::TestWithParam<ReenableCase> {};

TEST_P(ReenableUniformityAnalysisTest, DropsOnlySingleExtensionEnables) {
    Source::File file("test.wgsl", GetParam().wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    ast::transform::ApplyResult result =
        ReenableUniformityAnalysis().Apply(program, inputs, outputs);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->IsValid()) << result->Diagnostics().Str();
    EXPECT_EQ(Printed(*result), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Parse,
                         ReenableUniformityAnalysisTest,
                         ::testing::ValuesIn(kReenableCases),
                         [](const ::testing::TestParamInfo<ReenableCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ReenableUniformityAnalysisFinalResolveTest, RunsTheUniformityAnalysis) {
    // A derivative under non-uniform control flow: accepted while the analysis is off, an error
    // once the transform has removed the opt-out.
    Source::File file("test.wgsl", R"(enable quorvex_disable_uniformity_analysis;
@fragment fn main(@location(0) @interpolate(flat) v : f32) {
  if (v > 0.0) {
    _ = dpdx(1.0);
  }
}
)");
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    ast::transform::ApplyResult result =
        ReenableUniformityAnalysis().Apply(program, inputs, outputs);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->IsValid());
    EXPECT_NE(result->Diagnostics().Str().find("uniform"), std::string::npos)
        << result->Diagnostics().Str();
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
