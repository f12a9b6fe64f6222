// lumo::spirv::writer::Function: one SPIR-V function under construction, and the block order it is
// emitted in.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_FUNCTION_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_FUNCTION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "lumo/lang/spirv/writer/common/instruction.h"
#include "lumo/lang/spirv/writer/common/word_chunks.h"

namespace lumo::spirv::writer {

/// A function: its OpFunction, its parameters, its function-scope variables and its basic blocks.
/// Block 0 is the entry block; it holds no OpLabel (its label is `label_id`). Every other block
/// starts with its own OpLabel, and every block ends in a terminator.
class Function {
  public:
    /// A function with an OpFunction of opcode 0, no operands and label id 0.
    Function();
    /// A function declared by @p declaration whose entry block has the label @p label_id.
    Function(Instruction declaration, uint32_t label_id, InstructionList params);
    Function(const Function&);
    Function(Function&&) noexcept;
    Function& operator=(const Function&);
    Function& operator=(Function&&) noexcept;
    ~Function();

    /// Adds an empty block for @p label_id (a later block of the same id replaces the mapping).
    /// @returns its index; the current block is unchanged.
    uint32_t AddBlock(uint32_t label_id);

    /// Makes block @p index the one Push() appends to.
    void SetCurrentBlock(uint32_t index) { current_block_ = index; }

    /// Appends an instruction to the current block. @p opcode must fit in 16 bits, as SPIR-V
    /// encodes it.
    void Push(uint32_t opcode, const OperandList& operands) {
        PushWords(opcode, operands.data(), operands.size());
    }
    /// Push() of an instruction whose operands are all words: they go straight into its record,
    /// without an operand list built and copied first.
    void Push(uint32_t opcode, std::initializer_list<uint32_t> words) {
        PushWords(opcode, words.begin(), words.size());
    }

    /// Makes room for @p count block instructions of a typical length (a few operands) and the
    /// blocks they typically fill, so that pushing that many seldom grows the block list.
    void ReserveInstructions(size_t count);

    /// Appends a function-scope OpVariable with @p operands.
    void PushVar(OperandList operands);

    /// Calls @p callback on every instruction in emission order: OpFunction, the parameters, the
    /// entry OpLabel, the variables, then the blocks in a depth-first order from the entry block
    /// (true branch before false branch, a switch's default before its cases, a construct's body
    /// before its continue target before its merge block), then OpFunctionEnd. A branch to an
    /// unknown label, a block ending in a non-terminator or an unreachable block is an internal
    /// compiler error.
    void Iterate(const std::function<void(const InstructionView&)>& callback) const;

    /// Iterate() with the callback called directly (the binary writer's path: no call through a
    /// std::function for each instruction).
    template <typename VISIT>
    void ForEach(VISIT&& callback) const {
        VisitInOrder(callback, [](uint32_t) {});
    }

    /// ForEach() that frees the block instructions as it goes: the memory of their records is
    /// handed back as soon as every instruction kept in it was visited, so that encoding a large
    /// function does not hold both its records and its words. Afterwards the function has no
    /// blocks (its declaration, parameters and variables are kept).
    template <typename VISIT>
    void ForEachReleasing(VISIT&& callback) {
        if (records_.ChunkCount() > 1) {
            VisitInOrder(callback, [this](uint32_t position) { records_.Release(position); });
        } else {
            // One chunk goes after its last record whatever the order: no count to keep.
            VisitInOrder(callback, [](uint32_t) {});
        }
        records_.Clear();
        blocks_.clear();
        blocks_.shrink_to_fit();
        block_words_ = 0;
        current_block_ = 0;
    }

    /// @returns the words of memory held for the block instructions' records.
    size_t AllocatedRecordWords() const { return records_.AllocatedWords(); }

    /// @returns the words of every instruction Iterate() yields.
    uint32_t WordLength() const;

    Instruction declaration;
    uint32_t label_id = 0;
    InstructionList params;
    InstructionList variables;

  private:
    static constexpr uint32_t kNoInstruction = WordChunks::kNoPosition;
    /// The operand count a record's header word holds in its upper half when the count itself
    /// follows in a word of its own.
    static constexpr uint32_t kLongOperandCount = 0xffff;
    static constexpr uint32_t kOpLabel = 248;
    static constexpr uint32_t kOpFunctionEnd = 56;

    /// A block: its label and the chain of its instructions (the positions of their records in
    /// `records_`).
    struct Block {
        uint32_t label_id = 0;
        uint32_t first = kNoInstruction;
        uint32_t last = kNoInstruction;
        uint32_t before_last = kNoInstruction;
        /// Set when the block's first instruction is its own OpLabel, which is then yielded from
        /// `label_id` instead of kept as a record: three words a block.
        bool starts_with_label = false;
    };

    /// Appends the instruction @p opcode with the @p count operand words at @p words.
    void PushWords(uint32_t opcode, const uint32_t* words, size_t count);

    /// @returns the instruction whose record is at @p position in `records_`.
    InstructionView InstructionAt(uint32_t position) const {
        return RecordView(records_.At(position));
    }
    /// @returns the instruction of @p record.
    static InstructionView RecordView(const uint32_t* record) {
        const uint32_t header = record[1];
        const uint32_t count = header >> 16;
        if (count == kLongOperandCount) {
            return InstructionView(header & 0xffff, record + 3, record[2]);
        }
        return InstructionView(header & 0xffff, record + 2, count);
    }

    /// Calls @p callback on every instruction in emission order, and @p done with the position
    /// of each block instruction's record once the callback returned.
    template <typename VISIT, typename DONE>
    void VisitInOrder(VISIT& callback, DONE&& done) const {
        callback(declaration);
        for (const Instruction& param : params) {
            callback(param);
        }
        callback(InstructionView(kOpLabel, &label_id, 1));
        for (const Instruction& var : variables) {
            callback(var);
        }
        for (uint32_t index : BlockOrder()) {
            if (blocks_[index].starts_with_label) {
                callback(InstructionView(kOpLabel, &blocks_[index].label_id, 1));
            }
            for (uint32_t i = blocks_[index].first; i != kNoInstruction;) {
                const uint32_t* record = records_.At(i);
                const uint32_t next = record[0];
                callback(RecordView(record));
                done(i);
                i = next;
            }
        }
        callback(InstructionView(kOpFunctionEnd, nullptr, 0));
    }

    // The instructions of every block as records in `records_`, in the order they were pushed
    // (the printer fills several blocks at once): a record per instruction of the position of
    // the next record of its block (kNoInstruction after the last), a header word (the opcode in
    // the lower half, the operand count in the upper half, or kLongOperandCount there and the
    // count in the next word), then the operand words. No list per block and no object per
    // instruction: a large function's records take little more than its SPIR-V words, in chunks
    // of huge pages that are written in place and never copied.
    WordChunks records_;
    /// Plain heap memory: at 16 bytes a block the list takes a few megabytes at most, which whole
    /// huge pages would round up.
    std::vector<Block> blocks_;
    /// The SPIR-V words of the block instructions (opcode words included).
    size_t block_words_ = 0;
    uint32_t current_block_ = 0;

    /// @returns the indices of the blocks in the order Iterate() emits them.
    std::vector<uint32_t> BlockOrder() const;
};

/// @returns true for OpBranch, OpBranchConditional and OpSwitch.
bool IsBranchTerminator(uint32_t opcode);

/// @returns true for the terminators that leave the function or the invocation.
bool IsFunctionTerminator(uint32_t opcode);

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_FUNCTION_H_
