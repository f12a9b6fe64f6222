// lumo::spirv::writer::Function: one SPIR-V function under construction, and the block order it is
// emitted in.
#include "lumo/lang/spirv/writer/common/function.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lumo/utils/ice/ice.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {
namespace {

constexpr uint32_t Op(spv::Op op) {
    return static_cast<uint32_t>(op);
}

constexpr uint32_t kNoBlock = ~0u;

/// The index of a block by its label, the later of two blocks of one label winning. A function's
/// labels are ids handed out while it was printed, so they usually fill a range not much wider
/// than their number: a table over that range. Otherwise sorted (label, index) pairs.
class BlocksByLabel {
  public:
    template <typename BLOCKS>
    explicit BlocksByLabel(const BLOCKS& blocks) {
        if (blocks.empty()) {
            return;
        }
        uint32_t max_label = 0;
        min_label_ = ~0u;
        for (const auto& block : blocks) {
            min_label_ = std::min(min_label_, block.label_id);
            max_label = std::max(max_label, block.label_id);
        }
        const uint64_t span = uint64_t{max_label} - min_label_ + 1;
        if (span <= 8 * uint64_t{blocks.size()} + 1024) {
            // One more than each index, so that zeros (a memset) mean none. A large table is a
            // plain heap array: a huge-page one would be rounded up to whole huge pages, all of
            // them touched.
            if (span <= kInlineLabels) {
                table_ = inline_table_;
                std::memset(inline_table_, 0, span * sizeof(uint32_t));
            } else {
                heap_table_.assign(span, 0);
                table_ = heap_table_.data();
            }
            table_size_ = span;
            for (uint32_t index = 0; index < blocks.size(); index++) {
                table_[blocks[index].label_id - min_label_] = index + 1;
            }
            return;
        }
        sorted_.reserve(blocks.size());
        for (uint32_t index = 0; index < blocks.size(); index++) {
            sorted_.emplace_back(blocks[index].label_id, index);
        }
        std::sort(sorted_.begin(), sorted_.end());
    }

    /// @returns the block of @p label, or kNoBlock.
    uint32_t Find(uint32_t label) const {
        if (table_size_ != 0) {
            // kNoBlock is 0 - 1.
            return label >= min_label_ && label - min_label_ < table_size_
                       ? table_[label - min_label_] - 1
                       : kNoBlock;
        }
        // The last pair of the label holds the latest block.
        auto after = std::upper_bound(sorted_.begin(), sorted_.end(), std::make_pair(label, ~0u));
        return after != sorted_.begin() && (after - 1)->first == label ? (after - 1)->second
                                                                       : kNoBlock;
    }

  private:
    uint32_t min_label_ = 0;
    /// Room inline for the labels of a typical function, whose ids interleave with those of the
    /// types and constants it made.
    static constexpr size_t kInlineLabels = 256;
    uint32_t inline_table_[kInlineLabels];
    std::vector<uint32_t> heap_table_;
    uint32_t* table_ = nullptr;
    size_t table_size_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> sorted_;
};

}  // namespace

bool IsBranchTerminator(uint32_t opcode) {
    return opcode == Op(spv::Op::OpBranch) || opcode == Op(spv::Op::OpBranchConditional) ||
           opcode == Op(spv::Op::OpSwitch);
}

bool IsFunctionTerminator(uint32_t opcode) {
    return opcode == Op(spv::Op::OpKill) || opcode == Op(spv::Op::OpReturn) ||
           opcode == Op(spv::Op::OpReturnValue) || opcode == Op(spv::Op::OpUnreachable) ||
           opcode == Op(spv::Op::OpTerminateInvocation);
}

Function::Function() : declaration(0, {}) {}

Function::Function(Instruction decl, uint32_t label, InstructionList ps)
    : declaration(std::move(decl)), label_id(label), params(std::move(ps)) {}

Function::Function(const Function&) = default;
Function::Function(Function&&) noexcept = default;
Function& Function::operator=(const Function&) = default;
Function& Function::operator=(Function&&) noexcept = default;
Function::~Function() = default;

uint32_t Function::AddBlock(uint32_t label) {
    blocks_.push_back(Block{label});
    return static_cast<uint32_t>(blocks_.size() - 1);
}

