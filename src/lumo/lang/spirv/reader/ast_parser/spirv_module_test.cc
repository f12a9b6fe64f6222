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

// Runs small SPIR-V texts through the assembler, builds modules from the resulting words and
// compares them with hand-worked values, disassembler lines or the result of SPIRV-Tools' parser.
// A ModuleCase gets the shared preamble and is validated by AssembleModule, then serves two tests:
// one calls its check on the built module, the other compares its text line by line. An
// OperandShapeCase is only assembled and handed to test::WalkDifference, so its text may break the
// validation rules. The SpirvModuleBuildTest tests call SpirvModule::Build directly, mostly to
// compare its parser modes on words that the walk must refuse. Each test builds its own modules,
// so a change to one reaches no other test.
struct ModuleCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    /// The module after the preamble.
    const char* text;
    // Takes the module by non-const reference because FindOrAddPointerType() changes it. A failed
    // ASSERT inside leaves only this callback, not the test that calls it.
    std::function<void(SpirvModule&)> check;
};

// The checks look ids up by number, so they depend on test::Assemble keeping a numeric id such as
// %7 as written. A named id such as %u32 gets a number the check can't know, and must be found
// through the module: by opcode, by position in a section, or through an instruction that refers
// to it.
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
         // %7 is OpConstant with a type id, a result id and the literal 7. The first two are not
         // in-operands, which leaves one, and in-operand 0 is the literal.
         const SpirvInstruction* seven = m.GetDef(7);
         ASSERT_NE(seven, nullptr);
         EXPECT_EQ(seven->opcode(), spv::Op::OpConstant);
         EXPECT_EQ(seven->NumInOperands(), 1u);
         EXPECT_EQ(seven->GetSingleWordInOperand(0), 7u);
         // The 64-bit literal is one in-operand of two words.
         const SpirvInstruction* wide = m.GetDef(8);
         ASSERT_EQ(wide->NumInOperands(), 1u);
         EXPECT_EQ(wide->InOperand(0).num_words, 2u);
         // The literal is stored low word first, as 2 and then 1, so the bits are (1 << 32) | 2.
         // Reading just the first word would give 2.
         EXPECT_EQ(m.GetScalarConstantBits(8), 0x100000002u);
         // OpConstantTrue and OpConstantNull carry no literal word: their values, 1 and 0, come
         // from the opcode and, for the null, from its scalar type.
         EXPECT_EQ(m.GetScalarConstantBits(9), 1u);
         EXPECT_EQ(m.GetScalarConstantBits(6), 0u);
         // A composite has no single scalar value, so the result is empty rather than 0, which
         // would look like a real constant. GetConstant() still returns its declaration.
         EXPECT_EQ(m.GetScalarConstantBits(5), std::nullopt);
         EXPECT_NE(m.GetConstant(5), nullptr);
         // %10 is defined, but by OpFunction, so the lookup must go by opcode and not merely by
         // whether the id exists.
         EXPECT_EQ(m.GetConstant(10), nullptr);
         // %7: its OpName and two composite operands; the result id is no use.
         EXPECT_EQ(m.NumUses(7), 3u);
         // %10: the entry point, the execution mode and the name.
         EXPECT_EQ(m.NumUses(10), 3u);
         // The entry point's name is one string operand.
         const SpirvInstruction* entry = m.entry_points()[0];
         // OpEntryPoint has neither result type nor result id, so its in-operands start at its
         // first operand: execution model, function id, name. This one lists no interface
         // variables; each would add one more.
         EXPECT_EQ(entry->NumInOperands(), 3u);
         EXPECT_EQ(entry->GetInOperandString(2), "main");
         // The two OpName lines; the preamble adds no debug instruction.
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
         // One block per OpLabel: 20, 21, 22, 23, 24, 27, 28, 25 and 26.
         ASSERT_EQ(f.blocks.size(), 9u);
         const SpirvBlock* header = m.GetBlock(20);
         ASSERT_NE(header, nullptr);
         EXPECT_EQ(header->merge_block, 23u);
         // A selection header has a merge block but no continue target, and 0 stands for none
         // because 0 is never a valid id.
         EXPECT_EQ(header->continue_target, 0u);
         // The condition operand is no target; the true label comes before the false one.
         EXPECT_EQ(header->successors, (std::vector<uint32_t>{21, 22}));
         const SpirvBlock* loop = m.GetBlock(23);
         EXPECT_EQ(loop->merge_block, 26u);
         EXPECT_EQ(loop->continue_target, 25u);
         // Only the terminator, OpBranch %24, gives successors. The blocks named by OpLoopMerge,
         // 26 and 25, are kept in their own fields and must not show up here.
         EXPECT_EQ(loop->successors, (std::vector<uint32_t>{24}));
         const SpirvBlock* sw = m.GetBlock(24);
         // OpSwitch %one %28 1 %27 2 %28 gives the default 28, then 27 for case 1 and 28 again for
         // case 2. The repeat stays, so a successor's position still tells which case it belongs
         // to.
         EXPECT_EQ(sw->successors, (std::vector<uint32_t>{28, 27, 28}));
         EXPECT_EQ(sw->merge_block, 28u);
         EXPECT_EQ(sw->terminator()->opcode(), spv::Op::OpSwitch);
         // The back edge to the loop header 23 is an ordinary successor, here on the false side.
         EXPECT_EQ(m.GetBlock(25)->successors, (std::vector<uint32_t>{26, 23}));
         EXPECT_TRUE(m.GetBlock(26)->successors.empty());
         EXPECT_EQ(m.BlockOf(sw->terminator()), sw);
         // %1 is the OpExtInstImport of the preamble, which stands at module scope.
         EXPECT_EQ(m.BlockOf(m.GetDef(1)), nullptr);
         // A block id is used by each branch to it and by each merge instruction naming it.
         EXPECT_EQ(m.NumUses(28), 4u);
         // One use in OpLoopMerge as the continue target and one in the branch from %28. The four
         // uses of %28 above are its OpSelectionMerge, the branch from %27 and two in the one
         // OpSwitch, as default and as case 2, so uses are counted per operand and not per
         // instruction.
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
         // The group's DescriptorSet comes first since both OpDecorate %grp and OpGroupDecorate
         // precede the Binding lines. The operands leave out the decoration itself, hence just {2}
         // and {4}.
         const std::vector<SpirvDecoration> d30 = m.GetDecorations(30);
         ASSERT_EQ(d30.size(), 2u);
         EXPECT_EQ(d30[0].decoration, spv::Decoration::DescriptorSet);
         EXPECT_EQ(d30[0].operands, (std::vector<uint32_t>{2}));
         EXPECT_EQ(d30[1].decoration, spv::Decoration::Binding);
         EXPECT_EQ(d30[1].operands, (std::vector<uint32_t>{4}));
         const std::vector<SpirvDecoration> d31 = m.GetDecorations(31);
         ASSERT_EQ(d31.size(), 2u);
         // %31 shares the group with %30 but must keep its own Binding, 5.
         EXPECT_EQ(d31[1].operands, (std::vector<uint32_t>{5}));
         // The struct has no fixed number, so it is reached from the variable: its type id is the
         // pointer type, whose in-operand 0 is the storage class and in-operand 1 the pointee.
         const uint32_t s = m.GetDef(30)->type_id();
         const uint32_t st = m.GetDef(s)->GetSingleWordInOperand(1);
         const std::vector<SpirvDecoration> ds = m.GetDecorations(st);
         ASSERT_EQ(ds.size(), 2u);
         // Block applies to the struct as a whole and Offset to member 0. Since 0 is a real member
         // index, the absence of a member needs the separate value kNoMember.
         EXPECT_EQ(ds[0].member, SpirvDecoration::kNoMember);
         EXPECT_EQ(ds[1].member, 0u);
         EXPECT_EQ(ds[1].decoration, spv::Decoration::Offset);
         // An entry point with an execution mode and no decoration: the lookup yields an empty
         // list, not a failure.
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
         // The in-operands are the selector, the default label, then literal, label, literal,
         // label. Case 7 also takes two words, since the width follows the selector's type and not
         // the size of the value.
         EXPECT_EQ(header->terminator()->NumInOperands(), 6u);
         EXPECT_EQ(header->terminator()->InOperand(2).num_words, 2u);
         // Stepping through the cases one word at a time would take half of a 64-bit literal for a
         // label: 0x100000000 is stored as the words 0 and 1.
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
         // OpGroupMemberDecorate lists pairs of a struct id and a member index, so "%30 1 %31 0"
         // decorates member 1 of %30 and member 0 of %31, although the group's own OpDecorate
         // names no member.
         const std::vector<SpirvDecoration> d30 = m.GetDecorations(30);
         ASSERT_EQ(d30.size(), 1u);
         EXPECT_EQ(d30[0].member, 1u);
         EXPECT_EQ(d30[0].decoration, spv::Decoration::RelaxedPrecision);
         const std::vector<SpirvDecoration> d31 = m.GetDecorations(31);
         ASSERT_EQ(d31.size(), 1u);
         EXPECT_EQ(d31[0].member, 0u);
         // The group id: its decoration, the OpGroupMemberDecorate.
         const SpirvInstruction* group = m.annotations()[1];
         // Confirms that position 1 really is the group, between its OpDecorate and the
         // OpGroupMemberDecorate; a line added earlier in the fixture's annotations would shift
         // it.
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
         // These types are named, not numbered, so the loop below collects their ids by opcode.
         // That works because the fixture declares just one type of each kind.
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
         // Read before the first lookup: the id bound is one above the largest id allowed, so it
         // is also the next fresh id. That the added type gets exactly this id shows, too, that
         // finding the existing Private pointer used up none.
         const uint32_t bound = m.id_bound();
         EXPECT_EQ(m.FindOrAddPointerType(u32, spv::StorageClass::Private), ptr);
         const uint32_t added = m.FindOrAddPointerType(f32, spv::StorageClass::Function);
         EXPECT_EQ(added, bound);
         EXPECT_EQ(m.id_bound(), bound + 1);
         // A repeated request must find the type added a moment ago, so an addition has to be
         // entered in the lookup table as well.
         EXPECT_EQ(m.FindOrAddPointerType(f32, spv::StorageClass::Function), added);
         const SpirvInstruction* def = m.GetDef(added);
         ASSERT_NE(def, nullptr);
         // An added instruction must answer like a parsed one: in-operand 0 is the storage class
         // and in-operand 1 the pointee.
         EXPECT_EQ(def->GetSingleWordInOperand(0),
                   static_cast<uint32_t>(spv::StorageClass::Function));
         EXPECT_EQ(def->GetSingleWordInOperand(1), f32);
         // The fixture itself never uses %f32, so the single use is the operand of the added
         // pointer type; an addition has to update the use counts.
         EXPECT_EQ(m.NumUses(f32), 1u);
         // Declared right after its pointee.
         auto at = std::find(m.types_values().begin(), m.types_values().end(), def);
         // The element before this one is read next, so it must not be the first. The position
         // matters because a type has to be declared after the types it refers to.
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
         // Both come from the preamble, so the count is 2 although the fixture's only OpExtInst
         // uses %1.
         EXPECT_EQ(m.ext_inst_imports().size(), 2u);
         // OpLine and OpNoLine are in the module order but in no block.
         EXPECT_EQ(m.GetBlock(11)->instructions.size(), 2u);
     }},
};

