// Loads.
#include "lumo/lang/core/ir/load.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/type/memory_view.h"

// Implements the two loads, one through a pointer and one of a single vector element chosen by an
// index operand. Both mark themselves order-sensitive on construction and report the memory they
// access. Their clones get a new result and remapped operands.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Load);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::LoadVectorElement);

namespace lumo::core::ir {

Load::Load(ir::Id id, InstructionResult* result, ir::Value* from) : Base(id) {
    SetOrderSensitive();
    AddOperand(kFromOperandOffset, from);
    AddResult(result);
}

Load::~Load() = default;

std::string Load::KindName() const {
    return "load";
}

Load* Load::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    return ctx.ir.CreateInstruction<Load>(new_result, ctx.Remap(From()));
}

Accesses Load::MemoryAccesses() const {
    // The source operand must have a pointer type, since its address space decides the answer; any
    // other type trips the assertion.
    const auto* ptr = From()->Type()->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    // Textures and samplers are handles: loading one reads no memory.
    if (ptr->AddressSpace() == core::AddressSpace::kHandle) {
        return {};
    }
    return Accesses::kLoad;
}

LoadVectorElement::LoadVectorElement(ir::Id id,
                                     InstructionResult* result,
                                     ir::Value* from,
                                     ir::Value* index)
    : Base(id) {
    SetOrderSensitive();
    AddOperand(kFromOperandOffset, from);
    AddOperand(kIndexOperandOffset, index);
    AddResult(result);
}

LoadVectorElement::~LoadVectorElement() = default;

std::string LoadVectorElement::KindName() const {
    return "load_vector_element";
}

LoadVectorElement* LoadVectorElement::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    return ctx.ir.CreateInstruction<LoadVectorElement>(new_result, ctx.Remap(From()),
                                                       ctx.Remap(Index()));
}

// Unlike Load, this reports a load without looking at the address space.
Accesses LoadVectorElement::MemoryAccesses() const {
    return Accesses::kLoad;
}

}  // namespace lumo::core::ir
