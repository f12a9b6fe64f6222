// Tests of the SPIR-V function model: the emission order of its instructions and blocks.
#include "lumo/lang/spirv/writer/common/function.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/writer/common/binary_writer.h"
#include "lumo/lang/spirv/writer/common/module.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {
namespace {

using test::Op;
using test::U;
constexpr uint32_t kNone = 0;  // Selection, loop and function control masks.

// A compute module around one void function, with a bool and an i32 constant for the branches.
class SpirvFunctionTest : public testing::Test {
  protected:
    SpirvFunctionTest() {
        main_id = module.NextId();
        void_id = module.NextId();
        fn_type = module.NextId();
        bool_id = module.NextId();
        cond = module.NextId();
        int_id = module.NextId();
        selector = module.NextId();
        entry = module.NextId();
        module.PushCapability(U(spv::Capability::Shader));
        module.PushMemoryModel(Op(spv::Op::OpMemoryModel),
                               {U(spv::AddressingModel::Logical), U(spv::MemoryModel::GLSL450)});
        module.PushEntryPoint(Op(spv::Op::OpEntryPoint),
                              {U(spv::ExecutionModel::GLCompute), main_id, "main"});
        module.PushExecutionMode(Op(spv::Op::OpExecutionMode),
                                 {main_id, U(spv::ExecutionMode::LocalSize), 1u, 1u, 1u});
        module.PushType(Op(spv::Op::OpTypeVoid), {void_id});
        module.PushType(Op(spv::Op::OpTypeFunction), {fn_type, void_id});
        module.PushType(Op(spv::Op::OpTypeBool), {bool_id});
        module.PushType(Op(spv::Op::OpConstantTrue), {bool_id, cond});
        module.PushType(Op(spv::Op::OpTypeInt), {int_id, 32u, 1u});
        module.PushType(Op(spv::Op::OpConstant), {int_id, selector, 1u});
        fn = Function(Instruction(Op(spv::Op::OpFunction), {void_id, main_id, kNone, fn_type}),
                      entry, {});
        fn.AddBlock(entry);
    }

    // Starts the block of a fresh label; the entry block has no OpLabel of its own.
    uint32_t Block(uint32_t label) {
        uint32_t index = fn.AddBlock(label);
        fn.SetCurrentBlock(index);
        fn.Push(Op(spv::Op::OpLabel), {label});
        return index;
    }

    // The label ids in emission order (the entry label first).
    std::vector<uint32_t> Labels() {
        std::vector<uint32_t> out;
        fn.Iterate([&](const InstructionView& inst) {
            if (inst.Opcode() == Op(spv::Op::OpLabel)) {
                out.push_back(inst.Operands()[0]);
            }
        });
        return out;
    }

    // The validator's verdict on the module holding the function.
    std::string Validate() {
        module.PushFunction(fn);
        BinaryWriter writer;
        writer.WriteHeader(module.IdBound(), 1);
        writer.WriteModule(module);
        return test::Validate(writer.Result());
    }