// Every fixture gets the same opening: 64-bit integers allowed, GLSL.std.450 as %1 and the
// debug-info set as %2.
std::vector<uint32_t> AssembleModule(const char* text) {
    std::string error;
    // The preamble ends with OpMemoryModel because SPIR-V fixes the order of sections: a case's
    // text must therefore begin with OpEntryPoint or something later, and can't add capabilities
    // or imports. It must not define %1 or %2 again either.
    const std::string source = std::string(R"(OpCapability Shader
OpCapability Int64
OpExtension "SPV_KHR_non_semantic_info"
%1 = OpExtInstImport "GLSL.std.450"
%2 = OpExtInstImport "NonSemantic.Shader.DebugInfo.100"
OpMemoryModel Logical GLSL450
)") + text;
    std::vector<uint32_t> words = test::Assemble(source, &error);
    // ASSERT needs a function returning void, so a failure here is only recorded and the words are
    // still returned; callers check for an empty result themselves before they build.
    EXPECT_FALSE(words.empty()) << error;
    // An empty string means the validator had no complaint, so each ModuleCase has to be a valid
    // module and not just one that assembles.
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
    // The module is dereferenced here, which is why the null check above is an ASSERT and not an
    // EXPECT.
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
    // The disassembler writes a line for OpLine and OpNoLine too, so they count on both sides. The
    // loop indexes both lists with one counter and needs equal lengths.
    ASSERT_EQ(module->instructions().size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(module->Text(module->instructions()[i]), lines[i]);
        // index() counts the same way as instructions(), so an instruction's index leads back to
        // its own place in that list.
        EXPECT_EQ(module->instructions()[i]->index(), i);
    }
}

