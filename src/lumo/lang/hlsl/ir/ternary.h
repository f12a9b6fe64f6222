// lumo::hlsl::ir::Ternary: HLSL's conditional expression, made from WGSL select().
#ifndef SRC_LUMO_LANG_HLSL_IR_TERNARY_H_
#define SRC_LUMO_LANG_HLSL_IR_TERNARY_H_

#include <string>

#include "lumo/lang/core/ir/call.h"

namespace lumo::hlsl::ir {

/// cond ? t : f. The operands keep select()'s order: 0 the value when false, 1 the value when
/// true, 2 the condition. One result. Not order-sensitive; may load and store (the Call rule).
class Ternary final : public Castable<Ternary, core::ir::Call> {
  public:
    static constexpr size_t kFalseOperandOffset = 0;
    static constexpr size_t kTrueOperandOffset = 1;
    static constexpr size_t kConditionOperandOffset = 2;

    Ternary(core::ir::Id id, core::ir::InstructionResult* result, VectorRef<core::ir::Value*> args);
    ~Ternary() override;

    /// "hlsl.ternary".
    std::string KindName() const override;
    /// A new ternary with a fresh id and the cloned result. The operands are remapped, not
    /// cloned: one the context has a replacement for becomes it, any other stays itself.
    Ternary* Clone(core::ir::CloneContext& ctx) override;

    core::ir::Value* False() const { return Operand(kFalseOperandOffset); }
    core::ir::Value* True() const { return Operand(kTrueOperandOffset); }
    core::ir::Value* Condition() const { return Operand(kConditionOperandOffset); }
};

}  // namespace lumo::hlsl::ir

#endif  // SRC_LUMO_LANG_HLSL_IR_TERNARY_H_
