// lumo::spirv::reader::FoldTrivialLets.

#include "lumo/lang/spirv/reader/ast_lower/fold_trivial_lets.h"

#include <cstdint>
#include <unordered_map>

#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::FoldTrivialLets);

namespace lumo::spirv::reader {

namespace {

struct PendingLet {
    const ast::VariableDeclStatement* decl = nullptr;
    uint64_t remaining_uses = 0;
};

using PendingLets = std::unordered_map<const sem::Variable*, PendingLet>;

class FoldTrivialLetsState {
  public:
    explicit FoldTrivialLetsState(const Program& program) : state_(program) {}

    Program Run(bool drop_uniformity_opt_out) {
        for (const ast::Node* node : state_.src.ASTNodes().Objects()) {
            if (const auto* block = node->As<ast::BlockStatement>()) {
                FoldBlock(block);
            }
        }
        if (drop_uniformity_opt_out) {
            for (const ast::Enable* enable : state_.src.AST().Enables()) {
                if (enable->extensions.Length() == 1 &&
                    enable->HasExtension(wgsl::Extension::kQuorvexDisableUniformityAnalysis)) {
                    state_.ctx.ctx.Remove(state_.src.AST().GlobalDeclarations(), enable);
                }
            }
        }
        return state_.CloneAndResolve();
    }

  private:
    bool HasSideEffects(const ast::Expression* expr) const {
        const auto* sem_expr = state_.src.Sem().Get<sem::ValueExpression>(expr);
        return sem_expr == nullptr || sem_expr->HasSideEffects();
    }

    void FoldBlock(const ast::BlockStatement* block) {
        PendingLets pending;
        for (const ast::Statement* stmt : block->statements) {
            const auto* decl = stmt->As<ast::VariableDeclStatement>();
            const auto* let = decl != nullptr ? decl->variable->As<ast::Let>() : nullptr;
            if (let != nullptr && !HasSideEffects(let->initializer)) {
                const auto* variable = state_.src.Sem().Get<sem::Variable>(let);
                const uint64_t uses = variable != nullptr ? variable->Users().Length() : 0;
                if (let->initializer->Is<ast::IdentifierExpression>()) {
                    if (uses == 1) {
                        FoldInto(block, let->initializer, pending);
                    }
                    pending.emplace(variable, PendingLet{decl, uses});
                } else {
                    FoldInto(block, let->initializer, pending);
                    if (uses == 1) {
                        pending.emplace(variable, PendingLet{decl, 1});
                    }
                }
                continue;
            }
            if (const auto* assign = stmt->As<ast::AssignmentStatement>()) {
                if (!HasSideEffects(assign->lhs) && !HasSideEffects(assign->rhs)) {
                    FoldInto(block, assign->rhs, pending);
                }
            } else if (const auto* if_stmt = stmt->As<ast::IfStatement>()) {
                if (!HasSideEffects(if_stmt->condition)) {
                    FoldInto(block, if_stmt->condition, pending);
                }
            }
            pending.clear();
        }
    }

    void FoldInto(const ast::BlockStatement* block,
                  const ast::Expression* expr,
                  PendingLets& pending) {
        ast::TraverseExpressions(expr, [&](const ast::Expression* e) {
            if (!e->Is<ast::IdentifierExpression>()) {
                return ast::TraverseAction::kDescend;
            }
            const auto* user = state_.src.Sem().Get<sem::VariableUser>(e);
            if (user == nullptr) {
                return ast::TraverseAction::kDescend;
            }
            auto it = pending.find(user->Variable());
            if (it == pending.end()) {
                return ast::TraverseAction::kDescend;
            }
            PendingLet& entry = it->second;
            LUMO_ASSERT(entry.remaining_uses > 0);
            // Cloned now, so that substitutions already registered inside the initializer are
            // part of the copy.
            const ast::Expression* copy = state_.ctx.ctx.Clone(entry.decl->variable->initializer);
            state_.ctx.ctx.Replace(e, copy);
            if (--entry.remaining_uses == 0) {
                state_.ctx.ctx.Remove(block->statements, entry.decl);
            }
            return ast::TraverseAction::kDescend;
        });
    }

    ast::transform::ProgramRewriteState state_;
};

}  // namespace

FoldTrivialLets::FoldTrivialLets(bool drop_uniformity_opt_out)
    : drop_uniformity_opt_out_(drop_uniformity_opt_out) {}
FoldTrivialLets::~FoldTrivialLets() = default;

ast::transform::ApplyResult FoldTrivialLets::Apply(const Program& program,
                                                   const ast::transform::DataMap&,
                                                   ast::transform::DataMap&) const {
    return FoldTrivialLetsState(program).Run(drop_uniformity_opt_out_);
}

}  // namespace lumo::spirv::reader
