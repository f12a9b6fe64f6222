// Accessor expressions: indexing (`a[i]`), structure member access (`s.m`) and vector swizzles
// (`v.xzy`), through values, references and, where allowed, pointers.

#include <string>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/value_expression.h"

namespace lumo::resolver {

using core::EvaluationStage;

// Gives the type that indexing or member access works on. For a memory view (a reference or a
// pointer) that is the store type, otherwise the object's own type. A null result means an error
// has been added, so both callers return null without adding another. The object's view type is
// left alone, because callers still need it to decide whether their result is a reference.
const core::type::Type* Resolver::AccessedStorageType(const sem::ValueExpression* object,
                                                      const Source& source) {
    const core::type::Type* ty = object->Type();
    if (auto* view = ty->As<core::type::MemoryView>()) {
        // Only pointers are gated by the feature. A reference is a memory view too, and passes
        // straight through to its store type.
        if (ty->Is<core::type::Pointer>() &&
            !allowed_features_.features.Contains(wgsl::LanguageFeature::kPointerCompositeAccess)) {
            AddError(source) << "pointer composite access requires the "
                                "pointer_composite_access language feature, which is not allowed "
                                "in the current environment";
            return nullptr;
        }
        return view->StoreType();
    }
    return ty;
}

// Resolves `a[i]` by finding the element type, re-wrapping it as a reference if the object is a
// memory view, then constant-evaluating where possible. Any null on the way, from an operand or a
// failed check, makes the result null.
const sem::ValueExpression* Resolver::IndexAccessor(const ast::IndexAccessorExpression* expr) {
    // The index is used as a plain value, so it is materialized to a concrete type and loaded if
    // it is a reference, before its stage and type are examined.
    auto* index = Load(Materialize(sem_.GetVal(expr->index)));
    if (index == nullptr) {
        return nullptr;
    }
    auto* object = sem_.GetVal(expr->object);
    if (object == nullptr) {
        return nullptr;
    }
    // A constant index keeps an abstract object abstract; a runtime index needs a concrete one.
    if (index->Stage() != EvaluationStage::kConstant) {
        object = Materialize(object);
        if (object == nullptr) {
            return nullptr;
        }
    }
    const core::type::Type* storage = AccessedStorageType(object, expr->source);
    if (storage == nullptr) {
        return nullptr;
    }
    // Stays null for any storage type not handled below, such as a scalar or a struct, and that
    // null triggers the error. A matrix yields a column, so indexing a `mat3x2<f32>` gives a
    // `vec2<f32>`.
    const core::type::Type* element = nullptr;
    if (auto* arr = storage->As<core::type::Array>()) {
        element = arr->ElemType();
    } else if (auto* binding_array = storage->As<core::type::BindingArray>()) {
        element = binding_array->ElemType();
    } else if (auto* vec = storage->As<core::type::Vector>()) {
        element = vec->Type();
    } else if (auto* mat = storage->As<core::type::Matrix>()) {
        element = mat->ColumnType();
    }
    if (element == nullptr) {
        AddError(expr->source) << "cannot index type '" << sem_.TypeNameOf(storage) << "'";
        return nullptr;
    }
    const core::type::Type* index_ty = index->Type()->UnwrapRef();
    if (!index_ty->IsAnyOf<core::type::I32, core::type::U32>()) {
        AddError(expr->index->source)
            << "index must be of type 'i32' or 'u32', found: '" << sem_.TypeNameOf(index_ty) << "'";
        return nullptr;
    }
    const core::type::Type* ty = element;
    // Indexing through memory gives a reference to the element, keeping the address space and
    // access mode, so `a[i]` can still be an assignment target. For a `ref<function, array<f32,
    // 4>, read_write>` the result is `ref<function, f32, read_write>`. A pointer object also gives
    // a reference, not a pointer.
    if (auto* view = object->Type()->As<core::type::MemoryView>()) {
        ty = types_.ref(view->AddressSpace(), element, view->Access());
    }

    // The expression can be evaluated no earlier than its later operand. Taking the maximum relies
    // on the enumerators being ordered from earlier to later stages.
    EvaluationStage stage = std::max(object->Stage(), index->Stage());
    const core::constant::Value* value = nullptr;
    // An expression that is not evaluated skips constant evaluation altogether, so an out-of-range
    // constant index reports nothing here and `value` stays null.
    if (NotEvaluated(expr)) {
        stage = EvaluationStage::kNotEvaluated;
    } else if (index->ConstantValue() != nullptr) {
        // The bounds are checked even when the object is not constant.
        auto result = const_eval_.Index(object->ConstantValue(), storage, index->ConstantValue(),
                                        expr->index->source);
        if (result != Success) {
            return nullptr;
        }
        value = result.Get();
    }
    auto* sem = builder_.create<sem::IndexAccessorExpression>(
        expr, ty, stage, object, index, current_statement_, value,
        object->HasSideEffects() || index->HasSideEffects(), object->RootIdentifier());
    // Both operands are evaluated as part of the access, so the result carries the behaviors of
    // the two combined.
    sem::Behaviors behaviors = object->Behaviors();
    behaviors.Add(index->Behaviors());
    sem->SetBehaviors(behaviors);
    return sem;
}

// Chooses between structure member and swizzle by the storage type, not by the spelling of the
// member: `.x` on a structure is looked up as a member name, and on a vector it is a swizzle.
const sem::ValueExpression* Resolver::MemberAccessor(const ast::MemberAccessorExpression* expr) {
    auto* object = sem_.GetVal(expr->object);
    if (object == nullptr) {
        return nullptr;
    }
    const core::type::Type* storage = AccessedStorageType(object, expr->source);
    if (storage == nullptr) {
        return nullptr;
    }
    Mark(expr->member);
    if (auto* str = storage->As<core::type::Struct>()) {
        return StructMemberAccess(expr, object, str);
    }
    if (auto* vec = storage->As<core::type::Vector>()) {
        return SwizzleAccess(expr, object, vec);
    }
    AddError(expr->object->source)
        << "cannot index into expression of type '" << sem_.TypeNameOf(storage) << "'";
    return nullptr;
}

// Finds the member by comparing symbols in declaration order, and reports an error if the loop
// ends without a match.
const sem::ValueExpression* Resolver::StructMemberAccess(const ast::MemberAccessorExpression* expr,
                                                         const sem::ValueExpression* object,
                                                         const core::type::Struct* str) {
    const Symbol symbol = expr->member->symbol;
    const core::type::StructMember* member = nullptr;
    for (auto* m : str->Members()) {
        if (m->Name() == symbol) {
            member = m;
            break;
        }
    }
    if (member == nullptr) {
        AddError(expr->source) << "struct member " << symbol.NameView() << " not found";
        return nullptr;
    }
    const core::type::Type* ty = member->Type();
    // As with indexing, a member reached through a memory view is a reference in the same address
    // space and with the same access mode, so `s.m = 1` has something to store to.
    if (auto* view = object->Type()->As<core::type::MemoryView>()) {
        ty = types_.ref(view->AddressSpace(), ty, view->Access());
    }
    const core::constant::Value* value = nullptr;
    // A constant structure holds its members by position, so the constant of the member is read at
    // the member's index. Otherwise `value` remains null.
    if (auto* obj_value = object->ConstantValue()) {
        value = obj_value->Index(member->Index());
    }
    return builder_.create<sem::StructMemberAccess>(expr, ty, current_statement_, value, object,
                                                    member, object->HasSideEffects(),
                                                    object->RootIdentifier());
}

// Turns each letter of the member name into a component index, checks the name, then builds the
// result type. One letter gives a scalar, or a reference to it; two to four give a new vector, so
// `v.xzy` has indices 0, 2, 1 and three components.
const sem::ValueExpression* Resolver::SwizzleAccess(const ast::MemberAccessorExpression* expr,
                                                    const sem::ValueExpression* object,
                                                    const core::type::Vector* vec) {
    const std::string_view name = expr->member->symbol.NameView();
    const Source& name_source = expr->member->source;
    Vector<uint32_t, 4> indices;
    bool has_rgba = false;
    bool has_xyzw = false;
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t index = 0;
        switch (name[i]) {
            case 'x':
            case 'r':
                index = 0;
                break;
            case 'y':
            case 'g':
                index = 1;
                break;
            case 'z':
            case 'b':
                index = 2;
                break;
            case 'w':
            case 'a':
                index = 3;
                break;
            default: {
                // Located at the offending character of the member name.
                Source source = name_source;
                // Narrows the range to one character: for a name starting at column 10 with the
                // bad letter at `i` = 1, the error spans columns 11 to 12.
                source.range.begin.column =
                    name_source.range.begin.column + static_cast<uint32_t>(i);
                source.range.end = source.range.begin;
                source.range.end.column += 1;
                AddError(source) << "invalid vector swizzle character";
                return nullptr;
            }
        }
        const bool is_rgba = name[i] == 'r' || name[i] == 'g' || name[i] == 'b' || name[i] == 'a';
        has_rgba |= is_rgba;
        has_xyzw |= !is_rgba;
        // Checks the letter against the actual width: `z` is index 2, which a `vec2` rejects and a
        // `vec3` accepts.
        if (index >= vec->Width()) {
            AddError(name_source) << "invalid vector swizzle member";
            return nullptr;
        }
        indices.Push(index);
    }
    // Runs after the letters have been checked and before the mixing test, so `v.xrxrx` on a
    // `vec4` is reported for its size, not for mixing letter sets.
    if (indices.Length() < 1 || indices.Length() > 4) {
        AddError(name_source) << "invalid vector swizzle size";
        return nullptr;
    }
    // Both sets map to the same indices, so `v.xg` would otherwise pass as 0, 1. The flags exist
    // to reject it.
    if (has_rgba && has_xyzw) {
        AddError(name_source) << "invalid mixing of vector swizzle characters rgba with xyzw";
        return nullptr;
    }

