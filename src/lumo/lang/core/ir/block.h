// lumo::core::ir::Block: an ordered, intrusively linked list of instructions.
#ifndef SRC_LUMO_LANG_CORE_IR_BLOCK_H_
#define SRC_LUMO_LANG_CORE_IR_BLOCK_H_

#include <cstddef>
#include <cstdint>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/core/ir/instruction.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo::core::ir {

/// A block of instructions, linked through the instructions themselves. A block belongs to one
/// owner: a function (its body), a control instruction (recorded as the parent) or the module
/// (the root block). Blocks are never destroyed as objects; Destroy() destroys their instructions.
class Block : public Castable<Block> {
  public:
    Block();
    ~Block() override;

    /// Blocks are copied into an existing block with CloneInto; this always raises
    /// "blocks must be cloned with CloneInto".
    virtual Block* Clone(CloneContext& ctx);
    /// Copies the instructions of this block, in order, to the end of the empty block @p out.
    virtual void CloneInto(CloneContext& ctx, Block* out);

    Instruction* Front() const { return instructions_.first; }
    Instruction* Back() const { return instructions_.last; }
    size_t Length() const { return static_cast<size_t>(instructions_.count); }
    bool IsEmpty() const { return instructions_.count == 0; }

    ir::ControlInstruction* Parent() const { return parent_; }
    void SetParent(ir::ControlInstruction* parent) { parent_ = parent; }

    /// @returns the last instruction when it is a terminator, else null.
    ir::Terminator* Terminator() const;

    /// Links the unplaced @p inst at the end. @returns @p inst.
    Instruction* Append(Instruction* inst);
    /// Links the unplaced @p inst at the front. @returns @p inst.
    Instruction* Prepend(Instruction* inst);
    /// Links the unplaced @p inst right before @p before, an instruction of this block.
    void InsertBefore(Instruction* before, Instruction* inst);
    /// Links the unplaced @p inst right after @p after, an instruction of this block.
    void InsertAfter(Instruction* after, Instruction* inst);
    /// Puts the unplaced @p inst in the place of @p target, which becomes unplaced.
    void Replace(Instruction* target, Instruction* inst);
    /// Unlinks @p inst, an instruction of this block.
    void Remove(Instruction* inst);
    /// Destroys every instruction of the block, first to last.
    void Destroy();

    /// Iteration from first to last. The successor is read when advancing, so the current
    /// instruction may be replaced but not removed during the walk.
    class Iterator {
      public:
        explicit Iterator(Instruction* inst) : inst_(inst) {}
        Instruction* operator*() const { return inst_; }
        Iterator& operator++() {
            inst_ = inst_->next();
            return *this;
        }
        bool operator==(const Iterator& other) const { return inst_ == other.inst_; }
        bool operator!=(const Iterator& other) const { return inst_ != other.inst_; }

      private:
        Instruction* inst_;
    };
    Iterator begin() const { return Iterator(instructions_.first); }
    Iterator end() const { return Iterator(nullptr); }

  private:
    friend struct ArenaObjectBytes;

    struct {
        Instruction* first = nullptr;
        Instruction* last = nullptr;
        uint32_t count = 0;
        /// The block's size for the module's arena (ArenaObjectBytes), in the word of the count:
        /// declared outside this struct it would take a word of its own, the struct's padding.
        uint32_t arena_bytes = 0;
    } instructions_;
    ir::ControlInstruction* parent_ = nullptr;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_BLOCK_H_
