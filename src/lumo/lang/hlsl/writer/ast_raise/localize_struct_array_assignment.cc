// lumo::hlsl::writer::LocalizeStructArrayAssignment.
#include "lumo/lang/hlsl/writer/ast_raise/localize_struct_array_assignment.h"

#include <utility>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::LocalizeStructArrayAssignment);

namespace lumo::hlsl::writer {

/// The working set of one Apply.
struct LocalizeStructArrayAssignment::State {
    explicit State(const Program& program) : src(program), rewrite(program) {}

    /// Whether @p expr holds, at any depth, a non-constant index into an array reached through a
    /// structure member.
    bool HasDynamicStructArrayIndex(const ast::Expression* expr) const {
        bool found = false;
        ast::TraverseExpressions(expr, [&](const ast::Expression* e) {
            auto* ia = e->As<ast::IndexAccessorExpression>();
            if (ia == nullptr) {
                return ast::TraverseAction::kDescend;
            }
            auto* index = src.Sem().Get<sem::ValueExpression>(ia->index);
            if (index == nullptr || index->ConstantValue() != nullptr) {
                return ast::TraverseAction::kDescend;
            }
            auto* member = ia->object->As<ast::MemberAccessorExpression>();
            if (member == nullptr) {
                return ast::TraverseAction::kDescend;
            }
            const core::type::Type* type = src.Sem().Get<sem::ValueExpression>(member)->Type();
            if (type->Is<core::type::Pointer>()) {
                LUMO_ICE() << "lhs of index accessor expression should not be a pointer. These "
                              "should have been removed by the SimplifyPointers transform";
            }
            if (type->UnwrapRef()->Is<core::type::Array>()) {
                found = true;
                return ast::TraverseAction::kStop;
            }
            return ast::TraverseAction::kDescend;
        });
        return found;
    }

    /// The block that replaces @p assign.
    const ast::Statement* ReplaceAssignment(const ast::AssignmentStatement* assign) {
        ProgramBuilder& b = rewrite.b;
        ast::CloneContext& ctx = rewrite.ctx.ctx;
        statements_before.Clear();
        statements_after.Clear();

        rewriting_target = true;
        const ast::Expression* lhs = ctx.Clone(assign->lhs);
        rewriting_target = false;
        const ast::Expression* rhs = ctx.Clone(assign->rhs);

        Vector<const ast::Statement*, 8> statements;
        // WGSL evaluates the reference, then the right-hand side, then stores. The copy of the
        // array is made after the right-hand side ran, so that what its side effects wrote into
        // the array survives the write-back.
        auto* sem_rhs = src.Sem().Get<sem::ValueExpression>(assign->rhs);
        if (sem_rhs != nullptr && sem_rhs->HasSideEffects()) {
            const Symbol value = b.Symbols().New();
            statements.Push(b.Decl(b.Let(value, rhs)));
            rhs = b.Expr(value);
        }
        for (const ast::Statement* stmt : statements_before) {
            statements.Push(stmt);
        }
        statements.Push(b.Create<ast::AssignmentStatement>(b.source, lhs, rhs));
        for (const ast::Statement* stmt : statements_after) {
            statements.Push(stmt);
        }
        return b.Block(std::move(statements));
    }

    /// While the left-hand side is cloned: @p ia indexing a structure member becomes an index
    /// into a copy of the member. Null when @p ia is cloned as it is.
    const ast::Expression* ReplaceIndexAccessor(const ast::IndexAccessorExpression* ia) {
        if (!rewriting_target || !ia->object->Is<ast::MemberAccessorExpression>()) {
            return nullptr;
        }
        ProgramBuilder& b = rewrite.b;
        ast::CloneContext& ctx = rewrite.ctx.ctx;
        // An index accessor inside the member accessor passes through here first.
        const ast::Expression* member = ctx.Clone(ia->object);
        const Symbol ptr = b.Symbols().New();
        statements_before.Push(b.Decl(b.Let(ptr, b.AddressOf(member))));

        rewriting_target = false;
        const Symbol copy = b.Symbols().New();
        statements_before.Push(b.Decl(b.Var(copy, static_cast<const ast::Expression*>(b.Unary(
                                                      core::UnaryOp::kIndirection, b.Expr(ptr))))));
        const ast::Expression* index = ctx.Clone(ia->index);
        // In front: the copies of inner arrays are written back before those of outer ones.
        statements_after.Insert(
            0, b.Create<ast::AssignmentStatement>(
                   b.source, b.Unary(core::UnaryOp::kIndirection, b.Expr(ptr)), b.Expr(copy)));
        rewriting_target = true;
        return b.Create<ast::IndexAccessorExpression>(b.source, b.Expr(copy), index);
    }

    ast::transform::ApplyResult Run() {
        bool changed = false;
        for (const ast::Node* node : src.ASTNodes().Objects()) {
            auto* assign = node->As<ast::AssignmentStatement>();
            if (assign == nullptr || !HasDynamicStructArrayIndex(assign->lhs)) {
                continue;
            }
            auto* sem_lhs = src.Sem().Get<sem::ValueExpression>(assign->lhs);
            const sem::Variable* root = sem_lhs != nullptr ? sem_lhs->RootIdentifier() : nullptr;
            if (root == nullptr) {
                LUMO_ICE() << "Unable to determine originating variable for lhs of assignment "
                              "statement";
            }
            auto* view = root->Type()->As<core::type::MemoryView>();
            if (view == nullptr) {
                LUMO_ICE() << "Switch() matched no cases. Type: " << root->Type()->TypeInfo().name;
            }
            if (view->StoreType()->Is<core::type::Struct>() &&
                (view->AddressSpace() == core::AddressSpace::kFunction ||
                 view->AddressSpace() == core::AddressSpace::kPrivate)) {
                rewrite.ctx.ctx.Replace(assign,
                                        [this, assign] { return ReplaceAssignment(assign); });
                changed = true;
            }
        }
        if (!changed) {
            return std::nullopt;
        }
        rewrite.ctx.ctx.ReplaceAll(
            [this](const ast::IndexAccessorExpression* ia) { return ReplaceIndexAccessor(ia); });
        return rewrite.CloneAndResolve();
    }

    const Program& src;
    ast::transform::ProgramRewriteState rewrite;
    /// Set while the left-hand side of a replaced assignment is cloned.
    bool rewriting_target = false;
    /// The pointer and copy declarations of the assignment being replaced, outermost first.
    Vector<const ast::Statement*, 4> statements_before;
    /// Its write-backs, innermost first.
    Vector<const ast::Statement*, 4> statements_after;
};

LocalizeStructArrayAssignment::LocalizeStructArrayAssignment() = default;
LocalizeStructArrayAssignment::~LocalizeStructArrayAssignment() = default;

ast::transform::ApplyResult LocalizeStructArrayAssignment::Apply(const Program& src,
                                                                 const ast::transform::DataMap&,
                                                                 ast::transform::DataMap&) const {
    State state(src);
    return state.Run();
}

}  // namespace lumo::hlsl::writer
