// Calls: the base and the constructor, conversion, bitcast and discard instructions.
#include "lumo/lang/core/ir/call.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Defines how the plain call instructions store operands and results, report memory access and
// clone themselves. Construct, Convert and Bitcast fill the operand list that Args() later slices.
// Each Clone() creates its copy in the context's module: a result is cloned but operands are only
// remapped, so values defined outside the cloned region stay shared. The explicit template
// parameters follow in a separate step because no constructor takes them.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Call);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Construct);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Convert);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Bitcast);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Discard);

namespace lumo::core::ir {

Call::Call(ir::Id id) : Base(id) {}

Call::~Call() = default;

// The cautious answer for calls that do not override it, Construct and Convert among them.
Accesses Call::MemoryAccesses() const {
    return Accesses(Accesses::kLoad | Accesses::kStore);
}

size_t Call::FirstArgumentIndex() const {
    return 0;
}

Construct::Construct(ir::Id id, InstructionResult* result, VectorRef<ir::Value*> args) : Base(id) {
    AddOperands(0, args);
    AddResult(result);
}

Construct::~Construct() = default;

std::string Construct::KindName() const {
    return "construct";
}

Construct* Construct::Clone(CloneContext& ctx) {
    // Records the new result, or reuses one recorded earlier, so that instructions cloned later
    // remap their uses of the old result to it.
    auto* new_result = ctx.Clone(Result());
    auto* copy = ctx.ir.CreateInstruction<Construct>(new_result, ctx.Remap(Args()));
    CopyTemplateParamsTo(copy);
    return copy;
}

Convert::Convert(ir::Id id, InstructionResult* result, ir::Value* value) : Base(id) {
    AddOperand(kValueOperandOffset, value);
    AddResult(result);
}

Convert::~Convert() = default;

std::string Convert::KindName() const {
    return "convert";
}

Convert* Convert::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    auto* copy = ctx.ir.CreateInstruction<Convert>(new_result, ctx.Remap(Args()[0]));
    CopyTemplateParamsTo(copy);
    return copy;
}

Bitcast::Bitcast(ir::Id id, InstructionResult* result, ir::Value* value) : Base(id) {
    AddOperand(kValueOperandOffset, value);
    AddResult(result);
}

Bitcast::~Bitcast() = default;

std::string Bitcast::KindName() const {
    return "bitcast";
}

Accesses Bitcast::MemoryAccesses() const {
    return {};
}

Bitcast* Bitcast::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    // A bitcast without operands is cloned with a null value, as there is no operand 0 to read.
    ir::Value* value = OperandCount() == 0 ? nullptr : ctx.Remap(Operand(0));
    auto* copy = ctx.ir.CreateInstruction<Bitcast>(new_result, value);
    CopyTemplateParamsTo(copy);
    return copy;
}

Discard::Discard(ir::Id id) : Base(id) {
    // A discard has no result, so no use of a value shows that its position matters.
    SetOrderSensitive();
}

Discard::~Discard() = default;

std::string Discard::KindName() const {
    return "discard";
}

Discard* Discard::Clone(CloneContext& ctx) {
    auto* copy = ctx.ir.CreateInstruction<Discard>();
    CopyTemplateParamsTo(copy);
    return copy;
}

}  // namespace lumo::core::ir