INSTANTIATE_TEST_SUITE_P(SpirvModule,
                         SpirvModuleTest,
                         ::testing::ValuesIn(kModuleCases),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                             return std::string(info.param.name);
                         });

// Modules of every operand shape the word walk reads: each is read by the walk alone into what
// SPIRV-Tools' parser gives. Validity does not matter to either parser.
struct OperandShapeCase {
    const char* name;
    // Leaves out OpCapability Shader, the import of %1 and the memory model, which the test puts
    // in front.
    const char* text;
};

// The cases vary how many words an operand takes. A string takes its bytes plus a nul, rounded up
// to whole words: "" and "abc" take one word, "abcd" two, "abcdefgh" three. A mask is followed by
// the operands of its set bits, lowest bit first: Grad|Offset takes two ids for Grad, then one for
// Offset. Literals follow a type declared earlier: one word for the 16-bit -3, two for a 64-bit
// constant or switch case.
const OperandShapeCase kOperandShapeCases[] = {
    {"WideAndNarrowConstants", R"(OpCapability Int64
OpCapability Float64
OpCapability Int16
%u64 = OpTypeInt 64 0
%i16 = OpTypeInt 16 1
%f64 = OpTypeFloat 64
%f32 = OpTypeFloat 32
%5 = OpConstant %u64 0x123456789
%6 = OpConstant %i16 -3
%7 = OpConstant %f64 2.5
%8 = OpSpecConstant %f32 1.5
%9 = OpSpecConstant %u64 7
)"},
    {"StringsOfEveryPadding", R"(OpEntryPoint GLCompute %10 "" %20 %21
OpEntryPoint GLCompute %11 "abc" %20
OpEntryPoint GLCompute %12 "abcd"
OpExecutionMode %10 LocalSize 8 4 2
OpExecutionMode %11 LocalSize 1 1 1
OpExecutionMode %12 LocalSize 1 1 1
OpSource GLSL 450 %13 "void main() {}"
OpSource HLSL 500
OpSourceExtension "GL_GOOGLE_cpp_style_line_directive"
%13 = OpString "a file.glsl"
OpName %10 "abcdefgh"
OpMemberName %s 1 "m"
OpModuleProcessed "client vulkan100"
OpLine %13 4 2
OpNoLine
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%s = OpTypeStruct %f32 %f32
%p = OpTypePointer Input %f32
%20 = OpVariable %p Input
%21 = OpVariable %p Input
%10 = OpFunction %void None %fn
%30 = OpLabel
OpReturn
OpFunctionEnd
%11 = OpFunction %void Inline|Pure %fn
%31 = OpLabel
OpReturn
OpFunctionEnd
%12 = OpFunction %void None %fn
%32 = OpLabel
OpReturn
OpFunctionEnd
)"},
    {"DecorationsWithParameters", R"(OpCapability Linkage
OpDecorate %20 BuiltIn Position
OpDecorate %21 Location 3
OpDecorate %21 Component 1
OpDecorate %22 DescriptorSet 0
OpDecorate %22 Binding 7
OpDecorate %22 NonWritable
OpDecorate %arr ArrayStride 16
OpMemberDecorate %s 0 Offset 0
OpMemberDecorate %s 1 Offset 16
OpMemberDecorate %s 1 ColMajor
OpMemberDecorate %s 1 MatrixStride 16
OpDecorate %23 LinkageAttributes "an_import" Import
OpDecorate %24 FPRoundingMode RTE
OpDecorate %25 FuncParamAttr NoAlias
OpDecorateString %21 UserSemantic "TEXCOORD"
OpMemberDecorateString %s 0 UserSemantic "A"
OpDecorate %g RelaxedPrecision
%g = OpDecorationGroup
OpGroupDecorate %g %20 %21
OpGroupMemberDecorate %g %s 0 %s 1
%f32 = OpTypeFloat 32
%u32 = OpTypeInt 32 0
%v4 = OpTypeVector %f32 4
%m4 = OpTypeMatrix %v4 4
%c4 = OpConstant %u32 4
%arr = OpTypeArray %v4 %c4
%s = OpTypeStruct %v4 %m4
%pv = OpTypePointer Output %v4
%pf = OpTypePointer Input %f32
%ps = OpTypePointer Uniform %s
%20 = OpVariable %pv Output
%21 = OpVariable %pf Input
%22 = OpVariable %ps Uniform
%23 = OpVariable %pf Input
%24 = OpVariable %pf Input
%25 = OpVariable %pf Input
)"},
    {"ModesIdsAndMasks", R"(OpCapability Shader
OpCapability ImageQuery
OpCapability MinLod
OpCapability StorageImageWriteWithoutFormat
OpCapability VulkanMemoryModel
OpEntryPoint Fragment %10 "f"
OpEntryPoint GLCompute %11 "c"
OpExecutionMode %10 OriginUpperLeft
OpExecutionMode %10 DepthReplacing
OpExecutionModeId %11 LocalSizeId %c1 %c1 %c1
%void = OpTypeVoid
%bool = OpTypeBool
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%u32 = OpTypeInt 32 0
%i32 = OpTypeInt 32 1
%v2f = OpTypeVector %f32 2
%v2i = OpTypeVector %i32 2
%v4 = OpTypeVector %f32 4
%c1 = OpConstant %u32 1
%c2 = OpConstant %i32 2
%f1 = OpConstant %f32 1
%uv = OpConstantComposite %v2f %f1 %f1
%off = OpConstantComposite %v2i %c2 %c2
%img = OpTypeImage %f32 2D 0 0 0 1 Unknown
%simg = OpTypeSampledImage %img
%wimg = OpTypeImage %f32 2D 0 0 0 2 Rgba8 WriteOnly
%ps = OpTypePointer UniformConstant %simg
%pw = OpTypePointer UniformConstant %wimg
%pf = OpTypePointer Function %f32
%tex = OpVariable %ps UniformConstant
%wtex = OpVariable %pw UniformConstant
%10 = OpFunction %void None %fn
%30 = OpLabel
%v = OpVariable %pf Function %f1
%s = OpLoad %simg %tex
%a = OpImageSampleImplicitLod %v4 %s %uv Bias|ConstOffset|MinLod %f1 %off %f1
%b = OpImageSampleExplicitLod %v4 %s %uv Grad|Offset %uv %uv %off
%c = OpImageSampleExplicitLod %v4 %s %uv Lod %f1
%d = OpImageSampleImplicitLod %v4 %s %uv
%x = OpLoad %f32 %v Aligned|Volatile 4
OpStore %v %x Nontemporal
%y = OpLoad %f32 %v MakePointerVisible|NonPrivatePointer %c1
%e = OpExtInst %f32 %1 Sqrt %x
%h = OpExtInst %f32 %1 FClamp %x %f1 %f1
%i = OpExtInst %f32 %1 Pow %x %f1
%w = OpLoad %wimg %wtex
OpImageWrite %w %off %a
OpSelectionMerge %33 None
OpBranchConditional %true %31 %32
%31 = OpLabel
OpBranch %33
%32 = OpLabel
OpBranch %33
%33 = OpLabel
%phi = OpPhi %f32 %x %31 %y %32
OpKill
OpFunctionEnd
%11 = OpFunction %void None %fn
%40 = OpLabel
OpBranch %41
%41 = OpLabel
OpLoopMerge %43 %42 DependencyLength|Unroll 4
OpBranch %42
%42 = OpLabel
OpControlBarrier %c2 %c2 %c1
%at = OpAtomicIAdd %u32 %au %c1 %c1 %c1
OpBranchConditional %true %41 %43
%43 = OpLabel
OpLoopMerge %45 %44 DontUnroll
OpBranch %44
%44 = OpLabel
OpBranch %43
%45 = OpLabel
OpReturn
OpFunctionEnd
)"},
    {"SwitchesOnEveryWidth", R"(OpCapability Int64
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%i64 = OpTypeInt 64 1
%a = OpConstant %u32 3
%b = OpConstant %i64 -5
%10 = OpFunction %void None %fn
%20 = OpLabel
OpSelectionMerge %23 None
OpSwitch %a %23 1 %21 0xFFFFFFFF %22
%21 = OpLabel
OpBranch %23
%22 = OpLabel
OpBranch %23
%23 = OpLabel
OpSelectionMerge %26 None
OpSwitch %b %26 -1 %24 0x100000000 %25
%24 = OpLabel
OpBranch %26
%25 = OpLabel
OpBranch %26
%26 = OpLabel
OpSelectionMerge %27 None
OpSwitch %a %27
%27 = OpLabel
OpReturn
OpFunctionEnd
)"},
};

