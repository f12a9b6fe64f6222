// lumo::core::ir::Swizzle: a vector shuffle with constant component indices.
#ifndef SRC_LUMO_LANG_CORE_IR_SWIZZLE_H_
#define SRC_LUMO_LANG_CORE_IR_SWIZZLE_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/ir/operand_instruction.h"

namespace lumo::core::ir {

/// Shuffles the vector operand 0 by 1 to 4 component indices, each 0 to 3 (repeats and any
/// order allowed).
class Swizzle final : public Castable<Swizzle, OperandInstruction<1, 1>> {
  public:
    static constexpr size_t kObjectOperandOffset = 0;
    static constexpr size_t kMaxNumIndices = 4;
    static constexpr uint32_t kMaxIndexValue = 3;

    Swizzle(ir::Id id, InstructionResult* result, ir::Value* object, VectorRef<uint32_t> indices);
    ~Swizzle() override;

    std::string KindName() const override;
    Swizzle* Clone(CloneContext& ctx) override;

    ir::Value* Object() const { return Operand(kObjectOperandOffset); }
    VectorRef<uint32_t> Indices() const { return indices_; }

  private:
    Vector<uint32_t, 4> indices_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_SWIZZLE_H_
