// core.Std140.
#include "lumo/lang/core/ir/transform/std140.h"

#include <string>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

using Indices = Vector<Value*, 8>;

// Splits the small matrices of uniform variables into column members and rebuilds the declared
// values where they are read. Process first maps the store types through RewriteType, which fills
// rewritten_types and member_indices; only then does it swap the variables, because rewriting an
// access looks up member positions there. Replace dispatches on the user of a replaced value:
// accesses go to ReplaceAccess, which translates declared indices into std140 ones, and loads
// through a pointer go to Convert, which turns the loaded std140 value back into the declared
// type. Both rely on RebuildMatrix to gather columns.
struct Std140State {
    Module& ir;
    Builder b{ir};
    core::type::Manager& ty{ir.Types()};
    SymbolTable& sym{ir.symbols};
    /// The std140 form of every type met so far.
    Hashmap<const core::type::Type*, const core::type::Type*, 8> rewritten_types{};
    /// The index in the std140 structure of each declared member (its first column for a
    /// decomposed matrix).
    Hashmap<const core::type::StructMember*, uint32_t, 8> member_indices{};
    /// The conversion function of each declared structure.
    Hashmap<const core::type::Struct*, Function*, 4> convert_helpers{};

    void Process() {
        if (ir.root_block->IsEmpty()) {
            return;
        }
        struct Rewrite {
            Var* var;
            const core::type::Type* std140_type;
        };
        // Variables are collected first and replaced in a second loop, because ReplaceWith and
        // Destroy change the root block that this loop walks.
        Vector<Rewrite, 4> worklist;
        for (Instruction* inst : *ir.root_block) {
            auto* var = inst->As<Var>();
            if (var == nullptr) {
                continue;
            }
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            if (ptr == nullptr || ptr->AddressSpace() != core::AddressSpace::kUniform) {
                continue;
            }
            const core::type::Type* std140_type = RewriteType(ptr->StoreType());
            // Types are compared by pointer: RewriteType returns the same type when nothing inside
            // it needs splitting, and such a variable is left as it is.
            if (std140_type != ptr->StoreType()) {
                worklist.Push(Rewrite{var, std140_type});
            }
        }
        for (const Rewrite& rw : worklist) {
            Var* new_var = b.Var(ty.ptr(core::AddressSpace::kUniform, rw.std140_type));
            if (auto& bp = rw.var->BindingPoint()) {
                new_var->SetBindingPoint(bp->group, bp->binding);
            }
            if (Symbol name = ir.GetName(rw.var)) {
                ir.SetName(new_var->Result(), name);
            }
            // The users are rewritten while the old variable still exists, since ReplaceAccess
            // reads the declared store type from the access's old object.
            rw.var->Result()->ForEachUseInOrder(
                [&](Usage use) { Replace(use.instruction, new_var->Result()); });
            rw.var->ReplaceWith(new_var);
            rw.var->Destroy();
        }
    }

    // Returns the matrix if its columns must be split, else null, so callers can test and bind in
    // one step. Column size decides: vec2<f32> (8 bytes) and vec3<f32> (12) split, vec4<f32> (16)
    // does not, and vec4<f16> (8) splits despite its four rows.
    static const core::type::Matrix* NeedsDecomposing(const core::type::Type* type) {
        auto* mat = type->As<core::type::Matrix>();
        if (mat != nullptr && mat->ColumnType()->Size() % 16 != 0) {
            return mat;
        }
        return nullptr;
    }

    // Steps one level into a type whose elements all share one type. Structures do not qualify, so
    // ReplaceAccess handles them in a branch of its own.
    static const core::type::Type* ElementOf(const core::type::Type* type) {
        if (auto* arr = type->As<core::type::Array>()) {
            return arr->ElemType();
        }
        if (auto* vec = type->As<core::type::Vector>()) {
            return vec->Type();
        }
        if (auto* mat = type->As<core::type::Matrix>()) {
            return mat->ColumnType();
        }
        LUMO_ICE() << "no element type in " << type->FriendlyName();
        return nullptr;
    }

    const core::type::Type* RewriteType(const core::type::Type* type) {
        // Not GetOrAdd: rewriting a composite rewrites its inner types into the same map.
        if (auto* found = rewritten_types.Get(type)) {
            return *found;
        }
        const core::type::Type* result = ComputeStd140Type(type);
        // Unchanged types are stored too, so RewriteStruct runs once per structure and adds each
        // member to member_indices once.
        rewritten_types.Add(type, result);
        return result;
    }

