// lumo::ast::transform::PromoteSideEffectsToDecl and its two inner transforms.

#include "lumo/lang/wgsl/ast/transform/promote_side_effects_to_decl.h"

#include <utility>

#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/transform/get_insertion_point.h"
#include "lumo/lang/wgsl/ast/transform/hoist_to_decl_before.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

// Makes the order of side effects explicit by holding values in `let` declarations before the
// statement that uses them, and by turning `&&` and `||` with side effects into a `var` and an
// `if`. Two transforms run in a fixed order: the first reshapes statements so that declarations
// fit in front of them, the second places the declarations. Within the second,
// SideEffectHoistFinder only reads the program and collects the expressions to hold;
// SideEffectDecomposeState takes over that set and rewrites statements as their blocks are cloned.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::PromoteSideEffectsToDecl);

namespace lumo::ast::transform {
namespace {

/// True when the resolver found that @p expr may have side effects.
bool SideEffectFlagged(const Program& src, const ast::Expression* expr) {
    // An expression without a semantic value counts as having no side effects.
    auto* value = src.Sem().Get<sem::ValueExpression>(expr);
    return value != nullptr && value->HasSideEffects();
}

/// Raises the internal compiler error for an expression class a resolved program cannot hold.
void SideEffectUnhandled(const ast::Expression* expr) {
    LUMO_ICE() << "Switch() matched no cases. Type: " << expr->TypeInfo().name;
}

/// Makes room before every statement that holds a side-effecting expression, so that the second
/// step can place declarations there (loops and else-ifs become forms that have such a place).
class SimplifySideEffectStatements final : public Transform {
  public:
    ApplyResult Apply(const Program& src, const DataMap&, DataMap&) const override {
        ProgramRewriteState state(src);
        bool changed = false;
        {
            // The helper has its own scope: it is alive while Clone() runs and is gone before the
            // result is resolved.
            HoistToDeclBefore hoist(state.ctx);
            for (const ast::Node* node : src.ASTNodes().Objects()) {
                auto* value = src.Sem().Get<sem::ValueExpression>(node);
                // Expressions at module scope have no statement, so there is nothing to make room
                // for.
                if (value != nullptr && value->HasSideEffects() && value->Stmt() != nullptr) {
                    hoist.Prepare(value);
                    changed = true;
                }
            }
            // Without side effects the program is not cloned at all.
            if (!changed) {
                return std::nullopt;
            }
            state.ctx.Clone();
        }
        return ResolveTransformed(state.b);
    }
};

using SideEffectCandidates = Vector<const ast::Expression*, 8>;
using SideEffectExpressionSet = Hashset<const ast::Expression*, 8>;

/// Selects the expressions that must be held in a `let` so that no operand is evaluated after a
/// side effect that WGSL orders after it.
class SideEffectHoistFinder {
  public:
    explicit SideEffectHoistFinder(const Program& program) : src(program) {}

    // Each statement starts with an empty list, so a side effect forces out only values read
    // earlier in the same statement. What Visit() returns for the top expression is ignored: in
    // `return f();` the call stays in place, and candidates left in the list at the end are
    // dropped because no side effect follows them.
    void Find() {
        for (const ast::Node* node : src.ASTNodes().Objects()) {
            auto* stmt = node->As<ast::Statement>();
            if (stmt == nullptr) {
                continue;
            }
            SideEffectCandidates list;
            if (auto* s = stmt->As<ast::AssignmentStatement>()) {
                // One list: an operand of the left-hand side is evaluated before the right-hand
                // side's side effects.
                Visit(s->lhs, list);
                // For `a[i] = f()` the list holds `i` when the call is reached, so `i` is put in a
                // `let` and the assignment becomes `a[name] = f()`.
                Visit(s->rhs, list);
            } else if (auto* call = stmt->As<ast::CallStatement>()) {
                Visit(call->expr, list);
            } else if (auto* fl = stmt->As<ast::ForLoopStatement>()) {
                // Only the condition is handled here. The initializer and the continuing part are
                // statements of their own and come up separately in the node list.
                if (fl->condition != nullptr) {
                    Visit(fl->condition, list);
                }
            } else if (auto* wl = stmt->As<ast::WhileStatement>()) {
                Visit(wl->condition, list);
            } else if (auto* ifs = stmt->As<ast::IfStatement>()) {
                Visit(ifs->condition, list);
            } else if (auto* ret = stmt->As<ast::ReturnStatement>()) {
                if (ret->value != nullptr) {
                    Visit(ret->value, list);
                }
            } else if (auto* sw = stmt->As<ast::SwitchStatement>()) {
                Visit(sw->condition, list);
            } else if (auto* decl = stmt->As<ast::VariableDeclStatement>()) {
                if (decl->variable->initializer != nullptr) {
                    Visit(decl->variable->initializer, list);
                }
            }
        }
    }

