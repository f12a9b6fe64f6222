// lumo::core::ir::If and lumo::core::ir::ConstExprIf: two-way structured branches.
#ifndef SRC_LUMO_LANG_CORE_IR_IF_H_
#define SRC_LUMO_LANG_CORE_IR_IF_H_

#include <string>

#include "lumo/lang/core/ir/control_instruction.h"

namespace lumo::core::ir {

/// Runs the true or the false block by operand 0, the condition. Its results are supplied by the
/// ExitIfs that leave it.
class If : public Castable<If, ControlInstruction> {
  public:
    static constexpr size_t kConditionOperandOffset = 0;

    /// @param t the true block, @p f the false block; both must not be null
    If(ir::Id id, ir::Value* cond, ir::Block* t, ir::Block* f);
    ~If() override;

    std::string KindName() const override;
    If* Clone(CloneContext& ctx) override;
    void VisitBlocks(const std::function<void(ir::Block*)>& fn) override;
    void VisitBlocks(const std::function<void(const ir::Block*)>& fn) const override;

    ir::Value* Condition() const { return Operand(kConditionOperandOffset); }
    ir::Block* True() const { return true_; }
    ir::Block* False() const { return false_; }

  protected:
    /// Creates the copy of this class in @p ctx's module.
    virtual If* CreateCopy(CloneContext& ctx, ir::Value* cond, ir::Block* t, ir::Block* f);

  private:
    ir::Block* true_ = nullptr;
    ir::Block* false_ = nullptr;
};

/// An If whose condition depends on overrides; override substitution decides it.
class ConstExprIf final : public Castable<ConstExprIf, If> {
  public:
    ConstExprIf(ir::Id id, ir::Value* cond, ir::Block* t, ir::Block* f);
    ~ConstExprIf() override;

    std::string KindName() const override;

  protected:
    If* CreateCopy(CloneContext& ctx, ir::Value* cond, ir::Block* t, ir::Block* f) override;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_IF_H_
