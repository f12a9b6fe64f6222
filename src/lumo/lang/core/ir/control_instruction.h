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
    /// live inside the instruction, the state of their list in its flags word beside those of its
    /// operands and results. Each exit knows its place in the list, so membership, adding and
    /// removing are constant-time however many exits a construct has (a switch of thousands of
    /// cases). A removal moves the last exit into the freed place: the order depends only on the
    /// sequence of additions and removals, and users that need program order sort by id.
    /// An ExitSet is a view of the list, valid until the next exit is added or removed.
    class ExitSet {
      public:
        explicit ExitSet(Slice<Exit*> exits) : exits_(exits) {}

        size_t Count() const { return exits_.Length(); }
        bool IsEmpty() const { return exits_.IsEmpty(); }
        /// True when @p exit is in the set.
        bool Contains(const Exit* exit) const {
            const uint32_t index = exit->ExitIndex();
            return index < exits_.Length() && exits_[index] == exit;
        }
        Exit* const* begin() const { return exits_.begin(); }
        Exit* const* end() const { return exits_.end(); }

      private:
        Slice<Exit*> exits_;
    };

    ~ControlInstruction() override;

    /// Calls @p fn for each owned, non-null block in the class's fixed order.
    virtual void VisitBlocks(const std::function<void(ir::Block*)>& fn) = 0;
    virtual void VisitBlocks(const std::function<void(const ir::Block*)>& fn) const = 0;

    /// Drops the operand usages, unlinks and kills this instruction, then destroys the contents
    /// of every owned block.
    void Destroy() override;

    /// Adds @p exit (no effect when present); an exit is in one set at a time.
    void AddExit(Exit* exit);
    /// Removes @p exit (no effect when absent).
    void RemoveExit(Exit* exit);
    /// The live exits that leave this instruction (see ExitSet for their order).
    ExitSet Exits() const { return ExitSet(exits_.Slice(ListsWord())); }

  protected:
    explicit ControlInstruction(ir::Id id);

    /// Gives @p copy the clones of this instruction's results; the last step of every control
    /// instruction's clone, after its blocks.
    void CloneResultsInto(CloneContext& ctx, ControlInstruction* copy);

  private:
    using ExitList = InlineList<Exit*, 2, kListsFieldsEnd>;
    static_assert(kListsFieldsEnd + ExitList::kBits <= kListsEnd,
                  "the exit list's state must fit in the flags' bits for the lists");

    ExitList exits_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_CONTROL_INSTRUCTION_H_