    // The answer for an expression can change from true to false, because HoistAll() also adds to
    // side_effect_free: once f() is held in a `let`, `f() + 1` no longer counts as having side
    // effects. The order of calls between this and the visits therefore matters.
    bool MayHaveSideEffects(const ast::Expression* e) {
        if (side_effect_free.Contains(e)) {
            return false;
        }
        // Only a negative answer is stored, since a positive one may become outdated after
        // hoisting. A null `b` stands for an expression with one operand.
        auto either = [&](const ast::Expression* a, const ast::Expression* b) {
            if (MayHaveSideEffects(a) || (b != nullptr && MayHaveSideEffects(b))) {
                return true;
            }
            side_effect_free.Add(e);
            return false;
        };
        if (e->Is<ast::CallExpression>()) {
            return SideEffectFlagged(src, e);
        }
        if (auto* bin = e->As<ast::BinaryExpression>()) {
            return either(bin->lhs, bin->rhs);
        }
        if (auto* idx = e->As<ast::IndexAccessorExpression>()) {
            return either(idx->object, idx->index);
        }
        if (auto* mem = e->As<ast::MemberAccessorExpression>()) {
            return either(mem->object, nullptr);
        }
        if (auto* un = e->As<ast::UnaryOpExpression>()) {
            return either(un->expr, nullptr);
        }
        if (e->IsAnyOf<ast::IdentifierExpression, ast::LiteralExpression, ast::PhonyExpression>()) {
            side_effect_free.Add(e);
            return false;
        }
        SideEffectUnhandled(e);
        return false;
    }

    // Chooses every waiting candidate for a `let` and empties the list. From then on they count as
    // free of side effects, because their parents will only read a name.
    void HoistAll(SideEffectCandidates& list) {
        for (const ast::Expression* e : list) {
            side_effect_free.Add(e);
            hoist_set.Add(e);
        }
        list.Clear();
    }

    // The operand joins the list before its side effects are tested, so it is held together with
    // what came before it. In `a + f()`, `a` waits in the list, the call hoists it, and f() is
    // then pushed and hoisted too, giving one `let` for each.
    void VisitOperand(const ast::Expression* e, SideEffectCandidates& list) {
        if (Visit(e, list)) {
            list.Push(e);
        }
        if (MayHaveSideEffects(e)) {
            HoistAll(list);
        }
    }

