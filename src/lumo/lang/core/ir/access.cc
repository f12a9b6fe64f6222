// Access chains.
#include "lumo/lang/core/ir/access.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Builds and copies access chains by laying the object and its indices out as one operand list,
// which the accessors split again by offset.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Access);

namespace lumo::core::ir {

Access::Access(ir::Id id,
               InstructionResult* result,
               ir::Value* object,
               VectorRef<ir::Value*> indices)
    : Base(id) {
    AddOperand(kObjectOperandOffset, object);
    AddOperands(kIndicesOperandOffset, indices);
    AddResult(result);
}

Access::~Access() = default;

std::string Access::KindName() const {
    return "access";
}

Access* Access::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    Vector<ir::Value*, 3> indices;
    // Walking the indices in order keeps index i at operand 1 + i of the copy; an empty chain
    // gives just the object.
    for (ir::Value* index : Indices()) {
        indices.Push(ctx.Remap(index));
    }
    return ctx.ir.CreateInstruction<Access>(new_result, ctx.Remap(Object()), std::move(indices));
}

}  // namespace lumo::core::ir
