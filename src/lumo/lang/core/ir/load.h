// lumo::core::ir::Load and lumo::core::ir::LoadVectorElement: reads through a pointer.
#ifndef SRC_LUMO_LANG_CORE_IR_LOAD_H_
#define SRC_LUMO_LANG_CORE_IR_LOAD_H_

#include <string>

#include "lumo/lang/core/ir/operand_instruction.h"

namespace lumo::core::ir {

/// Reads the whole value behind operand 0, a pointer.
class Load final : public Castable<Load, OperandInstruction<1, 1>> {
  public:
    static constexpr size_t kFromOperandOffset = 0;

    Load(ir::Id id, InstructionResult* result, ir::Value* from);
    ~Load() override;

    std::string KindName() const override;
    Load* Clone(CloneContext& ctx) override;
    /// {load}, or nothing for a pointer into the handle address space. Operand 0 must be a
    /// core::type::Pointer.
    Accesses MemoryAccesses() const override;

    ir::Value* From() const { return Operand(kFromOperandOffset); }
};

/// Reads one element of the vector behind operand 0; operand 1 is the index.
class LoadVectorElement final : public Castable<LoadVectorElement, OperandInstruction<2, 1>> {
  public:
    static constexpr size_t kFromOperandOffset = 0;
    static constexpr size_t kIndexOperandOffset = 1;

    LoadVectorElement(ir::Id id, InstructionResult* result, ir::Value* from, ir::Value* index);
    ~LoadVectorElement() override;

    std::string KindName() const override;
    LoadVectorElement* Clone(CloneContext& ctx) override;
    Accesses MemoryAccesses() const override;

    ir::Value* From() const { return Operand(kFromOperandOffset); }
    ir::Value* Index() const { return Operand(kIndexOperandOffset); }
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_LOAD_H_