    /// Visits @p e's operands, children first; @returns whether @p e's parent may hoist it.
    bool Visit(const ast::Expression* e, SideEffectCandidates& list) {
        if (auto* call = e->As<ast::CallExpression>()) {
            // Values read before this call must be held before it can change them.
            if (MayHaveSideEffects(call)) {
                HoistAll(list);
            }
            // The arguments get a list of their own. In `g(i, f())` the second argument forces out
            // `i`; in `g(f(), i)` nothing follows `i`, so it stays in the call. The enclosing
            // candidates return to the list afterwards.
            SideEffectCandidates outer = std::move(list);
            // A moved-from container may hold anything, so it is emptied before being used again.
            list.Clear();
            for (const ast::Expression* arg : call->args) {
                VisitOperand(arg, list);
            }
            list = std::move(outer);
            // A call is always a candidate, so that no call runs after a later side effect.
            return true;
        }
        if (e->Is<ast::IdentifierExpression>()) {
            // A name that does not refer to a variable's value gives a null `user` here and is
            // never a candidate.
            auto* value = src.Sem().Get<sem::ValueExpression>(e);
            auto* user = value ? As<sem::VariableUser>(value->StripLoad()) : nullptr;
            if (user == nullptr) {
                return false;
            }
            const sem::Variable* var = user->Variable();
            // Values that cannot change, and handles that a `let` cannot hold, stay in place.
            if (user->ConstantValue() != nullptr || var->Access() == core::Access::kRead ||
                var->Type()->UnwrapRef()->IsHandle()) {
                return false;
            }
            return true;
        }
        if (auto* bin = e->As<ast::BinaryExpression>()) {
            if ((bin->op == core::BinaryOp::kLogicalAnd || bin->op == core::BinaryOp::kLogicalOr) &&
                MayHaveSideEffects(bin)) {
                // Rewritten as a `var` and an `if`: the operands go there.
                Visit(bin->lhs, list);
                // The results of both visits are ignored, but the shared list still lets a side
                // effect in either operand force out values read before the whole expression.
                Visit(bin->rhs, list);
                return false;
            }
            // With no side effects on either side the expression can be held as one unit: `(a + b)
            // + f()` needs a single `let` for `a + b`. If neither operand can change, as in `1 +
            // 2`, there is nothing to hold.
            if (!MayHaveSideEffects(bin->lhs) && !MayHaveSideEffects(bin->rhs)) {
                const bool lhs = Visit(bin->lhs, list);
                const bool rhs = Visit(bin->rhs, list);
                return lhs || rhs;
            }
            // Operands are listed one by one, and those still waiting remain for later side
            // effects. In `f() + a + g()`, f() is held at once, `a` waits, and g() then forces out
            // `a` before being held itself.
            VisitOperand(bin->lhs, list);
            VisitOperand(bin->rhs, list);
            return false;
        }
        if (auto* un = e->As<ast::UnaryOpExpression>()) {
            const bool r = Visit(un->expr, list);
            // Taking an address does not read the variable, so the result needs no `let`. Parts
            // that are read, such as the index in `&a[i]`, have already joined the list through
            // the visit.
            return un->op == core::UnaryOp::kAddressOf ? false : r;
        }
        auto accessor = [&](const ast::Expression* object, const ast::Expression* index) {
            bool m = Visit(object, list);
            // In `f()[i]` the call has to run before `i` is read, so it is held right away. The
            // access then reads from a `let`, which cannot change, and `m` is cleared so that the
            // parent does not hold it again.
            if (m && MayHaveSideEffects(object)) {
                list.Push(object);
                HoistAll(list);
                m = false;
            }
            if (index != nullptr) {
                VisitOperand(index, list);
            }
            // The object is not pushed here; the parent decides whether to hold the access as a
            // whole.
            return m;
        };
        if (auto* idx = e->As<ast::IndexAccessorExpression>()) {
            return accessor(idx->object, idx->index);
        }
        if (auto* mem = e->As<ast::MemberAccessorExpression>()) {
            return accessor(mem->object, nullptr);
        }
        if (e->IsAnyOf<ast::LiteralExpression, ast::PhonyExpression>()) {
            return false;
        }
        SideEffectUnhandled(e);
        return false;
    }

