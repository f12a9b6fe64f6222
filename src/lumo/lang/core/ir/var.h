// lumo::core::ir::Var: a variable; its result is a pointer to new storage.
#ifndef SRC_LUMO_LANG_CORE_IR_VAR_H_
#define SRC_LUMO_LANG_CORE_IR_VAR_H_

#include <memory>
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

    ir::Value* Initializer() const { return Operand(kInitializerOperandOffset); }
    void SetInitializer(ir::Value* initializer) {
        SetOperand(kInitializerOperandOffset, initializer);
    }

    const std::optional<ir::BindingPoint>& BindingPoint() const {
        return interface_ ? interface_->binding_point : NoInterface().binding_point;
    }
    void SetBindingPoint(uint32_t group, uint32_t binding) {
        Interface().binding_point = ir::BindingPoint{group, binding};
    }

    std::optional<uint32_t> InputAttachmentIndex() const {
        return interface_ ? interface_->input_attachment_index : std::nullopt;
    }
    void SetInputAttachmentIndex(uint32_t index) { Interface().input_attachment_index = index; }

    const InterfaceAttributes& Attributes() const {
        return interface_ ? interface_->attributes : NoInterface().attributes;
    }
    void SetAttributes(const InterfaceAttributes& attributes) { Interface().attributes = attributes; }

    /// Destroys the variable and the stores to it when every use of its result is a Store (a
    /// variable without uses included); otherwise changes nothing.
    void DestroyIfOnlyStoredTo();

  private:
    /// What only a module-scope variable of the shader's interface has. Function-scope variables,
    /// by far the most numerous, keep none.
    struct InterfaceData {
        std::optional<ir::BindingPoint> binding_point;
        std::optional<uint32_t> input_attachment_index;
        InterfaceAttributes attributes;
    };
    /// The data of a variable that has none (every field empty).
    static const InterfaceData& NoInterface();
    /// @returns the interface data, made on first use.
    InterfaceData& Interface() {
        if (!interface_) {
            interface_ = std::make_unique<InterfaceData>();
        }
        return *interface_;
    }

    std::unique_ptr<InterfaceData> interface_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_VAR_H_
