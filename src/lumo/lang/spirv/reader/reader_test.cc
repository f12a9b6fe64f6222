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
    /// The whole message; "" for a check of the prefix "line:" only.
    const char* message;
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
    if (std::string(c.message).empty()) {
        EXPECT_EQ(message.rfind("line:", 0), 0u) << message;
    } else {
        EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(wgsl::reader::test::PrintModule(program.AST()), "");
}

const RejectedCase kRejectedCases[] = {
    {"Empty", {}, ""},
    {"BadMagic", {0x12345678u, 0x10000u, 0, 10, 0}, "line:0: Invalid SPIR-V magic number."},
    {"UndefinedId", {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Reader,
                         ReadRejectedTest,
                         ::testing::ValuesIn(kRejectedCases),
                         [](const ::testing::TestParamInfo<RejectedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ReadTest, MinimalComputeModuleIsValid) {
    std::string error;
    const std::vector<uint32_t> words = test::Assemble(std::string(test::kPreamble) + R"(
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)",
                                                       &error);
    ASSERT_FALSE(words.empty()) << error;
    ASSERT_EQ(test::Validate(words), "");
    Program program = Read(words, Options{});
    EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str();
}

}  // namespace
}  // namespace lumo::spirv::reader
