// lumo::ast::transform::HoistToDeclBefore.

#include "lumo/lang/wgsl/ast/transform/hoist_to_decl_before.h"

#include <utility>

#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/program/program_clone_context.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::ast::transform {

// Collects statements that must run before chosen anchors and puts them in place while the program
// is cloned. Every public operation goes through Place, which either hands a builder to the clone
// context, for a statement of a block, or files it in a record for the loop or else-if. The first
// record of a kind registers one ReplaceAll handler; during cloning that handler looks up its node
// and rebuilds it from the record. The handlers, and the builders made by Add, refer to this
// state, so it has to live until cloning is done.
struct HoistToDeclBefore::State {
    /// The statements to place around one for-loop or while-loop (a while-loop uses `before_cond`
    /// only).
    struct LoopRecord {
        // These run once, in a block around the loop, ahead of the initializer.
        Vector<StmtBuilder, 4> before_init;
        Vector<StmtBuilder, 4> before_cond;
        // These go inside the continuing block, so they run again in each iteration that reaches
        // it.
        Vector<StmtBuilder, 4> before_continuing;
    };
    /// The statements to place before one else-if's condition.
    struct ElseIfRecord {
        Vector<StmtBuilder, 4> before_cond;
    };

    explicit State(ProgramCloneContext& context) : ctx(context), b(*context.dst) {}

    ProgramCloneContext& ctx;
    ProgramBuilder& b;
    Hashmap<const sem::ForLoopStatement*, LoopRecord, 4> rewritten_fors;
    Hashmap<const sem::WhileStatement*, LoopRecord, 4> rewritten_whiles;
    // Keyed by the AST node, so the handler finds the record directly; the two loop maps need a
    // semantic lookup first.
    Hashmap<const ast::IfStatement*, ElseIfRecord, 4> rewritten_else_ifs;

    /// Appends the products of @p builders to @p out, in registration order.
    static void Build(Vector<const ast::Statement*, 8>& out,
                      const Vector<StmtBuilder, 4>& builders) {
        for (const StmtBuilder& builder : builders) {
            out.Push(builder());
        }
    }

    /// `if !(condition) { break; }` with @p condition cloned.
    const ast::Statement* BreakUnless(const ast::Expression* condition) {
        // A loop condition says when to go on, while the break needs the opposite: `i < 4` becomes
        // `if !(i < 4) { break; }`.
        auto* negated = b.Unary(core::UnaryOp::kNot, ctx.ctx.Clone(condition));
        return b.If(negated, b.Block(b.Break()));
    }

    LoopRecord& ForLoop(const sem::ForLoopStatement* fl) {
        // The map is empty only until the first record is added, since records are never removed,
        // so the handler is registered once. The clone context refuses a second handler for the
        // same node type.
        if (rewritten_fors.Count() == 0) {
            ctx.ctx.ReplaceAll([this](const ast::ForLoopStatement* stmt) -> const ast::Statement* {
                auto* sem_stmt = ctx.src->Sem().Get<sem::ForLoopStatement>(stmt);
                // The handler is called for for-loops nobody asked to change too; these have no
                // record, and the null result leaves them to the ordinary clone.
                const LoopRecord* record = sem_stmt ? rewritten_fors.Get(sem_stmt) : nullptr;
                return record ? RewriteFor(stmt, *record) : nullptr;
            });
        }
        return rewritten_fors.GetOrAddZero(fl);
    }

    LoopRecord& WhileLoop(const sem::WhileStatement* wl) {
        if (rewritten_whiles.Count() == 0) {
            ctx.ctx.ReplaceAll([this](const ast::WhileStatement* stmt) -> const ast::Statement* {
                auto* sem_stmt = ctx.src->Sem().Get<sem::WhileStatement>(stmt);
                const LoopRecord* record = sem_stmt ? rewritten_whiles.Get(sem_stmt) : nullptr;
                return record ? RewriteWhile(stmt, *record) : nullptr;
            });
        }
        // A second anchor in the same loop gets the existing record, so for `g() < h()` both
        // declarations gather in one list.
        return rewritten_whiles.GetOrAddZero(wl);
    }

    ElseIfRecord& ElseIf(const ast::IfStatement* stmt) {
        if (rewritten_else_ifs.Count() == 0) {
            ctx.ctx.ReplaceAll([this](const ast::IfStatement* s) -> const ast::Statement* {
                const ElseIfRecord* record = rewritten_else_ifs.Get(s);
                return record ? RewriteElseIf(s, *record) : nullptr;
            });
        }
        return rewritten_else_ifs.GetOrAddZero(stmt);
    }