    Module module;
    Function fn;
    uint32_t main_id, void_id, fn_type, bool_id, cond, int_id, selector, entry;
};

TEST_F(SpirvFunctionTest, SingleBlockFunction) {
    Function f(Instruction(Op(spv::Op::OpFunction), {void_id, main_id, kNone, fn_type}), entry,
               {Instruction(Op(spv::Op::OpFunctionParameter), {int_id, 40u})});
    f.SetCurrentBlock(f.AddBlock(entry));
    f.PushVar({50u, U(spv::StorageClass::Function)});
    f.Push(Op(spv::Op::OpReturn), {});
    std::vector<uint32_t> opcodes;
    f.Iterate([&](const InstructionView& inst) { opcodes.push_back(inst.Opcode()); });
    EXPECT_EQ(opcodes,
              (std::vector<uint32_t>{Op(spv::Op::OpFunction), Op(spv::Op::OpFunctionParameter),
                                     Op(spv::Op::OpLabel), Op(spv::Op::OpVariable),
                                     Op(spv::Op::OpReturn), Op(spv::Op::OpFunctionEnd)}));
}

// The printer fills a block, starts others and comes back to it: each block keeps its own
// instructions in the order they were pushed, whatever was pushed to other blocks in between.
TEST_F(SpirvFunctionTest, BlockFilledInSeveralStretchesKeepsItsOrder) {
    uint32_t b = module.NextId(), c = module.NextId();
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpNop), {});
    const uint32_t b_index = Block(b);
    fn.Push(Op(spv::Op::OpNop), {});
    Block(c);
    fn.Push(Op(spv::Op::OpReturn), {});
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpSelectionMerge), {c, kNone});
    fn.SetCurrentBlock(b_index);
    fn.Push(Op(spv::Op::OpBranch), {c});
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpBranchConditional), {cond, b, c});
    std::vector<uint32_t> opcodes;
    fn.Iterate([&](const InstructionView& inst) { opcodes.push_back(inst.Opcode()); });
    EXPECT_EQ(opcodes,
              (std::vector<uint32_t>{
                  Op(spv::Op::OpFunction), Op(spv::Op::OpLabel), Op(spv::Op::OpNop),
                  Op(spv::Op::OpSelectionMerge), Op(spv::Op::OpBranchConditional),
                  Op(spv::Op::OpLabel), Op(spv::Op::OpNop), Op(spv::Op::OpBranch),
                  Op(spv::Op::OpLabel), Op(spv::Op::OpReturn), Op(spv::Op::OpFunctionEnd)}));
    EXPECT_EQ(Labels(), (std::vector<uint32_t>{entry, b, c}));
    EXPECT_EQ(Validate(), "");
}

// Labels close together are looked up in a table over their range, labels far apart in a sorted
// list: both find every block.
TEST_F(SpirvFunctionTest, LabelsFarApartAreFoundToo) {
    for (uint32_t spacing : {1u, 1000u, 100000000u}) {
        SCOPED_TRACE(spacing);
        Function f(Instruction(Op(spv::Op::OpFunction), {void_id, main_id, kNone, fn_type}), entry,
                   {});
        const uint32_t t = entry + spacing, m = entry + 2 * spacing;
        f.AddBlock(entry);
        f.SetCurrentBlock(f.AddBlock(m));
        f.Push(Op(spv::Op::OpLabel), {m});
        f.Push(Op(spv::Op::OpReturn), {});
        f.SetCurrentBlock(f.AddBlock(t));
        f.Push(Op(spv::Op::OpLabel), {t});
        f.Push(Op(spv::Op::OpBranch), {m});
        f.SetCurrentBlock(0);
        f.Push(Op(spv::Op::OpSelectionMerge), {m, kNone});
        f.Push(Op(spv::Op::OpBranchConditional), {cond, t, m});
        std::vector<uint32_t> labels;
        f.Iterate([&](const InstructionView& inst) {
            if (inst.Opcode() == Op(spv::Op::OpLabel)) {
                labels.push_back(inst.Operands()[0]);
            }
        });
        EXPECT_EQ(labels, (std::vector<uint32_t>{entry, t, m}));
    }
}

TEST_F(SpirvFunctionTest, IfElseIsHeaderTrueFalseMerge) {
    uint32_t t = module.NextId(), f = module.NextId(), m = module.NextId();
    // Created merge first, so the order cannot come from creation order.
    Block(m);
    fn.Push(Op(spv::Op::OpReturn), {});
    Block(f);
    fn.Push(Op(spv::Op::OpBranch), {m});
    Block(t);
    fn.Push(Op(spv::Op::OpBranch), {m});
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpSelectionMerge), {m, kNone});
    fn.Push(Op(spv::Op::OpBranchConditional), {cond, t, f});
    EXPECT_EQ(Labels(), (std::vector<uint32_t>{entry, t, f, m}));
    EXPECT_EQ(Validate(), "");
}

TEST_F(SpirvFunctionTest, SwitchIsHeaderDefaultCasesMerge) {
    uint32_t d = module.NextId(), c1 = module.NextId(), c2 = module.NextId(), m = module.NextId();
    for (uint32_t label : {m, c2, c1, d}) {
        Block(label);
        if (label == m) {
            fn.Push(Op(spv::Op::OpReturn), {});
        } else {
            fn.Push(Op(spv::Op::OpBranch), {m});
        }
    }
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpSelectionMerge), {m, kNone});
    fn.Push(Op(spv::Op::OpSwitch), {selector, d, 1u, c1, 2u, c2});
    EXPECT_EQ(Labels(), (std::vector<uint32_t>{entry, d, c1, c2, m}));
    EXPECT_EQ(Validate(), "");
}

