// lumo::core::ir::Terminator and lumo::core::ir::Exit: the instructions that end a block.
#ifndef SRC_LUMO_LANG_CORE_IR_TERMINATOR_H_
#define SRC_LUMO_LANG_CORE_IR_TERMINATOR_H_

#include <cstddef>
#include <cstdint>

#include "lumo/lang/core/ir/operand_instruction.h"
#include "lumo/utils/containers/slice.h"

namespace lumo::core::ir {

/// The last instruction of a block: it says where control goes next. Its arguments are its
/// operands from FirstArgumentIndex() on.
class Terminator : public Castable<Terminator, OperandInstruction<1, 0>> {
  public:
    ~Terminator() override;

    /// @returns the number of leading operands that are not arguments (0 here).
    virtual size_t FirstArgumentIndex() const;

    /// @returns the arguments.
    Slice<ir::Value*> Args() const { return OperandSlice().Offset(FirstArgumentIndex()); }

  protected:
    explicit Terminator(ir::Id id);
};

/// A terminator that leaves a control instruction; it is in that instruction's exit set for as
/// long as it targets it and is alive.
class Exit : public Castable<Exit, Terminator> {
  public:
    ~Exit() override;

    /// Leaves the target's exit set, then destroys as a terminator.
    void Destroy() override;

    ir::ControlInstruction* ControlInstruction() const { return control_instruction_; }
    /// Moves this exit from the current target's exit set to @p target's.
    void SetControlInstruction(ir::ControlInstruction* target);

    /// The place of this exit in its target's exit set (kept by that set).
    uint32_t ExitIndex() const { return exit_index_; }
    void SetExitIndex(uint32_t index) { exit_index_ = index; }

  protected:
    explicit Exit(ir::Id id);

  private:
    ir::ControlInstruction* control_instruction_ = nullptr;
    uint32_t exit_index_ = 0;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_TERMINATOR_H_