    // Builds `{ before_init; initializer; loop { before_cond; break test; body; continuing {
    // before_continuing; continuing } } }`, leaving out the parts that the source loop lacks.
    const ast::Statement* RewriteFor(const ast::ForLoopStatement* stmt, const LoopRecord& record) {
        Vector<const ast::Statement*, 8> body;
        Build(body, record.before_cond);
        if (stmt->condition != nullptr) {
            body.Push(BreakUnless(stmt->condition));
        }
        // The body stays a nested block instead of being spliced in: its declarations then cannot
        // collide with the hoisted ones, nor be seen by the continuing block, which in WGSL shares
        // the scope of the loop body.
        body.Push(ctx.ctx.Clone(stmt->body));
        const ast::BlockStatement* continuing = nullptr;
        // Place fills before_continuing only when the anchor is the continuing statement itself,
        // so a loop without one has no builders to lose here.
        if (stmt->continuing != nullptr) {
            Vector<const ast::Statement*, 8> cont;
            Build(cont, record.before_continuing);
            cont.Push(ctx.ctx.Clone(stmt->continuing));
            continuing = b.Block(std::move(cont));
        }
        const ast::Statement* loop = b.Create<ast::LoopStatement>(
            b.source, b.Block(std::move(body)), continuing, VectorRef<const ast::Attribute*>{});
        if (record.before_init.IsEmpty() && stmt->initializer == nullptr) {
            return loop;
        }
        // The extra block keeps the initializer's variable, and whatever is declared before it,
        // local to the loop, as the for-loop header did.
        Vector<const ast::Statement*, 8> outer;
        Build(outer, record.before_init);
        if (stmt->initializer != nullptr) {
            outer.Push(ctx.ctx.Clone(stmt->initializer));
        }
        outer.Push(loop);
        return b.Block(std::move(outer));
    }

    const ast::Statement* RewriteWhile(const ast::WhileStatement* stmt, const LoopRecord& record) {
        Vector<const ast::Statement*, 8> body;
        Build(body, record.before_cond);
        // WGSL requires a condition in a while-loop, so there is no null case as in RewriteFor.
        body.Push(BreakUnless(stmt->condition));
        body.Push(ctx.ctx.Clone(stmt->body));
        return b.Create<ast::LoopStatement>(b.source, b.Block(std::move(body)), nullptr,
                                            VectorRef<const ast::Attribute*>{});
    }

    // The returned block takes the place of the else-if in the enclosing if, so the new statements
    // run only after the earlier conditions have failed.
    const ast::Statement* RewriteElseIf(const ast::IfStatement* stmt, const ElseIfRecord& record) {
        Vector<const ast::Statement*, 8> block;
        Build(block, record.before_cond);
        auto* condition = ctx.ctx.Clone(stmt->condition);
        auto* body = ctx.ctx.Clone(stmt->body);
        // This clone passes through the handlers as well, so a later else-if of the chain that has
        // a record of its own becomes a nested else block.
        auto* else_statement = ctx.ctx.Clone(stmt->else_statement);
        block.Push(b.If(condition, body, else_statement));
        return b.Block(std::move(block));
    }

    /// Finds the place for statements that run just before @p stmt, registering the rewrite that
    /// makes the place, and records @p builder there when it is set.
    void Place(const sem::Statement* stmt, const StmtBuilder* builder) {
        // Callers evaluate the list argument even when the builder is null, and that alone
        // registers the handler and creates the record. Prepare relies on this to get a rewrite
        // with nothing inserted.
        auto add = [&](Vector<StmtBuilder, 4>& list) {
            if (builder != nullptr) {
                list.Push(*builder);
            }
        };
        // An if whose parent is another if is an else-if. It sits in no block of its own, so it
        // has to be caught before the parent is examined.
        if (auto* ifs = stmt->As<sem::IfStatement>(); ifs && Is<sem::IfStatement>(ifs->Parent())) {
            add(ElseIf(ifs->Declaration()->As<ast::IfStatement>()).before_cond);
            return;
        }
        // Loops are matched before their parent is looked at. A loop in a block would otherwise
        // get its statements ahead of the whole loop, where they run once and not before each test
        // of the condition.
        if (auto* fl = stmt->As<sem::ForLoopStatement>()) {
            add(ForLoop(fl).before_cond);
            return;
        }
        if (auto* wl = stmt->As<sem::WhileStatement>()) {
            add(WhileLoop(wl).before_cond);
            return;
        }
        const sem::CompoundStatement* parent = stmt->Parent();
        if (auto* block = As<sem::BlockStatement>(parent)) {
            if (builder != nullptr) {
                ctx.ctx.InsertBefore(block->Declaration()->statements, stmt->Declaration(),
                                     *builder);
            }
            return;
        }
        if (auto* fl = As<sem::ForLoopStatement>(parent)) {
            LoopRecord& record = ForLoop(fl);
            auto* decl = fl->Declaration()->As<ast::ForLoopStatement>();
            if (decl->initializer == stmt->Declaration()) {
                add(record.before_init);
            } else if (decl->continuing == stmt->Declaration()) {
                add(record.before_continuing);
            } else {
                LUMO_ICE() << "unhandled use of expression in for-loop";
            }
            return;
        }
        LUMO_ICE() << "unhandled expression parent statement type: "
                   << (parent ? parent->TypeInfo().name : "<none>");
    }
};

