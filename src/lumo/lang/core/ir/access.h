// lumo::core::ir::Access: a chain of indices into a composite value or through a pointer.
#ifndef SRC_LUMO_LANG_CORE_IR_ACCESS_H_
#define SRC_LUMO_LANG_CORE_IR_ACCESS_H_

#include <string>

#include "lumo/lang/core/ir/operand_instruction.h"
#include "lumo/utils/containers/slice.h"

namespace lumo::core::ir {

/// Operand 0 is the object (a composite value or a pointer); operands 1 to n are the indices
/// (possibly none). The result is the element reached, a pointer when the object is one.
class Access final : public Castable<Access, OperandInstruction<3, 1>> {
  public:
    static constexpr size_t kObjectOperandOffset = 0;
    static constexpr size_t kIndicesOperandOffset = 1;

    Access(ir::Id id, InstructionResult* result, ir::Value* object, VectorRef<ir::Value*> indices);
    ~Access() override;

    std::string KindName() const override;
    Access* Clone(CloneContext& ctx) override;

    ir::Value* Object() const { return Operand(kObjectOperandOffset); }
    Slice<ir::Value*> Indices() const { return OperandSlice().Offset(kIndicesOperandOffset); }
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_ACCESS_H_
