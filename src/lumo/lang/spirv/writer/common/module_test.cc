// Tests of the SPIR-V module model: de-duplication, section order and the id counter.
#include "lumo/lang/spirv/writer/common/module.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {
namespace {

using test::Op;

// Copies the words into a vector so that EXPECT_EQ compares element by element and prints both
// sides on a mismatch. ListOperands() does the same for the expected list, which brings encoded
// and expected operands to one type.
std::vector<uint32_t> SectionOperands(OperandWords operands) {
    return std::vector<uint32_t>(operands.begin(), operands.end());
}

std::vector<uint32_t> ListOperands(const OperandList& operands) {
    return std::vector<uint32_t>(operands.begin(), operands.end());
}

// Flattens the module to its opcodes in the order Iterate() visits them. Operands are dropped, so
// two instructions with the same opcode look alike in the result.
std::vector<uint32_t> Opcodes(const Module& module) {
    std::vector<uint32_t> out;
    module.Iterate([&](const InstructionView& inst) { out.push_back(inst.Opcode()); });
    return out;
}

TEST(SpirvModuleTest, IdsAreDenseFromOne) {
    Module module;
    // The bound is one past the last id handed out: 1 on a fresh module, 3 after ids 1 and 2.
    // Reading it takes no id, as the next call still returns 1.
    EXPECT_EQ(module.IdBound(), 1u);
    EXPECT_EQ(module.NextId(), 1u);
    EXPECT_EQ(module.NextId(), 2u);
    EXPECT_EQ(module.IdBound(), 3u);
}

TEST(SpirvModuleTest, CapabilitiesAndExtensionsArePushedOnce) {
    Module module;
    module.PushCapability(1);
    module.PushCapability(9);
    // Repeats the first capability rather than the latest, so comparing with the last entry alone
    // would not catch it.
    module.PushCapability(1);
    module.PushExtension("SPV_KHR_a");
    // The string's buffer has another address than the literal, so the repeat is found only if
    // names are compared by their characters.
    std::string same_name = "SPV_KHR_a";
    module.PushExtension(same_name.c_str());
    module.PushExtension("SPV_KHR_b");
    ASSERT_EQ(module.Capabilities().size(), 2u);
    EXPECT_EQ(SectionOperands(module.Capabilities()[0].Operands()), ListOperands(OperandList{1u}));
    EXPECT_EQ(SectionOperands(module.Capabilities()[1].Operands()), ListOperands(OperandList{9u}));
    ASSERT_EQ(module.Extensions().size(), 2u);
    EXPECT_EQ(module.Extensions()[0].Opcode(), Op(spv::Op::OpExtension));
    EXPECT_EQ(SectionOperands(module.Extensions()[0].Operands()),
              ListOperands(OperandList{std::string("SPV_KHR_a")}));
    EXPECT_EQ(SectionOperands(module.Extensions()[1].Operands()),
              ListOperands(OperandList{std::string("SPV_KHR_b")}));
}

TEST(SpirvModuleTest, SectionsComeInSpirvOrderWithAnnotationsBeforeTypes) {
    Module module;
    // Pushed in reverse section order.
    module.PushType(Op(spv::Op::OpTypeVoid), {1u});
    module.PushAnnot(Op(spv::Op::OpDecorate), {1u, 0u});
    module.PushDebug(Op(spv::Op::OpName), {1u, "a"});
    module.PushExecutionMode(Op(spv::Op::OpExecutionMode), {1u, 0u});
    module.PushEntryPoint(Op(spv::Op::OpEntryPoint), {0u, 1u, "a"});
    module.PushMemoryModel(Op(spv::Op::OpMemoryModel), {0u, 1u});
    module.PushExtImport(Op(spv::Op::OpExtInstImport), {2u, "GLSL.std.450"});
    module.PushExtension("SPV_KHR_a");
    module.PushCapability(1);
    // A second type and a second decoration, pushed after all the rest, must join their own
    // sections instead of ending up last in the module.
    module.PushType(Op(spv::Op::OpTypeBool), {3u});
    module.PushAnnot(Op(spv::Op::OpDecorate), {3u, 0u});
    // Only opcodes are compared: the order of the two types shows, that of the two OpDecorate does
    // not.
    EXPECT_EQ(Opcodes(module),
              (std::vector<uint32_t>{
                  Op(spv::Op::OpCapability), Op(spv::Op::OpExtension), Op(spv::Op::OpExtInstImport),
                  Op(spv::Op::OpMemoryModel), Op(spv::Op::OpEntryPoint),
                  Op(spv::Op::OpExecutionMode), Op(spv::Op::OpName), Op(spv::Op::OpDecorate),
                  Op(spv::Op::OpDecorate), Op(spv::Op::OpTypeVoid), Op(spv::Op::OpTypeBool)}));
}

TEST(SpirvModuleTest, FunctionsFollowTheTypesAndTotalSizeCountsEveryWord) {
    Module module;
    module.PushCapability(1);                        // 2 words
    module.PushType(Op(spv::Op::OpTypeVoid), {1u});  // 2 words
    Function fn(Instruction(Op(spv::Op::OpFunction), {1u, 2u, 0u, 3u}), 4u, {});
    fn.SetCurrentBlock(fn.AddBlock(4));
    fn.Push(Op(spv::Op::OpReturn), {});
    // The function is handed over already filled, unlike those made by AddFunction().
    module.PushFunction(fn);  // 5 + 2 (label) + 1 + 1 (end)
    // OpLabel and OpFunctionEnd were not pushed above: they come from the block and the function
    // themselves, and count towards the size.
    EXPECT_EQ(Opcodes(module),
              (std::vector<uint32_t>{Op(spv::Op::OpCapability), Op(spv::Op::OpTypeVoid),
                                     Op(spv::Op::OpFunction), Op(spv::Op::OpLabel),
                                     Op(spv::Op::OpReturn), Op(spv::Op::OpFunctionEnd)}));
    // The leading 5 is the SPIR-V module header, which Iterate() does not visit; the sum is 18
    // words.
    EXPECT_EQ(module.TotalSize(), 5u + 2u + 2u + 5u + 2u + 1u + 1u);
}

// Functions added to be filled in place are encoded in the order added, each with what was
// pushed into it, even when the first is filled after the second was added.
TEST(SpirvModuleTest, FunctionsAddedAreFilledInPlace) {
    Module module;
    // `first` is still used after the second AddFunction(). Without room for both, growing the
    // storage in between could move the functions and leave that reference dangling.
    module.ReserveFunctions(2);
    Function& first =
        module.AddFunction(Instruction(Op(spv::Op::OpFunction), {1u, 2u, 0u, 3u}), 4u, {});
    Function& second =
        module.AddFunction(Instruction(Op(spv::Op::OpFunction), {1u, 5u, 0u, 3u}), 6u, {});
    second.SetCurrentBlock(second.AddBlock(6));
    second.Push(Op(spv::Op::OpReturn), {});
    first.SetCurrentBlock(first.AddBlock(4));
    // The extra OpNop tells the two bodies apart, so swapped bodies would show in the opcode list.
    first.Push(Op(spv::Op::OpNop), {});
    first.Push(Op(spv::Op::OpReturn), {});
    EXPECT_EQ(Opcodes(module),
              (std::vector<uint32_t>{
                  Op(spv::Op::OpFunction), Op(spv::Op::OpLabel), Op(spv::Op::OpNop),
                  Op(spv::Op::OpReturn), Op(spv::Op::OpFunctionEnd), Op(spv::Op::OpFunction),
                  Op(spv::Op::OpLabel), Op(spv::Op::OpReturn), Op(spv::Op::OpFunctionEnd)}));
    ASSERT_EQ(module.Functions().size(), 2u);
    // Operand 1 of OpFunction is its result id, which ties each position to its declaration: 2 was
    // added first, 5 second.
    EXPECT_EQ(module.Functions()[0].declaration.Operands()[1], 2u);
    EXPECT_EQ(module.Functions()[1].declaration.Operands()[1], 5u);
}

// A literal string takes its characters and a terminating null, padded to whole words: "abc" fills
// 4 bytes, one word, while the null of "abcd" needs a second. An empty string still takes one
// word.
TEST(SpirvInstructionTest, OperandWordLengths) {
    EXPECT_EQ(OperandWordLength(Operand(7u)), 1u);
    EXPECT_EQ(OperandWordLength(Operand(1.5f)), 1u);
    EXPECT_EQ(OperandWordLength(Operand(std::string(""))), 1u);
    EXPECT_EQ(OperandWordLength(Operand(std::string("abc"))), 1u);
    EXPECT_EQ(OperandWordLength(Operand(std::string("abcd"))), 2u);
    // One word for the count and opcode, one for the id and two for the string.
    EXPECT_EQ(Instruction(Op(spv::Op::OpName), {1u, "abcd"}).WordLength(), 4u);
}

}  // namespace
}  // namespace lumo::spirv::writer