TEST_F(SpirvFunctionTest, SwitchWithOnlyADefault) {
    uint32_t d = module.NextId(), m = module.NextId();
    Block(m);
    fn.Push(Op(spv::Op::OpReturn), {});
    Block(d);
    fn.Push(Op(spv::Op::OpBranch), {m});
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpSelectionMerge), {m, kNone});
    fn.Push(Op(spv::Op::OpSwitch), {selector, d});
    EXPECT_EQ(Labels(), (std::vector<uint32_t>{entry, d, m}));
    EXPECT_EQ(Validate(), "");
}

TEST_F(SpirvFunctionTest, LoopIsHeaderBodyContinueMerge) {
    uint32_t h = module.NextId(), b = module.NextId(), c = module.NextId(), m = module.NextId();
    Block(m);
    fn.Push(Op(spv::Op::OpReturn), {});
    Block(c);
    fn.Push(Op(spv::Op::OpBranchConditional), {cond, h, m});
    Block(b);
    fn.Push(Op(spv::Op::OpBranch), {c});
    Block(h);
    fn.Push(Op(spv::Op::OpLoopMerge), {m, c, kNone});
    fn.Push(Op(spv::Op::OpBranch), {b});
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpBranch), {h});
    EXPECT_EQ(Labels(), (std::vector<uint32_t>{entry, h, b, c, m}));
    EXPECT_EQ(Validate(), "");
}

// The block order reads a header's merge instruction, the one before its terminator, wherever
// the two were pushed: in one stretch of the header, in two with another block's instructions
// between them, after an instruction of the header pushed apart, or after a long instruction.
// The merge block is reached only through the merge instruction.
TEST_F(SpirvFunctionTest, MergeInstructionIsFoundWhereverTheHeaderWasFilled) {
    enum class Fill { kOneStretch, kTwoStretches, kEarlierStretch, kAfterLongInstruction };
    for (Fill fill : {Fill::kOneStretch, Fill::kTwoStretches, Fill::kEarlierStretch,
                      Fill::kAfterLongInstruction}) {
        SCOPED_TRACE(static_cast<int>(fill));
        Function f(Instruction(Op(spv::Op::OpFunction), {void_id, main_id, kNone, fn_type}), entry,
                   {});
        const uint32_t h = 100, b = 101, c = 102, m = 103;
        auto block = [&](uint32_t label) {
            const uint32_t index = f.AddBlock(label);
            f.SetCurrentBlock(index);
            f.Push(Op(spv::Op::OpLabel), {label});
            return index;
        };
        f.SetCurrentBlock(f.AddBlock(entry));
        f.Push(Op(spv::Op::OpBranch), {h});
        const uint32_t header = block(h);
        if (fill == Fill::kEarlierStretch) {
            f.Push(Op(spv::Op::OpNop), {});
            block(m);
            f.Push(Op(spv::Op::OpReturn), {});
            f.SetCurrentBlock(header);
        }
        if (fill == Fill::kAfterLongInstruction) {
            // Longer than a word count can say: its record is kept whole, not encoded.
            f.Push(Op(spv::Op::OpNop), OperandList::OfWords({}));
            OperandList words;
            for (uint32_t i = 0; i < 0x10000; i++) {
                words.push_back(Operand(i));
            }
            f.Push(Op(spv::Op::OpNop), words);
        }
        f.Push(Op(spv::Op::OpLoopMerge), {m, c, kNone});
        if (fill == Fill::kTwoStretches) {
            block(m);
            f.Push(Op(spv::Op::OpReturn), {});
            f.SetCurrentBlock(header);
        }
        f.Push(Op(spv::Op::OpBranch), {b});
        block(b);
        f.Push(Op(spv::Op::OpBranch), {c});
        block(c);
        f.Push(Op(spv::Op::OpBranch), {h});
        if (fill == Fill::kOneStretch || fill == Fill::kAfterLongInstruction) {
            block(m);
            f.Push(Op(spv::Op::OpReturn), {});
        }
        std::vector<uint32_t> labels;
        f.Iterate([&](const InstructionView& inst) {
            if (inst.Opcode() == Op(spv::Op::OpLabel)) {
                labels.push_back(inst.Operands()[0]);
            }
        });
        EXPECT_EQ(labels, (std::vector<uint32_t>{entry, h, b, c, m}));
    }
}

