// hlsl.LocalizeStructArrayAssignment.
#include "lumo/lang/hlsl/writer/raise/localize_struct_array_assignment.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace {

using core::ir::Instruction;
using core::ir::Value;

// Rewrites stores whose target lies in an array inside a structure and is picked by a run-time
// index. One walk over the module replaces pointer lets by their values and gathers the stores.
// Each store is then judged by following its accesses back to the root pointer and stepping
// through the types along the joined indices. Where an array meets a non-constant index, the chain
// is split and the store gives way to a copy, a change and a write-back of that array.
struct StructArrayAssignmentState {
    core::ir::Module& module;
    core::ir::Builder builder{module};
    core::type::Manager& types{module.Types()};

    void Run() {
        // Stores are gathered first and rewritten after the walk: by then no pointer let breaks a
        // chain, and the two stores LocalizeStore emits are not picked up again.
        Vector<core::ir::Store*, 16> stores;
        for (Instruction* inst : module.Instructions()) {
            if (auto* let = inst->As<core::ir::Let>()) {
                if (let->Result()->Type()->Is<core::type::Pointer>()) {
                    let->Result()->ReplaceAllUsesWith(let->Value());
                    let->Destroy();
                }
            } else if (auto* store = inst->As<core::ir::Store>()) {
                stores.Push(store);
            }
        }
        for (core::ir::Store* store : stores) {
            ProcessStore(store);
        }
    }

    // Returns null for a value that no access produced, such as a parameter or a variable's
    // result; this ends the chain in ProcessStore.
    static core::ir::Access* MadeByAccess(Value* value) {
        auto* res = value->As<core::ir::InstructionResult>();
        return res ? res->Instruction()->As<core::ir::Access>() : nullptr;
    }

    void ProcessStore(core::ir::Store* store) {
        auto* ptr = store->To()->Type()->As<core::type::Pointer>();
        if (ptr == nullptr || (ptr->AddressSpace() != core::AddressSpace::kFunction &&
                               ptr->AddressSpace() != core::AddressSpace::kPrivate)) {
            return;
        }
        core::ir::Access* access = MadeByAccess(store->To());
        if (access == nullptr) {
            return;
        }
        // The chain from the root outward: an access of an access's result continues it.
        Vector<core::ir::Access*, 4> chain;
        for (auto* a = access; a != nullptr; a = MadeByAccess(a->Object())) {
            chain.Insert(0, a);
        }
        Value* root = chain[0]->Object();
        Vector<Value*, 4> indices;
        // Accesses with indices {0, i} and {0, j} become the one list 0, i, 0, j.
        for (auto* a : chain) {
            for (Value* index : a->Indices()) {
                indices.Push(index);
            }
        }
        // Two indices are the least that can name a member and then an element of it.
        auto* root_ptr = root->Type()->As<core::type::Pointer>();
        if (root_ptr == nullptr || !root_ptr->StoreType()->Is<core::type::Struct>() ||
            indices.Length() < 2) {
            return;
        }
        const core::type::Type* type = root_ptr->StoreType();
        // After step i, type is what indices 0 to i reach. The last index is only looked at as
        // indices[i + 1], because the array must still be indexed by something.
        for (size_t i = 0; i + 1 < indices.Length(); i++) {
            // Structure members differ in type, so a constant index picks its own; a run-time
            // index steps into something with a single element type.
            if (auto* c = indices[i]->As<core::ir::Constant>()) {
                type = type->Element(c->Value()->ValueAs<uint32_t>());
            } else {
                type = type->Elements().type;
            }
            if (type == nullptr) {
                return;
            }
            if (auto* arr = type->As<core::type::Array>();
                arr && !indices[i + 1]->Is<core::ir::Constant>()) {
                LocalizeStore(store, root, indices, i, arr);
                return;
            }
        }
    }

    /// Stores through a copy of the array reached with indices 0 to @p split, then stores the
    /// copy back.
    void LocalizeStore(core::ir::Store* store,
                       Value* root,
                       VectorRef<Value*> indices,
                       size_t split,
                       const core::type::Array* array_type) {
        auto* ptr = store->To()->Type()->As<core::type::Pointer>();
        builder.InsertBefore(store, [&] {
            Vector<Value*, 4> to_array;
            Vector<Value*, 4> in_array;
            // For indices 0, i, 0, j and split 0, to_array is {0} and in_array is {i, 0, j}.
            for (size_t i = 0; i < indices.Length(); i++) {
                (i <= split ? to_array : in_array).Push(indices[i]);
            }
            auto* array_ptr =
                builder.Access(types.ptr(ptr->AddressSpace(), array_type, core::Access::kReadWrite),
                               root, to_array);
            auto* array_value = builder.Load(array_ptr);
            auto* copy = builder.Var(
                "lumo_array_copy",
                types.ptr(core::AddressSpace::kFunction, array_type, core::Access::kReadWrite));
            // The copy starts with the full array, so elements the store does not touch keep their
            // values when it is written back.
            copy->SetInitializer(array_value->Result());
            auto* element = builder.Access(types.ptr(core::AddressSpace::kFunction,
                                                     ptr->StoreType(), core::Access::kReadWrite),
                                           copy, in_array);
            builder.Store(element, store->From());
            builder.Store(array_ptr, builder.Load(copy));
        });
        // Destroyed last, since it marks the insertion point and supplies the stored value.
        store->Destroy();
    }
};

}  // namespace

Result<SuccessType> LocalizeStructArrayAssignment(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(ir, "hlsl.LocalizeStructArrayAssignment", {});
    if (valid != Success) {
        return valid;
    }
    StructArrayAssignmentState{ir}.Run();
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