class SpirvModuleWalkTest : public ::testing::TestWithParam<OperandShapeCase> {};

// The shared declarations wrap the case's text: header lines in front, %true and %au behind, even
// after function bodies. Such a forward reference works for a plain id operand, but not for a
// switch selector or a constant's type, whose width must be known when the literal is read; the
// cases declare those themselves. The trailing types have names of their own, such as %bool_t, so
// they don't clash with a case's %bool.
TEST_P(SpirvModuleWalkTest, ReadsAsSpirvToolsParserDoes) {
    std::string error;
    std::string text = GetParam().text;
    // Declarations the cases share: %1 is GLSL.std.450, %true and %au are the ids the bodies
    // name without declaring.
    text = std::string("OpCapability Shader\n%1 = OpExtInstImport \"GLSL.std.450\"\n") +
           "OpMemoryModel Logical GLSL450\n" + text +
           "%bool_t = OpTypeBool\n%true = OpConstantTrue %bool_t\n"
           "%u32_t = OpTypeInt 32 0\n%pu_t = OpTypePointer Workgroup %u32_t\n"
           "%au = OpVariable %pu_t Workgroup\n";
    const std::vector<uint32_t> words = test::Assemble(text, &error);
    ASSERT_FALSE(words.empty()) << error;
    // An empty string means no difference was found; otherwise the returned text appears in the
    // failure output.
    EXPECT_EQ(test::WalkDifference(words), "");
}