HoistToDeclBefore::HoistToDeclBefore(ProgramCloneContext& ctx)
    : state_(std::make_unique<State>(ctx)) {}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
HoistToDeclBefore::~HoistToDeclBefore() = default;

// Works in two halves that share one new symbol: the declaration, built later during cloning, and
// the use that replaces the expression, registered at once.
bool HoistToDeclBefore::Add(const sem::ValueExpression* anchor_expr,
                            const ast::Expression* expr,
                            VariableKind kind,
                            const char* name_hint) {
    State& s = *state_;
    const Symbol name = s.b.Symbols().New(name_hint ? name_hint : "");
    const core::type::Type* ty = nullptr;
    // A const is declared without a type, so an abstract expression such as `2 + 3` is acceptable
    // for it; var and let spell out a type and need a concrete one.
    if (kind != VariableKind::kConst) {
        ty = s.ctx.src->TypeOf(expr);
        LUMO_ASSERT(ty != nullptr);
        LUMO_ASSERT(!ty->IsAbstract());
    }
    // `expr` itself is replaced by the new name; its clone skips that replacement only.
    StmtBuilder builder = [&s, name, ty, expr, kind]() -> const ast::Statement* {
        const ast::Expression* init = s.ctx.ctx.CloneUntransformed(expr);
        switch (kind) {
            case VariableKind::kVar: {
                ast::Type type = Transform::CreateASTTypeFor(s.ctx, ty);
                return s.b.Decl(s.b.Var(name, type, init));
            }
            case VariableKind::kLet: {
                ast::Type type = Transform::CreateASTTypeFor(s.ctx, ty);
                return s.b.Decl(s.b.Let(name, type, init));
            }
            case VariableKind::kConst:
                return s.b.Decl(s.b.Const(s.b.source, s.b.Ident(name), ast::Type{}, init,
                                          VectorRef<const ast::Attribute*>{}));
        }
        // Reached only for a value outside the enumerators, as each case above returns.
        return nullptr;
    };
    s.Place(anchor_expr->Stmt(), &builder);
    s.ctx.ctx.Replace(expr, s.b.Expr(name));
    return true;
}

bool HoistToDeclBefore::InsertBefore(const sem::Statement* anchor_stmt,
                                     const ast::Statement* stmt) {
    // Null has to be turned into a null builder here; wrapped in a lambda it would count as a
    // builder and yield a null statement.
    if (stmt == nullptr) {
        state_->Place(anchor_stmt, nullptr);
        return true;
    }
    StmtBuilder builder = [stmt] { return stmt; };
    state_->Place(anchor_stmt, &builder);
    return true;
}

bool HoistToDeclBefore::InsertBefore(const sem::Statement* anchor_stmt,
                                     const StmtBuilder& builder) {
    state_->Place(anchor_stmt, &builder);
    return true;
}

bool HoistToDeclBefore::Replace(const sem::Statement* what, const ast::Statement* with) {
    // Without a builder this only sets up the rewrite that the position calls for; in a block it
    // does nothing, and the replacement below is the whole edit.
    state_->Place(what, nullptr);
    state_->ctx.ctx.Replace(what->Declaration(), with);
    return true;
}

bool HoistToDeclBefore::Prepare(const sem::ValueExpression* anchor_expr) {
    state_->Place(anchor_expr->Stmt(), nullptr);
    return true;
}

}  // namespace lumo::ast::transform