    const Program& src;
    // Filled by HoistAll() and moved into SideEffectDecomposeState after Find(). It records which
    // expressions to hold but not their order, which comes from the rewriting.
    SideEffectExpressionSet hoist_set;
    // Serves as a cache of negative answers and also marks expressions already chosen for a `let`.
    SideEffectExpressionSet side_effect_free;
};

using SideEffectPending = Vector<const ast::Statement*, 8>;

/// Rewrites the statements while their blocks are cloned, so that names are drawn in clone order.
class SideEffectDecomposeState {
  public:
    // The references point into `state`, which must therefore outlive this object.
    SideEffectDecomposeState(ProgramRewriteState& state, SideEffectExpressionSet&& hoist)
        : rewrite(state),
          src(state.src),
          b(state.b),
          ctx(state.ctx.ctx),
          hoist_set(std::move(hoist)) {}

    void Run() {
        // Run() only registers this callback, and the rewriting happens during the later clone. As
        // the callback captures `this`, the object must stay alive until then. The null result
        // leaves the block to the normal clone, which picks up the replacements registered in the
        // loop.
        ctx.ReplaceAll([this](const ast::BlockStatement* block) -> const ast::BlockStatement* {
            for (const ast::Statement* stmt : block->statements) {
                RewriteAndReplace(stmt);
                // These two parts are not in any block's statement list, so they are reached
                // through their loop. Either may be null.
                if (auto* fl = stmt->As<ast::ForLoopStatement>()) {
                    RewriteAndReplace(fl->initializer);
                    RewriteAndReplace(fl->continuing);
                }
            }
            return nullptr;
        });
    }

  private:
    void RewriteAndReplace(const ast::Statement* stmt) {
        if (stmt == nullptr) {
            return;
        }
        // A null result means the statement needs no change and is cloned as usual.
        if (const ast::Statement* with = RewriteStatement(stmt)) {
            ctx.Replace(stmt, with);
        }
    }

    /// Rewrites @p e into @p pending and registers the result as @p e's clone.
    void RewriteInto(const ast::Expression* e, SideEffectPending& pending) {
        // The replacement must be registered before the parent is cloned, because the parent's
        // clone looks up its operands in ctx.
        ctx.Replace(e, RewriteExpression(e, pending));
    }

    /// Places @p pending before @p stmt.
    void InsertPending(const ast::Statement* stmt, const SideEffectPending& pending) {
        if (pending.IsEmpty()) {
            return;
        }
        InsertionPoint ip = GetInsertionPoint(rewrite.ctx, stmt);
        // The first transform is meant to give each such statement a place, so a missing block is
        // an internal error and not bad input.
        if (ip.block == nullptr) {
            LUMO_ICE() << "no place for the declarations of a side-effecting statement";
        }
        auto* block = ip.block->Declaration()->As<ast::BlockStatement>();
        // The order of `pending` is the order of evaluation, and a declaration may use names that
        // earlier ones introduce.
        for (const ast::Statement* decl : pending) {
            ctx.InsertBefore(block->statements, ip.before, decl);
        }
    }