void Function::PushUncommon(uint32_t opcode, const uint32_t* operands, size_t count) {
    LUMO_ASSERT(current_block_ < blocks_.size());
    Block& block = blocks_[current_block_];
    if (opcode == kOpLabel && count == 1 && operands[0] == block.label_id &&
        block.first_run.start == kNoInstruction && !block.StartsWithLabel()) {
        block.first_run.words |= kStartsWithLabel;
        block_words_ += 2;
        return;
    }
    if (count < kLongOperandCount) {
        const uint32_t length = static_cast<uint32_t>(count) + 1;
        uint32_t* record = AppendRecord(length);
        record[0] = opcode | (length << 16);
        CopyWords(record + 1, operands, count);
        return;
    }
    // Kept whole so that walks yield it; encoding it is an internal compiler error.
    const size_t record_words = 2 + count;
    // An operand list holds fewer than 2^31 words (8 GiB); a record of that many cannot be
    // encoded anyway. A run's words then leave kStartsWithLabel clear.
    LUMO_ASSERT(record_words < kStartsWithLabel);
    uint32_t* record = AppendRecord(static_cast<uint32_t>(record_words));
    record[0] = opcode;
    record[1] = static_cast<uint32_t>(count);
    CopyWords(record + 2, operands, count);
    // The record counts 1 + count words of SPIR-V, not its own length.
    block_words_--;
    has_long_records_ = true;
}

void Function::StartRun(Block& block, uint32_t position, uint32_t length) {
    if (block.first_run.start == kNoInstruction) {
        block.first_run.start = position;
        block.first_run.words = (block.first_run.words & kStartsWithLabel) | length;
        open_run_ = kFirstRun;
        return;
    }
    open_run_ = static_cast<uint32_t>(runs_.size());
    runs_.push_back(LaterRun{current_block_, Run{position, length}});
}

Function::LaterRuns::LaterRuns(const std::vector<LaterRun>& runs, size_t block_count) {
    if (runs.empty()) {
        return;
    }
    // A counting sort by block, which keeps each block's runs in the order they were started.
    offsets_.assign(block_count + 1, 0);
    for (const LaterRun& run : runs) {
        offsets_[run.block + 1]++;
    }
    for (size_t block = 0; block < block_count; block++) {
        offsets_[block + 1] += offsets_[block];
    }
    indices_.resize(runs.size());
    std::vector<uint32_t> next(offsets_.begin(), offsets_.end() - 1);
    for (uint32_t index = 0; index < runs.size(); index++) {
        indices_[next[runs[index].block]++] = index;
    }
}

void Function::WalkLastRecords(uint32_t index,
                               const LaterRuns& later,
                               const uint32_t** last,
                               const uint32_t** before_last) const {
    // Kept in locals, not stored through the outputs at each record of the walk.
    const uint32_t* final_record = nullptr;
    const uint32_t* previous = nullptr;
    auto walk = [&](const Run& run) {
        const uint32_t* record = records_.At(run.start);
        const uint32_t* const end = record + RunWords(run);
        while (record != end) {
            previous = final_record;
            final_record = record;
            record += RecordWords(record);
        }
    };
    const Block& block = blocks_[index];
    if (block.first_run.start != kNoInstruction) {
        walk(block.first_run);
        const auto [begin, end] = later.Of(index);
        for (const uint32_t* r = begin; r != end; r++) {
            walk(runs_[*r].run);
        }
    }
    *last = final_record;
    *before_last = previous;
}

void Function::ReserveInstructions(size_t count) {
    // The opcode word and four operand words: an access chain, a load, a store or a binary
    // operation takes three or four.
    constexpr size_t kTypicalRecordWords = 5;
    records_.Reserve(count * kTypicalRecordWords);
    // A block holds its label, a terminator and seldom fewer than two more. Room left unused is
    // never touched, so costs no resident memory; growing by doubling would hold the old array
    // and the new one at once.
    constexpr size_t kFewestTypicalBlockInstructions = 4;
    blocks_.reserve(count / kFewestTypicalBlockInstructions + 1);
}

