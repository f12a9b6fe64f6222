// Overrides.
#include "lumo/lang/core/ir/override.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Builds and clones overrides: a clone gets its own cloned result, then the same override id, a
// cloned initializer if there is one, and the result's name.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Override);

namespace lumo::core::ir {

Override::Override(ir::Id id, InstructionResult* result) : Base(id) {
    // Fills the slot even without an initializer, because SetOperand asserts that index 0 is
    // already below the operand count.
    AddOperand(kInitializerOperandOffset, nullptr);
    AddResult(result);
}

Override::~Override() = default;

std::string Override::KindName() const {
    return "override";
}

Override* Override::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    LUMO_ASSERT(new_result);
    auto* copy = ctx.ir.CreateInstruction<Override>(new_result);
    copy->override_id_ = override_id_;
    if (ir::Value* init = Initializer()) {
        copy->SetOperand(kInitializerOperandOffset, ctx.Clone(init));
    }
    if (Symbol name = ctx.ir.GetName(Result())) {
        ctx.ir.SetName(copy->Result(), name.Name());
    }
    return copy;
}

}  // namespace lumo::core::ir
