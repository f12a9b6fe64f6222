// lumo::ast::transform::VectorizeScalarMatrixInitializers.

#include "lumo/lang/wgsl/ast/transform/vectorize_scalar_matrix_initializers.h"

#include <string>
#include <unordered_map>

#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

// Rewrites matrix constructors that take concrete scalars into constructors that take column
// vectors. `Apply` first scans the semantic tree and returns nothing when no matrix constructor
// starts with a scalar argument. Otherwise it registers a callback on call expressions and then
// clones the program, and the clone runs the callback. The callback regroups a full list of
// scalars by column, or turns a single scalar into a call of a generated helper. The `helpers` map
// is shared between runs of the callback, so constructors of the same matrix type call the same
// helper.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::VectorizeScalarMatrixInitializers);

namespace lumo::ast::transform {

VectorizeScalarMatrixInitializers::VectorizeScalarMatrixInitializers() = default;
VectorizeScalarMatrixInitializers::~VectorizeScalarMatrixInitializers() = default;

namespace {

/// The matrix constructor that @p expr calls, or null.
const sem::Call* MatrixConstructorCall(const sem::Info& sem, const ast::Expression* expr) {
    // An implicit conversion from an abstract to a concrete type wraps the call in a materialize
    // node, so that wrapper is stripped before the test for a call.
    auto* ve = sem.Get<sem::ValueExpression>(expr);
    auto* call = ve ? lumo::As<sem::Call>(ve->StripMaterialize()) : nullptr;
    if (call == nullptr || !call->Target()->Is<sem::ValueConstructor>() ||
        !call->Type()->Is<core::type::Matrix>()) {
        return nullptr;
    }
    return call;
}

}  // namespace

ApplyResult VectorizeScalarMatrixInitializers::Apply(const Program& src,
                                                     const DataMap&,
                                                     DataMap&) const {
    const sem::Info& sem = src.Sem();
    bool should_run = false;
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        auto* call = sem.Get<sem::Call>(node);
        // The emptiness test must precede the access to argument 0, since `mat2x2<f32>()` has no
        // arguments. Looking at the first argument is enough, because WGSL does not mix scalars
        // with vectors or matrices in one matrix constructor.
        if (call != nullptr && call->Target()->Is<sem::ValueConstructor>() &&
            call->Type()->Is<core::type::Matrix>() && !call->Arguments().IsEmpty() &&
            call->Arguments()[0]->Type()->UnwrapRef()->Is<core::type::Scalar>()) {
            should_run = true;
            break;
        }
    }
    if (!should_run) {
        return std::nullopt;
    }

    ProgramRewriteState rw(src);
    ProgramBuilder& b = rw.b;
    auto& ctx = rw.ctx.ctx;
    /// core::type::Matrix -> the name of its initializer helper.
    ObjectSymbolMap helpers;

    // A null result leaves the call to the ordinary clone; a non-null result takes its place in
    // the new program.
    ctx.ReplaceAll([&](const ast::CallExpression* expr) -> const ast::Expression* {
        const sem::Call* call = MatrixConstructorCall(sem, expr);
        if (call == nullptr || call->Arguments().IsEmpty()) {
            return nullptr;
        }
        const core::type::Type* first = call->Arguments()[0]->Type()->UnwrapRef();
        // Column vectors and a matrix argument are already in the wanted form. Abstract scalars
        // are left alone because WGSL has no way to write an abstract element type in the
        // `vecR<T>` this rewrite would need.
        if (first->IsAnyOf<core::type::Matrix, core::type::Vector>() || first->IsAbstract()) {
            return nullptr;
        }
        auto* mat = call->Type()->As<core::type::Matrix>();
        const uint32_t columns = mat->Columns();
        const uint32_t rows = mat->Rows();
        // A lambda rather than a stored node: the type is built anew for each column, so the
        // constructor calls do not share one AST node.
        auto column_type = [&] { return Transform::CreateASTTypeFor(rw.ctx, mat->ColumnType()); };
        auto mat_type = [&] { return Transform::CreateASTTypeFor(rw.ctx, mat); };
        // This cannot be mistaken for a full element list, as the smallest matrix, 2x2, has four
        // elements.
        if (expr->args.Length() == 1) {
            Symbol helper;
            if (auto it = helpers.find(mat); it != helpers.end()) {
                helper = it->second;
            } else {
                // The name holds the dimensions but not the element type, so helpers for f32 and
                // f16 matrices of one shape rely on `New` to get distinct names.
                helper = b.Symbols().New("build_mat" + std::to_string(columns) + "x" +
                                         std::to_string(rows));
                Vector<const ast::Expression*, 4> cols;
                // The body repeats the parameter, not the argument, so the caller's expression is
                // evaluated once however many elements it fills. For a mat3x2 this makes three
                // columns of two `value` each.
                for (uint32_t c = 0; c < columns; ++c) {
                    Vector<const ast::Expression*, 4> elems;
                    for (uint32_t r = 0; r < rows; ++r) {
                        elems.Push(b.Expr("value"));
                    }
                    cols.Push(b.Call(column_type().expr, std::move(elems)));
                }
                b.Func(helper,
                       Vector<const ast::Parameter*, 1>{b.Param(
                           "value", Transform::CreateASTTypeFor(rw.ctx, mat->Type()))},
                       mat_type(),
                       Vector<const ast::Statement*, 1>{
                           b.Return(b.Call(mat_type().expr, std::move(cols)))});
                helpers.emplace(mat, helper);
            }
            return b.Call(helper, Vector<const ast::Expression*, 1>{ctx.Clone(expr->args[0])});
        }
        if (expr->args.Length() != columns * rows) {
            LUMO_ICE() << "matrix initializer has unexpected number of arguments";
            return nullptr;
        }
        Vector<const ast::Expression*, 4> cols;
        for (uint32_t c = 0; c < columns; ++c) {
            Vector<const ast::Expression*, 4> elems;
            for (uint32_t r = 0; r < rows; ++r) {
                // Scalars are listed column by column. In a mat3x2 built from (a, b, c, d, e, g),
                // column 1 takes indices 1 * 2 + 0 = 2 and 1 * 2 + 1 = 3, giving `vec2(c, d)`.
                elems.Push(ctx.Clone(expr->args[c * rows + r]));
            }
            cols.Push(b.Call(column_type().expr, std::move(elems)));
        }
        return b.Call(mat_type().expr, std::move(cols));
    });
    // The callback runs in here and refers to `helpers`, `sem` and `rw` by reference, so they must
    // stay alive until this returns.
    return rw.CloneAndResolve();
}

}  // namespace lumo::ast::transform
