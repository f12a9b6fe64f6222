// Tests of the module parser's driver: validation messages, the SPIRV-Tools message consumer,
// extended-instruction imports, callee-first order and instruction sources.

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// EXPECT_ rather than ASSERT_, since gtest's ASSERT_ macros need a function returning void. Text
// that does not assemble marks the test as failed, yet the empty words still go back to the
// caller.
std::vector<uint32_t> AssembleValid(const std::string& text) {
    std::string why;
    std::vector<uint32_t> words = test::AssembleValid(text, &why);
    EXPECT_FALSE(words.empty()) << why;
    return words;
}

TEST(ASTParserTest, FunctionsAreOrderedCalleesFirst) {
    // %10 calls %12, which calls %13; %11 calls nothing.
    const std::vector<uint32_t> words = AssembleValid(std::string(test::kPreamble) + R"(
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%10 = OpFunction %void None %fn
%20 = OpLabel
%21 = OpFunctionCall %void %12
OpReturn
OpFunctionEnd
%11 = OpFunction %void None %fn
%22 = OpLabel
OpReturn
OpFunctionEnd
%12 = OpFunction %void None %fn
%23 = OpLabel
%24 = OpFunctionCall %void %13
OpReturn
OpFunctionEnd
%13 = OpFunction %void None %fn
%25 = OpLabel
OpReturn
OpFunctionEnd
)");
    // The parser receives binary words, so the ids written as numbers in the text are what
    // result_id() gives back below.
    ASTParser parser(words);
    ASSERT_TRUE(parser.ParseModule()) << parser.error();
    std::vector<uint32_t> order;
    for (const SpirvFunction* function : parser.callee_first_functions()) {
        order.push_back(function->result_id());
    }
    // From %10 the walk reaches %12 and then %13, so 13, 12, 10 come out in that order. %11 stands
    // second in the module but is reached by no call, and follows once the chain of %10 is
    // finished.
    EXPECT_EQ(order, (std::vector<uint32_t>{13, 12, 10, 11}));
}

TEST(ASTParserTest, SourcesFollowOpLineAndCountOpLineAndOpNoLine) {
    const std::vector<uint32_t> words = AssembleValid(std::string(test::kPreamble) + R"(
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%file = OpString "a.comp"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%half = OpConstant %f32 0.5
%10 = OpFunction %void None %fn
%11 = OpLabel
OpLine %file 30 7
%12 = OpExtInst %f32 %1 Sqrt %half
%13 = OpExtInst %f32 %1 Sqrt %12
OpNoLine
%14 = OpExtInst %f32 %1 Sqrt %13
OpReturn
OpFunctionEnd
)");
    ASTParser parser(words);
    // Declarations are enough here: the checks below ask about instructions of the module, not
    // about emitted function bodies.
    ASSERT_TRUE(parser.ParseDeclarations()) << parser.error();
    SpirvModule& m = *parser.module();
    // Looks the id up and returns the line and column where its source range begins, checking on
    // the way that the range stays on one line.
    auto location = [&](uint32_t id) {
        const Source source = parser.GetSourceForInst(m.GetDef(id));
        EXPECT_EQ(source.range.begin.line, source.range.end.line);
        return std::make_pair(source.range.begin.line, source.range.begin.column);
    };
    // One OpLine covers each instruction after it until OpNoLine, so %13 shares the location of
    // %12.
    EXPECT_EQ(location(12), std::make_pair(30u, 7u));
    EXPECT_EQ(location(13), std::make_pair(30u, 7u));
    // Its 1-based position: 3 preamble lines, entry point, mode, OpString, 4 types and values,
    // OpFunction, OpLabel, OpLine, two OpExtInst, OpNoLine, then it.
    EXPECT_EQ(location(14), std::make_pair(17u, 0u));
    EXPECT_EQ(location(1), std::make_pair(2u, 0u));
    // Sqrt comes from the GLSL set, so it has to be translated; an ignored one would lose its
    // value.
    EXPECT_TRUE(parser.IsGlslExtInst(*m.GetDef(12)));
    EXPECT_FALSE(parser.IsIgnoredExtInst(*m.GetDef(12)));
}