    const ast::Statement* RewriteStatement(const ast::Statement* stmt) {
        SideEffectPending pending;
        // Every branch below follows the same steps: rewrite the expressions into `pending`, clone
        // the statement so that it takes the rewritten forms, then place the declarations before
        // the original statement.
        auto finish = [&](const ast::Statement* copy) {
            InsertPending(stmt, pending);
            return copy;
        };
        if (auto* s = stmt->As<ast::AssignmentStatement>()) {
            // A side effect on one side is enough to rewrite both. In `a[i] = f()` the left side
            // has none, yet its index must be held because of the call.
            if (!SideEffectFlagged(src, s->lhs) && !SideEffectFlagged(src, s->rhs)) {
                return nullptr;
            }
            // Left before right, so that the declarations come out in the order in which WGSL
            // evaluates the two sides.
            RewriteInto(s->lhs, pending);
            RewriteInto(s->rhs, pending);
            return finish(ctx.CloneUntransformed(s));
        }
        if (auto* s = stmt->As<ast::CallStatement>()) {
            if (!SideEffectFlagged(src, s->expr)) {
                return nullptr;
            }
            RewriteInto(s->expr, pending);
            return finish(ctx.CloneUntransformed(s));
        }
        if (auto* s = stmt->As<ast::ForLoopStatement>()) {
            if (s->condition == nullptr || !SideEffectFlagged(src, s->condition)) {
                return nullptr;
            }
            RewriteInto(s->condition, pending);
            return finish(ctx.CloneUntransformed(s));
        }
        if (auto* s = stmt->As<ast::WhileStatement>()) {
            if (!SideEffectFlagged(src, s->condition)) {
                return nullptr;
            }
            RewriteInto(s->condition, pending);
            return finish(ctx.CloneUntransformed(s));
        }
        if (auto* s = stmt->As<ast::IfStatement>()) {
            if (!SideEffectFlagged(src, s->condition)) {
                return nullptr;
            }
            RewriteInto(s->condition, pending);
            return finish(ctx.CloneUntransformed(s));
        }
        if (auto* s = stmt->As<ast::ReturnStatement>()) {
            if (s->value == nullptr || !SideEffectFlagged(src, s->value)) {
                return nullptr;
            }
            RewriteInto(s->value, pending);
            return finish(ctx.CloneUntransformed(s));
        }
        if (auto* s = stmt->As<ast::SwitchStatement>()) {
            // Always rewritten: the selector is hoisted whenever the finder chose it.
            if (src.Sem().Get<sem::ValueExpression>(s->condition) == nullptr) {
                return nullptr;
            }
            RewriteInto(s->condition, pending);
            return finish(ctx.CloneUntransformed(s));
        }
        if (auto* s = stmt->As<ast::VariableDeclStatement>()) {
            const ast::Expression* init = s->variable->initializer;
            if (init == nullptr || !SideEffectFlagged(src, init)) {
                return nullptr;
            }
            RewriteInto(init, pending);
            // The variable is cloned and wrapped in a new statement, so `let x = a + f();` is
            // still a `let x`, now preceded by the declarations for `a` and f().
            return finish(b.Decl(ctx.CloneUntransformed(s->variable)));
        }
        return nullptr;
    }

    // Returns the expression to use in place of `e` and appends the declarations it depends on to
    // `pending`. Operands go first, so their declarations precede that of `e`.
    const ast::Expression* RewriteExpression(const ast::Expression* e, SideEffectPending& pending) {
        if (auto* bin = e->As<ast::BinaryExpression>()) {
            if ((bin->op == core::BinaryOp::kLogicalAnd || bin->op == core::BinaryOp::kLogicalOr) &&
                (SideEffectFlagged(src, bin->lhs) || SideEffectFlagged(src, bin->rhs))) {
                // The right operand runs only when the left one does not decide the result.
                const Symbol name = b.Symbols().New("");
                const ast::Expression* lhs = RewriteExpression(bin->lhs, pending);
                // For `a && f()` this yields `var v = a; if (v) { v = f(); }` and the expression
                // becomes `v`. For `||` the test is `!v`, since a true left side already decides
                // the result.
                pending.Push(b.Decl(b.Var(name, lhs)));
                const ast::Expression* condition = b.Expr(name);
                if (bin->op == core::BinaryOp::kLogicalOr) {
                    condition = b.Unary(core::UnaryOp::kNot, condition);
                }
                // Declarations needed by the right operand go inside the `if`. In `pending` they
                // would run even when the left operand decides the result.
                SideEffectPending inner;
                const ast::Expression* rhs = RewriteExpression(bin->rhs, inner);
                inner.Push(b.Create<ast::AssignmentStatement>(b.source, b.Expr(name), rhs));
                pending.Push(b.If(condition, b.Block(std::move(inner))));
                // The name is returned directly, without CloneOrHoist(), as the `var` already
                // holds the value and the finder's Visit() does not offer such an expression for a
                // `let`.
                return b.Expr(name);
            }
            RewriteInto(bin->lhs, pending);
            RewriteInto(bin->rhs, pending);
            return CloneOrHoist(e, pending);
        }
        if (auto* idx = e->As<ast::IndexAccessorExpression>()) {
            RewriteInto(idx->object, pending);
            RewriteInto(idx->index, pending);
            return CloneOrHoist(e, pending);
        }
        if (auto* call = e->As<ast::CallExpression>()) {
            // Arguments are rewritten from left to right, which keeps their declarations in
            // evaluation order.
            for (const ast::Expression* arg : call->args) {
                RewriteInto(arg, pending);
            }
            return CloneOrHoist(e, pending);
        }
        if (auto* mem = e->As<ast::MemberAccessorExpression>()) {
            RewriteInto(mem->object, pending);
            return CloneOrHoist(e, pending);
        }
        if (auto* un = e->As<ast::UnaryOpExpression>()) {
            RewriteInto(un->expr, pending);
            return CloneOrHoist(e, pending);
        }
        if (e->IsAnyOf<ast::LiteralExpression, ast::IdentifierExpression, ast::PhonyExpression>()) {
            return CloneOrHoist(e, pending);
        }
        SideEffectUnhandled(e);
        return nullptr;
    }

