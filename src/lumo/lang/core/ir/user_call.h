// lumo::core::ir::UserCall: a call of an IR function.
#ifndef SRC_LUMO_LANG_CORE_IR_USER_CALL_H_
#define SRC_LUMO_LANG_CORE_IR_USER_CALL_H_

#include <string>

#include "lumo/lang/core/ir/call.h"

namespace lumo::core::ir {

/// Operand 0 is the called function; the arguments follow it.
class UserCall final : public Castable<UserCall, Call> {
  public:
    static constexpr size_t kFunctionOperandOffset = 0;
    static constexpr size_t kArgsOperandOffset = 1;

    UserCall(ir::Id id, InstructionResult* result, Function* target, VectorRef<ir::Value*> args);
    ~UserCall() override;

    std::string KindName() const override;
    UserCall* Clone(CloneContext& ctx) override;
    size_t FirstArgumentIndex() const override { return kArgsOperandOffset; }

    /// @returns the called function, or null when operand 0 is missing or not a function.
    Function* Target() const;
    /// Replaces the arguments, keeping the target; every usage index is rebuilt.
    void SetArgs(VectorRef<ir::Value*> args);
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_USER_CALL_H_
