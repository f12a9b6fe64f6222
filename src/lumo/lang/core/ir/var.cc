// Variables.
#include "lumo/lang/core/ir/var.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/store.h"
#include "lumo/lang/core/type/memory_view.h"

// Builds, copies and removes variable instructions. Cloning goes through the CloneContext, so the
// copy gets its own result and initializer, while removal works from the result's use list.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Var);

namespace lumo::core::ir {

Var::Var(ir::Id id, InstructionResult* result) : Base(id) {
    if (result != nullptr) {
        LUMO_ASSERT(result->Type()->Is<core::type::MemoryView>());
    }
    // The initializer slot always exists.
    AddOperand(kInitializerOperandOffset, nullptr);
    AddResult(result);
}

Var::~Var() = default;

// One shared immutable instance, so accessors can return references into it that outlive the call
// without allocating for the variable.
const Var::InterfaceData& Var::NoInterface() {
    static const InterfaceData none;
    return none;
}

std::string Var::KindName() const {
    return "var";
}

Var* Var::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    auto* copy = ctx.ir.CreateInstruction<Var>(new_result);
    if (interface_) {
        // Copies the data, not the pointer, so a later setter on either variable leaves the other
        // unchanged.
        copy->interface_ = std::make_unique<InterfaceData>(*interface_);
    }
    if (ir::Value* init = Initializer()) {
        copy->SetInitializer(ctx.Clone(init));
    }
    if (Symbol name = ctx.ir.GetName(Result())) {
        ctx.ir.SetName(copy->Result(), name.Name());
    }
    return copy;
}

void Var::DestroyIfOnlyStoredTo() {
    InstructionResult* result = Result();
    for (const core::ir::Usage& use : result->Usages()) {
        const Instruction* user = use.instruction;
        // Exact type match, checked for every use before anything is destroyed, so one load leaves
        // all stores intact.
        if (&user->TypeInfo() != &TypeInfo::Of<Store>()) {
            return;
        }
    }
    // Destroying a store shrinks this use list, so the last entry is looked up afresh each time
    // instead of iterating.
    while (result->IsUsed()) {
        result->Usages()[result->Usages().Count() - 1].instruction->Destroy();
    }
    Destroy();
}

}  // namespace lumo::core::ir
