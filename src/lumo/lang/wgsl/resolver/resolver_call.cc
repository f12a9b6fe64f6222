// Call expressions: builtin and user function calls, value constructors and conversions, array
// and structure constructors, with the call targets cached per signature.

#include <algorithm>
#include <string>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/intrinsic/table.h"
#include "lumo/lang/wgsl/resolver/incomplete_type.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

using core::EvaluationStage;

// Turns a call expression into a sem::Call with its target, evaluation stage and, where possible,
// constant value. Call gathers the arguments and picks a route by the kind of the target;
// constructors of scalars, vectors and matrices and the builtins go through a cached overload
// look-up, while arrays, structures and subgroup matrices make their targets directly. Once the
// target is known, MaterializeArguments rewrites the argument list in place to suit the
// parameters, and FoldCall evaluates what is constant, so that order matters. Targets are shared
// between calls with equal keys. A null result stands for failure and is handed up unchanged.
size_t Resolver::CallTargetKey::HashCode() const {
    auto hash = Hash(key, return_type, extra);
    for (auto& param : parameters) {
        hash = HashCombine(hash, param.type, param.usage);
    }
    return hash;
}

// Has to look at the fields that HashCode mixes in, since equal keys must have equal hashes. The
// number of parameters is compared here though it is not hashed by itself. Types are compared by
// address.
bool Resolver::CallTargetKey::operator==(const CallTargetKey& other) const {
    if (key != other.key || return_type != other.return_type || extra != other.extra ||
        parameters.Length() != other.parameters.Length()) {
        // With the lengths known to be equal, the loop can index both lists without a further
        // bounds test.
        return false;
    }
    for (size_t i = 0; i < parameters.Length(); ++i) {
        if (parameters[i].type != other.parameters[i].type ||
            parameters[i].usage != other.parameters[i].usage) {
            return false;
        }
    }
    return true;
}

namespace {

// The overload record alone does not identify a target: a generic overload used with f32 and with
// i32 shares the record but differs in return type and parameters, so these go into the key. The
// extra number is for the caller; BuiltinCall passes the builtin there and CtorOrConv passes 0.
template <typename KEY>
KEY KeyOf(const core::intrinsic::Overload& overload, uint64_t extra) {
    KEY key;
    key.key = overload.info;
    key.return_type = overload.return_type;
    key.parameters = overload.parameters;
    key.extra = extra;
    return key;
}

/// True when @p ty holds a subgroup matrix anywhere inside it.
bool ContainsSubgroupMatrix(const core::type::Type* ty) {
    if (ty->Is<core::type::SubgroupMatrix>()) {
        return true;
    }
    // Arrays are followed through their element and structures through their members, to any
    // depth. The recursion ends because a WGSL type cannot contain itself.
    if (auto* arr = ty->As<core::type::Array>()) {
        return ContainsSubgroupMatrix(arr->ElemType());
    }
    if (auto* str = ty->As<core::type::Struct>()) {
        for (auto* member : str->Members()) {
            if (ContainsSubgroupMatrix(member->Type())) {
                return true;
            }
        }
    }
    return false;
}

// A width outside 2 to 4 gives kNone, which CtorOrConv turns into the error "type is not
// constructible".
wgsl::intrinsic::CtorConv VectorKind(uint32_t width) {
    using wgsl::intrinsic::CtorConv;
    switch (width) {
        case 2:
            return CtorConv::kVec2;
        case 3:
            return CtorConv::kVec3;
        case 4:
            return CtorConv::kVec4;
        default:
            return CtorConv::kNone;
    }
}

wgsl::intrinsic::CtorConv MatrixKind(uint32_t columns, uint32_t rows) {
    // The bounds matter because the sum below is not unique without them: 1 column and 5 rows
    // would give 3 * 1 + 5 = 8, the number of mat2x2. Inside them the numbers run without gaps,
    // mat2x4 being 10, mat3x2 11 and mat4x4 16.
    if (columns < 2 || columns > 4 || rows < 2 || rows > 4) {
        return wgsl::intrinsic::CtorConv::kNone;
    }
    // The matrix kinds follow vec4 in column-major order: mat2x2 is 3 * 2 + 2.
    return static_cast<wgsl::intrinsic::CtorConv>(3 * columns + rows);
}

}  // namespace

// Expects the target and the arguments to have their semantic nodes already, as it reads them from
// sem_ and does not resolve them itself.
const sem::ValueExpression* Resolver::Call(const ast::CallExpression* expr) {
    auto* target = sem_.Get<sem::Expression>(expr->target);
    CallArguments args;
    for (auto* arg : expr->args) {
        auto* value = sem_.GetVal(arg);
        // One argument without a value node ends the call, so the routes below can use the entries
        // of args.values without a null test.
        if (value == nullptr) {
            return nullptr;
        }
        // The call takes the highest stage among its arguments, so a single runtime argument is
        // enough to make it a runtime call. This depends on the order in which the stages are
        // declared.
        args.stage = std::max(args.stage, value->Stage());
        args.behaviors.Add(value->Behaviors());
        args.has_side_effects |= value->HasSideEffects();
        args.values.Push(value);
    }
    // An argument that completes normally brings in kNext. It is taken out so that, in
    // FunctionCall, the behaviors of the callee alone decide whether control goes on after the
    // call.
    args.behaviors.Remove(sem::Behavior::kNext);

    const sem::Call* call = nullptr;
    if (auto* fn = target->As<sem::FunctionExpression>()) {
        call = FunctionCall(expr, fn->Function(), args);
    } else if (auto* ty_expr = target->As<sem::TypeExpression>()) {
        // An incomplete type is a name such as array or vec3 without its template arguments; they
        // have to be worked out from the call arguments.
        if (auto* incomplete = ty_expr->Type()->As<IncompleteType>()) {
            call = InferredCtor(expr, incomplete, args);
            if (call != nullptr) {
                // Writes the inferred type back, so that the target expression names the finished
                // type from here on. For a failed call the incomplete type is left in place.
                const_cast<sem::TypeExpression*>(ty_expr)->SetType(call->Type());
            }
        } else {
            call = TypeCtorOrConv(expr, ty_expr->Type(), args);
        }
    } else if (auto* builtin = target->As<sem::BuiltinEnumExpression<wgsl::BuiltinFn>>()) {
        call = BuiltinCall(expr, builtin->Value(), args);
    } else {
        sem_.ErrorUnexpectedExprKind(target, "call target");
        return nullptr;
    }
    // The null test has to come first, as the validator is given the call itself. The current
    // statement is passed along because whether a result is used depends on where the call stands.
    if (call == nullptr || !validator_.CheckMustUse(call, current_statement_)) {
        return nullptr;
    }
    return call;
}

