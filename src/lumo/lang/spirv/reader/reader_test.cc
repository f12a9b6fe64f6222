// Tests of the reader's entry: what Read gives for words the validator rejects, for a valid
// module, and for the modules of its testdata that WGSL cannot take.

#include "lumo/lang/spirv/reader/reader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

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

// Modules of the reader's testdata (testdata/spirv-nonfinite) that WGSL cannot take: the
// reader's first message names what refuses each, and no message names a non-finite value
// without its bits and constant ID.
struct TestdataRefusalCase {
    const char* name;
    /// The file name without its .spv or .spvasm.
    const char* file;
    const char* message;
};

class ReadTestdataRefusalTest : public ::testing::TestWithParam<TestdataRefusalCase> {};

TEST_P(ReadTestdataRefusalTest, FirstMessageNamesTheObstacle) {
    const TestdataRefusalCase& c = GetParam();
    const std::string root = wgsl::reader::test::SourceDir();
    if (root.empty()) {
        GTEST_SKIP() << "VELT_SOURCE_DIR is not set (ctest sets it): the testdata is not found";
    }
    const std::string base =
        root + "/src/lumo/lang/spirv/reader/testdata/spirv-nonfinite/" + c.file;
    std::ifstream binary(base + ".spv", std::ios::binary);
    ASSERT_TRUE(binary.good()) << base << ".spv";
    const std::string bytes((std::istreambuf_iterator<char>(binary)),
                            std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / sizeof(uint32_t));
    std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
    // The words are those of the assembly beside them.
    std::ifstream text(base + ".spvasm");
    const std::string assembly((std::istreambuf_iterator<char>(text)),
                               std::istreambuf_iterator<char>());
    std::string why;
    EXPECT_EQ(test::AssembleValid(assembly, &why), words) << why;

    Program program = Read(words, Options{});
    ASSERT_FALSE(program.IsValid());
    EXPECT_EQ(program.Diagnostics().begin()->message.Plain(), c.message);
    for (const diag::Diagnostic& diagnostic : program.Diagnostics()) {
        const std::string message = diagnostic.message.Plain();
        EXPECT_TRUE(message.find("cannot be represented") == std::string::npos ||
                    message.find(" (bits 0x") != std::string::npos)
            << message;
    }
}

const TestdataRefusalCase kTestdataRefusalCases[] = {
    // An OpBitcast of 0x7fc00000 to f32 (a NaN, computed at run time) and a workgroup barrier
    // under non-uniform control flow: the barrier refuses the module.
    {"NanBitcastAndNonUniformBarrier", "nan-bitcast-and-nonuniform-barrier",
     "'workgroupBarrier' must only be called from uniform control flow"},
};

INSTANTIATE_TEST_SUITE_P(,
                         ReadTestdataRefusalTest,
                         ::testing::ValuesIn(kTestdataRefusalCases),
                         [](const ::testing::TestParamInfo<TestdataRefusalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader
