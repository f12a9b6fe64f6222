// lumo::spirv::reader::DecomposeStridedArray.

#include "lumo/lang/spirv/reader/ast_lower/decompose_strided_array.h"

#include <unordered_map>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/expression.h"

// Rewrites arrays that have an explicit element stride so that a padded wrapper structure carries
// the stride instead. Run first looks for a stride attribute and stops if there is none. Otherwise
// it registers three callbacks that fire while the program is cloned: type expressions swap the
// element type for its wrapper, index accesses step into the wrapper's member, and value
// constructors wrap each argument. The callbacks share one map from source array type to wrapper
// name. It is filled when a type expression is cloned, so a constructor has to clone its target
// type before it looks there.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::DecomposeStridedArray);

namespace lumo::spirv::reader {

namespace {

/// Whether the elements of @p arr lie further apart than they would by themselves. A stride
/// below the element's size is that of an array of row-major matrices as memory held it: after
/// TransposeRowMajor only values of the logical matrices have that type, and they need no layout.
bool IsPadded(const core::type::Array* arr) {
    // With array<f32, 4> and stride 16, 16 is not the natural 4 and is at least the element size
    // 4, so the array is padded. With array<mat2x3f, 2> and stride 24, the element takes 32 bytes,
    // so 24 fails the second test.
    return !arr->IsStrideImplicit() && arr->Stride() >= arr->ElemType()->Size();
}

// Accepts null, so callers can pass the type of an expression that has none.
bool IsStridedArray(const core::type::Type* ty) {
    const auto* arr = ty != nullptr ? ty->As<core::type::Array>() : nullptr;
    return arr != nullptr && IsPadded(arr);
}

class DecomposeStridedArrayState {
  public:
    explicit DecomposeStridedArrayState(const Program& program) : state_(program) {}

    // Gives no program when no templated identifier has a stride attribute. A natural stride still
    // counts as work, because its attribute has to go.
    ast::transform::ApplyResult Run() {
        bool has_stride = false;
        for (const ast::Node* node : state_.src.ASTNodes().Objects()) {
            if (const auto* ident = node->As<ast::TemplatedIdentifier>()) {
                for (const ast::Attribute* attr : ident->attributes) {
                    has_stride |= attr->Is<ast::StrideAttribute>();
                }
            }
        }
        if (!has_stride) {
            return std::nullopt;
        }
        // These callbacks only run inside CloneAndResolve below. One that returns null leaves its
        // node to the ordinary clone, which still visits the children.
        ctx().ReplaceAll(
            [this](const ast::IdentifierExpression* expr) { return TypeExpression(expr); });
        ctx().ReplaceAll(
            [this](const ast::IndexAccessorExpression* expr) -> const ast::Expression* {
                const core::type::Type* object = state_.src.TypeOf(expr->object);
                // Through a pointer as through a reference: either way the element is the
                // wrapper structure now.
                if (const auto* view =
                        object != nullptr ? object->As<core::type::MemoryView>() : nullptr) {
                    object = view->StoreType();
                }
                // Only the indexed object's own type decides. In a[1][0] on nested strided arrays,
                // each of the two accesses passes this test by itself, which gives a[1].el[0].el.
                if (!IsStridedArray(object)) {
                    return nullptr;
                }
                // The access is cloned untransformed because a plain clone would call this same
                // callback on it again. Its children are still transformed.
                return b().MemberAccessor(ctx().CloneUntransformed(expr), "el");
            });
        ctx().ReplaceAll(
            [this](const ast::CallExpression* expr) { return ArrayConstructor(expr); });
        return state_.CloneAndResolve();
    }

  private:
    ast::CloneContext& ctx() { return state_.ctx.ctx; }
    ProgramBuilder& b() { return state_.b; }

    // Rebuilds an array type without its stride attribute, as array<wrapper, N> when it is padded
    // and as array<T, N> when it is not. Null means that the expression is not a templated array
    // type or has nothing to change.
    const ast::Expression* TypeExpression(const ast::IdentifierExpression* expr) {
        const auto* ident = expr->identifier->As<ast::TemplatedIdentifier>();
        if (ident == nullptr) {
            return nullptr;
        }
        const auto* type_expr = state_.src.Sem().Get<sem::TypeExpression>(expr);
        const auto* arr =
            type_expr != nullptr ? type_expr->Type()->As<core::type::Array>() : nullptr;
        if (arr == nullptr) {
            return nullptr;
        }
        Vector<const ast::Expression*, 2> args;
        if (IsPadded(arr)) {
            args.Push(b().Expr(WrapperFor(arr, ident)));
        } else {
            // An unpadded array that never had the attribute keeps its expression, so only types
            // that lose something are rebuilt.
            bool has_stride = false;
            for (const ast::Attribute* attr : ident->attributes) {
                has_stride |= attr->Is<ast::StrideAttribute>();
            }
            if (!has_stride) {
                return nullptr;
            }
            // The stride is the natural one (or one no memory holds any more): only the
            // attribute goes.
            args.Push(ctx().Clone(ident->arguments[0]));
        }
        // A runtime-sized array such as array<u32> has no second argument and must stay without a
        // count.
        if (ident->arguments.Length() >= 2) {
            args.Push(ctx().Clone(ident->arguments[1]));
        }
        return b().Expr(b().TemplatedIdent(Source{}, b().Sym("array"), args));
    }

    /// The wrapper structure of @p arr, made on first use from @p ident's element type.
    Symbol WrapperFor(const core::type::Array* arr, const ast::TemplatedIdentifier* ident) {
        // Variables of the same array type must share a wrapper, or an assignment between them
        // would no longer type-check.
        if (auto it = strided_wrappers_.find(arr); it != strided_wrappers_.end()) {
            return it->second;
        }
        // The name is taken before the element type is cloned below. For nested strided arrays the
        // outer wrapper is therefore strided_arr and the inner one, made during that clone, is
        // strided_arr_1.
        const Symbol name = b().Symbols().New("strided_arr");
        const ast::StructMember* el =
            b().Member(Source{}, b().Ident("el"),
                       ast::Type{ctx().Clone(ident->arguments[0])->As<ast::IdentifierExpression>()},
                       Vector<const ast::Attribute*, 1>{b().Create<ast::StructMemberSizeAttribute>(
                           Source{}, b().Expr(Source{}, core::AInt(arr->Stride())))});
        // Added only after the element type was cloned, so an inner wrapper made by that clone is
        // declared ahead of the outer one that uses it.
        b().AST().AddTypeDecl(b().Create<ast::Struct>(Source{}, b().Ident(name),
                                                      Vector<const ast::StructMember*, 1>{el},
                                                      Vector<const ast::Attribute*, 1>{}));
        strided_wrappers_.emplace(arr, name);
        return name;
    }

    // Wraps the arguments of an array value constructor: array<f32, 4>(x, ...) with stride 16
    // becomes array<strided_arr, 4>(strided_arr(x), ...).
    const ast::Expression* ArrayConstructor(const ast::CallExpression* expr) {
        // A zero-value constructor has nothing to wrap. The ordinary clone still rewrites its
        // target type through TypeExpression.
        if (expr->args.IsEmpty()) {
            return nullptr;
        }
        // The semantic node of a constructor may be a materialization around the call, so that
        // layer is taken off before the call is examined.
        const sem::Node* node = state_.src.Sem().Get(expr);
        const auto* call =
            node != nullptr ? lumo::As<sem::Call>(node->As<sem::Expression>()->StripMaterialize())
                            : nullptr;
        // Calls of functions and builtins also arrive here and keep their arguments as they are.
        if (call == nullptr || !call->Target()->Is<sem::ValueConstructor>()) {
            return nullptr;
        }
        const auto* arr = call->Type()->As<core::type::Array>();
        if (arr == nullptr) {
            return nullptr;
        }
        // The target first: it makes the wrapper of a strided array type.
        const ast::IdentifierExpression* target = ctx().Clone(expr->target);
        Vector<const ast::Expression*, 8> args;
        // Arrays that are not padded have no entry, so their arguments are passed on without a
        // wrapper.
        auto it = strided_wrappers_.find(arr);
        for (const ast::Expression* arg : expr->args) {
            const ast::Expression* value = ctx().Clone(arg);
            if (it != strided_wrappers_.end()) {
                value = b().Call(it->second, Vector<const ast::Expression*, 1>{value});
            }
            args.Push(value);
        }
        return b().Call(target, std::move(args));
    }

    ast::transform::ProgramRewriteState state_;
    // Keyed by the source program's array type. WrapperFor adds the entries and ArrayConstructor
    // reads them.
    std::unordered_map<const core::type::Array*, Symbol> strided_wrappers_;
};

}  // namespace

DecomposeStridedArray::DecomposeStridedArray() = default;
DecomposeStridedArray::~DecomposeStridedArray() = default;

ast::transform::ApplyResult DecomposeStridedArray::Apply(const Program& program,
                                                         const ast::transform::DataMap&,
                                                         ast::transform::DataMap&) const {
    // Each call gets its own state, so no wrapper names carry over from one program to the next.
    return DecomposeStridedArrayState(program).Run();
}

}  // namespace lumo::spirv::reader