// Changes the argument list in place, so callers must build the sem::Call from the list after this
// step. On failure it returns false, and the list may be partly rewritten.
bool Resolver::MaterializeArguments(Vector<const sem::ValueExpression*, 8>& args,
                                    const sem::CallTarget* target) {
    const auto& params = target->Parameters();
    // The counts may differ at this point, since some callers check them only afterwards. Stopping
    // at the shorter list keeps the indexing in range and leaves surplus arguments as they were.
    for (size_t i = 0, n = std::min(args.Length(), params.Length()); i < n; ++i) {
        const core::type::Type* param_ty = params[i]->Type();
        if (ShouldMaterializeArgument(param_ty)) {
            args[i] = Materialize(args[i], param_ty);
            if (args[i] == nullptr) {
                return false;
            }
        }
        // A parameter that is not a reference takes a value, so the argument is loaded, after
        // materialization. A reference parameter keeps the reference, which a load would lose.
        if (!param_ty->Is<core::type::Reference>()) {
            args[i] = Load(args[i]);
        }
    }
    return true;
}

// Produces one entry for each argument, in order, so that the positions match the parameters.
// Arguments beyond the last parameter go in unconverted. An entry may be null, and FoldCall looks
// for that before it evaluates.
bool Resolver::ConvertArguments(VectorRef<const sem::ValueExpression*> args,
                                const sem::CallTarget* target,
                                Vector<const core::constant::Value*, 8>& values) {
    const auto& params = target->Parameters();
    for (size_t i = 0; i < args.Length(); ++i) {
        const core::constant::Value* value = args[i]->ConstantValue();
        if (i < params.Length() &&
            !ConvertValue(value, params[i]->Type(), args[i]->Declaration()->source)) {
            return false;
        }
        values.Push(value);
    }
    return true;
}

// Settles the final stage and the constant value of a call. A null const_eval_fn at the constant
// stage comes from ArrayCtor or StructCtor; the other two callers raise the stage to runtime when
// their overload has no evaluation function.
const sem::Call* Resolver::FoldCall(const ast::CallExpression* expr,
                                    const sem::CallTarget* target,
                                    VectorRef<const sem::ValueExpression*> args,
                                    EvaluationStage stage,
                                    core::intrinsic::ConstEvalFn const_eval_fn,
                                    bool has_side_effects) {
    const core::constant::Value* value = nullptr;
    // Tested before the constant case, so a call in a part that is not evaluated is not computed
    // even with constant arguments, and cannot raise an evaluation error.
    if (NotEvaluated(expr)) {
        stage = EvaluationStage::kNotEvaluated;
    } else if (stage == EvaluationStage::kConstant) {
        Vector<const core::constant::Value*, 8> values;
        if (!ConvertArguments(args, target, values)) {
            return nullptr;
        }
        // Only an argument inside a short-circuited operand has no value.
        if (std::any_of(values.begin(), values.end(), [](auto* v) { return v == nullptr; })) {
            stage = EvaluationStage::kNotEvaluated;
        } else if (const_eval_fn != nullptr) {
            // The evaluation function is a pointer to a member of the evaluator, hence the call
            // through const_eval_. It is given the converted values and not the arguments.
            auto result = (const_eval_.*const_eval_fn)(target->ReturnType(), values, expr->source);
            if (result != Success) {
                return nullptr;
            }
            value = result.Get();
        } else {
            auto result = const_eval_.ArrayOrStructCtor(target->ReturnType(), values);
            if (result != Success) {
                return nullptr;
            }
            value = result.Get();
            // The evaluation can succeed and still give no value. The stage is then moved to
            // runtime, so that this path does not label a call constant while it has nothing to
            // show for it.
            if (value == nullptr) {
                stage = EvaluationStage::kRuntime;
            }
        }
    }
    return builder_.create<sem::Call>(expr, target, stage, args, current_statement_, value,
                                      has_side_effects);
}

// A call of a user function is not folded, even when its arguments are constant: its stage is
// runtime or not evaluated, its value is null, and it counts as having side effects whatever the
// body does.
const sem::Call* Resolver::FunctionCall(const ast::CallExpression* expr,
                                        const sem::Function* target,
                                        CallArguments& args) {
    if (!MaterializeArguments(args.values, target)) {
        return nullptr;
    }
    const EvaluationStage stage =
        NotEvaluated(expr) ? EvaluationStage::kNotEvaluated : EvaluationStage::kRuntime;
    auto* call = builder_.create<sem::Call>(expr, target, stage, args.values, current_statement_,
                                            nullptr, /* has_side_effects */ true);
    // Checked before the bookkeeping below, so a call that is refused does not appear among the
    // call sites of the callee or the direct calls of the caller.
    if (!validator_.CheckFunctionCall(call, current_statement_)) {
        return nullptr;
    }
    sem::Behaviors behaviors = args.behaviors;
    // The result combines what the arguments may do with what the callee may do; kNext was removed
    // from the first part in Call.
    behaviors.Add(target->Behaviors());
    call->SetBehaviors(behaviors);
    const_cast<sem::Function*>(target)->AddCallSite(call);
    if (current_function_ != nullptr) {
        // The transitively called set follows from the direct calls when first asked for.
        current_function_->AddDirectCall(call);
        // Copying the set of the callee is enough for a whole chain: if f calls g and g calls h,
        // the set of g already holds the globals of h. This needs the callee to be resolved before
        // its callers.
        for (auto* global : target->TransitivelyReferencedGlobals()) {
            current_function_->AddTransitivelyReferencedGlobal(global);
        }
        // Comes after the globals have been added, and a failure here drops the call although the
        // caller has already recorded it.
        if (!AliasAnalysisForFunctionCall(call)) {
            return nullptr;
        }
    }
    return call;
}