TEST_F(SpirvFunctionTest, NestedIfInsideLoopBody) {
    uint32_t h = module.NextId(), b = module.NextId(), t = module.NextId(), bm = module.NextId(),
             c = module.NextId(), m = module.NextId();
    Block(m);
    fn.Push(Op(spv::Op::OpReturn), {});
    Block(c);
    fn.Push(Op(spv::Op::OpBranchConditional), {cond, h, m});
    Block(bm);
    fn.Push(Op(spv::Op::OpBranch), {c});
    Block(t);
    fn.Push(Op(spv::Op::OpBranch), {bm});
    Block(b);
    fn.Push(Op(spv::Op::OpSelectionMerge), {bm, kNone});
    fn.Push(Op(spv::Op::OpBranchConditional), {cond, t, bm});
    Block(h);
    fn.Push(Op(spv::Op::OpLoopMerge), {m, c, kNone});
    fn.Push(Op(spv::Op::OpBranch), {b});
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpBranch), {h});
    EXPECT_EQ(Labels(), (std::vector<uint32_t>{entry, h, b, t, bm, c, m}));
    EXPECT_EQ(Validate(), "");
}

// Block instructions keep their opcode and every operand word, whatever their length (none, a few,
// around the 16-bit count a packed record holds and past it), while two blocks are filled in turns
// and the storage regrows; the function's length is the sum of what Iterate yields.
TEST_F(SpirvFunctionTest, BlockInstructionsKeepEveryWordWhateverTheirLength) {
    const uint32_t lengths[] = {0, 1, 6, 7, 0xfffe, 0xffff, 0x10000, 70000, 3};
    const uint32_t other = module.NextId();
    Function f(Instruction(Op(spv::Op::OpFunction), {void_id, main_id, kNone, fn_type}), entry, {});
    const uint32_t entry_block = f.AddBlock(entry);
    const uint32_t other_block = f.AddBlock(other);
    // Opcode 1000 + i in the entry block, 2000 + i in the other; operand j of instruction i is
    // i * 100000 + j.
    auto operands = [](uint32_t i, uint32_t length) {
        OperandList list;
        for (uint32_t j = 0; j < length; ++j) {
            list.push_back(i * 100000 + j);
        }
        return list;
    };
    for (uint32_t i = 0; i < std::size(lengths); ++i) {
        f.SetCurrentBlock(entry_block);
        f.Push(1000 + i, operands(i, lengths[i]));
        f.SetCurrentBlock(other_block);
        f.Push(2000 + i, operands(i, lengths[std::size(lengths) - 1 - i]));
    }
    f.SetCurrentBlock(entry_block);
    f.Push(Op(spv::Op::OpBranch), {other});
    f.SetCurrentBlock(other_block);
    f.Push(Op(spv::Op::OpReturn), {});

    struct Yielded {
        uint32_t opcode;
        std::vector<uint32_t> operands;
    };
    std::vector<Yielded> yielded;
    uint32_t words = 0;
    f.Iterate([&](const InstructionView& inst) {
        yielded.push_back({inst.Opcode(), {inst.Operands().begin(), inst.Operands().end()}});
        words += inst.WordLength();
    });
    auto expected_words = [](uint32_t i, uint32_t length) {
        std::vector<uint32_t> out;
        for (uint32_t j = 0; j < length; ++j) {
            out.push_back(i * 100000 + j);
        }
        return out;
    };
    std::vector<Yielded> expected{{Op(spv::Op::OpFunction), {void_id, main_id, kNone, fn_type}},
                                  {Op(spv::Op::OpLabel), {entry}}};
    for (uint32_t i = 0; i < std::size(lengths); ++i) {
        expected.push_back({1000 + i, expected_words(i, lengths[i])});
    }
    expected.push_back({Op(spv::Op::OpBranch), {other}});
    for (uint32_t i = 0; i < std::size(lengths); ++i) {
        expected.push_back({2000 + i, expected_words(i, lengths[std::size(lengths) - 1 - i])});
    }
    expected.push_back({Op(spv::Op::OpReturn), {}});
    expected.push_back({Op(spv::Op::OpFunctionEnd), {}});
    ASSERT_EQ(yielded.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(yielded[k].opcode, expected[k].opcode);
        EXPECT_TRUE(yielded[k].operands == expected[k].operands);
    }
    EXPECT_EQ(f.WordLength(), words);
}

