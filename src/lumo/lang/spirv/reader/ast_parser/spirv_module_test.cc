// Tests of the reader's SPIR-V module: in-operands, uses, constants, blocks and successors,
// decorations, the pointer-type lookup, and each instruction's text against the spirv-dis tool.

#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

struct ModuleCase {
    const char* name;
    /// The module after the preamble.
    const char* text;
    std::function<void(SpirvModule&)> check;
};

const ModuleCase kModuleCases[] = {
    {"OperandsAndConstants",
     R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
OpName %10 "main"
OpName %7 "seven"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%u64 = OpTypeInt 64 0
%bool = OpTypeBool
%7 = OpConstant %u32 7
%8 = OpConstant %u64 0x100000002
%9 = OpConstantTrue %bool
%6 = OpConstantNull %u32
%v2 = OpTypeVector %u32 2
%5 = OpConstantComposite %v2 %7 %7
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)",
     [](SpirvModule& m) {
         const SpirvInstruction* seven = m.GetDef(7);
         ASSERT_NE(seven, nullptr);
         EXPECT_EQ(seven->opcode(), spv::Op::OpConstant);
         EXPECT_EQ(seven->NumInOperands(), 1u);
         EXPECT_EQ(seven->GetSingleWordInOperand(0), 7u);
         // The 64-bit literal is one in-operand of two words.
         const SpirvInstruction* wide = m.GetDef(8);
         ASSERT_EQ(wide->NumInOperands(), 1u);
         EXPECT_EQ(wide->InOperand(0).num_words, 2u);
         EXPECT_EQ(m.GetScalarConstantBits(8), 0x100000002u);
         EXPECT_EQ(m.GetScalarConstantBits(9), 1u);
         EXPECT_EQ(m.GetScalarConstantBits(6), 0u);
         EXPECT_EQ(m.GetScalarConstantBits(5), std::nullopt);
         EXPECT_NE(m.GetConstant(5), nullptr);
         EXPECT_EQ(m.GetConstant(10), nullptr);
         // %7: its OpName and two composite operands; the result id is no use.
         EXPECT_EQ(m.NumUses(7), 3u);
         // %10: the entry point, the execution mode and the name.
         EXPECT_EQ(m.NumUses(10), 3u);
         // The entry point's name is one string operand.
         const SpirvInstruction* entry = m.entry_points()[0];
         EXPECT_EQ(entry->NumInOperands(), 3u);
         EXPECT_EQ(entry->GetInOperandString(2), "main");
         EXPECT_EQ(m.debugs().size(), 2u);
         EXPECT_EQ(m.functions().size(), 1u);
     }},
    {"BlocksAndSuccessors",
     R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%bool = OpTypeBool
%true = OpConstantTrue %bool
%one = OpConstant %u32 1
%10 = OpFunction %void None %fn
%20 = OpLabel
OpSelectionMerge %23 None
OpBranchConditional %true %21 %22
%21 = OpLabel
OpBranch %23
%22 = OpLabel
OpBranch %23
%23 = OpLabel
OpLoopMerge %26 %25 None
OpBranch %24
%24 = OpLabel
OpSelectionMerge %28 None
OpSwitch %one %28 1 %27 2 %28
%27 = OpLabel
OpBranch %28
%28 = OpLabel
OpBranch %25
%25 = OpLabel
OpBranchConditional %true %26 %23
%26 = OpLabel
OpReturn
OpFunctionEnd
)",
     [](SpirvModule& m) {
         ASSERT_EQ(m.functions().size(), 1u);
         const SpirvFunction& f = *m.functions()[0];
         ASSERT_EQ(f.blocks.size(), 9u);
         const SpirvBlock* header = m.GetBlock(20);
         ASSERT_NE(header, nullptr);
         EXPECT_EQ(header->merge_block, 23u);
         EXPECT_EQ(header->continue_target, 0u);
         EXPECT_EQ(header->successors, (std::vector<uint32_t>{21, 22}));
         const SpirvBlock* loop = m.GetBlock(23);
         EXPECT_EQ(loop->merge_block, 26u);
         EXPECT_EQ(loop->continue_target, 25u);
         EXPECT_EQ(loop->successors, (std::vector<uint32_t>{24}));
         const SpirvBlock* sw = m.GetBlock(24);
         EXPECT_EQ(sw->successors, (std::vector<uint32_t>{28, 27, 28}));
         EXPECT_EQ(sw->merge_block, 28u);
         EXPECT_EQ(sw->terminator()->opcode(), spv::Op::OpSwitch);
         EXPECT_EQ(m.GetBlock(25)->successors, (std::vector<uint32_t>{26, 23}));
         EXPECT_TRUE(m.GetBlock(26)->successors.empty());
         EXPECT_EQ(m.BlockOf(sw->terminator()), sw);
         EXPECT_EQ(m.BlockOf(m.GetDef(1)), nullptr);
         // A block id is used by each branch to it and by each merge instruction naming it.
         EXPECT_EQ(m.NumUses(28), 4u);
         EXPECT_EQ(m.NumUses(25), 2u);
     }},
    {"DecorationsWithGroups",
     R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
OpDecorate %grp DescriptorSet 2
%grp = OpDecorationGroup
OpGroupDecorate %grp %30 %31
OpDecorate %30 Binding 4
OpDecorate %31 Binding 5
OpDecorate %s Block
OpMemberDecorate %s 0 Offset 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%s = OpTypeStruct %u32
%ptr = OpTypePointer Uniform %s
%30 = OpVariable %ptr Uniform
%31 = OpVariable %ptr Uniform
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)",
     [](SpirvModule& m) {
         const std::vector<SpirvDecoration> d30 = m.GetDecorations(30);
         ASSERT_EQ(d30.size(), 2u);
         EXPECT_EQ(d30[0].decoration, spv::Decoration::DescriptorSet);
         EXPECT_EQ(d30[0].operands, (std::vector<uint32_t>{2}));
         EXPECT_EQ(d30[1].decoration, spv::Decoration::Binding);
         EXPECT_EQ(d30[1].operands, (std::vector<uint32_t>{4}));
         const std::vector<SpirvDecoration> d31 = m.GetDecorations(31);
         ASSERT_EQ(d31.size(), 2u);
         EXPECT_EQ(d31[1].operands, (std::vector<uint32_t>{5}));
         const uint32_t s = m.GetDef(30)->type_id();
         const uint32_t st = m.GetDef(s)->GetSingleWordInOperand(1);
         const std::vector<SpirvDecoration> ds = m.GetDecorations(st);
         ASSERT_EQ(ds.size(), 2u);
         EXPECT_EQ(ds[0].member, SpirvDecoration::kNoMember);
         EXPECT_EQ(ds[1].member, 0u);
         EXPECT_EQ(ds[1].decoration, spv::Decoration::Offset);
         EXPECT_TRUE(m.GetDecorations(10).empty());
     }},
    {"SwitchOn64BitSelector",
     R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u64 = OpTypeInt 64 0
%sel = OpConstant %u64 5
%10 = OpFunction %void None %fn
%20 = OpLabel
OpSelectionMerge %23 None
OpSwitch %sel %23 0x100000000 %21 7 %22
%21 = OpLabel
OpBranch %23
%22 = OpLabel
OpBranch %23
%23 = OpLabel
OpReturn
OpFunctionEnd
)",
     [](SpirvModule& m) {
         // Each case literal is one two-word in-operand, so the labels are in-operands 3 and 5.
         const SpirvBlock* header = m.GetBlock(20);
         ASSERT_NE(header, nullptr);
         EXPECT_EQ(header->terminator()->NumInOperands(), 6u);
         EXPECT_EQ(header->terminator()->InOperand(2).num_words, 2u);
         EXPECT_EQ(header->successors, (std::vector<uint32_t>{23, 21, 22}));
     }},
    {"GroupMemberDecorations",
     R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
OpDecorate %grp RelaxedPrecision
%grp = OpDecorationGroup
OpGroupMemberDecorate %grp %30 1 %31 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%30 = OpTypeStruct %f32 %f32
%31 = OpTypeStruct %f32
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)",
     [](SpirvModule& m) {
         const std::vector<SpirvDecoration> d30 = m.GetDecorations(30);
         ASSERT_EQ(d30.size(), 1u);
         EXPECT_EQ(d30[0].member, 1u);
         EXPECT_EQ(d30[0].decoration, spv::Decoration::RelaxedPrecision);
         const std::vector<SpirvDecoration> d31 = m.GetDecorations(31);
         ASSERT_EQ(d31.size(), 1u);
         EXPECT_EQ(d31[0].member, 0u);
         // The group id: its decoration, the OpGroupMemberDecorate.
         const SpirvInstruction* group = m.annotations()[1];
         ASSERT_EQ(group->opcode(), spv::Op::OpDecorationGroup);
         EXPECT_EQ(m.NumUses(group->result_id()), 2u);
     }},
    {"FindOrAddPointerType",
     R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%f32 = OpTypeFloat 32
%ptr = OpTypePointer Private %u32
%v = OpVariable %ptr Private
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)",
     [](SpirvModule& m) {
         uint32_t u32 = 0;
         uint32_t f32 = 0;
         uint32_t ptr = 0;
         for (const SpirvInstruction* inst : m.types_values()) {
             if (inst->opcode() == spv::Op::OpTypeInt) {
                 u32 = inst->result_id();
             } else if (inst->opcode() == spv::Op::OpTypeFloat) {
                 f32 = inst->result_id();
             } else if (inst->opcode() == spv::Op::OpTypePointer) {
                 ptr = inst->result_id();
             }
         }
         const uint32_t bound = m.id_bound();
         EXPECT_EQ(m.FindOrAddPointerType(u32, spv::StorageClass::Private), ptr);
         const uint32_t added = m.FindOrAddPointerType(f32, spv::StorageClass::Function);
         EXPECT_EQ(added, bound);
         EXPECT_EQ(m.id_bound(), bound + 1);
         EXPECT_EQ(m.FindOrAddPointerType(f32, spv::StorageClass::Function), added);
         const SpirvInstruction* def = m.GetDef(added);
         ASSERT_NE(def, nullptr);
         EXPECT_EQ(def->GetSingleWordInOperand(0),
                   static_cast<uint32_t>(spv::StorageClass::Function));
         EXPECT_EQ(def->GetSingleWordInOperand(1), f32);
         EXPECT_EQ(m.NumUses(f32), 1u);
         // Declared right after its pointee.
         auto at = std::find(m.types_values().begin(), m.types_values().end(), def);
         ASSERT_NE(at, m.types_values().begin());
         EXPECT_EQ((*(at - 1))->result_id(), f32);
     }},
    {"LinesAndExtInsts",
     R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%file = OpString "a.comp"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%half = OpConstant %f32 0.5
%10 = OpFunction %void None %fn
%11 = OpLabel
OpLine %file 3 7
%12 = OpExtInst %f32 %1 Sqrt %half
OpNoLine
OpReturn
OpFunctionEnd
)",
     [](SpirvModule& m) {
         const SpirvInstruction* sqrt = m.GetDef(12);
         ASSERT_NE(sqrt, nullptr);
         // Set, instruction number, then the operand.
         EXPECT_EQ(sqrt->NumInOperands(), 3u);
         EXPECT_EQ(sqrt->GetSingleWordInOperand(0), 1u);
         EXPECT_EQ(m.ext_inst_imports().size(), 2u);
         // OpLine and OpNoLine are in the module order but in no block.
         EXPECT_EQ(m.GetBlock(11)->instructions.size(), 2u);
     }},
};

