// hlsl.ReplaceNonIndexableMatVecStores.
#include "lumo/lang/hlsl/writer/raise/replace_non_indexable_mat_vec_stores.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace {

using core::ir::Instruction;
using core::ir::Value;

/// True for a constant and for a let of a constant.
bool IsConstant(Value* value) {
    if (value->Is<core::ir::Constant>()) {
        return true;
    }
    // One let is looked through and no more: a let of a let of a constant counts as a run-time
    // index.
    if (auto* res = value->As<core::ir::InstructionResult>()) {
        if (auto* let = res->Instruction()->As<core::ir::Let>()) {
            return let->Value()->Is<core::ir::Constant>();
        }
    }
    return false;
}

/// The pointer type of @p to when it points into function or private memory.
const core::type::Pointer* FunctionOrPrivatePtr(Value* to) {
    auto* ptr = to->Type()->As<core::type::Pointer>();
    // Null covers both a value that is no pointer and a pointer into another address space, so
    // callers need one test.
    if (ptr == nullptr || (ptr->AddressSpace() != core::AddressSpace::kFunction &&
                           ptr->AddressSpace() != core::AddressSpace::kPrivate)) {
        return nullptr;
    }
    return ptr;
}

/// @returns the Access that made @p value, or null.
core::ir::Access* MadeByAccess(Value* value) {
    // A function parameter is no instruction result, and a var's result comes from no access; both
    // give null.
    auto* res = value->As<core::ir::InstructionResult>();
    return res ? res->Instruction()->As<core::ir::Access>() : nullptr;
}