// A function whose records fill several chunks: the walk that frees them as it goes yields what
// the plain walk yields and leaves the function without blocks, whether the blocks were filled in
// turns (a chunk then holds records of many blocks, and goes late) or one after another (a chunk
// goes once the walk is past its blocks); the encoding validates.
TEST_F(SpirvFunctionTest, ReleasingWalkYieldsThePlainWalkAndFreesAsItGoes) {
    constexpr uint32_t kBlocks = 64;
    constexpr uint32_t kStretches = 4;
    Function encoded;
    for (bool in_turns : {true, false}) {
        SCOPED_TRACE(in_turns ? "in turns" : "one after another");
        // Filled one after another, the blocks take more than two of the largest chunks (an
        // OpNop is one word).
        const uint32_t kNopsPerStretch = in_turns ? 1000 : 4600;
        fn = Function(Instruction(Op(spv::Op::OpFunction), {void_id, main_id, kNone, fn_type}),
                      entry, {});
        fn.AddBlock(entry);
        std::vector<uint32_t> labels;
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < kBlocks; i++) {
            labels.push_back(module.NextId());
            indices.push_back(Block(labels.back()));
        }
        fn.SetCurrentBlock(0);
        fn.Push(Op(spv::Op::OpBranch), {labels[0]});
        auto fill = [&](uint32_t block) {
            fn.SetCurrentBlock(indices[block]);
            for (uint32_t n = 0; n < kNopsPerStretch; n++) {
                fn.Push(Op(spv::Op::OpNop), {});
            }
        };
        for (uint32_t step = 0; step < kStretches * kBlocks; step++) {
            fill(in_turns ? step % kBlocks : step / kStretches);
        }
        for (uint32_t i = 0; i < kBlocks; i++) {
            fn.SetCurrentBlock(indices[i]);
            if (i + 1 < kBlocks) {
                fn.Push(Op(spv::Op::OpBranch), {labels[i + 1]});
            } else {
                fn.Push(Op(spv::Op::OpReturn), {});
            }
        }
        // Each instruction as its opcode, its operand count and its operands.
        auto append = [](std::vector<uint32_t>& out, const InstructionView& inst) {
            out.push_back(inst.Opcode());
            out.push_back(static_cast<uint32_t>(inst.Operands().size()));
            out.insert(out.end(), inst.Operands().begin(), inst.Operands().end());
        };
        const Function copy = fn;
        std::vector<uint32_t> walked;
        size_t instructions = 0;
        copy.Iterate([&](const InstructionView& inst) {
            append(walked, inst);
            instructions++;
        });
        ASSERT_EQ(instructions, 3 + kBlocks * (kStretches * kNopsPerStretch + 2) + 1);

        const size_t allocated = fn.AllocatedRecordWords();
        ASSERT_GT(allocated, in_turns ? size_t{0} : 2 * size_t{WordChunks::kChunkWords});
        size_t allocated_at_last_block = 0;
        size_t allocated_at_end = 0;
        std::vector<uint32_t> released;
        fn.ForEachReleasing([&](const InstructionView& inst) {
            if (inst.Opcode() == Op(spv::Op::OpLabel) && inst.Operands()[0] == labels.back()) {
                allocated_at_last_block = fn.AllocatedRecordWords();
            }
            if (inst.Opcode() == Op(spv::Op::OpFunctionEnd)) {
                allocated_at_end = fn.AllocatedRecordWords();
            }
            append(released, inst);
        });
        EXPECT_TRUE(released == walked);
        EXPECT_EQ(fn.WordLength(), fn.declaration.WordLength() + 2 + 1);
        EXPECT_EQ(allocated_at_end, 0u);
        if (!in_turns) {
            EXPECT_LT(allocated_at_last_block, allocated / 2);
        }
        encoded = copy;
    }

    module.PushFunction(encoded);
    BinaryWriter writer;
    writer.WriteHeader(module.IdBound(), 1);
    const uint32_t total = module.TotalSize();
    writer.WriteModule(std::move(module));
    EXPECT_EQ(writer.Result().size(), total);
    EXPECT_EQ(test::Validate(writer.Result()), "");
}

