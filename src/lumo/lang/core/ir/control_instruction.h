// lumo::core::ir::ControlInstruction: an instruction that owns nested blocks.
#ifndef SRC_LUMO_LANG_CORE_IR_CONTROL_INSTRUCTION_H_
#define SRC_LUMO_LANG_CORE_IR_CONTROL_INSTRUCTION_H_

#include <functional>

#include "lumo/lang/core/ir/inline_list.h"
#include "lumo/lang/core/ir/operand_instruction.h"
#include "lumo/lang/core/ir/terminator.h"

namespace lumo::core::ir {

/// The base of If, Loop and Switch: it owns its blocks, its results are the values the whole
/// construct produces, and it knows every exit that leaves it.
class ControlInstruction : public Castable<ControlInstruction, OperandInstruction<1, kHeapResults>> {
  public:
    /// The exits of a construct: usually one or two (a loop's break, an if's two branches), which
    /// live inside the instruction. Each exit knows its place in the list, so membership, adding
    /// and removing are constant-time however many exits a construct has (a switch of thousands
    /// of cases). A removal moves the last exit into the freed place: the order depends only on
    /// the sequence of additions and removals, and users that need program order sort by id.
    class ExitSet {
      public:
        ExitSet() = default;
        ExitSet(const ExitSet&) = delete;
        ExitSet& operator=(const ExitSet&) = delete;
        ~ExitSet() { exits_.Release(state_); }

        size_t Count() const { return exits_.Length(state_); }
        bool IsEmpty() const { return exits_.IsEmpty(state_); }
        /// True when @p exit is in the set.
        bool Contains(const Exit* exit) const {
            const uint32_t index = exit->ExitIndex();
            return index < Count() && exits_.At(state_, index) == exit;
        }
        Exit* const* begin() const { return exits_.Slice(state_).begin(); }
        Exit* const* end() const { return exits_.Slice(state_).end(); }

      private:
        friend class ControlInstruction;
        /// Adds @p exit (no effect when present); an exit is in one set at a time.
        void Add(Exit* exit);
        /// Removes @p exit (no effect when absent).
        void Remove(Exit* exit);

        /// The list's state (see InlineList).
        uint32_t state_ = 0;
        InlineList<Exit*, 2, 0> exits_;
    };

    ~ControlInstruction() override;

    /// Calls @p fn for each owned, non-null block in the class's fixed order.
    virtual void VisitBlocks(const std::function<void(ir::Block*)>& fn) = 0;
    virtual void VisitBlocks(const std::function<void(const ir::Block*)>& fn) const = 0;

    /// Drops the operand usages, unlinks and kills this instruction, then destroys the contents
    /// of every owned block.
    void Destroy() override;

    void AddExit(Exit* exit) { exits_.Add(exit); }
    void RemoveExit(Exit* exit) { exits_.Remove(exit); }
    /// The live exits that leave this instruction (see ExitSet for their order).
    const ExitSet& Exits() const { return exits_; }

  protected:
    explicit ControlInstruction(ir::Id id);

    /// Gives @p copy the clones of this instruction's results; the last step of every control
    /// instruction's clone, after its blocks.
    void CloneResultsInto(CloneContext& ctx, ControlInstruction* copy);

  private:
    ExitSet exits_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_CONTROL_INSTRUCTION_H_