// Scalars are told apart by their own kinds and need no template argument. Vectors and matrices
// pass their element type along, which fixes the overload to that type. Types matched by none of
// the tests, such as samplers, end in the error at the bottom.
const sem::Call* Resolver::TypeCtorOrConv(const ast::CallExpression* expr,
                                          const core::type::Type* ty,
                                          CallArguments& args) {
    using wgsl::intrinsic::CtorConv;
    // Has to precede the type tests, which would otherwise be made on a null pointer.
    if (ty == nullptr) {
        AddError(expr->source) << "type is not constructible";
        return nullptr;
    }
    if (ty->Is<core::type::I32>()) {
        return CtorOrConv(expr, ty, CtorConv::kI32, nullptr, args);
    }
    if (ty->Is<core::type::U32>()) {
        return CtorOrConv(expr, ty, CtorConv::kU32, nullptr, args);
    }
    if (ty->Is<core::type::F32>()) {
        return CtorOrConv(expr, ty, CtorConv::kF32, nullptr, args);
    }
    if (ty->Is<core::type::F16>()) {
        // The f16 type name itself was checked against the enabled extensions.
        return CtorOrConv(expr, ty, CtorConv::kF16, nullptr, args);
    }
    if (ty->Is<core::type::Bool>()) {
        return CtorOrConv(expr, ty, CtorConv::kBool, nullptr, args);
    }
    if (auto* vec = ty->As<core::type::Vector>()) {
        return CtorOrConv(expr, ty, VectorKind(vec->Width()), vec->Type(), args);
    }
    if (auto* mat = ty->As<core::type::Matrix>()) {
        return CtorOrConv(expr, ty, MatrixKind(mat->Columns(), mat->Rows()), mat->Type(), args);
    }
    // Inferred arrays come through here as well, once InferredCtor has made the complete array
    // type.
    if (auto* arr = ty->As<sem::Array>()) {
        return ArrayCtor(expr, arr, args);
    }
    if (auto* str = ty->As<core::type::Struct>()) {
        return StructCtor(expr, str, args);
    }
    if (auto* matrix = ty->As<core::type::SubgroupMatrix>()) {
        return SubgroupMatrixCtor(expr, matrix, args);
    }
    AddError(expr->source) << "type is not constructible";
    return nullptr;
}

// The target is made to fit the number of arguments, whatever that is, and the validator then
// refuses more than one. The stage is left out of the key because this target is created as a
// runtime one in every case.
const sem::Call* Resolver::SubgroupMatrixCtor(const ast::CallExpression* expr,
                                              const core::type::SubgroupMatrix* matrix,
                                              CallArguments& args) {
    CallTargetKey key;
    key.key = matrix;
    key.extra = args.values.Length();
    const sem::CallTarget* target = subgroup_matrix_ctors_.GetOrAdd(key, [&] {
        Vector<sem::Parameter*, 8> params;
        for (size_t i = 0; i < args.values.Length(); ++i) {
            // The parameters have the element type, so a literal such as 2.0 for an f32 matrix is
            // materialized to f32 by the next step.
            params.Push(
                builder_.create<sem::Parameter>(nullptr, static_cast<uint32_t>(i), matrix->Type()));
        }
        return builder_.create<sem::ValueConstructor>(matrix, params, EvaluationStage::kRuntime);
    });
    if (!MaterializeArguments(args.values, target)) {
        return nullptr;
    }
    if (!validator_.CheckSubgroupMatrixConstructor(expr, matrix)) {
        return nullptr;
    }
    // A subgroup matrix gets no constant value here, so even a call with constant arguments, or
    // with none, is a runtime call.
    const EvaluationStage stage =
        NotEvaluated(expr) ? EvaluationStage::kNotEvaluated : EvaluationStage::kRuntime;
    return builder_.create<sem::Call>(expr, target, stage, args.values, current_statement_, nullptr,
                                      args.has_side_effects);
}