    const core::type::Type* ComputeStd140Type(const core::type::Type* type) {
        if (auto* arr = type->As<core::type::Array>()) {
            auto count = arr->ConstantCount();
            if (!count) {
                // Uniform buffers hold no runtime-sized arrays.
                return type;
            }
            const core::type::Type* elem = RewriteType(arr->ElemType());
            // Hand back the declared array itself, since callers detect a change by comparing
            // pointers.
            if (elem == arr->ElemType()) {
                return type;
            }
            // The std140 element has the size and alignment of the declared one, so the
            // declared stride (implicit or explicit) stays valid.
            return ty.array(elem, *count, arr->Stride());
        }
        if (auto* str = type->As<core::type::Struct>()) {
            return RewriteStruct(str);
        }
        if (auto* mat = NeedsDecomposing(type)) {
            return MatrixStruct(mat);
        }
        return type;
    }

    // Builds the new member list and drops it if nothing changed. Members behind a split matrix
    // move up: in { v: vec4<f32>, m: mat2x2<f32>, f: f32 }, v stays at 0, the columns of m take 1
    // and 2, and f goes from 2 to 3.
    const core::type::Type* RewriteStruct(const core::type::Struct* str) {
        bool changed = false;
        Vector<const core::type::StructMember*, 8> members;
        uint32_t index = 0;
        for (const core::type::StructMember* member : str->Members()) {
            // Recorded for unchanged structures as well, because ReplaceAccess looks up the
            // members of any structure on its path.
            member_indices.Add(member, index);
            if (auto* mat = NeedsDecomposing(member->Type())) {
                changed = true;
                const core::type::Vector* col = mat->ColumnType();
                for (uint32_t i = 0; i < mat->Columns(); i++) {
                    Symbol name = sym.New(member->Name().Name() + "_col" + std::to_string(i));
                    // Columns are col->Align() bytes apart, as in the matrix: vec3<f32> has size
                    // 12 but alignment 16, so a mat3x3<f32> at offset 0 gets columns at 0, 16 and
                    // 32.
                    members.Push(ty.Get<core::type::StructMember>(
                        name, col, index++, member->Offset() + i * col->Align(), col->Align(),
                        col->Size(), core::InterfaceAttributes{}));
                }
                continue;
            }
            const core::type::Type* member_type = RewriteType(member->Type());
            changed = changed || member_type != member->Type();
            members.Push(ty.Get<core::type::StructMember>(
                member->Name(), member_type, index++, member->Offset(), member->Align(),
                member->Size(), core::InterfaceAttributes{}));
        }
        if (!changed) {
            return str;
        }
        // The declared layout is kept as it is, not recomputed from the new members.
        auto* out =
            ty.Get<core::type::Struct>(sym.New(str->Name().Name() + "_std140"), std::move(members),
                                       str->Align(), str->Size(), str->SizeNoPadding());
        out->SetStructFlag(static_cast<core::type::StructFlag>(str->StructFlags()));
        return out;
    }

    // Used where no enclosing member list can take the columns. The cache in RewriteType makes all
    // uses of one matrix type share one structure.
    const core::type::Type* MatrixStruct(const core::type::Matrix* mat) {
        const core::type::Vector* col = mat->ColumnType();
        const std::string name = "mat" + std::to_string(mat->Columns()) + "x" +
                                 std::to_string(mat->Rows()) + "_" + mat->Type()->FriendlyName() +
                                 "_std140";
        Vector<const core::type::StructMember*, 4> members;
        for (uint32_t i = 0; i < mat->Columns(); i++) {
            members.Push(ty.Get<core::type::StructMember>(
                sym.New("col" + std::to_string(i)), col, i, i * col->Align(), col->Align(),
                col->Size(), core::InterfaceAttributes{}));
        }
        const uint32_t align = col->Align();
        // The size counts full strides, while the unpadded size ends with the last column's data:
        // mat3x3<f32> gives 3 * 16 = 48 and 2 * 16 + 12 = 44.
        return ty.Get<core::type::Struct>(sym.New(name), std::move(members), align,
                                          mat->Columns() * align,
                                          (mat->Columns() - 1) * align + col->Size());
    }

