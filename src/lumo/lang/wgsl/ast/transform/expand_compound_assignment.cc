// lumo::ast::transform::ExpandCompoundAssignment.

#include "lumo/lang/wgsl/ast/transform/expand_compound_assignment.h"

#include <functional>

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/transform/hoist_to_decl_before.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::ExpandCompoundAssignment);

namespace lumo::ast::transform {

struct ExpandCompoundAssignment::State {
    explicit State(const Program& program) : rewrite(program), src(program), hoist(rewrite.ctx) {}

    ProgramRewriteState rewrite;
    const Program& src;
    HoistToDeclBefore hoist;

    /// True when @p expr's type, with pointer and reference removed, is a vector.
    bool IsVector(const ast::Expression* expr) const {
        const core::type::Type* ty = src.TypeOf(expr);
        return ty != nullptr && ty->UnwrapPtrOrRef()->Is<core::type::Vector>();
    }

    /// Declares `let <fresh> = <value>;` before @p stmt; @returns the name.
    Symbol HoistLet(const ast::Statement* stmt, const ast::Expression* value) {
        ProgramBuilder& b = rewrite.b;
        const Symbol name = b.Symbols().New("");
        hoist.InsertBefore(src.Sem().Get<sem::Statement>(stmt), b.Decl(b.Let(name, value)));
        return name;
    }

    /// Holds a pointer to @p expr in a `let` before @p stmt: @p expr itself when it is a
    /// pointer, else its address.
    Symbol HoistPointer(const ast::Statement* stmt, const ast::Expression* expr) {
        const ast::Expression* value = rewrite.ctx.ctx.Clone(expr);
        const core::type::Type* ty = src.TypeOf(expr);
        if (ty == nullptr || !ty->Is<core::type::Pointer>()) {
            value = rewrite.b.AddressOf(value);
        }
        return HoistLet(stmt, value);
    }

    /// Replaces @p stmt by `lhs = lhs op rhs`, @p rhs already built in the destination.
    void Expand(const ast::Statement* stmt,
                const ast::Expression* lhs,
                const ast::Expression* rhs,
                core::BinaryOp op) {
        ProgramBuilder& b = rewrite.b;
        ast::CloneContext& ctx = rewrite.ctx.ctx;
        std::function<const ast::Expression*()> target;
        auto* member = lhs->As<ast::MemberAccessorExpression>();
        auto* index = lhs->As<ast::IndexAccessorExpression>();
        if (lhs->Is<ast::IdentifierExpression>() ||
            (member && member->object->Is<ast::IdentifierExpression>())) {
            target = [&ctx, lhs] { return ctx.Clone(lhs); };
        } else if (index && IsVector(index->object)) {
            // A pointer cannot be taken to a vector component: hold the vector and the index.
            const Symbol ptr = HoistPointer(stmt, index->object);
            const Symbol idx = HoistLet(stmt, ctx.Clone(index->index));
            target = [&b, ptr, idx] {
                return b.Create<ast::IndexAccessorExpression>(
                    b.source, b.Unary(core::UnaryOp::kIndirection, b.Expr(ptr)), b.Expr(idx));
            };
        } else if (member && IsVector(member->object)) {
            const Symbol ptr = HoistPointer(stmt, member->object);
            target = [&b, &ctx, ptr, member] {
                return b.Create<ast::MemberAccessorExpression>(
                    b.source, b.Unary(core::UnaryOp::kIndirection, b.Expr(ptr)),
                    ctx.Clone(member->member));
            };
        } else {
            const Symbol ptr = HoistPointer(stmt, lhs);
            target = [&b, ptr] { return b.Unary(core::UnaryOp::kIndirection, b.Expr(ptr)); };
        }
        const ast::Expression* value = b.Create<ast::BinaryExpression>(b.source, op, target(), rhs);
        ctx.Replace(stmt, b.Create<ast::AssignmentStatement>(b.source, target(), value));
    }

    ApplyResult Run() {
        bool any = false;
        for (const ast::Node* node : src.ASTNodes().Objects()) {
            any |=
                node->IsAnyOf<ast::CompoundAssignmentStatement, ast::IncrementDecrementStatement>();
        }
        if (!any) {
            return std::nullopt;
        }
        ProgramBuilder& b = rewrite.b;
        for (const ast::Node* node : src.ASTNodes().Objects()) {
            if (auto* assign = node->As<ast::CompoundAssignmentStatement>()) {
                Expand(assign, assign->lhs, rewrite.ctx.ctx.Clone(assign->rhs), assign->op);
            } else if (auto* inc = node->As<ast::IncrementDecrementStatement>()) {
                Expand(inc, inc->lhs, b.Expr(b.source, core::AInt(1)),
                       inc->increment ? core::BinaryOp::kAdd : core::BinaryOp::kSubtract);
            }
        }
        return rewrite.CloneAndResolve();
    }
};

ExpandCompoundAssignment::ExpandCompoundAssignment() = default;
ExpandCompoundAssignment::~ExpandCompoundAssignment() = default;

ApplyResult ExpandCompoundAssignment::Apply(const Program& src, const DataMap&, DataMap&) const {
    State state(src);
    return state.Run();
}

}  // namespace lumo::ast::transform
