// lumo::core::ir::Switch: a multi-way structured branch.
#ifndef SRC_LUMO_LANG_CORE_IR_SWITCH_H_
#define SRC_LUMO_LANG_CORE_IR_SWITCH_H_

#include <string>

#include "lumo/lang/core/ir/control_instruction.h"

namespace lumo::core::ir {

/// Runs the case whose selector matches operand 0, the condition. Its results are supplied by
/// the ExitSwitches that leave it.
class Switch final : public Castable<Switch, ControlInstruction> {
  public:
    static constexpr size_t kConditionOperandOffset = 0;

    /// One selector: the constant it matches, or null for `default`.
    struct CaseSelector {
        ir::Constant* selector_value = nullptr;
        bool IsDefault() const { return selector_value == nullptr; }
    };

    /// One case: its selectors and its block.
    struct Case {
        Vector<CaseSelector, 4> selectors;
        ir::Block* block = nullptr;
    };

    /// @param cond must not be null ("LUMO_ASSERT(cond)")
    Switch(ir::Id id, ir::Value* cond);
    ~Switch() override;

    std::string KindName() const override;
    Switch* Clone(CloneContext& ctx) override;
    void VisitBlocks(const std::function<void(ir::Block*)>& fn) override;
    void VisitBlocks(const std::function<void(const ir::Block*)>& fn) const override;

    ir::Value* Condition() const { return Operand(kConditionOperandOffset); }
    /// The cases in order; the builder appends to it.
    Vector<Case, 4>& Cases() { return cases_; }
    const Vector<Case, 4>& Cases() const { return cases_; }

  private:
    Vector<Case, 4> cases_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_SWITCH_H_