// For array the complete type is worked out here and the call handed back to TypeCtorOrConv. For
// vectors and matrices the type stays null and the overload look-up derives the element type from
// the arguments.
const sem::Call* Resolver::InferredCtor(const ast::CallExpression* expr,
                                        const IncompleteType* incomplete,
                                        CallArguments& args) {
    using wgsl::intrinsic::CtorConv;
    // The switch has no default, so a compiler can point out an enumerator without a case; at run
    // time such a value reaches the internal error below.
    switch (incomplete->inferable) {
        case InferableBuiltinType::kArray: {
            Vector<const core::type::Type*, 8> types;
            for (auto* arg : args.values) {
                // References are unwrapped because a variable and a plain value of the same type
                // should agree on an element type.
                types.Push(arg->Type()->UnwrapRef());
            }
            // The common type is one that the arguments can all convert to, so array(1, 2.5) has
            // an element type that also holds 2.5.
            const core::type::Type* element = core::type::Type::Common(types);
            if (element == nullptr) {
                AddError(expr->source)
                    << "cannot infer common array element type from constructor arguments";
                Hashset<const core::type::Type*, 8> listed;
                for (size_t i = 0; i < args.values.Length(); ++i) {
                    // One note is given for each different type, at the first argument that has
                    // it: array(1i, 2f, 3i) gets notes for arguments 0 and 1. The types are
                    // compared here without unwrapping references.
                    if (listed.Add(args.values[i]->Type())) {
                        AddNote(expr->args[i]->source)
                            << "argument " << i << " is of type '"
                            << sem_.TypeNameOf(args.values[i]->Type()) << "'";
                    }
                }
                return nullptr;
            }
            // The length of an inferred array is the number of arguments, so array(1, 2, 3) has
            // three elements.
            auto* count = types_.Get<core::type::ConstantArrayCount>(
                static_cast<uint32_t>(args.values.Length()));
            auto* arr =
                ArrayType(element, count, /* explicit_stride */ 0, expr->source, expr->source);
            if (arr == nullptr) {
                return nullptr;
            }
            return TypeCtorOrConv(expr, arr, args);
        }
        case InferableBuiltinType::kVec2:
            // Both the type and the template argument are null, which keeps this key apart from
            // that of vec2<f32>, where the element type leads the list.
            return CtorOrConv(expr, nullptr, CtorConv::kVec2, nullptr, args);
        case InferableBuiltinType::kVec3:
            return CtorOrConv(expr, nullptr, CtorConv::kVec3, nullptr, args);
        case InferableBuiltinType::kVec4:
            return CtorOrConv(expr, nullptr, CtorConv::kVec4, nullptr, args);
        case InferableBuiltinType::kMat2x2:
            return CtorOrConv(expr, nullptr, MatrixKind(2, 2), nullptr, args);
        case InferableBuiltinType::kMat2x3:
            return CtorOrConv(expr, nullptr, MatrixKind(2, 3), nullptr, args);
        case InferableBuiltinType::kMat2x4:
            return CtorOrConv(expr, nullptr, MatrixKind(2, 4), nullptr, args);
        case InferableBuiltinType::kMat3x2:
            return CtorOrConv(expr, nullptr, MatrixKind(3, 2), nullptr, args);
        case InferableBuiltinType::kMat3x3:
            return CtorOrConv(expr, nullptr, MatrixKind(3, 3), nullptr, args);
        case InferableBuiltinType::kMat3x4:
            return CtorOrConv(expr, nullptr, MatrixKind(3, 4), nullptr, args);
        case InferableBuiltinType::kMat4x2:
            return CtorOrConv(expr, nullptr, MatrixKind(4, 2), nullptr, args);
        case InferableBuiltinType::kMat4x3:
            return CtorOrConv(expr, nullptr, MatrixKind(4, 3), nullptr, args);
        case InferableBuiltinType::kMat4x4:
            return CtorOrConv(expr, nullptr, MatrixKind(4, 4), nullptr, args);
    }
    LUMO_ICE() << "unhandled IncompleteType builtin: " << core::ToString(incomplete->builtin_type);
    return nullptr;
}

// The builtin flag sits in bit 0, the stage from bit 1, the number of types from bit 8, the
// template count from bit 16 and the entry from bit 24. For a builtin with entry 5, stage number
// 0, two types and no template arguments the word is 0x05000201. Types are then mixed in one after
// the other, so their order counts.
size_t Resolver::CallOverloadKey::HashCode() const {
    // The small fields in one word: one value hashed instead of five (a collision only costs a
    // comparison).
    const uint64_t kind = (static_cast<uint64_t>(entry) << 24) ^
                          (static_cast<uint64_t>(template_count) << 16) ^
                          (static_cast<uint64_t>(types.Length()) << 8) ^
                          (static_cast<uint64_t>(stage) << 1) ^ static_cast<uint64_t>(builtin);
    lumo::HashCode hash = Hash(kind);
    for (const core::type::Type* type : types) {
        hash = HashCombine(hash, type);
    }
    return hash;
}

// Template and argument types share one list, so template_count has to be compared as well:
// bitcast<f32> of an i32 has the types f32, i32 with a count of 1, while a call with those two
// arguments has a count of 0. The builtin flag separates the numbers of builtins from those of
// constructor kinds.
bool Resolver::CallOverloadKey::operator==(const CallOverloadKey& other) const {
    if (builtin != other.builtin || entry != other.entry || stage != other.stage ||
        template_count != other.template_count || types.Length() != other.types.Length()) {
        return false;
    }
    for (size_t i = 0; i < types.Length(); i++) {
        if (types[i] != other.types[i]) {
            return false;
        }
    }
    return true;
}

// Gives the overload for a signature and runs the look-up only the first time that signature
// succeeds. The result points into the cache entry and is not owned by the caller, and the key is
// used up when a new entry is made.
template <typename LOOKUP>
const core::intrinsic::Overload* Resolver::CallOverload(const Source& source,
                                                        CallOverloadKey&& key,
                                                        LOOKUP&& lookup) {
    // One hash serves the look-up and, for a new signature, the insertion.
    const lumo::HashCode hash = Hasher<CallOverloadKey>{}(key);
    if (auto* cached = call_overloads_.FindHashed(key, hash)) {
        return &cached->value;
    }
    auto overload = lookup(key);
    // A failure is not stored, so a second call with the same bad signature is looked up again and
    // gets its own error at its own place.
    if (overload != Success) {
        AddError(source) << overload.Failure();
        return nullptr;
    }
    // The key is still needed to find the slot, so it is moved into the entry only on the next
    // line, after the look-up and the search are done with it.
    auto* entry = call_overloads_.Link(call_overloads_.EditHashed(key, hash));
    entry->Construct(std::move(key), std::move(overload.Get()));
    return &entry->value;
}

