// Tests of the SPIR-V binary writer, judged by the SPIRV-Tools assembler, disassembler and
// validator.
#include "lumo/lang/spirv/writer/common/binary_writer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/writer/common/module.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {
namespace {

using test::Op;
using test::U;

// Encodes single instructions, operands and whole modules with BinaryWriter and compares the words
// with hand-computed values or with what the SPIRV-Tools assembler makes of equivalent text. Small
// helpers do the encoding and strip the five header words, so that only instructions are compared
// with the assembler's. A parameterized suite covers one instruction per case, and separate tests
// cover the header, string packing and the limit of the 16-bit word count. The last test takes a
// complete compute module through the model, the writer, the assembler and the validator.
std::vector<uint32_t> Encode(const Instruction& inst) {
    BinaryWriter writer;
    writer.WriteInstruction(inst);
    return writer.Result();
}

// The words of a whole module, header included.
std::vector<uint32_t> Encode(const Module& module) {
    BinaryWriter writer;
    // The header has to go first, as the writer only appends. The 1 is the version in the low half
    // of the generator word.
    writer.WriteHeader(module.IdBound(), 1);
    // The module is const here, which selects the overload that leaves its functions intact, so a
    // caller can still query it afterwards.
    writer.WriteModule(module);
    return writer.Result();
}

// The instruction words of a module the assembler makes of @p text (ids kept as written).
std::vector<uint32_t> AssembledInstructions(const std::string& text) {
    std::string errors;
    std::vector<uint32_t> words = test::Assemble(text, &errors);
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the size check below keeps the header skip within bounds.
    EXPECT_FALSE(words.empty()) << errors;
    if (words.size() < 5) {
        return {};
    }
    return std::vector<uint32_t>(words.begin() + 5, words.end());
}

// Needs at least the five header words, which encoding a module always writes.
std::vector<uint32_t> Instructions(const std::vector<uint32_t>& words) {
    return std::vector<uint32_t>(words.begin() + 5, words.end());
}

TEST(SpirvBinaryWriterTest, EmptyModuleIsTheHeader) {
    Module module;
    module.NextId();
    module.NextId();
    // Two ids were handed out, so the bound is 3. The generator word is tool 23 (0x17) in the
    // upper half and version 1 in the lower.
    EXPECT_EQ(Encode(module), (std::vector<uint32_t>{0x07230203, 0x00010300, 0x00170001, 3, 0}));
}

TEST(SpirvBinaryWriterTest, DisassemblerReadsTheHeaderBack) {
    Module module;
    for (int i = 0; i < 6; i++) {
        module.NextId();
    }
    std::string text = test::Disassemble(Encode(module));
    EXPECT_NE(text.find("; Version: 1.3"), std::string::npos) << text;
    EXPECT_NE(text.find("; Bound: 7"), std::string::npos) << text;
    EXPECT_NE(text.find("; Schema: 0"), std::string::npos) << text;
    // The generator line names the tool number's registered vendor and our version 1.
    EXPECT_NE(text.find("; Generator: "), std::string::npos) << text;
    // The line break pins the whole number: a version of 12 would not match.
    EXPECT_NE(text.find("; 1\n"), std::string::npos) << text;
}

// One instruction against the assembler's encoding of the same text.
struct EncodingCase {
    // Becomes part of the test's name, so it must be unique and made of characters GoogleTest
    // accepts there.
    const char* name;
    Instruction inst;
    // Must end with the instruction under test; declarations it depends on may come before it.
    const char* text;
    uint32_t word_count;
};

class SpirvInstructionEncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(SpirvInstructionEncodingTest, MatchesTheAssembler) {
    const EncodingCase& c = GetParam();
    EXPECT_EQ(c.inst.WordLength(), c.word_count);
    std::vector<uint32_t> words = Encode(c.inst);
    // Stops here on a mismatch, as the next line reads the first word.
    ASSERT_EQ(words.size(), c.word_count);
    EXPECT_EQ(words[0] >> 16, c.word_count);
    // The text may declare what the instruction refers to first; the instruction is the last one.
    std::vector<uint32_t> assembled = AssembledInstructions(c.text);
    // Without this, stepping back from the end could go past the beginning of a shorter result.
    ASSERT_GE(assembled.size(), words.size());
    EXPECT_EQ(words, std::vector<uint32_t>(assembled.end() - words.size(), assembled.end()));
}

// A string takes its bytes plus a NUL, rounded up to whole words. 27 bytes and the NUL fill 7
// words, 8 with the opcode word; "abc" fits in one word, while "abcd" needs a second for the NUL
// alone, and an empty string still takes one.
const std::vector<EncodingCase> kEncodingCases = {
    {"Capability", Instruction(Op(spv::Op::OpCapability), {U(spv::Capability::Shader)}),
     "OpCapability Shader", 2},
    {"ExtensionOf27Bytes", Instruction(Op(spv::Op::OpExtension), {"SPV_KHR_vulkan_memory_model"}),
     "OpExtension \"SPV_KHR_vulkan_memory_model\"", 8},
    {"NameOf3Bytes", Instruction(Op(spv::Op::OpName), {1u, "abc"}), "OpName %1 \"abc\"", 3},
    {"NameOf4Bytes", Instruction(Op(spv::Op::OpName), {1u, "abcd"}), "OpName %1 \"abcd\"", 4},
    {"EmptyName", Instruction(Op(spv::Op::OpName), {1u, ""}), "OpName %1 \"\"", 3},
    {"ExtInstImport", Instruction(Op(spv::Op::OpExtInstImport), {1u, "GLSL.std.450"}),
     "%1 = OpExtInstImport \"GLSL.std.450\"", 6},
    {"FloatConstant", Instruction(Op(spv::Op::OpConstant), {1u, 2u, 1.0f}),
     "%1 = OpTypeFloat 32\n%2 = OpConstant %1 1.0", 4},
    {"NegativeFloatConstant", Instruction(Op(spv::Op::OpConstant), {1u, 2u, -0.5f}),
     "%1 = OpTypeFloat 32\n%2 = OpConstant %1 -0.5", 4},
    {"MemoryModel",
     Instruction(Op(spv::Op::OpMemoryModel),
                 {U(spv::AddressingModel::Logical), U(spv::MemoryModel::GLSL450)}),
     "OpMemoryModel Logical GLSL450", 3},
    {"EntryPointWithInterface",
     Instruction(Op(spv::Op::OpEntryPoint), {U(spv::ExecutionModel::Fragment), 1u, "main", 2u, 3u}),
     "OpEntryPoint Fragment %1 \"main\" %2 %3", 7},
};

// The empty first argument leaves the suite without a prefix, and the lambda names each test after
// its case instead of its index.
INSTANTIATE_TEST_SUITE_P(,
                         SpirvInstructionEncodingTest,
                         testing::ValuesIn(kEncodingCases),
                         [](const auto& info) { return info.param.name; });

TEST(SpirvBinaryWriterTest, FloatOperandIsItsBitPattern) {
    EXPECT_EQ(Encode(Instruction(Op(spv::Op::OpConstant), {1u, 2u, 1.0f})),
              (std::vector<uint32_t>{Op(spv::Op::OpConstant) | (4u << 16), 1, 2, 0x3F800000}));
}

TEST(SpirvBinaryWriterTest, StringsArePackedLowByteFirstWithANul) {
    BinaryWriter writer;
    writer.WriteOperand(std::string("abc"));
    writer.WriteOperand(std::string("abcd"));
    writer.WriteOperand(std::string(""));
    // 'a' (0x61) lands in the lowest byte. The first zero word is the NUL of "abcd", which had no
    // room left in its word; the second is the empty string.
    EXPECT_EQ(writer.Result(), (std::vector<uint32_t>{0x00636261, 0x64636261, 0, 0}));
}

TEST(SpirvBinaryWriterTest, LongestEncodableInstruction) {
    // 65534 * 4 - 1 characters and the NUL fill exactly 65534 words; the opcode word makes 65535,
    // the largest count 16 bits can hold.
    Instruction at_limit(Op(spv::Op::OpSourceExtension), {std::string(65534 * 4 - 1, 'x')});
    ASSERT_EQ(at_limit.WordLength(), 65535u);
    std::vector<uint32_t> words = Encode(at_limit);
    EXPECT_EQ(words.size(), 65535u);
    EXPECT_EQ(words[0], Op(spv::Op::OpSourceExtension) | (65535u << 16));
    EXPECT_EQ(words.back(), 0x00787878u);  // "xxx" and the NUL.
}

TEST(SpirvBinaryWriterDeathTest, InstructionOf65536WordsIsAnInternalError) {
    // One character more pushes the NUL into another word, giving 65535 string words and 65536 in
    // all.
    Instruction too_long(Op(spv::Op::OpSourceExtension), {std::string(65534 * 4, 'x')});
    // Building and measuring such an instruction works; it is the encoding that fails.
    ASSERT_EQ(too_long.WordLength(), 65536u);
    // Matches the text of the condition in Append, so rewording that condition means changing this
    // pattern too.
    EXPECT_DEATH(Encode(too_long), "LUMO_ASSERT\\(inst.WordLength\\(\\) < 65536\\)");
}

// A whole compute module built through the model against the assembler, then validated.
TEST(SpirvBinaryWriterTest, ComputeModuleMatchesTheAssemblerAndValidates) {
    // Ids are taken in the order of the numbers in the text below, since the assembler keeps those
    // as written and the words must agree.
    Module module;
    uint32_t main_id = module.NextId();  // %1
    uint32_t void_id = module.NextId();  // %2
    uint32_t fn_type = module.NextId();  // %3
    uint32_t label = module.NextId();    // %4
    module.PushCapability(U(spv::Capability::Shader));
    module.PushMemoryModel(Op(spv::Op::OpMemoryModel),
                           {U(spv::AddressingModel::Logical), U(spv::MemoryModel::GLSL450)});
    module.PushEntryPoint(Op(spv::Op::OpEntryPoint),
                          {U(spv::ExecutionModel::GLCompute), main_id, "main"});
    module.PushExecutionMode(Op(spv::Op::OpExecutionMode),
                             {main_id, U(spv::ExecutionMode::LocalSize), 1u, 1u, 1u});
    module.PushDebug(Op(spv::Op::OpName), {main_id, "main"});
    module.PushType(Op(spv::Op::OpTypeVoid), {void_id});
    module.PushType(Op(spv::Op::OpTypeFunction), {fn_type, void_id});
    Function fn(Instruction(Op(spv::Op::OpFunction),
                            {void_id, main_id, U(spv::FunctionControlMask::MaskNone), fn_type}),
                label, {});
    // A block has to be current before anything is pushed. The label and the function end are not
    // pushed here, yet both are expected in the output.
    fn.SetCurrentBlock(fn.AddBlock(label));
    fn.Push(Op(spv::Op::OpReturn), {});
    module.PushFunction(fn);

    std::vector<uint32_t> words = Encode(module);
    // The fourth header word is the bound: the highest id, 4, plus one.
    EXPECT_EQ(words[3], 5u);
    // TotalSize() includes the header, so it is compared with the unstripped words.
    EXPECT_EQ(words.size(), module.TotalSize());
    EXPECT_EQ(Instructions(words), AssembledInstructions(R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %1 "main"
               OpExecutionMode %1 LocalSize 1 1 1
               OpName %1 "main"
          %2 = OpTypeVoid
          %3 = OpTypeFunction %2
          %1 = OpFunction %2 None %3
          %4 = OpLabel
               OpReturn
               OpFunctionEnd
)"));
    // Agreeing with the assembler does not prove the module valid, so the validator judges it
    // separately; an empty string means it had no complaint.
    EXPECT_EQ(test::Validate(words), "");
}

}  // namespace
}  // namespace lumo::spirv::writer
