// Tests of the reader's entry: what Read gives for words the validator rejects, and for a valid
// module.

#include "lumo/lang/spirv/reader/reader.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"

namespace lumo::spirv::reader {
namespace {

struct RejectedCase {
    const char* name;
    std::vector<uint32_t> words;
    /// The whole message, or with `prefix_only` its beginning.
    const char* message;
    bool prefix_only = false;
};

// An assembled module whose OpReturnValue names an id nothing defines.
std::vector<uint32_t> UndefinedIdWords() {
    std::string error;
    std::vector<uint32_t> words = test::Assemble(std::string(test::kPreamble) + R"(
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%10 = OpFunction %void None %fn
%11 = OpLabel
%12 = OpCopyObject %void %99
OpReturn
OpFunctionEnd
)",
                                                 &error);
    EXPECT_FALSE(words.empty()) << error;
    return words;
}

class ReadRejectedTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(ReadRejectedTest, OneErrorWithTheValidatorsText) {
    const RejectedCase& c = GetParam();
    std::vector<uint32_t> words = c.words;
    if (std::string(c.name) == "UndefinedId") {
        words = UndefinedIdWords();
    }
    ASSERT_NE(test::Validate(words), "");
    Program program = Read(words, Options{});
    EXPECT_FALSE(program.IsValid());
    ASSERT_EQ(program.Diagnostics().Count(), 1u);
    const diag::Diagnostic& error = *program.Diagnostics().begin();
    EXPECT_EQ(error.severity, diag::Severity::Error);
    EXPECT_EQ(error.source.file, nullptr);
    EXPECT_EQ(error.source.range.begin.line, 0u);
    EXPECT_EQ(error.source.range.end.column, 0u);
    const std::string message = error.message.Plain();
    if (c.prefix_only) {
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    } else {
        EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(wgsl::reader::test::PrintModule(program.AST()), "");
}

const RejectedCase kRejectedCases[] = {
    {"Empty", {}, "line:0: Invalid SPIR-V magic number."},
    {"BadMagic", {0x12345678u, 0x10000u, 0, 10, 0}, "line:0: Invalid SPIR-V magic number."},
    // The validator's text goes on with the instruction on a line of its own.
    {"UndefinedId", {}, "line:10: ID '99[%99]' has not been defined", true},
};

INSTANTIATE_TEST_SUITE_P(Reader,
                         ReadRejectedTest,
                         ::testing::ValuesIn(kRejectedCases),
                         [](const ::testing::TestParamInfo<RejectedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ReadTest, UnrecognizedExtendedInstructionSetFails) {
    std::string why;
    const std::vector<uint32_t> words = test::AssembleValid(std::string(R"(OpCapability Shader
OpExtension "SPV_AMD_shader_ballot"
%1 = OpExtInstImport "SPV_AMD_shader_ballot"
OpMemoryModel Logical GLSL450
)") + test::kEmptyComputeMain,
                                                            &why);
    ASSERT_FALSE(words.empty()) << why;
    Program program = Read(words, Options{});
    EXPECT_FALSE(program.IsValid());
    ASSERT_EQ(program.Diagnostics().Count(), 1u);
    EXPECT_EQ(program.Diagnostics().begin()->message.Plain(),
              "Unrecognized extended instruction set: SPV_AMD_shader_ballot");
}

TEST(ReadTest, MinimalComputeModuleIsValid) {
    std::string why;
    const std::vector<uint32_t> words =
        test::AssembleValid(std::string(test::kPreamble) + test::kEmptyComputeMain, &why);
    ASSERT_FALSE(words.empty()) << why;
    Program program = Read(words, Options{});
    EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str();
}

}  // namespace
}  // namespace lumo::spirv::reader
