// lumo::core::ir::BreakIf: ends a continuing block, leaving the loop or iterating again.
#ifndef SRC_LUMO_LANG_CORE_IR_BREAK_IF_H_
#define SRC_LUMO_LANG_CORE_IR_BREAK_IF_H_

#include <string>

#include "lumo/lang/core/ir/terminator.h"

namespace lumo::core::ir {

/// Operand 0 is the condition; then come the next-iteration values (for the body's parameters),
/// then the exit values (for the loop's results). When the condition is true the loop is left
/// with the exit values, otherwise the next iteration starts. It is both an inbound branch of
/// the loop's body and an exit of the loop.
class BreakIf final : public Castable<BreakIf, Exit> {
  public:
    static constexpr size_t kConditionOperandOffset = 0;
    static constexpr size_t kArgsOperandOffset = 1;

    /// @param loop must not be null ("LUMO_ASSERT(loop_)")
    BreakIf(ir::Id id,
            ir::Value* condition,
            ir::Loop* loop,
            VectorRef<ir::Value*> next_iter_values = {},
            VectorRef<ir::Value*> exit_values = {});
    ~BreakIf() override;

    std::string KindName() const override;
    BreakIf* Clone(CloneContext& ctx) override;
    size_t FirstArgumentIndex() const override { return kArgsOperandOffset; }

    ir::Value* Condition() const { return Operand(kConditionOperandOffset); }
    ir::Loop* Loop() const { return loop_; }
    /// The operands after the condition that supply the body's parameters.
    Slice<ir::Value*> NextIterValues() const {
        return OperandSlice().Offset(kArgsOperandOffset).Truncate(num_next_iter_values_);
    }
    /// The remaining operands, which supply the loop's results.
    Slice<ir::Value*> ExitValues() const {
        return OperandSlice().Offset(kArgsOperandOffset + num_next_iter_values_);
    }

  private:
    ir::Loop* loop_ = nullptr;
    size_t num_next_iter_values_ = 0;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_BREAK_IF_H_
