// Materialization of abstract values, the load rule, and constant conversion of values.

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

// Picks the type that an abstract `ty` becomes, or returns null when `ty` has no abstract part to
// replace. A given `target` is returned as it stands for scalars, vectors and matrices, with no
// test here that `ty` fits it, so the caller has to check the pair. Without a target, integers
// become i32 and floats f32: a three-wide vector of abstract integers gives vec3<i32>.
const core::type::Type* Resolver::ConcreteType(const core::type::Type* ty,
                                               const core::type::Type* target,
                                               const Source& source) {
    auto& types = types_;
    auto* i32 = types.Get<core::type::I32>();
    auto* f32 = types.Get<core::type::F32>();
    if (ty->Is<core::type::AbstractInt>()) {
        return target ? target : i32;
    }
    if (ty->Is<core::type::AbstractFloat>()) {
        return target ? target : f32;
    }
    if (auto* vec = ty->As<core::type::Vector>()) {
        if (vec->Type()->Is<core::type::AbstractInt>()) {
            return target ? target : types.vec(i32, vec->Width());
        }
        if (vec->Type()->Is<core::type::AbstractFloat>()) {
            return target ? target : types.vec(f32, vec->Width());
        }
        return nullptr;
    }
    if (auto* mat = ty->As<core::type::Matrix>()) {
        if (mat->Type()->Is<core::type::AbstractFloat>()) {
            return target ? target : types.mat(f32, mat->Columns(), mat->Rows());
        }
        return nullptr;
    }
    // Arrays recurse on their element type, so nested arrays resolve from the inside out. Only the
    // element type is taken from the target; the count stays that of `arr`. Three abstract
    // integers against an array of u32 give a three-element array of u32. A target that is no
    // array counts as none, and the element then gets its default.
    if (auto* arr = ty->As<sem::Array>()) {
        auto* target_arr = target ? target->As<sem::Array>() : nullptr;
        auto* element =
            ConcreteType(arr->ElemType(), target_arr ? target_arr->ElemType() : nullptr, source);
        if (element == nullptr) {
            return nullptr;
        }
        return ArrayType(element, arr->Count(), /* explicit_stride */ 0, source, source);
    }
    // A structure is abstract only if it lists concrete counterparts; the first of them is the
    // default.
    if (auto* str = ty->As<core::type::Struct>()) {
        if (!str->ConcreteTypes().IsEmpty()) {
            return target ? target : str->ConcreteTypes()[0];
        }
    }
    return nullptr;
}

// Null in gives null out, and null is also the result of a failure, so callers can chain this
// without checking in between. An expression that is already concrete comes back unchanged, even
// if its type differs from `target`.
const sem::ValueExpression* Resolver::Materialize(const sem::ValueExpression* expr,
                                                  const core::type::Type* target) {
    if (expr == nullptr) {
        return nullptr;
    }
    // The concrete scalars, the commonest types here, have nothing to materialize: each is told
    // apart by one comparison of its final class, without the call.
    const core::type::Type* ty = expr->Type();
    if (ty->IsAnyOf<core::type::F32, core::type::I32, core::type::U32, core::type::Bool>()) {
        return expr;
    }
    const ast::Expression* decl = expr->Declaration();
    const core::type::Type* concrete = ConcreteType(ty, target, decl->source);
    if (concrete == nullptr) {
        return expr;
    }
    if (!validator_.CheckMaterialize(concrete, expr->Type(), decl->source)) {
        return nullptr;
    }
    const core::constant::Value* value = nullptr;
    // An expression that is not evaluated still gets its concrete type, but the new node carries a
    // null value.
    if (!NotEvaluated(decl)) {
        value = expr->ConstantValue();
        if (value == nullptr) {
            LUMO_ICE() << "Materialize(" << decl->TypeInfo().name
                       << ") called on expression with no constant value";
            return nullptr;
        }
        if (!ConvertValue(value, concrete, decl->source)) {
            return nullptr;
        }
    }
    auto* m = builder_.create<sem::Materialize>(expr, current_statement_, concrete, value);
    m->SetBehaviors(expr->Behaviors());
    // From here on the declaration maps to the wrapper, which keeps the abstract expression as its
    // operand.
    sem_info_.Replace(decl, m);
    return m;
}

// False for a parameter whose innermost element is abstract, such as a vector of abstract floats,
// so that the argument stays abstract too.
bool Resolver::ShouldMaterializeArgument(const core::type::Type* param_type) const {
    if (param_type == nullptr) {
        return false;
    }
    auto* element = param_type->DeepestElement();
    return !element->IsAnyOf<core::type::AbstractInt, core::type::AbstractFloat>();
}

// Replaces `value` in place with its converted form. On failure `value` is left as it was.
bool Resolver::ConvertValue(const core::constant::Value*& value,
                            const core::type::Type* target,
                            const Source& source) {
    // A null value counts as success and stays null.
    if (value == nullptr || value->Type() == target) {
        return true;
    }
    const ConversionKey key{value, target};
    const lumo::HashCode hash = Hasher<ConversionKey>{}(key);
    if (auto* kept = conversions_.FindHashed(key, hash)) {
        value = kept->value;
        return true;
    }
    // A failure is not kept: each use reports it at its own source. Nor is a success that
    // reported something, whose report a later use would then lack.
    const size_t diagnostics_before = diagnostics_.Count();
    auto result = const_eval_.Convert(target, value, source);
    if (result != Success) {
        return false;
    }
    // Success with a null result is an internal error, unlike the failure above.
    if (result.Get() == nullptr) {
        LUMO_ICE() << "ConvertValue(" << value->Type()->FriendlyName() << " -> "
                   << target->FriendlyName() << ") returned invalid value";
        return false;
    }
    if (diagnostics_.Count() == diagnostics_before) {
        conversions_.Add(key, result.Get());
    }
    value = result.Get();
    return true;
}

// Wraps an expression of reference type in a load; any other expression, or null, passes through.
const sem::ValueExpression* Resolver::Load(const sem::ValueExpression* expr) {
    if (expr == nullptr) {
        return nullptr;
    }
    if (!expr->Type()->Is<core::type::Reference>()) {
        return expr;
    }
    auto* load = builder_.create<sem::Load>(expr, current_statement_, expr->Stage());
    load->SetBehaviors(expr->Behaviors());
    sem_info_.Replace(expr->Declaration(), load);
    // Registration takes the reference expression itself, not the load that now stands for it.
    RegisterLoad(expr);
    return load;
}

}  // namespace lumo::resolver