void Function::PushVar(const OperandList& operands) {
    const size_t length = 1 + operands.size();
    LUMO_ASSERT(length <= 0xffff);
    variable_words_.push_back(Op(spv::Op::OpVariable) | static_cast<uint32_t>(length << 16));
    variable_words_.insert(variable_words_.end(), operands.data(),
                           operands.data() + operands.size());
}

void Function::Iterate(const std::function<void(const InstructionView&)>& callback) const {
    static_assert(kOpLabel == Op(spv::Op::OpLabel) && kOpFunctionEnd == Op(spv::Op::OpFunctionEnd));
    ForEach(callback);
}

Function::BlockList Function::BlockOrder(const LaterRuns& later) const {
    // A function of one block that leaves the function (most helper functions): nothing to order,
    // and no table of labels to build.
    const uint32_t* last = nullptr;
    const uint32_t* before_last = nullptr;
    if (blocks_.size() == 1) {
        LastRecords(0, later, &last, &before_last);
        if (last != nullptr && IsFunctionTerminator(RecordView(last).Opcode())) {
            BlockList order;
            order.Push(0);
            return order;
        }
    }
    const BlocksByLabel blocks_by_label(blocks_);

    // SPIR-V requires every block to come after the blocks that dominate it; a depth-first walk
    // from the entry block over branch, merge and continue edges gives such an order. The pushes
    // are last-in first-out, so what is scheduled last is laid out first.
    // Inline room for a typical function's blocks: no allocation for each function encoded.
    BlockList order;
    order.Reserve(blocks_.size());
    Vector<uint32_t, 32> stack;
    stack.Push(0);
    Vector<bool, 64> seen_blocks;
    seen_blocks.Resize(blocks_.size());
    size_t seen_count = 0;
    if (!blocks_.empty()) {
        seen_blocks[0] = true;
        seen_count = 1;
    }
    auto schedule = [&](uint32_t label) {
        const uint32_t index = blocks_by_label.Find(label);
        const bool known_label = index != kNoBlock;
        LUMO_ASSERT(known_label);
        if (!seen_blocks[index]) {
            seen_blocks[index] = true;
            seen_count++;
            stack.Push(index);
        }
    };
    while (!stack.IsEmpty()) {
        uint32_t index = stack.Pop();
        order.Push(index);

        LastRecords(index, later, &last, &before_last);
        LUMO_ASSERT(last != nullptr);
        const InstructionView term = RecordView(last);
        if (IsFunctionTerminator(term.Opcode())) {
            continue;
        }
        LUMO_ASSERT(IsBranchTerminator(term.Opcode()));

        if (before_last != nullptr) {
            const InstructionView merge = RecordView(before_last);
            if (merge.Opcode() == Op(spv::Op::OpLoopMerge)) {
                schedule(merge.Operands()[0]);
                schedule(merge.Operands()[1]);
            } else if (merge.Opcode() == Op(spv::Op::OpSelectionMerge)) {
                schedule(merge.Operands()[0]);
            }
        }

        const OperandWords ops = term.Operands();
        if (term.Opcode() == Op(spv::Op::OpBranch)) {
            schedule(ops[0]);
        } else if (term.Opcode() == Op(spv::Op::OpBranchConditional)) {
            // {condition, true label, false label}: the true branch is laid out first.
            schedule(ops[2]);
            schedule(ops[1]);
        } else {
            // OpSwitch {selector, default, (literal, label)*}: the case labels from the last to
            // the first, then the default, so the default is laid out first.
            for (size_t i = ops.size() - 1; i > 2; i -= 2) {
                schedule(ops[i]);
            }
            schedule(ops[1]);
        }
    }
    const bool every_block_reached = seen_count == blocks_.size();
    LUMO_ASSERT(every_block_reached);
    return order;
}

uint32_t Function::WordLength() const {
    uint32_t length = declaration.WordLength() + 2 /* OpLabel */ + 1 /* OpFunctionEnd */;
    auto add = [&length](const auto& list) {
        for (const Instruction& inst : list) {
            length += inst.WordLength();
        }
    };
    add(params);
    return length + static_cast<uint32_t>(variable_words_.size() + block_words_);
}

}  // namespace lumo::spirv::writer
