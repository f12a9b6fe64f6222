// lumo::core::ir::Store and lumo::core::ir::StoreVectorElement: writes through a pointer.
#ifndef SRC_LUMO_LANG_CORE_IR_STORE_H_
#define SRC_LUMO_LANG_CORE_IR_STORE_H_

#include <string>

#include "lumo/lang/core/ir/operand_instruction.h"

namespace lumo::core::ir {

/// Writes operand 1 to the pointer operand 0. No result.
class Store final : public Castable<Store, OperandInstruction<2, 0>> {
  public:
    // The constructor adds the operands in this order, and To() and From() read them back by these
    // offsets, so a change here must be matched there.
    static constexpr size_t kToOperandOffset = 0;
    static constexpr size_t kFromOperandOffset = 1;

    Store(ir::Id id, ir::Value* to, ir::Value* from);
    ~Store() override;

    std::string KindName() const override;
    // The copy is created in the module of @p ctx, with the values that @p ctx maps this
    // instruction's operands to.
    Store* Clone(CloneContext& ctx) override;
    Accesses MemoryAccesses() const override;

    ir::Value* To() const { return Operand(kToOperandOffset); }
    ir::Value* From() const { return Operand(kFromOperandOffset); }
};

/// Writes operand 2 to element operand 1 of the vector behind the pointer operand 0.
class StoreVectorElement final : public Castable<StoreVectorElement, OperandInstruction<3, 0>> {
  public:
    // Offset 1 is the index here but the stored value in Store, so code that handles both cannot
    // share one offset: writing x to element 2 through p gives the operands p, 2, x.
    static constexpr size_t kToOperandOffset = 0;
    static constexpr size_t kIndexOperandOffset = 1;
    static constexpr size_t kValueOperandOffset = 2;

    StoreVectorElement(ir::Id id, ir::Value* to, ir::Value* index, ir::Value* value);
    ~StoreVectorElement() override;

    std::string KindName() const override;
    StoreVectorElement* Clone(CloneContext& ctx) override;
    Accesses MemoryAccesses() const override;

    ir::Value* To() const { return Operand(kToOperandOffset); }
    ir::Value* Index() const { return Operand(kIndexOperandOffset); }
    ir::Value* Value() const { return Operand(kValueOperandOffset); }
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_STORE_H_
