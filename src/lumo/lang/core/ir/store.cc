// Stores.
#include "lumo/lang/core/ir/store.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Implements the two instructions that write through a pointer, one for a whole value and one for
// a single vector element. Each constructor marks the instruction order-sensitive and adds its
// operands in the order the offsets name. Clone remaps those operands and goes through the
// constructor again, so a copy carries the same mark.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Store);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::StoreVectorElement);

namespace lumo::core::ir {

Store::Store(ir::Id id, ir::Value* to, ir::Value* from) : Base(id) {
    SetOrderSensitive();
    AddOperand(kToOperandOffset, to);
    AddOperand(kFromOperandOffset, from);
}

Store::~Store() = default;

std::string Store::KindName() const {
    return "store";
}

Store* Store::Clone(CloneContext& ctx) {
    return ctx.ir.CreateInstruction<Store>(ctx.Remap(To()), ctx.Remap(From()));
}

Accesses Store::MemoryAccesses() const {
    return Accesses::kStore;
}

StoreVectorElement::StoreVectorElement(ir::Id id, ir::Value* to, ir::Value* index, ir::Value* value)
    : Base(id) {
    SetOrderSensitive();
    AddOperand(kToOperandOffset, to);
    AddOperand(kIndexOperandOffset, index);
    AddOperand(kValueOperandOffset, value);
}

StoreVectorElement::~StoreVectorElement() = default;

std::string StoreVectorElement::KindName() const {
    return "store_vector_element";
}

StoreVectorElement* StoreVectorElement::Clone(CloneContext& ctx) {
    return ctx.ir.CreateInstruction<StoreVectorElement>(ctx.Remap(To()), ctx.Remap(Index()),
                                                        ctx.Remap(Value()));
}

// A write to one element still reports a store alone, with no load for the other elements.
Accesses StoreVectorElement::MemoryAccesses() const {
    return Accesses::kStore;
}

}  // namespace lumo::core::ir