    const ast::Expression* CloneOrHoist(const ast::Expression* e, SideEffectPending& pending) {
        // The set holds nodes of the source program, so the lookup must use the original
        // expression and not its clone.
        if (!hoist_set.Contains(e)) {
            return ctx.CloneUntransformed(e);
        }
        const Symbol name = b.Symbols().New("");
        // The operands were replaced beforehand, so this clone already refers to the names that
        // hold them.
        const ast::Expression* init = ctx.CloneUntransformed(e);
        auto* value = src.Sem().Get<sem::ValueExpression>(e);
        const core::type::Type* ty = value ? value->Type() : nullptr;
        // The type is written out when it is known and concrete. An abstract type cannot be
        // written in WGSL, so in that case the `let` takes its type from the initializer.
        if (ty != nullptr && !ty->UnwrapRef()->IsAbstract()) {
            ast::Type type = Transform::CreateASTTypeFor(rewrite.ctx, ty);
            pending.Push(b.Decl(b.Let(name, type, init)));
        } else {
            pending.Push(b.Decl(b.Let(name, init)));
        }
        return b.Expr(name);
    }

    ProgramRewriteState& rewrite;
    const Program& src;
    ProgramBuilder& b;
    ast::CloneContext& ctx;
    SideEffectExpressionSet hoist_set;
};

/// Places the declarations that make the evaluation order explicit.
class DecomposeSideEffects final : public Transform {
  public:
    ApplyResult Apply(const Program& src, const DataMap&, DataMap&) const override {
        ProgramRewriteState state(src);
        SideEffectHoistFinder finder(src);
        finder.Find();
        // The set is moved out of the finder, so Find() must have finished and the finder must not
        // be used for lookups afterwards.
        SideEffectDecomposeState decompose(state, std::move(finder.hoist_set));
        decompose.Run();
        // The callback registered by Run() does its work in this clone, while `decompose` is still
        // in scope.
        return state.CloneAndResolve();
    }
};

}  // namespace

PromoteSideEffectsToDecl::PromoteSideEffectsToDecl() = default;
PromoteSideEffectsToDecl::~PromoteSideEffectsToDecl() = default;

ApplyResult PromoteSideEffectsToDecl::Apply(const Program& src,
                                            const DataMap& inputs,
                                            DataMap& outputs) const {
    Manager manager;
    // Has to come first: the second transform raises an internal error when a statement with
    // pending declarations has no block to put them in.
    manager.Add<SimplifySideEffectStatements>();
    manager.Add<DecomposeSideEffects>();
    return manager.Run(src, inputs, outputs);
}

}  // namespace lumo::ast::transform
