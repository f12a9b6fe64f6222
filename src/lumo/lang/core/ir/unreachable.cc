// Terminators that go nowhere.
#include "lumo/lang/core/ir/unreachable.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Implements two terminators that differ only in type and kind name: neither adds an operand or
// result, so a clone is simply a new instruction in the context's module.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Unreachable);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::TerminateInvocation);

namespace lumo::core::ir {

Unreachable::Unreachable(ir::Id id) : Base(id) {}

Unreachable::~Unreachable() = default;

std::string Unreachable::KindName() const {
    return "unreachable";
}

Unreachable* Unreachable::Clone(CloneContext& ctx) {
    // Nothing of this instruction is passed on; CreateInstruction supplies the id that the
    // constructor takes.
    return ctx.ir.CreateInstruction<Unreachable>();
}

TerminateInvocation::TerminateInvocation(ir::Id id) : Base(id) {}

TerminateInvocation::~TerminateInvocation() = default;

std::string TerminateInvocation::KindName() const {
    return "terminate_invocation";
}

TerminateInvocation* TerminateInvocation::Clone(CloneContext& ctx) {
    return ctx.ir.CreateInstruction<TerminateInvocation>();
}

}  // namespace lumo::core::ir