// Encoding copies each run of a block's instructions (the records pushed to it one after another)
// in one piece: a function whose blocks were filled in turns, in runs of instructions of one,
// three and five words spread over several chunks, encodes to the words of the walk that encodes
// one instruction at a time, of the length the module announces, which the validator accepts.
TEST_F(SpirvFunctionTest, EncodingRunsWholeGivesTheWordsOfTheWalk) {
    constexpr uint32_t kBlocks = 6;
    constexpr uint32_t kStretches = 5;
    constexpr uint32_t kPerStretch = 60;
    std::vector<uint32_t> labels;
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < kBlocks; i++) {
        labels.push_back(module.NextId());
        indices.push_back(Block(labels.back()));
    }
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpBranch), {labels[0]});
    for (uint32_t step = 0; step < kStretches * kBlocks; step++) {
        fn.SetCurrentBlock(indices[step % kBlocks]);
        for (uint32_t n = 0; n < kPerStretch; n++) {
            switch ((step + n) % 3) {
                case 0:
                    fn.Push(Op(spv::Op::OpNop), {});
                    break;
                case 1:
                    fn.Push(Op(spv::Op::OpUndef), {int_id, module.NextId()});
                    break;
                default:
                    fn.Push(Op(spv::Op::OpIAdd), {int_id, module.NextId(), selector, selector});
                    break;
            }
        }
    }
    for (uint32_t i = 0; i < kBlocks; i++) {
        fn.SetCurrentBlock(indices[i]);
        if (i + 1 < kBlocks) {
            fn.Push(Op(spv::Op::OpBranch), {labels[i + 1]});
        } else {
            fn.Push(Op(spv::Op::OpReturn), {});
        }
    }
    ASSERT_GT(fn.AllocatedRecordWords(), 0u);
    module.PushFunction(fn);

    BinaryWriter walked;
    walked.WriteHeader(module.IdBound(), 1);
    walked.WriteModule(module);
    BinaryWriter encoded;
    encoded.WriteHeader(module.IdBound(), 1);
    const uint32_t total = module.TotalSize();
    encoded.WriteModule(std::move(module));
    EXPECT_EQ(encoded.Result().size(), total);
    EXPECT_TRUE(encoded.Result() == walked.Result());
    EXPECT_EQ(test::Validate(encoded.Result()), "");
}

using SpirvFunctionDeathTest = SpirvFunctionTest;

TEST_F(SpirvFunctionDeathTest, UnreachableBlockIsAnInternalError) {
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpReturn), {});
    Block(module.NextId());
    fn.Push(Op(spv::Op::OpReturn), {});
    EXPECT_DEATH(Labels(), "LUMO_ASSERT\\(every_block_reached\\)");
}

TEST_F(SpirvFunctionDeathTest, BranchToAnUnknownLabelIsAnInternalError) {
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpBranch), {module.NextId()});
    EXPECT_DEATH(Labels(), "LUMO_ASSERT\\(known_label\\)");
}

TEST_F(SpirvFunctionDeathTest, BranchToAnUnknownLabelAmongLabelsFarApartIsAnInternalError) {
    fn.SetCurrentBlock(fn.AddBlock(entry + 100000000));
    fn.Push(Op(spv::Op::OpLabel), {entry + 100000000});
    fn.Push(Op(spv::Op::OpReturn), {});
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpBranch), {entry + 50000000});
    EXPECT_DEATH(Labels(), "LUMO_ASSERT\\(known_label\\)");
}

TEST_F(SpirvFunctionDeathTest, BlockWithoutTerminatorIsAnInternalError) {
    fn.SetCurrentBlock(0);
    fn.Push(Op(spv::Op::OpNop), {});
    EXPECT_DEATH(Labels(), "LUMO_ASSERT\\(IsBranchTerminator\\(term.Opcode\\(\\)\\)\\)");
}

}  // namespace
}  // namespace lumo::spirv::writer