    /// Rewrites @p user, a user of a value that @p replacement now stands for.
    void Replace(Instruction* user, Value* replacement) {
        b.InsertBefore(user, [&] {
            if (auto* access = user->As<Access>()) {
                ReplaceAccess(access, replacement);
            } else if (auto* load = user->As<Load>()) {
                // A replacement that is not a pointer has already been read from the buffer, so
                // the load just gives way to it. Uniform memory is read-only, so reading at the
                // access instead of at the load yields the same value.
                Value* value = replacement;
                if (replacement->Type()->Is<core::type::Pointer>()) {
                    value = Convert(b.Load(replacement)->Result(), load->Result()->Type());
                }
                load->Result()->ReplaceAllUsesWith(value);
                load->Destroy();
            } else if (auto* lve = user->As<LoadVectorElement>()) {
                if (replacement->Type()->Is<core::type::Pointer>()) {
                    // Vectors keep their type in the std140 form.
                    lve->SetOperand(LoadVectorElement::kFromOperandOffset, replacement);
                } else {
                    // A value has no address to load from, so it is indexed instead. The new
                    // access takes over the detached result, which means the users of that result
                    // need no change.
                    b.Access(lve->DetachResult(), replacement, lve->Index());
                    lve->Destroy();
                }
            } else if (auto* let = user->As<Let>()) {
                // The pointer that the let named may now be a value, so its users take the
                // replacement directly.
                let->Result()->ForEachUseInOrder(
                    [&](Usage use) { Replace(use.instruction, replacement); });
                let->Destroy();
            }
        });
    }

    void ReplaceAccess(Access* access, Value* replacement) {
        auto* object_view = access->Object()->Type()->As<core::type::MemoryView>();
        if (object_view == nullptr || object_view->AddressSpace() != core::AddressSpace::kUniform) {
            return;
        }
        if (!replacement->Type()->Is<core::type::Pointer>()) {
            // A rebuilt value: the access now indexes it directly.
            access->SetOperand(Access::kObjectOperandOffset, replacement);
            // The result was a pointer into the matrix and is now the column or component itself,
            // so ptr<uniform, vec2<f32>> becomes vec2<f32>. A load of it then takes the
            // non-pointer path in Replace and disappears.
            access->Result()->SetType(access->Result()->Type()->UnwrapPtrOrRef());
            access->Result()->ForEachUseInOrder(
                [&](Usage use) { Replace(use.instruction, access->Result()); });
            return;
        }

        // cur follows the declared type index by index, while indices collects the matching std140
        // path. r is where that path starts: the buffer pointer, or a rebuilt matrix once a
        // dynamic column index has been met.
        Value* r = replacement;
        const core::type::Type* cur = object_view->StoreType();
        Indices indices;
        // Whenever cur is a matrix to split, the last entry of indices must be the index of its
        // column 0. A buffer that is itself such a matrix has no earlier index to provide that, so
        // start at 0.
        if (NeedsDecomposing(cur)) {
            indices.Push(b.Constant(core::u32(0)));
        }
        for (Value* idx : access->Indices()) {
            if (auto* mat = NeedsDecomposing(cur)) {
                if (auto* c = idx->As<Constant>()) {
                    // A constant column is added to the index of column 0, so only that column is
                    // read. With column 0 at member 1, m[1] gives 1 + 1 = 2.
                    indices.Back() = b.Constant(
                        core::u32(ConstantU32(indices.Back()) + c->Value()->ValueAs<uint32_t>()));
                } else {
                    // The columns are separate members, and a structure member cannot be chosen at
                    // run time. All of them are loaded into a matrix value, and the path restarts
                    // from that value with idx as its first entry.
                    r = RebuildMatrix(mat, r, indices);
                    indices.Clear();
                    indices.Push(idx);
                }
                cur = mat->ColumnType();
            } else if (auto* str = cur->As<core::type::Struct>()) {
                const core::type::StructMember* member =
                    str->Members()[idx->As<Constant>()->Value()->ValueAs<uint32_t>()];
                indices.Push(b.Constant(core::u32(*member_indices.Get(member))));
                cur = member->Type();
            } else {
                indices.Push(idx);
                cur = ElementOf(cur);
                // The element is now a structure of columns, so the path needs one more entry:
                // arr[1] becomes 1, 0, and a constant column 1 after it turns that into 1, 1.
                if (NeedsDecomposing(cur)) {
                    indices.Push(b.Constant(core::u32(0)));
                }
            }
        }
        // The chain ends at a whole matrix, which no longer exists in the buffer as one object to
        // point to, so the users get the rebuilt value.
        if (auto* mat = NeedsDecomposing(cur)) {
            r = RebuildMatrix(mat, r, indices);
        } else if (!indices.IsEmpty()) {
            // A pointer must name the std140 form, as its target may be a structure or array that
            // holds split matrices. After a rebuild only a column or component remains, and those
            // keep their declared type.
            const core::type::Type* result_type =
                r->Type()->Is<core::type::Pointer>()
                    ? ty.ptr(core::AddressSpace::kUniform, RewriteType(cur), core::Access::kRead)
                    : cur;
            r = b.Access(result_type, r, indices)->Result();
        }
        access->Result()->ForEachUseInOrder([&](Usage use) { Replace(use.instruction, r); });
        access->Destroy();
    }

