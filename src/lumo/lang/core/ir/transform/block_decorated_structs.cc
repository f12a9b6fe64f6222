// core.BlockDecoratedStructs.
#include "lumo/lang/core/ir/transform/block_decorated_structs.h"

#include <string>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {

namespace {

bool IsBufferSpace(core::AddressSpace space) {
    return space == core::AddressSpace::kPushConstant || space == core::AddressSpace::kStorage ||
           space == core::AddressSpace::kUniform;
}

void Run(Module& ir) {
    if (ir.root_block->IsEmpty()) {
        return;
    }
    Builder b(ir);
    core::type::Manager& ty = ir.Types();

    Constant* zero = nullptr;

    // Collected first: the rewrite replaces root-block instructions as it goes.
    Vector<Var*, 8> buffer_vars;
    for (Instruction* inst : *ir.root_block) {
        if (auto* var = inst->As<Var>()) {
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            if (ptr != nullptr && IsBufferSpace(ptr->AddressSpace())) {
                buffer_vars.Push(var);
            }
        }
    }

    for (Var* old_var : buffer_vars) {
        auto* old_ptr = old_var->Result()->Type()->As<core::type::Pointer>();
        const core::type::Type* store_type = old_ptr->StoreType();
        if (auto* str = store_type->As<core::type::Struct>()) {
            if ((str->StructFlags() & core::type::StructFlag::kBlock) != 0) {
                continue;
            }
            if (!str->HasFixedFootprint()) {
                // A runtime-sized structure cannot be nested in another one, so it becomes the
                // block itself; every variable of it then shares that block.
                str->SetStructFlag(core::type::StructFlag::kBlock);
                continue;
            }
        }

        const Symbol inner = ir.symbols.Register("inner");
        Symbol var_name = ir.GetName(old_var);
        const Symbol wrapper_name =
            var_name.IsValid() ? ir.symbols.New(var_name.Name() + "_block") : ir.symbols.New();
        const core::type::Struct* wrapper = ty.Struct(
            wrapper_name, Vector<core::type::Manager::StructMemberDesc, 1>{{inner, store_type}},
            /*internal=*/false);
        wrapper->SetStructFlag(core::type::StructFlag::kBlock);

        Var* new_var = b.Var(ty.ptr(old_ptr->AddressSpace(), wrapper, old_ptr->Access()));
        if (auto& bp = old_var->BindingPoint()) {
            new_var->SetBindingPoint(bp->group, bp->binding);
        }
        old_var->ReplaceWith(new_var);

        old_var->Result()->ForEachUseInOrder([&](Usage use) {
            // Looked up once: finding a module constant costs two hash lookups.
            if (zero == nullptr) {
                zero = b.Constant(core::u32(0));
            }
            // An access into the variable starts from the wrapper's member instead: the access
            // a separate step would make here becomes this one's first index anyway when chained
            // accesses are combined, and making it costs more than the combining saves.
            if (auto* user = use.instruction->As<Access>();
                user != nullptr && use.operand_index == Access::kObjectOperandOffset) {
                Vector<Value*, 8> operands;
                operands.Push(new_var->Result());
                operands.Push(zero);
                for (Value* index : user->Indices()) {
                    operands.Push(index);
                }
                user->SetOperands(operands);
                return;
            }
            Access* access = nullptr;
            b.InsertBefore(use.instruction, [&] { access = b.Access(old_ptr, new_var, zero); });
            use.instruction->SetOperand(use.operand_index, access->Result());
        });
        old_var->Destroy();
    }
}

}  // namespace

Result<SuccessType> BlockDecoratedStructs(Module& ir) {
    auto valid = ValidateBeforePass(ir, "core.BlockDecoratedStructs", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    Run(ir);
    return Success;
}

}  // namespace lumo::core::ir::transform
