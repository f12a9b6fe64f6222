// lumo::core::ir::Return: leaves the function.
#ifndef SRC_LUMO_LANG_CORE_IR_RETURN_H_
#define SRC_LUMO_LANG_CORE_IR_RETURN_H_

#include <string>

#include "lumo/lang/core/ir/terminator.h"

namespace lumo::core::ir {

/// Operand 0 is the function returned from; operand 1, when present, the returned value.
class Return final : public Castable<Return, Terminator> {
  public:
    static constexpr size_t kFunctionOperandOffset = 0;
    static constexpr size_t kArgsOperandOffset = 1;

    Return(ir::Id id, Function* func);
    Return(ir::Id id, Function* func, ir::Value* value);
    ~Return() override;

    std::string KindName() const override;
    Return* Clone(CloneContext& ctx) override;
    size_t FirstArgumentIndex() const override { return kArgsOperandOffset; }

    /// @returns the function returned from, or null when operand 0 is not a function.
    Function* Func() const;
    /// @returns the returned value, or null when there is none.
    ir::Value* Value() const {
        return OperandCount() > kArgsOperandOffset ? Operand(kArgsOperandOffset) : nullptr;
    }
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_RETURN_H_
