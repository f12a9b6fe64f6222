// lumo::core::ir::InstructionResult: one result value of an instruction.
#ifndef SRC_LUMO_LANG_CORE_IR_INSTRUCTION_RESULT_H_
#define SRC_LUMO_LANG_CORE_IR_INSTRUCTION_RESULT_H_

#include "lumo/lang/core/ir/value.h"

namespace lumo::core::ir {

/// A value produced by an instruction. It is attached to at most one instruction at a time; it
/// may be detached (DetachResult) and adopted by a replacement, so that its users need no change.
class InstructionResult : public Castable<InstructionResult, ir::Value> {
  public:
    /// @param type the result type; must not be null ("LUMO_ASSERT(type_ != nullptr)")
    explicit InstructionResult(const core::type::Type* type);
    ~InstructionResult() override;

    const core::type::Type* Type() const override { return type_; }
    /// Requires the result to be detached ("LUMO_ASSERT(instruction_ == nullptr)").
    void Destroy() override;
    /// @returns a new detached, unnamed result of the same type.
    InstructionResult* Clone(CloneContext& ctx) override;

    /// Replaces the type in place; the users keep pointing at this value.
    void SetType(const core::type::Type* type) { type_ = type; }

    /// @returns the instruction that produces this result, or null while detached.
    ir::Instruction* Instruction() const { return instruction_; }
    /// Set and cleared by the instruction classes as they add and drop results.
    void SetInstruction(ir::Instruction* inst) { instruction_ = inst; }

  private:
    ir::Instruction* instruction_ = nullptr;
    const core::type::Type* type_ = nullptr;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_INSTRUCTION_RESULT_H_
