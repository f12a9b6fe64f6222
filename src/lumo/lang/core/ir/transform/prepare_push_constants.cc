// core.PreparePushConstants.
#include "lumo/lang/core/ir/transform/prepare_push_constants.h"

#include <utility>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {

namespace {

// Merges the module's own push constant variable, if it has one, with the configured internal
// constants into one block structure behind a single new variable. Run() collects the members in
// offset order, creates the structure and the variable, and only then moves the uses of the old
// variable over and destroys it. The layout it returns holds the new variable and a map from
// configured offset to member index.
struct PreparePushConstantsState {
    const PreparePushConstantsConfig& config;
    Module& ir;
    Builder b{ir};
    core::type::Manager& ty{ir.Types()};

    PushConstantLayout Run() {
        PushConstantLayout layout;
        // With no internal constants the module is left as it is, including a push constant
        // variable of its own, and the layout's var is not set.
        if (config.internal_constants.empty()) {
            return layout;
        }

        Vector<const core::type::StructMember*, 4> members;
        Var* user_var = nullptr;
        for (Instruction* inst : *ir.root_block) {
            auto* var = inst->As<Var>();
            if (var == nullptr) {
                continue;
            }
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            if (ptr == nullptr || ptr->AddressSpace() != AddressSpace::kPushConstant) {
                continue;
            }
            if (user_var != nullptr) {
                LUMO_ICE() << "multiple user-defined push constant variables";
            }
            user_var = var;
            const core::type::Type* store = ptr->StoreType();
            // The user's data is fixed at index 0 and offset 0, which the rewriting of its uses
            // below relies on.
            members.Push(ty.Get<core::type::StructMember>(ir.symbols.New("user_constant"), store,
                                                          0u, 0u, store->Align(), store->Size(),
                                                          InterfaceAttributes{}));
        }

        for (const auto& internal : config.internal_constants) {
            if (!members.IsEmpty()) {
                // Offsets must rise without overlap in iteration order: after a 16-byte user
                // constant, 16 is accepted and 12 is not.
                LUMO_ASSERT(internal.first >= members.Back()->Offset() + members.Back()->Size());
            }
            // The first internal constant has index 1 after a user constant and 0 otherwise, so
            // look indices up in the map.
            uint32_t index = static_cast<uint32_t>(members.Length());
            layout.offset_to_index.Add(internal.first, index);
            const core::type::Type* type = internal.second.type;
            members.Push(ty.Get<core::type::StructMember>(internal.second.name, type, index,
                                                          internal.first, type->Align(),
                                                          type->Size(), InterfaceAttributes{}));
        }

        auto* str = ty.Struct(ir.symbols.New("lumo_push_constant_struct"), members);
        str->SetStructFlag(core::type::kBlock);
        auto* var = b.Var("lumo_push_constants", ty.ptr(AddressSpace::kPushConstant, str));
        // Appended after the scan, which therefore cannot take it for a user variable.
        ir.root_block->Append(var);
        layout.var = var;

        if (user_var != nullptr) {
            const core::type::Type* user_type = user_var->Result()->Type();
            user_var->Result()->ForEachUseInOrder([&](Usage use) {
                // The access result has the old variable's pointer type, so the using instruction
                // needs only this operand changed.
                auto* access =
                    ir.CreateInstruction<Access>(b.InstructionResult(user_type), var->Result(),
                                                 Vector<Value*, 1>{b.Constant(core::u32(0))});
                access->InsertBefore(use.instruction);
                use.instruction->SetOperand(use.operand_index, access->Result());
            });
            // Only valid once the loop has redirected the uses.
            user_var->Destroy();
        }
        return layout;
    }
};

}  // namespace

Result<PushConstantLayout> PreparePushConstants(Module& ir,
                                                const PreparePushConstantsConfig& config) {
    // An invalid module comes back as a failure before any change, whereas bad offsets trip the
    // assertion in Run().
    auto valid = ValidateBeforePass(ir, "core.PreparePushConstants", {});
    if (valid != Success) {
        return valid.Failure();
    }
    return PreparePushConstantsState{config, ir}.Run();
}

}  // namespace lumo::core::ir::transform