    static uint32_t ConstantU32(Value* value) {
        return value->As<Constant>()->Value()->ValueAs<uint32_t>();
    }

    /// Builds the matrix @p mat from its column members in @p source (a pointer or a value),
    /// reached by @p indices, whose last entry is the index of column 0's member.
    Value* RebuildMatrix(const core::type::Matrix* mat, Value* source, Indices indices) {
        LUMO_ASSERT(!indices.IsEmpty());
        const uint32_t first = ConstantU32(indices.Back());
        const core::type::Vector* col = mat->ColumnType();
        Vector<Value*, 4> columns;
        for (uint32_t i = 0; i < mat->Columns(); i++) {
            // Only the last entry varies: with first = 1 and two columns, members 1 and 2 are
            // read. indices was passed by value, so the caller's path is unaffected.
            indices.Back() = b.Constant(core::u32(first + i));
            if (source->Type()->Is<core::type::Pointer>()) {
                auto* ptr = b.Access(ty.ptr(core::AddressSpace::kUniform, col, core::Access::kRead),
                                     source, indices);
                columns.Push(b.Load(ptr)->Result());
            } else {
                columns.Push(b.Access(col, source, indices)->Result());
            }
        }
        return b.Construct(mat, std::move(columns))->Result();
    }

    /// @returns @p value (of the std140 form of @p type) as a value of @p type.
    Value* Convert(Value* value, const core::type::Type* type) {
        if (value->Type() == type) {
            return value;
        }
        if (auto* str = type->As<core::type::Struct>()) {
            return b.Call(str, ConvertHelper(str), value)->Result();
        }
        if (auto* arr = type->As<core::type::Array>()) {
            auto count = arr->ConstantCount();
            LUMO_ASSERT(count);
            const core::type::Type* src_elem = ElementOf(value->Type());
            const core::type::Type* elem = arr->ElemType();
            // The elements are converted one at a time under a run-time index, so the result is
            // assembled in a function variable and loaded whole after the loop.
            Var* copy = b.Var(ty.ptr(core::AddressSpace::kFunction, arr));
            b.LoopRange(core::u32(0), core::u32(*count), core::u32(1), [&](Value* idx) {
                Value* from = Convert(b.Access(src_elem, value, idx)->Result(), elem);
                auto* to = b.Access(ty.ptr(core::AddressSpace::kFunction, elem), copy, idx);
                b.Store(to, from);
            });
            return b.Load(copy)->Result();
        }
        if (auto* mat = NeedsDecomposing(type)) {
            // Here the value is a structure made by MatrixStruct, whose columns start at member 0.
            return RebuildMatrix(mat, value, Indices{b.Constant(core::u32(0))});
        }
        return value;
    }

    Function* ConvertHelper(const core::type::Struct* str) {
        if (auto* found = convert_helpers.Get(str)) {
            return *found;
        }
        Function* fn = b.Function("lumo_convert_" + str->Name().Name(), str);
        auto* input = b.FunctionParam("lumo_input", RewriteType(str));
        fn->SetParams({input});
        // Registered before the body is built, because Convert can re-enter this method for a
        // nested structure and add to the same map.
        convert_helpers.Add(str, fn);
        b.Append(fn->Block(), [&] {
            Vector<Value*, 8> args;
            // k is the std140 index and must advance exactly as index does in RewriteStruct: by
            // the column count for a split matrix, by one otherwise.
            uint32_t k = 0;
            for (const core::type::StructMember* member : str->Members()) {
                if (auto* mat = NeedsDecomposing(member->Type())) {
                    args.Push(RebuildMatrix(mat, input, Indices{b.Constant(core::u32(k))}));
                    k += mat->Columns();
                } else {
                    auto* elem = b.Access(RewriteType(member->Type()), input, core::u32(k));
                    args.Push(Convert(elem->Result(), member->Type()));
                    k++;
                }
            }
            b.Return(fn, b.Construct(str, std::move(args)));
        });
        return fn;
    }
};

}  // namespace

Result<SuccessType> Std140(Module& ir) {
    // Validation comes before any change to the module. Pointers to vector elements are accepted
    // since an access chain may end at a single component of a column.
    auto valid =
        ValidateBeforePass(ir, "core.Std140", Capabilities{Capability::kAllowVectorElementPointer});
    if (valid != Success) {
        return valid;
    }
    Std140State{ir}.Process();
    return Success;
}

}  // namespace lumo::core::ir::transform