// Holds one run of the pass. The builder and the type manager are initialised from the module, so
// it must stay the first member. ColumnRewrite() removes the run-time column index, and
// ElementRewrite() then removes a run-time element index from what is left.
struct MatVecStoresState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};
    core::type::Manager& ty{ir.Types()};

    // Stores are gathered first and rewritten afterwards. By then the pointer lets are gone, and
    // the stores that the rewrites create are not picked up a second time.
    void Run() {
        Vector<core::ir::Store*, 16> stores;
        Vector<core::ir::StoreVectorElement*, 16> element_stores;
        for (Instruction* inst : ir.Instructions()) {
            if (auto* let = inst->As<core::ir::Let>()) {
                LUMO_ASSERT(let->Results().Length() == 1u);
                // Lets of other types stay, which is why IsConstant() has to look through a let
                // when it judges an index.
                if (let->Result()->Type()->Is<core::type::Pointer>()) {
                    // The store's pointer must lead straight to the access that made it.
                    let->Result()->ReplaceAllUsesWith(let->Value());
                    let->Destroy();
                }
            } else if (auto* store = inst->As<core::ir::Store>()) {
                stores.Push(store);
            } else if (auto* element_store = inst->As<core::ir::StoreVectorElement>()) {
                element_stores.Push(element_store);
            }
        }

        for (core::ir::Store* store : stores) {
            auto* ptr = FunctionOrPrivatePtr(store->To());
            // A whole column has a vector type, so other whole stores cannot be column stores. A
            // vector that is not a matrix column passes this test and is turned down later by
            // ColumnRewrite().
            if (ptr == nullptr || !ptr->StoreType()->Is<core::type::Vector>()) {
                continue;
            }
            if (auto* access = MadeByAccess(store->To())) {
                ColumnRewrite(store, access);
            }
        }

        for (core::ir::StoreVectorElement* store : element_stores) {
            if (FunctionOrPrivatePtr(store->To()) == nullptr ||
                !store->To()->Is<core::ir::InstructionResult>()) {
                continue;
            }
            // Must be read before ColumnRewrite(), which destroys the store when it succeeds.
            bool dynamic = !IsConstant(store->Index());
            if (auto* access = MadeByAccess(store->To())) {
                auto new_stores = ColumnRewrite(store, access);
                if (!new_stores.IsEmpty()) {
                    // With both indices at run time, as in m[i][j] = v on a three-column matrix,
                    // the switch holds three element stores that still use j. Each is expanded
                    // inside its own case.
                    if (dynamic) {
                        for (Instruction* column_store : new_stores) {
                            ElementRewrite(column_store->As<core::ir::StoreVectorElement>());
                        }
                    }
                    // The old store no longer exists here, so control must not fall through to the
                    // ElementRewrite() below.
                    continue;
                }
            }
            // Reached when the column index is constant or the vector is not a matrix column, so
            // only the element index needs work.
            if (dynamic) {
                ElementRewrite(store);
            }
        }
    }

    /// When @p access picks a matrix column with a run-time index, replaces @p store (a Store or
    /// a StoreVectorElement through @p access) by a switch over the columns.
    /// @returns the new stores, one per column, or none.
    Vector<Instruction*, 4> ColumnRewrite(Instruction* store, core::ir::Access* access) {
        auto indices = access->Indices();
        LUMO_ASSERT(!indices.IsEmpty());
        // The last index is the one that picks the column: the access yields a pointer to a whole
        // vector, and an element index is carried by the store itself.
        Value* column_index = indices.Back();
        if (IsConstant(column_index)) {
            return {};
        }
        auto* object_ptr = access->Object()->Type()->As<core::type::Pointer>();
        if (object_ptr == nullptr) {
            return {};
        }
        // Follows all indices but the last to find the type that the last one picks from. For an
        // array<mat3x2<f32>, 4> indexed by i, j, one step leads from the array to the matrix.
        const core::type::Type* type = object_ptr->StoreType();
        for (size_t i = 0; i + 1 < indices.Length() && type != nullptr; i++) {
            // A struct's members differ in type, so a constant index must select the exact one. A
            // run-time index needs only the common element type.
            if (auto* c = indices[i]->As<core::ir::Constant>()) {
                type = type->Element(c->Value()->ValueAs<uint32_t>());
            } else if (IsConstant(indices[i])) {
                // IsConstant() was true and the index is not itself a constant, so it must be a
                // let of one and these casts cannot give null.
                auto* let = indices[i]->As<core::ir::InstructionResult>()->Instruction();
                auto* value = let->As<core::ir::Let>()->Value()->As<core::ir::Constant>();
                type = type->Element(value->Value()->ValueAs<uint32_t>());
            } else {
                type = type->Elements().type;
            }
        }
        // An array of vectors ends here with no matrix, and the empty result tells the caller that
        // the store still stands.
        auto* matrix = type ? type->As<core::type::Matrix>() : nullptr;
        if (matrix == nullptr) {
            return {};
        }

        // The store may be of either kind, so its pointer is read as operand 0, which is the same
        // for both.
        auto* to_ptr = store->Operands()[0]->Type()->As<core::type::Pointer>();
        core::AddressSpace space = to_ptr->AddressSpace();
        Vector<Instruction*, 4> new_stores;
        b.InsertBefore(store, [&] {
            Value* matrix_ptr = access->Object();
            // With a single index the object already points to the matrix. Otherwise one access
            // with the leading indices is made ahead of the switch and shared by its cases.
            if (indices.Length() > 1) {
                Vector<Value*, 4> leading;
                for (size_t i = 0; i + 1 < indices.Length(); i++) {
                    leading.Push(indices[i]);
                }
                matrix_ptr = b.Access(ty.ptr(space, matrix, core::Access::kReadWrite),
                                      access->Object(), leading)
                                 ->Result();
            }
            auto* column_ptr_ty = ty.ptr(space, to_ptr->StoreType(), core::Access::kReadWrite);
            auto* s = b.Switch(column_index);
            // A mat3x2 gets cases 0, 1 and 2. The selector has the index's type, while the access
            // inside the case uses a u32 constant.
            for (uint32_t c = 0; c < matrix->Columns(); c++) {
                b.Append(b.Case(s, Vector<core::ir::Constant*, 1>{Selector(column_index, c)}), [&] {
                    auto* column_ptr = b.Access(column_ptr_ty, matrix_ptr, core::u32(c));
                    if (auto* whole = store->As<core::ir::Store>()) {
                        new_stores.Push(b.Store(column_ptr, whole->From()));
                    } else {
                        auto* element = store->As<core::ir::StoreVectorElement>();
                        new_stores.Push(
                            b.StoreVectorElement(column_ptr, element->Index(), element->Value()));
                    }
                    b.ExitSwitch(s);
                });
            }
            // An index that matches no column, such as 3 for a mat3x2, lands here and nothing is
            // stored.
            b.Append(b.DefaultCase(s), [&] { b.ExitSwitch(s); });
        });
        // Destroyed only now, because the cases above read its value and element index.
        store->Destroy();
        // Callers take an empty result to mean that the store was left alone, so a finished
        // rewrite must return at least one.
        LUMO_ASSERT(!new_stores.IsEmpty());
        return new_stores;
    }

    /// A case selector of the column index's own type, so the switch compares like with like.
    core::ir::Constant* Selector(Value* index, uint32_t column) {
        if (index->Type()->Is<core::type::I32>()) {
            return b.Constant(core::i32(static_cast<int32_t>(column)));
        }
        return b.Constant(core::u32(column));
    }

    /// Replaces the element store @p store by a load, a lane-wise select and a whole store.
    void ElementRewrite(core::ir::StoreVectorElement* store) {
        // For a vector (1, 2, 3), value 9 and index 1, the comparison gives (false, true, false)
        // and (1, 9, 3) is stored. An index of 5 matches no lane, so the old vector is written
        // back.
        LUMO_ASSERT(!IsConstant(store->Index()));
        auto* to_ptr = store->To()->Type()->As<core::type::Pointer>();
        LUMO_ASSERT(to_ptr);
        auto* vec = to_ptr->StoreType()->As<core::type::Vector>();
        LUMO_ASSERT(vec);
        uint32_t n = vec->Width();
        // The index and lane vectors take the index's integer type: built as the stored vector's
        // type, a vector of bool would turn every lane number but 0 into true.
        const core::type::Type* index_ty = store->Index()->Type();
        const core::type::Type* index_vec = ty.vec(index_ty, n);
        b.InsertBefore(store, [&] {
            // The final store writes every lane, so the lanes that are not picked must be loaded
            // first.
            auto* old_value = b.Load(store->To());
            // Construct with one scalar repeats it in all lanes, here for the value and below for
            // the index.
            auto* values = b.Construct(vec, store->Value());
            auto* index = b.Construct(index_vec, store->Index());
            Vector<Value*, 4> lanes;
            for (uint32_t k = 0; k < n; k++) {
                lanes.Push(index_ty->Is<core::type::I32>()
                               ? b.Constant(core::i32(static_cast<int32_t>(k)))
                               : b.Constant(core::u32(k)));
            }
            auto* lane_numbers = b.Construct(index_vec, lanes);
            auto* cond =
                b.Binary(core::BinaryOp::kEqual, ty.MatchWidth(ty.Get<core::type::Bool>(), vec),
                         index, lane_numbers);
            // select takes the value for false first, so the old lanes come before the new ones.
            auto* selected = b.Call(vec, core::BuiltinFn::kSelect, old_value, values, cond);
            b.Store(store->To(), selected);
        });
        store->Destroy();
    }
};

}  // namespace

Result<SuccessType> ReplaceNonIndexableMatVecStores(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(ir, "hlsl.ReplaceNonIndexableMatVecStores", {});
    if (valid != Success) {
        return valid;
    }
    // Reached only after validation succeeds; a failure returns before any store is rewritten.
    MatVecStoresState{ir}.Run();
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
