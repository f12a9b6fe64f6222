// core.PreservePadding.
#include "lumo/lang/core/ir/transform/preserve_padding.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

struct PreservePaddingState {
    Module& ir;
    Builder b{ir};
    core::type::Manager& ty{ir.Types()};
    /// The helper made for each padded store type.
    Hashmap<const core::type::Type*, Function*, 8> helpers{};

    void Process() {
        // Collected first, so that the stores the helpers make are never revisited.
        Vector<Store*, 8> worklist;
        for (Instruction* inst : ir.InstructionsOf<Store>()) {
            auto* store = inst->As<Store>();
            if (store == nullptr) {
                continue;
            }
            auto* ptr = store->To()->Type()->As<core::type::Pointer>();
            if (ptr != nullptr && ptr->AddressSpace() == core::AddressSpace::kStorage &&
                HasPadding(ptr->StoreType())) {
                worklist.Push(store);
            }
        }
        for (Store* store : worklist) {
            Instruction* replacement = MakeStore(store->To(), store->From());
            store->ReplaceWith(replacement);
            store->Destroy();
        }
    }

    bool HasPadding(const core::type::Type* type) {
        if (auto* arr = type->As<core::type::Array>()) {
            const core::type::Type* elem = arr->ElemType();
            return arr->Stride() > elem->Size() || HasPadding(elem);
        }
        if (auto* mat = type->As<core::type::Matrix>()) {
            return mat->ColumnType()->Align() > mat->ColumnType()->Size();
        }
        if (auto* str = type->As<core::type::Struct>()) {
            uint32_t sum = 0;
            for (const core::type::StructMember* m : str->Members()) {
                if (m->Offset() > sum || HasPadding(m->Type())) {
                    return true;
                }
                sum += m->Type()->Size();
            }
            return str->Size() > sum;
        }
        return false;
    }

    /// A store of @p value through @p to at the insertion point: a helper call when the type is
    /// padded, else a plain store.
    Instruction* MakeStore(Value* to, Value* value) {
        const core::type::Type* type = value->Type();
        if (!HasPadding(type)) {
            return b.Store(to, value);
        }
        // Not GetOrAdd: building a helper adds the helpers of its inner types to the map.
        Function* helper = nullptr;
        if (Function** existing = helpers.Get(type)) {
            helper = *existing;
        } else {
            helper = MakeHelper(type);
            helpers.Add(type, helper);
        }
        return b.Call(ty.Get<core::type::Void>(), helper, to, value);
    }

    /// Stores element @p idx of @p value (of type @p elem) through element @p idx of
    /// @p target (of pointer type @p elem_ptr): the target access first, then the value access.
    void StorePiece(const core::type::Type* elem_ptr,
                    const core::type::Type* elem,
                    Value* target,
                    Value* value,
                    Value* idx) {
        Value* to = b.Access(elem_ptr, target, idx)->Result();
        Value* from = b.Access(elem, value, idx)->Result();
        MakeStore(to, from);
    }

    Function* MakeHelper(const core::type::Type* type) {
        auto* target = b.FunctionParam("target", ty.ptr(core::AddressSpace::kStorage, type));
        auto* value = b.FunctionParam("value_param", type);
        Function* fn = b.Function("lumo_store_and_preserve_padding", ty.Get<core::type::Void>());
        fn->SetParams({target, value});
        auto storage_ptr = [&](const core::type::Type* store_type) {
            return ty.ptr(core::AddressSpace::kStorage, store_type, core::Access::kReadWrite);
        };
        // Builder::Append saves and restores the insertion point, so helpers of inner types
        // made while this body grows get bodies of their own.
        b.Append(fn->Block(), [&] {
            if (auto* arr = type->As<core::type::Array>()) {
                auto count = arr->ConstantCount();
                if (!count) {
                    LUMO_ICE() << "a padded runtime-sized array cannot be stored whole";
                }
                const core::type::Type* elem = arr->ElemType();
                b.LoopRange(core::u32(0), core::u32(*count), core::u32(1), [&](Value* idx) {
                    StorePiece(storage_ptr(elem), elem, target, value, idx);
                });
            } else if (auto* mat = type->As<core::type::Matrix>()) {
                for (uint32_t i = 0; i < mat->Columns(); i++) {
                    StorePiece(storage_ptr(mat->ColumnType()), mat->ColumnType(), target, value,
                               b.Constant(core::u32(i)));
                }
            } else if (auto* str = type->As<core::type::Struct>()) {
                for (const core::type::StructMember* m : str->Members()) {
                    StorePiece(storage_ptr(m->Type()), m->Type(), target, value,
                               b.Constant(core::u32(m->Index())));
                }
            } else {
                LUMO_UNREACHABLE();
            }
            b.Return(fn);
        });
        return fn;
    }
};

}  // namespace

Result<SuccessType> PreservePadding(Module& ir) {
    auto valid = ValidateBeforePass(ir, "core.PreservePadding",
                                    Capabilities{Capability::kAllowVectorElementPointer});
    if (valid != Success) {
        return valid;
    }
    PreservePaddingState{ir}.Process();
    return Success;
}

}  // namespace lumo::core::ir::transform