INSTANTIATE_TEST_SUITE_P(SpirvModule,
                         SpirvModuleWalkTest,
                         ::testing::ValuesIn(kOperandShapeCases),
                         [](const ::testing::TestParamInfo<OperandShapeCase>& info) {
                             return std::string(info.param.name);
                         });

// What the walk leaves to SPIRV-Tools' parser: the module still reads, as that parser reads it.
TEST(SpirvModuleBuildTest, LeavesToSpirvToolsWhatTheWalkDoesNotRead) {
    const char* kCases[] = {
        // The operands of OpSpecConstantOp are those of the instruction it names.
        R"(%u32 = OpTypeInt 32 0
%a = OpSpecConstant %u32 3
%b = OpSpecConstantOp %u32 IAdd %a %a
)",
        // An extended instruction set other than GLSL.std.450.
        R"(OpExtension "SPV_KHR_non_semantic_info"
%2 = OpExtInstImport "NonSemantic.Anything"
%void = OpTypeVoid
%3 = OpExtInst %void %2 7 %2 %2
)",
    };
    for (const char* body : kCases) {
        std::string error;
        const std::vector<uint32_t> words = test::Assemble(
            std::string("OpCapability Shader\nOpMemoryModel Logical GLSL450\n") + body, &error);
        ASSERT_FALSE(words.empty()) << error;
        // Shows that the walk really gives up on this body. Without it, the comparison below could
        // pass without SPIRV-Tools' parser ever having been needed.
        EXPECT_EQ(SpirvModule::Build(kReaderTargetEnv, words, &error, SpirvParser::kWalkOnly),
                  nullptr)
            << body;
        const auto read = SpirvModule::Build(kReaderTargetEnv, words, &error);
        // The reference: the default mode, which tries the walk first, must end with the same
        // operands as this parser used alone.
        const auto tools =
            SpirvModule::Build(kReaderTargetEnv, words, &error, SpirvParser::kSpirvToolsOnly);
        ASSERT_NE(read, nullptr) << error;
        ASSERT_NE(tools, nullptr) << error;
        // Both loops below index the two modules with a shared counter, so the instruction counts,
        // and then the operand counts, must match before any element is read.
        ASSERT_EQ(read->instructions().size(), tools->instructions().size());
        for (size_t i = 0; i < read->instructions().size(); ++i) {
            const SpirvInstruction& a = *read->instructions()[i];
            const SpirvInstruction& b = *tools->instructions()[i];
            ASSERT_EQ(a.operands().size(), b.operands().size()) << body << i;
            for (size_t o = 0; o < a.operands().size(); ++o) {
                EXPECT_EQ(a.operands()[o].type, b.operands()[o].type) << body << i;
                EXPECT_EQ(a.operands()[o].num_words, b.operands()[o].num_words) << body << i;
            }
        }
    }
}

