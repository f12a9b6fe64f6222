// lumo::spirv::writer::Function: one SPIR-V function under construction, and the block order it is
// emitted in.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_FUNCTION_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_FUNCTION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "lumo/lang/spirv/writer/common/instruction.h"
#include "lumo/utils/memory/huge_pages.h"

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

    /// Appends an instruction to the current block.
    void Push(uint32_t opcode, OperandList operands);

    /// Makes room for @p count block instructions, so that pushing that many moves none.
    void ReserveInstructions(size_t count);

    /// Appends a function-scope OpVariable with @p operands.
    void PushVar(OperandList operands);

    /// Calls @p callback on every instruction in emission order: OpFunction, the parameters, the
    /// entry OpLabel, the variables, then the blocks in a depth-first order from the entry block
    /// (true branch before false branch, a switch's default before its cases, a construct's body
    /// before its continue target before its merge block), then OpFunctionEnd. A branch to an
    /// unknown label, a block ending in a non-terminator or an unreachable block is an internal
    /// compiler error.
    void Iterate(const std::function<void(const Instruction&)>& callback) const;

    /// Iterate() with the callback called directly (the binary writer's path: no call through a
    /// std::function for each instruction).
    template <typename VISIT>
    void ForEach(VISIT&& callback) const {
        callback(declaration);
        for (const Instruction& param : params) {
            callback(param);
        }
        callback(Instruction(kOpLabel, {label_id}));
        for (const Instruction& var : variables) {
            callback(var);
        }
        for (uint32_t index : BlockOrder()) {
            for (uint32_t i = blocks_[index].first; i != kNoInstruction; i = next_in_block_[i]) {
                callback(instructions_[i]);
            }
        }
        callback(Instruction(kOpFunctionEnd, {}));
    }

    /// @returns the words of every instruction Iterate() yields.
    uint32_t WordLength() const;

    Instruction declaration;
    uint32_t label_id = 0;
    InstructionList params;
    InstructionList variables;

  private:
    static constexpr uint32_t kNoInstruction = ~0u;
    static constexpr uint32_t kOpLabel = 248;
    static constexpr uint32_t kOpFunctionEnd = 56;

    /// A block: its label and the chain of its instructions through `next_in_block_`.
    struct Block {
        uint32_t label_id = 0;
        uint32_t first = kNoInstruction;
        uint32_t last = kNoInstruction;
        uint32_t before_last = kNoInstruction;
    };

    // The instructions of every block in one list, in the order they were pushed (the printer
    // fills several blocks at once), each linked to the next of its block: no list per block. A
    // large function's lists are tens of megabytes, which huge pages map with far fewer faults.
    std::vector<Instruction, HugePageAllocator<Instruction>> instructions_;
    std::vector<uint32_t, HugePageAllocator<uint32_t>> next_in_block_;
    std::vector<Block, HugePageAllocator<Block>> blocks_;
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
