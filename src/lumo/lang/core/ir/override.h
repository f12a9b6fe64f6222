// lumo::core::ir::Override: a pipeline-overridable constant.
#ifndef SRC_LUMO_LANG_CORE_IR_OVERRIDE_H_
#define SRC_LUMO_LANG_CORE_IR_OVERRIDE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "lumo/lang/core/ir/operand_instruction.h"

namespace lumo::core::ir {

/// An override. Operand 0 is the initializer, null when there is none (the slot always exists).
class Override final : public Castable<Override, OperandInstruction<1, 1>> {
  public:
    static constexpr size_t kInitializerOperandOffset = 0;

    Override(ir::Id id, InstructionResult* result);
    ~Override() override;

    std::string KindName() const override;
    Override* Clone(CloneContext& ctx) override;

    ir::Value* Initializer() const { return Operand(kInitializerOperandOffset); }
    void SetInitializer(ir::Value* initializer) {
        SetOperand(kInitializerOperandOffset, initializer);
    }

    std::optional<uint16_t> OverrideId() const { return override_id_; }
    void SetOverrideId(uint16_t id) { override_id_ = id; }

  private:
    std::optional<uint16_t> override_id_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_OVERRIDE_H_
