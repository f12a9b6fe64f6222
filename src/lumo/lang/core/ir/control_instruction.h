// lumo::core::ir::ControlInstruction: an instruction that owns nested blocks.
#ifndef SRC_LUMO_LANG_CORE_IR_CONTROL_INSTRUCTION_H_
#define SRC_LUMO_LANG_CORE_IR_CONTROL_INSTRUCTION_H_

#include <functional>

#include "lumo/lang/core/ir/operand_instruction.h"
#include "lumo/utils/containers/hashset.h"

namespace lumo::core::ir {

/// The base of If, Loop and Switch: it owns its blocks, its results are the values the whole
/// construct produces, and it knows every exit that leaves it.
class ControlInstruction : public Castable<ControlInstruction, OperandInstruction<1, 1>> {
  public:
    /// The exits of a construct: usually one or two (a loop's break, an if's two branches), so
    /// two entries live inside the instruction; capacity, slot counts and so iteration order are
    /// those of an eight-entry set.
    using ExitSet = Hashset<Exit*, 8, Hasher<Exit*>, EqualTo<Exit*>, 2>;

    ~ControlInstruction() override;

    /// Calls @p fn for each owned, non-null block in the class's fixed order.
    virtual void VisitBlocks(const std::function<void(ir::Block*)>& fn) = 0;
    virtual void VisitBlocks(const std::function<void(const ir::Block*)>& fn) const = 0;

    /// Drops the operand usages, unlinks and kills this instruction, then destroys the contents
    /// of every owned block.
    void Destroy() override;

    void AddExit(Exit* exit) { exits_.Add(exit); }
    void RemoveExit(Exit* exit) { exits_.Remove(exit); }
    /// The live exits that leave this instruction, in hash order.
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