// Every fixture gets the same opening: 64-bit integers allowed, GLSL.std.450 as %1 and the
// debug-info set as %2.
std::vector<uint32_t> AssembleModule(const char* text) {
    std::string error;
    const std::string source = std::string(R"(OpCapability Shader
OpCapability Int64
OpExtension "SPV_KHR_non_semantic_info"
%1 = OpExtInstImport "GLSL.std.450"
%2 = OpExtInstImport "NonSemantic.Shader.DebugInfo.100"
OpMemoryModel Logical GLSL450
)") + text;
    std::vector<uint32_t> words = test::Assemble(source, &error);
    EXPECT_FALSE(words.empty()) << error;
    EXPECT_EQ(test::Validate(words), "");
    return words;
}

class SpirvModuleTest : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(SpirvModuleTest, Analyses) {
    const std::vector<uint32_t> words = AssembleModule(GetParam().text);
    ASSERT_FALSE(words.empty());
    std::string error;
    auto module = SpirvModule::Build(kReaderTargetEnv, words, &error);
    ASSERT_NE(module, nullptr) << error;
    GetParam().check(*module);
}

TEST_P(SpirvModuleTest, TextIsTheDisassemblerLine) {
    const std::vector<uint32_t> words = AssembleModule(GetParam().text);
    ASSERT_FALSE(words.empty());
    std::string error;
    const std::vector<std::string> lines = test::RunSpirvDis(words, &error);
    ASSERT_FALSE(lines.empty()) << error;
    auto module = SpirvModule::Build(kReaderTargetEnv, words, &error);
    ASSERT_NE(module, nullptr) << error;
    ASSERT_EQ(module->instructions().size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(module->Text(module->instructions()[i]), lines[i]);
        EXPECT_EQ(module->instructions()[i]->index(), i);
    }
}

INSTANTIATE_TEST_SUITE_P(SpirvModule,
                         SpirvModuleTest,
                         ::testing::ValuesIn(kModuleCases),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SpirvModuleBuildTest, RejectsWordsTheParserRejects) {
    std::string error;
    EXPECT_EQ(SpirvModule::Build(kReaderTargetEnv, {}, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(SpirvModule::Build(kReaderTargetEnv, {0x12345678u, 0, 0, 0, 0}, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
