// lumo::core::ir::BuiltinCall and lumo::core::ir::MemberBuiltinCall: calls of a dialect's builtins.
#ifndef SRC_LUMO_LANG_CORE_IR_BUILTIN_CALL_H_
#define SRC_LUMO_LANG_CORE_IR_BUILTIN_CALL_H_

#include "lumo/lang/core/ir/call.h"

namespace lumo::core::intrinsic {
struct TableData;
}

namespace lumo::core::ir {

/// A call of a builtin function of some dialect; the arguments are all the operands.
class BuiltinCall : public Castable<BuiltinCall, Call> {
  public:
    ~BuiltinCall() override;

    /// @returns the builtin-function enumerator of the call, as an integer.
    virtual uint32_t BuiltinFunction() const = 0;
    /// @returns the intrinsic table of the call's dialect.
    virtual const core::intrinsic::TableData& IntrinsicTable() const = 0;

  protected:
    BuiltinCall(ir::Id id, InstructionResult* result, VectorRef<ir::Value*> args);
};

/// A builtin called on an object: operand 0 is the object, the arguments follow it.
class MemberBuiltinCall : public Castable<MemberBuiltinCall, Call> {
  public:
    static constexpr size_t kObjectOperandOffset = 0;
    static constexpr size_t kArgsOperandOffset = 1;

    ~MemberBuiltinCall() override;

    size_t FirstArgumentIndex() const override { return kArgsOperandOffset; }
    virtual uint32_t BuiltinFunction() const = 0;
    virtual const core::intrinsic::TableData& IntrinsicTable() const = 0;

    ir::Value* Object() const { return Operand(kObjectOperandOffset); }

  protected:
    MemberBuiltinCall(ir::Id id,
                      InstructionResult* result,
                      ir::Value* object,
                      VectorRef<ir::Value*> args);
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_BUILTIN_CALL_H_