// Malformed words: SPIRV-Tools' parser rejects each, and the walk must not read any of them (it
// would hand the reader a module where there is none). Each is a valid module with one word
// changed or cut.
TEST(SpirvModuleBuildTest, TheWalkReadsNoWordsTheParserRejects) {
    std::string error;
    const std::vector<uint32_t> good = test::Assemble(R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%f32 = OpTypeFloat 32
%c = OpConstant %u32 3
%10 = OpFunction %void None %fn
%20 = OpLabel
OpSelectionMerge %21 None
OpSwitch %c %21 1 %21
%21 = OpLabel
OpReturn
OpFunctionEnd
)",
                                                      &error);
    ASSERT_FALSE(good.empty()) << error;
    // The unchanged module has to read alike in both parsers, or a rejection further down could
    // not be put down to the changed word.
    ASSERT_EQ(test::WalkDifference(good), "");
    // The position of each instruction's first word, by opcode.
    auto find = [&](spv::Op op) {
        // A module starts with a header of five words. After it, each instruction's first word
        // holds its word count in the high 16 bits and its opcode in the low 16, so adding the
        // count leads to the next instruction. A count of 0 would never advance, which is why this
        // walks the assembled words and not a mutated copy.
        for (size_t i = 5; i < good.size(); i += good[i] >> 16) {
            if (static_cast<spv::Op>(good[i] & 0xFFFFu) == op) {
                return i;
            }
        }
        ADD_FAILURE() << "no opcode " << static_cast<uint32_t>(op);
        // Written as size_t{0} because the lambda's return type is deduced and must match that of
        // the other return.
        return size_t{0};
    };
    // Positions in the unchanged words. An operand is reached by adding its word offset: for
    // OpEntryPoint, +2 is the function id, +3 holds "main" and +4 the zero word that ends the
    // string; for OpConstant, +1 is the type id; for OpSwitch, +1 is the selector.
    const size_t entry = find(spv::Op::OpEntryPoint);
    const size_t type_int = find(spv::Op::OpTypeInt);
    const size_t constant = find(spv::Op::OpConstant);
    const size_t sw = find(spv::Op::OpSwitch);
    const size_t ret = find(spv::Op::OpReturn);
    struct Mutation {
        const char* name;
        // Edits the words in place, at positions found in the unchanged module.
        std::function<void(std::vector<uint32_t>&)> apply;
    };
    // Where a number type or a numeric selector is expected, w[entry + 2] puts in the id of the
    // function %10, which is neither. The unknown opcode keeps a word count of 1, so that the
    // opcode alone is off. Overwriting w[entry + 4] removes the last nul within the entry point's
    // words.
    const Mutation kMutations[] = {
        {"the last instruction cut short", [](auto& w) { w.pop_back(); }},
        {"a word count of 0", [&](auto& w) { w[ret] &= 0xFFFFu; }},
        {"an unknown opcode", [&](auto& w) { w[ret] = (1u << 16) | 0xFFF0u; }},
        {"a result id of 0", [&](auto& w) { w[type_int + 1] = 0; }},
        {"an operand id of 0", [&](auto& w) { w[constant + 1] = 0; }},
        {"a constant of a type that is no number", [&](auto& w) { w[constant + 1] = w[entry + 2]; }},
        {"a switch on a value that is no number", [&](auto& w) { w[sw + 1] = w[entry + 2]; }},
        {"a string without its nul", [&](auto& w) { w[entry + 4] = 0x6e69616du; }},
        {"an unknown storage of a memory model",
         [&](auto& w) { w[find(spv::Op::OpMemoryModel) + 2] = 0x7777u; }},
        {"an unknown execution mode", [&](auto& w) { w[find(spv::Op::OpExecutionMode) + 2] = 0x7777u; }},
        {"an unknown function control bit", [&](auto& w) { w[find(spv::Op::OpFunction) + 3] = 0x80000u; }},
        {"an instruction longer than its operands", [&](auto& w) {
             // Raises the word count to 2 and inserts a word to match it, so the next instruction
             // still starts where the count says. What remains wrong is that OpReturn takes no
             // operands.
             w[ret] = (2u << 16) | static_cast<uint32_t>(spv::Op::OpReturn);
             w.insert(w.begin() + static_cast<std::ptrdiff_t>(ret) + 1, 0u);
         }},
    };
    for (const Mutation& mutation : kMutations) {
        // A fresh copy each time, so mutations don't add up and the positions found in the
        // unchanged module stay right.
        std::vector<uint32_t> words = good;
        mutation.apply(words);
        // Comes first to establish that the mutation counts as malformed at all; only then does it
        // mean something that the walk refuses it.
        EXPECT_EQ(SpirvModule::Build(kReaderTargetEnv, words, &error, SpirvParser::kSpirvToolsOnly),
                  nullptr)
            << mutation.name << ": SPIRV-Tools' parser reads it";
        EXPECT_EQ(SpirvModule::Build(kReaderTargetEnv, words, &error, SpirvParser::kWalkOnly),
                  nullptr)
            << mutation.name;
        // The two calls above share this string, so it is emptied to make sure the message checked
        // below comes from the default mode.
        error.clear();
        // In the default mode a walk that gives up hands the words to SPIRV-Tools' parser, so the
        // result must still be null, now with a reason for the caller.
        EXPECT_EQ(SpirvModule::Build(kReaderTargetEnv, words, &error), nullptr) << mutation.name;
        EXPECT_FALSE(error.empty()) << mutation.name;
    }
}

TEST(SpirvModuleBuildTest, RejectsWordsTheParserRejects) {
    std::string error;
    // No words at all, not even a header. The string starts out empty, so a message in it must
    // come from this call.
    EXPECT_EQ(SpirvModule::Build(kReaderTargetEnv, {}, &error), nullptr);
    EXPECT_FALSE(error.empty());
    // Five words are a full header, but the first is not the SPIR-V magic number, so the words are
    // refused for their content and not for their length.
    EXPECT_EQ(SpirvModule::Build(kReaderTargetEnv, {0x12345678u, 0, 0, 0, 0}, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
