// core.Bgra8UnormPolyfill.
#include "lumo/lang/core/ir/transform/bgra8unorm_polyfill.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::ir::transform {

namespace {

// Replaces bgra8unorm textures where they are declared, first as root variables and then as
// function parameters, and carries each new value through its uses. ReplaceUses rebuilds loads and
// recurses into their results, and adds a swizzle where a texel is stored or loaded. It does not
// follow a texture into a called function: the second loop of Process retypes that function's
// parameter, so a call and its callee can differ in type until Process has finished.
struct Bgra8unormPolyfillState {
    Module& ir;
    // Members are initialized in declaration order, so ir has to stay ahead of b and ty, which are
    // built from it.
    Builder b{ir};
    core::type::Manager& ty = ir.Types();

    /// @returns @p type as a bgra8unorm storage texture, else null.
    static const core::type::StorageTexture* AsBgra8(const core::type::Type* type) {
        // Null covers both a type that is no storage texture and a storage texture of another
        // format, so callers need a single test.
        auto* tex = type->As<core::type::StorageTexture>();
        return tex != nullptr && tex->TexelFormat() == TexelFormat::kBgra8Unorm ? tex : nullptr;
    }

    const core::type::StorageTexture* Rgba8Of(const core::type::StorageTexture* tex) {
        return ty.storage_texture(tex->Dim(), TexelFormat::kRgba8Unorm, tex->Access());
    }

    void Process() {
        if (!ir.root_block->IsEmpty()) {
            // Old variables are gathered here and destroyed after the loop, because destroying one
            // inside it would remove the instruction the iteration stands on.
            Vector<Var*, 4> replaced;
            for (Instruction* inst : *ir.root_block) {
                auto* var = inst->As<Var>();
                if (var == nullptr) {
                    continue;
                }
                auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
                const core::type::StorageTexture* tex = ptr ? AsBgra8(ptr->StoreType()) : nullptr;
                if (tex == nullptr) {
                    continue;
                }
                Var* new_var = b.Var(ty.ptr(AddressSpace::kHandle, Rgba8Of(tex)));
                if (auto& bp = var->BindingPoint()) {
                    new_var->SetBindingPoint(bp->group, bp->binding);
                }
                // Placed ahead of the old variable, the new one takes over its position in the
                // root block, and the forward walk does not come to it.
                new_var->InsertBefore(var);
                if (Symbol name = ir.GetName(var->Result()); name.IsValid()) {
                    ir.SetName(new_var->Result(), name);
                }
                ReplaceUses(var->Result(), new_var->Result());
                replaced.Push(var);
            }
            for (Var* var : replaced) {
                var->Destroy();
            }
        }

        for (Function* func : ir.functions) {
            // Params() is read again on each turn because SetParams replaces the list inside the
            // loop.
            for (size_t i = 0; i < func->Params().Length(); i++) {
                FunctionParam* old_param = func->Params()[i];
                const core::type::StorageTexture* tex = AsBgra8(old_param->Type());
                if (tex == nullptr) {
                    continue;
                }
                FunctionParam* new_param = b.FunctionParam(Rgba8Of(tex));
                if (Symbol name = ir.GetName(old_param); name.IsValid()) {
                    ir.SetName(new_param, name);
                }
                // Copying the current list keeps the other parameters in place, along with
                // replacements already made for this function.
                Vector<FunctionParam*, 4> params(func->Params());
                params[i] = new_param;
                func->SetParams(params);
                ReplaceUses(old_param, new_param);
            }
        }
    }

    /// Moves every use of @p old_value to @p new_value, following loads of a replaced variable and
    /// swizzling the texels that cross a textureStore or textureLoad.
    void ReplaceUses(Value* old_value, Value* new_value) {
        old_value->ForEachUseInOrder([&](Usage use) {
            Instruction* inst = use.instruction;
            if (auto* load = inst->As<Load>()) {
                // A load of the new variable has the new texture type, so the old load cannot be
                // kept. Its own uses are moved by the recursion before it is destroyed.
                Load* new_load = b.Load(new_value);
                new_load->InsertBefore(load);
                ReplaceUses(load->Result(), new_load->Result());
                load->Destroy();
            } else if (auto* call = inst->As<CoreBuiltinCall>()) {
                // (2, 1, 0, 3) exchanges the red and blue channels.
                call->SetOperand(use.operand_index, new_value);
                if (call->Func() == BuiltinFn::kTextureStore) {
                    auto* tex = new_value->Type()->As<core::type::StorageTexture>();
                    // The arguments are texture, coordinates and value, with an array index before
                    // the value for array textures. The value is therefore argument 2, or 3 for an
                    // array.
                    const size_t value_arg = core::type::IsTextureArray(tex->Dim()) ? 3 : 2;
                    Value* texel = call->Args()[value_arg];
                    // A texel (0.25, 0.5, 0.75, 1.0) is stored as (0.75, 0.5, 0.25, 1.0).
                    // Exchanging twice gives back the start, so the load below uses the same
                    // indices.
                    Swizzle* swizzle = b.Swizzle(texel->Type(), texel, {2, 1, 0, 3});
                    swizzle->InsertBefore(call);
                    // Args() begins at FirstArgumentIndex(), which is added here to turn an
                    // argument number into an operand number.
                    call->SetOperand(call->FirstArgumentIndex() + value_arg, swizzle->Result());
                } else if (call->Func() == BuiltinFn::kTextureLoad) {
                    // The swizzle reads the call's result only once every other use has moved
                    // to it, so it does not redirect itself.
                    Swizzle* swizzle = b.Swizzle(call->Result()->Type(), nullptr, {2, 1, 0, 3});
                    call->Result()->ReplaceAllUsesWith(swizzle->Result());
                    swizzle->InsertAfter(call);
                    swizzle->SetOperand(Swizzle::kObjectOperandOffset, call->Result());
                }
            } else if (inst->Is<UserCall>()) {
                // The argument alone changes here; the matching parameter gets its type from the
                // function loop in Process.
                inst->SetOperand(use.operand_index, new_value);
            } else {
                LUMO_ICE() << "Switch() matched no cases. Type: " << inst->TypeInfo().name;
            }
        });
    }
};

}  // namespace

Result<SuccessType> Bgra8UnormPolyfill(Module& ir) {
    auto valid = ValidateBeforePass(ir, "core.Bgra8UnormPolyfill", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    Bgra8unormPolyfillState{ir}.Process();
    return Success;
}

}  // namespace lumo::core::ir::transform