const sem::Call* Resolver::CtorOrConv(const ast::CallExpression* expr,
                                      const core::type::Type* ty,
                                      wgsl::intrinsic::CtorConv kind,
                                      const core::type::Type* template_arg,
                                      CallArguments& args) {
    // This kind comes from VectorKind or MatrixKind for sizes that have no constructor.
    if (kind == wgsl::intrinsic::CtorConv::kNone) {
        AddError(expr->source) << "type is not constructible";
        return nullptr;
    }
    CallOverloadKey key;
    key.entry = static_cast<size_t>(kind);
    key.stage = args.stage;
    // The template argument has to be pushed before the argument types, because the look-up splits
    // the list by position. vec3<f32>(1, 2, 3) gives f32 followed by three argument types and a
    // count of 1; vec3(1, 2, 3) gives the three types and a count of 0.
    if (template_arg != nullptr) {
        key.types.Push(template_arg);
        key.template_count = 1;
    }
    for (auto* arg : args.values) {
        // Unwrapping references lets a call with a variable and a call with a value of the same
        // type share one cached overload.
        key.types.Push(arg->Type()->UnwrapRef());
    }
    const core::intrinsic::Overload* overload =
        CallOverload(expr->source, std::move(key), [&](const CallOverloadKey& k) {
            // Truncate keeps the leading template arguments and Offset skips them, so the two
            // slices together cover the list once. The type ty is not part of the key; the kind
            // and the template argument represent it there.
            const auto template_args = k.types.Slice().Truncate(k.template_count);
            const auto arg_types = k.types.Slice().Offset(k.template_count);
            return core::intrinsic::LookupCtorConv(intrinsic_context_, ty, k.entry, template_args,
                                                   arg_types, k.stage);
        });
    if (overload == nullptr) {
        return nullptr;
    }
    // Without an evaluation function the result cannot be computed by the resolver, so the target
    // is a runtime one and raises the stage of the call below.
    const EvaluationStage target_stage =
        overload->const_eval_fn != nullptr ? EvaluationStage::kConstant : EvaluationStage::kRuntime;
    const sem::CallTarget* target = nullptr;
    // The flag tells a constructor, which takes a list of parameters, from a conversion such as
    // i32(1.5f), which has exactly one source value. The two kinds are cached in separate maps.
    if ((overload->info->flags & core::intrinsic::kConstructor) != 0) {
        target = value_constructors_.GetOrAdd(KeyOf<CallTargetKey>(*overload, 0), [&] {
            Vector<sem::Parameter*, 8> params;
            for (size_t i = 0; i < overload->parameters.Length(); ++i) {
                params.Push(builder_.create<sem::Parameter>(nullptr, static_cast<uint32_t>(i),
                                                            overload->parameters[i].type,
                                                            overload->parameters[i].usage));
            }
            return builder_.create<sem::ValueConstructor>(overload->return_type, params,
                                                          target_stage);
        });
    } else {
        target = value_conversions_.GetOrAdd(KeyOf<CallTargetKey>(*overload, 0), [&] {
            // Reads the first parameter without a test, so an overload that lacks the constructor
            // flag must have one.
            auto* param = builder_.create<sem::Parameter>(nullptr, 0u, overload->parameters[0].type,
                                                          overload->parameters[0].usage);
            return builder_.create<sem::ValueConversion>(overload->return_type, param,
                                                         target_stage);
        });
    }
    // Can run only now, as the parameter types it aims at come from the chosen overload.
    if (!MaterializeArguments(args.values, target)) {
        return nullptr;
    }
    return FoldCall(expr, target, args.values, std::max(target_stage, args.stage),
                    overload->const_eval_fn, args.has_side_effects);
}

// An array constructor has as many parameters as the call has arguments, so two calls for the same
// array type may need different targets. The validator judges afterwards whether the count fits
// the array.
const sem::Call* Resolver::ArrayCtor(const ast::CallExpression* expr,
                                     const sem::Array* arr,
                                     CallArguments& args) {
    CallTargetKey key;
    key.key = arr;
    // The count sits above the low eight bits and the stage inside them, so three arguments give
    // 0x300 plus the stage number. The stage belongs in the key because the target is created with
    // it; otherwise a runtime call could be given a target made for a constant one.
    key.extra =
        (static_cast<uint64_t>(args.values.Length()) << 8) | static_cast<uint64_t>(args.stage);
    const sem::CallTarget* target = array_ctors_.GetOrAdd(key, [&] {
        Vector<sem::Parameter*, 8> params;
        for (size_t i = 0; i < args.values.Length(); ++i) {
            params.Push(builder_.create<sem::Parameter>(nullptr, static_cast<uint32_t>(i),
                                                        arr->ElemType()));
        }
        return builder_.create<sem::ValueConstructor>(arr, params, args.stage);
    });
    // The order matters: the validator runs after the arguments have been materialized, and is
    // skipped when that failed.
    if (!MaterializeArguments(args.values, target) ||
        !validator_.CheckArrayConstructor(expr, arr)) {
        return nullptr;
    }
    // Subgroup matrices have no constant value here, so an array that holds them must not reach
    // the constant evaluation in FoldCall, even if its arguments would allow it.
    const EvaluationStage stage =
        ContainsSubgroupMatrix(arr) ? EvaluationStage::kRuntime : args.stage;
    // The null function makes FoldCall use ArrayOrStructCtor for constant arguments.
    return FoldCall(expr, target, args.values, stage, nullptr, args.has_side_effects);
}

