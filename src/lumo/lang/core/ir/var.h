// lumo::core::ir::Var: a variable; its result is a pointer to new storage.
#ifndef SRC_LUMO_LANG_CORE_IR_VAR_H_
#define SRC_LUMO_LANG_CORE_IR_VAR_H_

#include <optional>
#include <string>

#include "lumo/lang/core/interface_attributes.h"
#include "lumo/lang/core/ir/binding_point.h"
#include "lumo/lang/core/ir/operand_instruction.h"

namespace lumo::core::ir {

/// A variable. Operand 0 is the initializer, null when there is none (the slot always exists).
/// Its result's type is a memory view (pointer or reference).
class Var final : public Castable<Var, OperandInstruction<1, 1>> {
  public:
    static constexpr size_t kInitializerOperandOffset = 0;

    /// @param result may be null; otherwise its type must be a memory view
    Var(ir::Id id, InstructionResult* result);
    ~Var() override;

    std::string KindName() const override;
    Var* Clone(CloneContext& ctx) override;

    ir::Value* Initializer() const { return operands_[kInitializerOperandOffset]; }
    void SetInitializer(ir::Value* initializer) {
        SetOperand(kInitializerOperandOffset, initializer);
    }

    const std::optional<ir::BindingPoint>& BindingPoint() const { return binding_point_; }
    void SetBindingPoint(uint32_t group, uint32_t binding) {
        binding_point_ = ir::BindingPoint{group, binding};
    }

    std::optional<uint32_t> InputAttachmentIndex() const { return input_attachment_index_; }
    void SetInputAttachmentIndex(uint32_t index) { input_attachment_index_ = index; }

    const InterfaceAttributes& Attributes() const { return attributes_; }
    void SetAttributes(const InterfaceAttributes& attributes) { attributes_ = attributes; }

    /// Destroys the variable and the stores to it when every use of its result is a Store (a
    /// variable without uses included); otherwise changes nothing.
    void DestroyIfOnlyStoredTo();

  private:
    std::optional<ir::BindingPoint> binding_point_;
    std::optional<uint32_t> input_attachment_index_;
    InterfaceAttributes attributes_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_VAR_H_