TEST(ASTParserTest, NonSemanticImportsAreAcceptedAndIgnored) {
    const std::vector<uint32_t> words = AssembleValid(R"(OpCapability Shader
OpExtension "SPV_KHR_non_semantic_info"
%1 = OpExtInstImport "GLSL.std.450"
%2 = OpExtInstImport "NonSemantic.Shader.DebugInfo.100"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%100 = OpConstant %u32 100
%5 = OpExtInst %void %2 DebugInfoNone
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)");
    // The debug instruction sits at module scope, so the whole parse has to get past it, not just
    // the import.
    ASTParser parser(words);
    ASSERT_TRUE(parser.ParseModule()) << parser.error();
    EXPECT_TRUE(parser.IsIgnoredExtInst(*parser.module()->GetDef(5)));
}

TEST(ASTParserTest, UnrecognizedExtendedInstructionSetFails) {
    const std::vector<uint32_t> words = AssembleValid(std::string(R"(OpCapability Shader
OpExtension "SPV_AMD_shader_trinary_minmax"
%1 = OpExtInstImport "SPV_AMD_shader_trinary_minmax"
OpMemoryModel Logical GLSL450
)") + test::kEmptyComputeMain);
    // The text is valid SPIR-V with its extension declared, so the refusal comes from the parser's
    // own check of the set's name and not from the validator.
    ASTParser parser(words);
    EXPECT_FALSE(parser.ParseModule());
    EXPECT_EQ(parser.error(),
              "Unrecognized extended instruction set: SPV_AMD_shader_trinary_minmax");
}

TEST(ASTParserTest, ValidatorMessagesBecomeTheErrorText) {
    // A header alone: magic, version, generator, id bound, schema. Just the magic is wrong, so the
    // message can concern nothing else.
    ASTParser bad_magic({0x12345678u, 0x10000u, 0, 10, 0});
    EXPECT_FALSE(bad_magic.ParseModule());
    EXPECT_EQ(bad_magic.error(), "line:0: Invalid SPIR-V magic number.");
    EXPECT_FALSE(bad_magic.success());
}

TEST(ASTParserTest, WarningsFailNothingAndErrorsJoinWithoutSeparator) {
    // No words are needed: the messages are handed straight to the consumer, so the state checked
    // below comes from them alone.
    ASTParser parser({});
    // The fields are line, column and index. The expected "line:3" shows that the index is
    // printed, not the line.
    const spv_position_t position{1, 2, 3};
    parser.tools_consumer()(SPV_MSG_WARNING, "", position, "a warning");
    parser.tools_consumer()(SPV_MSG_INFO, "", position, "an info");
    EXPECT_TRUE(parser.success());
    EXPECT_EQ(parser.error(), "");
    parser.tools_consumer()(SPV_MSG_ERROR, "", position, "first");
    // An internal error counts as a failure like an ordinary one, and its text is appended
    // directly to the first.
    parser.tools_consumer()(SPV_MSG_INTERNAL_ERROR, "", spv_position_t{0, 0, 7}, "second");
    EXPECT_FALSE(parser.success());
    EXPECT_EQ(parser.error(), "line:3: firstline:7: second");
    // Once failed, the parse stops at once.
    EXPECT_FALSE(parser.ParseModule());
    EXPECT_EQ(parser.error(), "line:3: firstline:7: second");
}

TEST(ASTParserTest, UnvalidatedWordsTheModuleCannotHoldFail) {
    // The header is well formed. The word after it claims 65535 words in its high half, far more
    // than follow, and with validation skipped it reaches the building of the module.
    ASTParser parser({0x07230203u, 0x10300u, 0, 10, 0, 0xFFFFFFFFu},
                     ValidationKind::kSkipValidationForTesting);
    EXPECT_FALSE(parser.ParseModule());
    EXPECT_FALSE(parser.error().empty());
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