// Works like ArrayCtor, except that each parameter takes its type from the member at the same
// position.
const sem::Call* Resolver::StructCtor(const ast::CallExpression* expr,
                                      const core::type::Struct* str,
                                      CallArguments& args) {
    CallTargetKey key;
    key.key = str;
    key.extra =
        (static_cast<uint64_t>(args.values.Length()) << 8) | static_cast<uint64_t>(args.stage);
    const sem::CallTarget* target = struct_ctors_.GetOrAdd(key, [&] {
        Vector<sem::Parameter*, 8> params;
        // A call may have more or fewer arguments than the structure has members. The shorter
        // count keeps the member index in range, and the wrong number is left to the validator
        // below.
        const size_t n = std::min(args.values.Length(), str->Members().Length());
        for (size_t i = 0; i < n; ++i) {
            params.Push(builder_.create<sem::Parameter>(nullptr, static_cast<uint32_t>(i),
                                                        str->Members()[i]->Type()));
        }
        return builder_.create<sem::ValueConstructor>(str, params, args.stage);
    });
    if (!MaterializeArguments(args.values, target) ||
        !validator_.CheckStructureConstructor(expr, str)) {
        return nullptr;
    }
    // A subgroup matrix may be nested in a member, for instance inside an array, so the whole
    // structure is searched before constant evaluation is allowed.
    const EvaluationStage stage =
        ContainsSubgroupMatrix(str) ? EvaluationStage::kRuntime : args.stage;
    return FoldCall(expr, target, args.values, stage, nullptr, args.has_side_effects);
}