    const core::type::Type* ty = nullptr;
    if (indices.Length() == 1) {
        // A single component of a memory view stays a memory view, so that it can be assigned.
        ty = vec->Type();
        if (auto* view = object->Type()->As<core::type::MemoryView>()) {
            ty = types_.ref(view->AddressSpace(), ty, view->Access());
        }
    } else {
        ty = types_.vec(vec->Type(), static_cast<uint32_t>(indices.Length()));
        // Several components make a new value rather than a view into memory, so the whole vector
        // is loaded first and the swizzle picks from that. This covers pointers as well as
        // references.
        if (object->Type()->Is<core::type::MemoryView>()) {
            auto* load = builder_.create<sem::Load>(object, current_statement_, object->Stage());
            load->SetBehaviors(object->Behaviors());
            // Later lookups of the object's AST node now find the load instead of the memory view.
            // RegisterLoad must be given the original view, so it comes before `object` is
            // reassigned.
            sem_info_.Replace(object->Declaration(), load);
            RegisterLoad(object);
            object = load;
        }
    }
    const core::constant::Value* value = nullptr;
    // `object` may be the load by this point, so the constant value, side effects and root
    // identifier are all taken from the load in that case.
    if (auto* obj_value = object->ConstantValue()) {
        auto result = const_eval_.Swizzle(ty, obj_value, indices);
        if (result != Success) {
            return nullptr;
        }
        value = result.Get();
    }
    return builder_.create<sem::Swizzle>(expr, ty, current_statement_, value, object, indices,
                                         object->HasSideEffects(), object->RootIdentifier());
}

}  // namespace lumo::resolver
