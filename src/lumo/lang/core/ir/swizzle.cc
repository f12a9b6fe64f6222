// Swizzles.
#include "lumo/lang/core/ir/swizzle.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Builds, names and clones the vector shuffle instruction. The constructor checks the index list
// and keeps it beside the object operand; Clone passes the same list to a new instruction, so a
// copy goes through the same checks.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Swizzle);

namespace lumo::core::ir {

Swizzle::Swizzle(ir::Id id,
                 InstructionResult* result,
                 ir::Value* object,
                 VectorRef<uint32_t> indices)
    : Base(id) {
    LUMO_ASSERT(!indices.IsEmpty());
    LUMO_ASSERT(indices.Length() <= Swizzle::kMaxNumIndices);
    indices_ = indices;
    AddOperand(kObjectOperandOffset, object);
    AddResult(result);
    for (uint32_t idx : indices_) {
        LUMO_ASSERT(idx <= Swizzle::kMaxIndexValue);
    }
}

Swizzle::~Swizzle() = default;

std::string Swizzle::KindName() const {
    return "swizzle";
}

Swizzle* Swizzle::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    // The operand is remapped for the copy, while the indices are plain numbers and carry over
    // unchanged.
    return ctx.ir.CreateInstruction<Swizzle>(new_result, ctx.Remap(Object()), indices_);
}

}  // namespace lumo::core::ir