// The steps build on each other: look-up, shared target, materialized arguments, folding,
// recording in the current function, and then the checks, which need the finished call. Memory
// effects are registered once the general requirements have passed.
const sem::Call* Resolver::BuiltinCall(const ast::CallExpression* expr,
                                       wgsl::BuiltinFn fn,
                                       CallArguments& args) {
    CallOverloadKey key;
    key.builtin = true;
    key.entry = static_cast<size_t>(fn);
    key.stage = args.stage;
    // Template arguments of a builtin (bitcast<T>) are types.
    if (auto* tmpl = expr->target->identifier->As<ast::TemplatedIdentifier>()) {
        // Each template argument has to name a type; one that does not ends the call here, before
        // an overload is looked up.
        for (auto* arg : tmpl->arguments) {
            auto* ty = sem_.AsTypeExpression(sem_.Get<sem::Expression>(arg));
            if (ty == nullptr) {
                return nullptr;
            }
            key.types.Push(ty->Type());
        }
    }
    // Has to be taken before the argument types are added, because it marks where the template
    // arguments end in the shared list.
    key.template_count = key.types.Length();
    for (auto* arg : args.values) {
        key.types.Push(arg->Type()->UnwrapRef());
    }
    const core::intrinsic::Overload* overload =
        CallOverload(expr->source, std::move(key), [&](const CallOverloadKey& k) {
            const auto template_args = k.types.Slice().Truncate(k.template_count);
            const auto arg_types = k.types.Slice().Offset(k.template_count);
            return core::intrinsic::LookupFn(intrinsic_context_, wgsl::BuiltinFnName(fn),
                                             k.entry, template_args, arg_types, k.stage);
        });
    if (overload == nullptr) {
        return nullptr;
    }
    // The builtin goes into the key besides the overload data, because the target stores which
    // builtin it is for.
    const sem::BuiltinFn* target =
        builtins_.GetOrAdd(KeyOf<CallTargetKey>(*overload, static_cast<uint64_t>(fn)), [&] {
            Vector<sem::Parameter*, 8> params;
            for (size_t i = 0; i < overload->parameters.Length(); ++i) {
                params.Push(builder_.create<sem::Parameter>(nullptr, static_cast<uint32_t>(i),
                                                            overload->parameters[i].type,
                                                            overload->parameters[i].usage));
            }
            const EvaluationStage stage = overload->const_eval_fn != nullptr
                                              ? EvaluationStage::kConstant
                                              : EvaluationStage::kRuntime;
            return builder_.create<sem::BuiltinFn>(fn, overload->return_type, params, stage,
                                                   overload->info->Stages(), overload->info);
        });

    // This builtin materializes its argument without a wanted type, so the type follows from the
    // argument itself and not from the parameter. The general path is bypassed, and with it the
    // load of a reference.
    if (fn == wgsl::BuiltinFn::kLumoMaterialize) {
        if (!args.values.IsEmpty()) {
            args.values[0] = Materialize(args.values[0]);
            if (args.values[0] == nullptr) {
                return nullptr;
            }
        }
    } else if (!MaterializeArguments(args.values, target)) {
        return nullptr;
    }
    // Just a warning: the call is resolved as usual.
    if (target->IsDeprecated()) {
        AddWarning(expr->source) << "use of deprecated builtin";
    }
    // The call is constant only if the builtin can be evaluated and its arguments are constant
    // too. Side effects of an argument count for the call even when the builtin has none of its
    // own.
    auto* call =
        FoldCall(expr, target, args.values, std::max(args.stage, target->Stage()),
                 overload->const_eval_fn, target->HasSideEffects() || args.has_side_effects);
    if (call == nullptr) {
        return nullptr;
    }
    // Code outside a function has no caller to record the call in.
    if (current_function_ != nullptr) {
        current_function_->AddDirectlyCalledBuiltin(target);
        current_function_->AddDirectCall(call);
    }
    // The texture check is reached only for texture builtins that met the general requirements.
    if (!validator_.CheckBuiltinRequirements(call) ||
        (target->IsTexture() && !validator_.CheckTextureBuiltinArguments(call))) {
        return nullptr;
    }

    bool ok = true;
    // The family picks the inner switch, and that is also what makes it valid to dereference the
    // result of the matching As function. The switches have no default, so a compiler can report a
    // builtin that was added without a decision here.
    switch (wgsl::FamilyOf(fn)) {
        case wgsl::BuiltinFamily::kSynchronization:
            switch (*wgsl::AsSynchronization(fn)) {
                case wgsl::SynchronizationBuiltin::kWorkgroupUniformLoad:
                    // The builtin reads workgroup memory through its pointer argument, which an
                    // ordinary load of the argument would not show, so the read is registered by
                    // hand.
                    RegisterLoad(args.values[0]);
                    break;
                case wgsl::SynchronizationBuiltin::kStorageBarrier:
                case wgsl::SynchronizationBuiltin::kWorkgroupBarrier:
                case wgsl::SynchronizationBuiltin::kTextureBarrier:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kAtomic:
            switch (*wgsl::AsAtomic(fn)) {
                case wgsl::AtomicBuiltin::kAtomicLoad:
                    RegisterLoad(args.values[0]);
                    break;
                case wgsl::AtomicBuiltin::kAtomicStore:
                    RegisterStore(args.values[0]);
                    break;
                case wgsl::AtomicBuiltin::kAtomicAdd:
                case wgsl::AtomicBuiltin::kAtomicSub:
                case wgsl::AtomicBuiltin::kAtomicMax:
                case wgsl::AtomicBuiltin::kAtomicMin:
                case wgsl::AtomicBuiltin::kAtomicAnd:
                case wgsl::AtomicBuiltin::kAtomicOr:
                case wgsl::AtomicBuiltin::kAtomicXor:
                case wgsl::AtomicBuiltin::kAtomicExchange:
                case wgsl::AtomicBuiltin::kAtomicCompareExchangeWeak:
                    // These builtins read the old value and write a new one in a single step, so
                    // both effects are registered. The compare-exchange counts as a write even
                    // though it may leave the memory unchanged.
                    RegisterLoad(args.values[0]);
                    RegisterStore(args.values[0]);
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kSubgroup:
            switch (*wgsl::AsSubgroup(fn)) {
                case wgsl::SubgroupBuiltin::kSubgroupBroadcast:
                    ok = validator_.CheckSubgroupBroadcast(call);
                    break;
                case wgsl::SubgroupBuiltin::kSubgroupShuffle:
                case wgsl::SubgroupBuiltin::kSubgroupShuffleXor:
                case wgsl::SubgroupBuiltin::kSubgroupShuffleUp:
                case wgsl::SubgroupBuiltin::kSubgroupShuffleDown:
                    ok = validator_.CheckSubgroupShuffle(fn, call);
                    break;
                case wgsl::SubgroupBuiltin::kQuadBroadcast:
                    ok = validator_.CheckQuadBroadcast(call);
                    break;
                // Listed without an action on purpose: these need no check beyond the general ones
                // above.
                case wgsl::SubgroupBuiltin::kSubgroupBallot:
                case wgsl::SubgroupBuiltin::kSubgroupElect:
                case wgsl::SubgroupBuiltin::kSubgroupBroadcastFirst:
                case wgsl::SubgroupBuiltin::kSubgroupAdd:
                case wgsl::SubgroupBuiltin::kSubgroupInclusiveAdd:
                case wgsl::SubgroupBuiltin::kSubgroupExclusiveAdd:
                case wgsl::SubgroupBuiltin::kSubgroupMul:
                case wgsl::SubgroupBuiltin::kSubgroupInclusiveMul:
                case wgsl::SubgroupBuiltin::kSubgroupExclusiveMul:
                case wgsl::SubgroupBuiltin::kSubgroupAnd:
                case wgsl::SubgroupBuiltin::kSubgroupOr:
                case wgsl::SubgroupBuiltin::kSubgroupXor:
                case wgsl::SubgroupBuiltin::kSubgroupMin:
                case wgsl::SubgroupBuiltin::kSubgroupMax:
                case wgsl::SubgroupBuiltin::kSubgroupAll:
                case wgsl::SubgroupBuiltin::kSubgroupAny:
                case wgsl::SubgroupBuiltin::kQuadSwapX:
                case wgsl::SubgroupBuiltin::kQuadSwapY:
                case wgsl::SubgroupBuiltin::kQuadSwapDiagonal:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kLogical:
        case wgsl::BuiltinFamily::kArray:
        case wgsl::BuiltinFamily::kBitcast:
        case wgsl::BuiltinFamily::kNumeric:
        case wgsl::BuiltinFamily::kTranscendental:
        case wgsl::BuiltinFamily::kBits:
        case wgsl::BuiltinFamily::kGeometric:
        case wgsl::BuiltinFamily::kPackedDot:
        case wgsl::BuiltinFamily::kPack:
        case wgsl::BuiltinFamily::kUnpack:
        case wgsl::BuiltinFamily::kDerivative:
        case wgsl::BuiltinFamily::kTexture:
        case wgsl::BuiltinFamily::kSubgroupMatrix:
        case wgsl::BuiltinFamily::kInternal:
        case wgsl::BuiltinFamily::kNone:
            break;
    }
    if (!ok) {
        return nullptr;
    }
    // Constant calls were evaluated in full by FoldCall, and calls that are not evaluated must not
    // report evaluation errors. What remains are calls with an unknown argument, where some of the
    // other arguments may still be constant.
    if (call->Stage() != EvaluationStage::kConstant &&
        call->Stage() != EvaluationStage::kNotEvaluated && !PartialConstantCheck(call, fn)) {
        return nullptr;
    }
    if (!validator_.CheckBuiltinCallResult(call)) {
        return nullptr;
    }
    return call;
}

// Finds errors that depend on the constant arguments alone, although the call as a whole is not
// constant. It evaluates the builtin with harmless values in the unknown positions and throws the
// result away; what counts is whether the evaluation succeeds.
bool Resolver::PartialConstantCheck(const sem::Call* call, wgsl::BuiltinFn fn) {
    const auto& args = call->Arguments();
    const auto& params = call->Target()->Parameters();
    // The argument @p i as a constant of its parameter type, or null.
    auto constant = [&](size_t i) -> const core::constant::Value* {
        // The position may be past the end of either list, which is treated like an argument
        // without a constant value.
        if (i >= args.Length() || i >= params.Length()) {
            return nullptr;
        }
        const core::constant::Value* value = args[i]->ConstantValue();
        if (value == nullptr) {
            return nullptr;
        }
        // A conversion failure here is reported again by the full check: skip quietly.
        auto converted = const_eval_.Convert(params[i]->Type(), value, Source{});
        return converted == Success ? converted.Get() : nullptr;
    };
    using Values = Vector<const core::constant::Value*, 4>;
    // The zero has the result type of the call, which for ldexp, extractBits and insertBits is
    // also the type of the operand it replaces. If it cannot be made, the check is skipped.
    auto zero = [&]() -> const core::constant::Value* {
        auto result = const_eval_.Zero(call->Type(), Values{}, call->Declaration()->source);
        return result == Success ? result.Get() : nullptr;
    };
    const Source& source = call->Declaration()->source;
    const core::type::Type* ty = call->Type();
    // Reduces a result to success or failure, so the computed value cannot leak into the call.
    auto check = [&](core::constant::Eval::Result result) { return result == Success; };
    switch (wgsl::FamilyOf(fn)) {
        case wgsl::BuiltinFamily::kNumeric:
            switch (*wgsl::AsNumeric(fn)) {
                case wgsl::NumericBuiltin::kClamp:
                    // The bounds can be wrong whatever the first argument is, so the low bound
                    // takes its place: for clamp(x, 5, 2) the evaluation is clamp(5, 5, 2), which
                    // shows the low bound above the high one.
                    if (auto* low = constant(1), *high = constant(2); low && high) {
                        return check(const_eval_.clamp(ty, Values{low, low, high}, source));
                    }
                    break;
                case wgsl::NumericBuiltin::kLdexp:
                    // The exponent alone can be out of range for the type, as in ldexp(x, 200) for
                    // f32. Zero serves as the other operand, so the operand itself cannot cause an
                    // overflow.
                    if (auto* exponent = constant(1)) {
                        if (auto* z = zero()) {
                            return check(const_eval_.ldexp(ty, Values{z, exponent}, source));
                        }
                    }
                    break;
                case wgsl::NumericBuiltin::kSmoothstep:
                    // The high edge is used for the unknown x. With smoothstep(1, 3, x) this
                    // computes (3 - 1) / (3 - 1) = 1, a value inside the range; equal edges make
                    // the divisor zero whatever x is.
                    if (auto* low = constant(0), *high = constant(1); low && high) {
                        return check(const_eval_.smoothstep(ty, Values{low, high, high}, source));
                    }
                    break;
                case wgsl::NumericBuiltin::kAbs:
                case wgsl::NumericBuiltin::kCeil:
                case wgsl::NumericBuiltin::kFloor:
                case wgsl::NumericBuiltin::kFma:
                case wgsl::NumericBuiltin::kFract:
                case wgsl::NumericBuiltin::kFrexp:
                case wgsl::NumericBuiltin::kMax:
                case wgsl::NumericBuiltin::kMin:
                case wgsl::NumericBuiltin::kMix:
                case wgsl::NumericBuiltin::kModf:
                case wgsl::NumericBuiltin::kQuantizeToF16:
                case wgsl::NumericBuiltin::kRound:
                case wgsl::NumericBuiltin::kSaturate:
                case wgsl::NumericBuiltin::kSign:
                case wgsl::NumericBuiltin::kStep:
                case wgsl::NumericBuiltin::kTrunc:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kBits:
            switch (*wgsl::AsBits(fn)) {
                case wgsl::BitsBuiltin::kExtractBits:
                    // The limit concerns offset and count together, so both have to be constant.
                    // With offset 30 and count 4 the sum is 34, beyond the 32 bits of the operand,
                    // whatever its value.
                    if (auto* offset = constant(1), *count = constant(2); offset && count) {
                        if (auto* z = zero()) {
                            return check(
                                const_eval_.extractBits(ty, Values{z, offset, count}, source));
                        }
                    }
                    break;
                case wgsl::BitsBuiltin::kInsertBits:
                    // The same rule as for extractBits, but the offset and count are arguments 2
                    // and 3, since the base value and the new bits come before them. Both of those
                    // are replaced by zero.
                    if (auto* offset = constant(2), *count = constant(3); offset && count) {
                        if (auto* z = zero()) {
                            return check(
                                const_eval_.insertBits(ty, Values{z, z, offset, count}, source));
                        }
                    }
                    break;
                case wgsl::BitsBuiltin::kCountLeadingZeros:
                case wgsl::BitsBuiltin::kCountOneBits:
                case wgsl::BitsBuiltin::kCountTrailingZeros:
                case wgsl::BitsBuiltin::kFirstLeadingBit:
                case wgsl::BitsBuiltin::kFirstTrailingBit:
                case wgsl::BitsBuiltin::kReverseBits:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kLogical:
        case wgsl::BuiltinFamily::kArray:
        case wgsl::BuiltinFamily::kBitcast:
        case wgsl::BuiltinFamily::kTranscendental:
        case wgsl::BuiltinFamily::kGeometric:
        case wgsl::BuiltinFamily::kPackedDot:
        case wgsl::BuiltinFamily::kPack:
        case wgsl::BuiltinFamily::kUnpack:
        case wgsl::BuiltinFamily::kDerivative:
        case wgsl::BuiltinFamily::kSynchronization:
        case wgsl::BuiltinFamily::kTexture:
        case wgsl::BuiltinFamily::kAtomic:
        case wgsl::BuiltinFamily::kSubgroup:
        case wgsl::BuiltinFamily::kSubgroupMatrix:
        case wgsl::BuiltinFamily::kInternal:
        case wgsl::BuiltinFamily::kNone:
            break;
    }
    // Reached when the builtin has no check here, or when a value that its check needs is not
    // constant. Either way there is nothing to report and the call goes on.
    return true;
}

}  // namespace lumo::resolver
