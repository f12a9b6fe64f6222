// Statements of function bodies: every statement kind with its behaviours, reachability, the
// nesting limit and the statement attributes.

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/switch_statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {

namespace {

using sem::Behavior;

/// The behaviours a loop shows to its parent: it ends by Next when its
/// condition can fail or its body breaks, and break and continue stay inside.
sem::Behaviors LoopExitBehaviors(sem::Behaviors behaviors, bool has_condition) {
    // Break is tested before it is removed further down, so the order matters. `loop { break; }`
    // arrives as {Break}, gains Next and leaves as {Next}. `loop { return; }` stays {Return}.
    if (has_condition || behaviors.Contains(Behavior::kBreak)) {
        behaviors.Add(Behavior::kNext);
    } else {
        // Without a condition or a break, the body's Next only leads to another iteration, so it
        // must not reach the parent. `loop { }` turns from {Next} into the empty set, the case
        // reported as a loop that does not exit.
        behaviors.Remove(Behavior::kNext);
    }
    behaviors.Remove(Behavior::kBreak);
    behaviors.Remove(Behavior::kContinue);
    return behaviors;
}

/// The words of the invalid-attribute error for the statements that may carry attributes.
const char* AttributeUse(const ast::Statement* stmt) {
    // The kinds tested here must match those in AttributesOf. StatementAttributes asks this
    // function first: a kind missing here has its attributes skipped, and one missing only there
    // yields an empty list, so its attributes are neither marked nor checked.
    if (stmt->Is<ast::BlockStatement>()) {
        return "block statements";
    }
    if (stmt->Is<ast::ForLoopStatement>()) {
        return "for statements";
    }
    if (stmt->Is<ast::IfStatement>()) {
        return "if statements";
    }
    if (stmt->Is<ast::LoopStatement>()) {
        return "loop statements";
    }
    if (stmt->Is<ast::SwitchStatement>()) {
        return "switch statements";
    }
    if (stmt->Is<ast::WhileStatement>()) {
        return "while statements";
    }
    // Null tells StatementAttributes that this kind carries no attributes to check.
    return nullptr;
}

/// The attributes written on @p stmt, for the kinds that may carry them.
VectorRef<const ast::Attribute*> AttributesOf(const ast::Statement* stmt) {
    if (auto* s = stmt->As<ast::BlockStatement>()) {
        return s->attributes;
    }
    if (auto* s = stmt->As<ast::ForLoopStatement>()) {
        return s->attributes;
    }
    if (auto* s = stmt->As<ast::IfStatement>()) {
        return s->attributes;
    }
    if (auto* s = stmt->As<ast::LoopStatement>()) {
        return s->attributes;
    }
    if (auto* s = stmt->As<ast::SwitchStatement>()) {
        return s->attributes;
    }
    if (auto* s = stmt->As<ast::WhileStatement>()) {
        return s->attributes;
    }
    return {};
}

/// True when @p ast opens a brace-enclosed nesting level of its own. WGSL's limit (127) counts
/// nested brace-enclosed statements: an if, switch, loop, for or while statement shares one level
/// with its braces (a loop's continuing block too: every loop has one, written or not), the
/// function body is level 0 and statements without braces add none. A plain block and an else-if
/// link (the chaining length) each add one. @p enclosing is the statement being resolved around
/// @p ast, null for a function body.
bool OpensNestingLevel(const ast::Statement* ast, const sem::Statement* enclosing) {
    const ast::Node* outer = enclosing != nullptr ? enclosing->Declaration() : nullptr;
    if (auto* block = ast->As<ast::BlockStatement>()) {
        // A function body is resolved with no statement around it, which makes it level 0.
        if (outer == nullptr) {
            return false;
        }
        // LoopStatement resolves the continuing block inside the scope of the loop body, so the
        // enclosing statement is the body and not the loop. The loop has to be reached through the
        // body's parent. Otherwise the block would fall through to the last return of this branch
        // and count as a level. Bodies of for and while loops also get here, but their parent is
        // not an ast::LoopStatement.
        if (enclosing->Is<sem::LoopBlockStatement>() && enclosing->Parent() != nullptr) {
            if (auto* loop = enclosing->Parent()->Declaration()->As<ast::LoopStatement>()) {
                if (loop->continuing == block) {
                    return false;
                }
            }
        }
        // The body and a plain else block share the level of the if. An else-if is itself an
        // IfStatement, so it skips this branch and gains a level at the end of the function.
        if (auto* s = outer->As<ast::IfStatement>()) {
            return s->body != block && s->else_statement != block;
        }
        if (auto* s = outer->As<ast::LoopStatement>()) {
            return s->body != block;
        }
        if (auto* s = outer->As<ast::ForLoopStatement>()) {
            return s->body != block;
        }
        if (auto* s = outer->As<ast::WhileStatement>()) {
            return s->body != block;
        }
        // The switch has already been counted, and neither the case nor its body adds to it. In
        // `switch 0 { default { { } } }` the switch is level 1, the case body is still level 1 and
        // the inner block is level 2.
        if (auto* s = outer->As<ast::CaseStatement>()) {
            return s->body != block;
        }
        return true;
    }
    return ast->IsAnyOf<ast::IfStatement, ast::LoopStatement, ast::ForLoopStatement,
                        ast::WhileStatement, ast::SwitchStatement>();
}

}  // namespace

// Makes @p stmt the current statement and fills @p saved with the state to restore. The filter
// push and the three saves come before the first point of failure, so LeaveStatementScope must be
// called with @p saved whatever this returns.
bool Resolver::EnterStatementScope(const ast::Statement* ast,
                                   sem::Statement* stmt,
                                   SavedStatementScope& saved) {
    sem_info_.Add(ast, stmt);
    // Pushed before the attributes are handled, and popped on leaving, so that the filters a
    // statement sets hold for its condition and body but not for its siblings.
    diagnostic_filters_.Push();
    saved.statement = current_statement_;
    saved.compound_statement = current_compound_statement_;
    saved.scoping_depth = current_scoping_depth_;
    if (!StatementAttributes(ast, stmt)) {
        return false;
    }
    // current_statement_ must still be the enclosing statement here. After the assignment below, a
    // block would be compared with itself and not with the statement that owns it.
    if (OpensNestingLevel(ast, current_statement_)) {
        current_scoping_depth_++;
    }
    current_statement_ = stmt;
    // Statements that are not compound leave the current compound statement alone, so it stays the
    // parent for whatever is created next.
    if (auto* compound = stmt->As<sem::CompoundStatement>()) {
        current_compound_statement_ = compound;
    }
    // Level 127 passes and level 128 fails. The failure keeps StatementScope from running the
    // body, so nothing nested deeper is resolved and only one error is reported for the chain.
    if (current_scoping_depth_ > kMaxStatementDepth) {
        AddError(ast->source) << "statement nesting depth / chaining length exceeds limit of "
                              << kMaxStatementDepth;
        return false;
    }
    return true;
}

// Restores copies instead of undoing steps: the depth goes back to its saved value whether or not
// the statement opened a level.
void Resolver::LeaveStatementScope(const SavedStatementScope& saved) {
    current_statement_ = saved.statement;
    current_compound_statement_ = saved.compound_statement;
    current_scoping_depth_ = saved.scoping_depth;
    diagnostic_filters_.Pop();
}

// Runs @p body with @p stmt as the current statement. The result is false when entering or the
// body fails; in the first case the body is not run.
template <typename BODY>
bool Resolver::StatementScope(const ast::Statement* ast, sem::Statement* stmt, BODY&& body) {
    SavedStatementScope saved;
    bool ok = EnterStatementScope(ast, stmt, saved);
    if (ok) {
        ok = body();
    }
    // Runs on failure too, because EnterStatementScope has pushed a diagnostic filter even when it
    // returns false. Skipping it would leave the filters and the current statement wrong for the
    // statements that follow.
    LeaveStatementScope(saved);
    return ok;
}

// Accepts only diagnostic attributes, and stops at the first attribute of another kind. It is
// called from EnterStatementScope once the statement's own filter level exists.
bool Resolver::StatementAttributes(const ast::Statement* ast, sem::Statement* stmt) {
    const char* use = AttributeUse(ast);
    if (use == nullptr) {
        return true;
    }
    auto attrs = AttributesOf(ast);
    for (auto* attr : attrs) {
        Mark(attr);
        if (!attr->Is<ast::DiagnosticAttribute>()) {
            AddError(attr->source) << "@" << attr->Name() << " is not valid for " << use;
            return false;
        }
    }
    if (!DiagnosticAttributes(attrs)) {
        return false;
    }
    // Reached by a statement without attributes as well, since the loop above is then skipped. It
    // comes after DiagnosticAttributes so that the statement's own filters are already in place.
    ApplyDiagnosticSeverities(stmt);
    return true;
}

// Resolves a statement list in source order and stores its combined behaviours on
// current_statement_, so the caller must have entered the scope of the block that owns the list.
// An empty list yields {Next}.
bool Resolver::Statements(VectorRef<const ast::Statement*> stmts) {
    sem::Behaviors behaviors{Behavior::kNext};
    bool reachable = true;
    const ast::Statement* first_unreachable = nullptr;
    for (auto* stmt : stmts) {
        Mark(stmt);
        // Statements after a return or break are still resolved, so errors in them are reported as
        // usual.
        auto* sem = Statement(stmt);
        if (sem == nullptr) {
            return false;
        }
        // Reachability is relative to this list. A block after a `return` is marked unreachable,
        // but the list inside that block starts again with `reachable` true.
        sem->SetIsReachable(reachable);
        if (reachable) {
            // Next of the earlier statements is dropped because control now passes to this one,
            // and only the last reachable statement decides whether the list falls through. For
            // `if true { return; } return;` the set goes from {Next} to {Return, Next} and then to
            // {Return}.
            behaviors.Remove(Behavior::kNext);
            behaviors.Add(sem->Behaviors());
            reachable = sem->Behaviors().Contains(Behavior::kNext);
        } else if (first_unreachable == nullptr) {
            // Only the first unreachable statement is kept, so `return; let a = 1; let b = 2;`
            // gives one diagnostic, at `a`. The module-wide flag is set here and not with the
            // diagnostic, so it holds even when the rule is turned off.
            first_unreachable = stmt;
            has_unreachable_statements_ = true;
        }
    }
    current_statement_->SetBehaviors(behaviors);

    // The diagnostic is issued while the block's scope is still open, so a `@diagnostic(off, ...)`
    // on the block itself silences it. A false result from AddDiagnostic fails the whole list.
    if (first_unreachable != nullptr &&
        !validator_.AddDiagnostic(
            wgsl::DiagnosticRule{wgsl::QuorvexDiagnosticRule::kUnreachableCode},
            first_unreachable->source, "code is unreachable")) {
        return false;
    }
    return true;
}

// Shared by if, for, while and `break if`. A null from ValueExpression is handed straight to Load,
// and callers test only the final result.
const sem::ValueExpression* Resolver::Condition(const ast::Expression* expr) {
    // The validator checks its type once the statement is resolved.
    return Load(ValueExpression(expr));
}

// The caller creates @p sem_block because its class depends on the use: a plain block, a loop body
// or a continuing block. Its behaviours are set by Statements. LoopStatement does not use this for
// its body, since the continuing block has to be resolved before that scope closes.
bool Resolver::BlockStatement(const ast::BlockStatement* block, sem::CompoundStatement* sem_block) {
    return StatementScope(block, sem_block, [&] { return Statements(block->statements); });
}

// Dispatches on the kind of statement and returns its semantic node, or null after a failure.
// Callers must mark @p stmt themselves beforehand. A node whose rule sets no behaviours keeps the
// initial {Next}, as `var x : i32;` does.
sem::Statement* Resolver::Statement(const ast::Statement* stmt) {
    // Read before any scope is entered, so this is the compound statement around @p stmt and
    // becomes the parent of the new node.
    auto* parent = current_compound_statement_;
    auto* fn = current_function_;
    // Creates a plain node, runs @p rule in its scope and turns a failure into null. Inside the
    // rule, current_statement_ is the new node itself.
    auto simple = [&](auto&& rule) -> sem::Statement* {
        auto* s = builder_.create<sem::Statement>(stmt, parent, fn);
        return StatementScope(stmt, s, [&] { return rule(s); }) ? s : nullptr;
    };

    if (auto* block = stmt->As<ast::BlockStatement>()) {
        auto* s = builder_.create<sem::BlockStatement>(block, parent, fn);
        return BlockStatement(block, s) ? s : nullptr;
    }
    if (auto* for_loop = stmt->As<ast::ForLoopStatement>()) {
        return ForLoopStatement(for_loop);
    }
    if (auto* loop = stmt->As<ast::LoopStatement>()) {
        return LoopStatement(loop);
    }
    if (auto* while_stmt = stmt->As<ast::WhileStatement>()) {
        return WhileStatement(while_stmt);
    }
    if (auto* if_stmt = stmt->As<ast::IfStatement>()) {
        return IfStatement(if_stmt);
    }
    if (auto* sw = stmt->As<ast::SwitchStatement>()) {
        return SwitchStatement(sw);
    }
    if (auto* assign = stmt->As<ast::AssignmentStatement>()) {
        return simple([&](sem::Statement* s) { return AssignmentStatement(assign, s); });
    }
    if (stmt->Is<ast::BreakStatement>()) {
        return simple([&](sem::Statement* s) {
            // Next is absent, so Statements treats whatever follows in the same list as
            // unreachable.
            s->SetBehaviors(sem::Behaviors{Behavior::kBreak});
            return validator_.CheckBreak(s, current_statement_);
        });
    }
    if (auto* break_if = stmt->As<ast::BreakIfStatement>()) {
        auto* s = builder_.create<sem::BreakIfStatement>(stmt, parent, fn);
        return StatementScope(stmt, s,
                              [&] {
                                  auto* cond = Condition(break_if->condition);
                                  if (cond == nullptr) {
                                      return false;
                                  }
                                  s->SetCondition(cond);
                                  // The condition's Next is kept, because a false condition goes
                                  // on with the loop, and Break is added for a true one. In `loop
                                  // { continuing { break if true; } }` this Break is what lets
                                  // LoopExitBehaviors give the loop {Next}.
                                  sem::Behaviors b = cond->Behaviors();
                                  b.Add(Behavior::kBreak);
                                  s->SetBehaviors(b);
                                  return validator_.CheckBreakIf(s, current_statement_);
                              })
                   ? s
                   : nullptr;
    }
    if (auto* call = stmt->As<ast::CallStatement>()) {
        return simple([&](sem::Statement* s) {
            auto* expr = ValueExpression(call->expr);
            if (expr == nullptr) {
                return false;
            }
            s->SetBehaviors(expr->Behaviors());
            return true;
        });
    }
    if (auto* compound = stmt->As<ast::CompoundAssignmentStatement>()) {
        return simple([&](sem::Statement* s) { return CompoundAssignmentStatement(compound, s); });
    }
    if (auto* cont = stmt->As<ast::ContinueStatement>()) {
        return simple([&](sem::Statement* s) {
            s->SetBehaviors(sem::Behaviors{Behavior::kContinue});
            // The loop body records its first continue with the declarations made before it.
            for (const sem::Statement* p = s->Parent(); p != nullptr; p = p->Parent()) {
                // Climbs through enclosing blocks, ifs and switch cases up to the innermost loop
                // body. The `break` below ends the search there, so outer loops do not record this
                // continue.
                if (auto* body = p->As<sem::LoopBlockStatement>()) {
                    if (body->FirstContinue() == nullptr) {
                        // The cast is needed because the walk over the parents yields const nodes.
                        // Count() gives the declarations before the continue only because the
                        // statements of a body are resolved in source order.
                        const_cast<sem::LoopBlockStatement*>(body)->SetFirstContinue(
                            cont, body->Decls().Count());
                    }
                    break;
                }
            }
            return validator_.CheckContinue(s, current_statement_);
        });
    }
    if (stmt->Is<ast::DiscardStatement>()) {
        return simple([&](sem::Statement* s) {
            // Only the first discard of the function is recorded; later ones leave it as it is.
            // The behaviours are not touched, so a discard falls through to the next statement.
            if (current_function_->DiscardStatement() == nullptr) {
                current_function_->SetDiscardStatement(s);
            }
            return true;
        });
    }
    if (auto* inc = stmt->As<ast::IncrementDecrementStatement>()) {
        return simple([&](sem::Statement* s) {
            // The operand is not passed through Load, because RegisterStore needs the memory
            // location and not the value held in it.
            auto* lhs = ValueExpression(inc->lhs);
            if (lhs == nullptr) {
                return false;
            }
            s->SetBehaviors(lhs->Behaviors());
            RegisterStore(lhs);
            return validator_.CheckIncrementDecrement(inc);
        });
    }
    if (auto* ret = stmt->As<ast::ReturnStatement>()) {
        return simple([&](sem::Statement* s) { return ReturnStatement(ret, s); });
    }
    if (auto* decl = stmt->As<ast::VariableDeclStatement>()) {
        return simple([&](sem::Statement* s) {
            auto* var = Variable(decl->variable, /* is_global */ false);
            // The null test must come first, since the second operand dereferences `var`.
            if (var == nullptr || !validator_.CheckLocalVariable(var->As<sem::LocalVariable>())) {
                return false;
            }
            // Without an initializer the statement keeps its initial {Next}.
            if (auto* init = var->Initializer()) {
                s->SetBehaviors(init->Behaviors());
            }
            return true;
        });
    }
    if (auto* assertion = stmt->As<ast::ConstAssert>()) {
        // Without a statement scope: it does not count towards the nesting limit.
        auto* s = builder_.create<sem::Statement>(stmt, parent, fn);
        sem_info_.Add(stmt, s);
        auto* saved = current_statement_;
        // The previous statement is put back before the result is looked at, so a failed assertion
        // leaves the state intact. The compound statement and the diagnostic filters stay those of
        // the surrounding block.
        current_statement_ = s;
        const bool ok = ConstAssert(assertion);
        current_statement_ = saved;
        return ok ? s : nullptr;
    }
    // SwitchStatement resolves its clauses itself and does not send them through here, so a case
    // that arrives at this point stands outside a switch.
    if (stmt->Is<ast::CaseStatement>()) {
        AddError(stmt->source) << "case statement can only be used inside a switch statement";
        return nullptr;
    }
    AddError(stmt->source) << "unknown statement type: " << stmt->TypeInfo().name;
    return nullptr;
}

// The if behaves as the union of its branches. The condition, the body and the whole else part are
// resolved inside the scope of the if.
sem::Statement* Resolver::IfStatement(const ast::IfStatement* stmt) {
    auto* s =
        builder_.create<sem::IfStatement>(stmt, current_compound_statement_, current_function_);
    const bool ok = StatementScope(stmt, s, [&] {
        auto* cond = Condition(stmt->condition);
        if (cond == nullptr) {
            return false;
        }
        s->SetCondition(cond);
        sem::Behaviors behaviors = cond->Behaviors();
        // The condition's Next only means that control goes on to one of the branches. If it
        // stayed, `if true { return; } else { return; }` would seem to fall through.
        behaviors.Remove(Behavior::kNext);

        Mark(stmt->body);
        auto* body = builder_.create<sem::BlockStatement>(stmt->body, current_compound_statement_,
                                                          current_function_);
        if (!BlockStatement(stmt->body, body)) {
            return false;
        }
        behaviors.Add(body->Behaviors());
        if (stmt->else_statement) {
            Mark(stmt->else_statement);
            // An else-if comes back to IfStatement from here while this scope is still open. That
            // is why each link of a chain is one level deeper than the one before.
            auto* else_sem = Statement(stmt->else_statement);
            if (else_sem == nullptr) {
                return false;
            }
            behaviors.Add(else_sem->Behaviors());
        } else {
            // A missing else is a path that falls through: `if true { return; }` ends as {Return,
            // Next}.
            behaviors.Add(Behavior::kNext);
        }
        s->SetBehaviors(behaviors);
        return validator_.CheckIf(s);
    });
    return ok ? s : nullptr;
}

// The body is entered with StatementScope directly, and everything up to the final check happens
// inside it, because the continuing block belongs to the body's scope.
sem::Statement* Resolver::LoopStatement(const ast::LoopStatement* stmt) {
    auto* s =
        builder_.create<sem::LoopStatement>(stmt, current_compound_statement_, current_function_);
    const bool ok = StatementScope(stmt, s, [&] {
        Mark(stmt->body);
        auto* body = builder_.create<sem::LoopBlockStatement>(
            stmt->body, current_compound_statement_, current_function_);
        // The continuing block is nested in the body: it sees the body's declarations.
        return StatementScope(stmt->body, body, [&] {
            if (!Statements(stmt->body->statements)) {
                return false;
            }
            // A copy: the continuing block's behaviours are merged for the loop only and do not
            // show on the body's own node.
            sem::Behaviors behaviors = body->Behaviors();
            if (stmt->continuing != nullptr) {
                Mark(stmt->continuing);
                // The current compound statement is the loop body here, so the body becomes the
                // parent. OpensNestingLevel depends on that to recognise the block.
                auto* continuing = builder_.create<sem::LoopContinuingBlockStatement>(
                    stmt->continuing, current_compound_statement_, current_function_);
                if (!BlockStatement(stmt->continuing, continuing)) {
                    return false;
                }
                behaviors.Add(continuing->Behaviors());
            }
            // For `loop { if true { continue; } continuing { break if true; } }` the body gives
            // {Continue, Next} and the continuing block adds Break. The loop then shows only
            // {Next}.
            behaviors = LoopExitBehaviors(behaviors, /*has_condition=*/false);
            s->SetBehaviors(behaviors);
            return validator_.CheckLoop(s);
        });
    });
    return ok ? s : nullptr;
}

// Each of the three header parts may be absent. They are resolved before the body but inside the
// scope of the for statement, and the behaviours of all parts are merged before the loop rule is
// applied.
sem::Statement* Resolver::ForLoopStatement(const ast::ForLoopStatement* stmt) {
    auto* s = builder_.create<sem::ForLoopStatement>(stmt, current_compound_statement_,
                                                     current_function_);
    const bool ok = StatementScope(stmt, s, [&] {
        sem::Behaviors behaviors;
        if (stmt->initializer) {
            Mark(stmt->initializer);
            auto* init = Statement(stmt->initializer);
            if (init == nullptr) {
                return false;
            }
            behaviors.Add(init->Behaviors());
        }
        if (stmt->condition) {
            auto* cond = Condition(stmt->condition);
            if (cond == nullptr) {
                return false;
            }
            s->SetCondition(cond);
            behaviors.Add(cond->Behaviors());
        }
        if (stmt->continuing) {
            Mark(stmt->continuing);
            // Unlike the continuing block of a `loop`, this statement is not nested in the body,
            // whose node does not exist yet.
            auto* cont = Statement(stmt->continuing);
            if (cont == nullptr) {
                return false;
            }
            behaviors.Add(cont->Behaviors());
        }
        Mark(stmt->body);
        auto* body = builder_.create<sem::LoopBlockStatement>(
            stmt->body, current_compound_statement_, current_function_);
        if (!BlockStatement(stmt->body, body)) {
            return false;
        }
        behaviors.Add(body->Behaviors());
        // Only the presence of a condition counts, not its value. For `for (;;) { if true { break;
        // } return; }` the body is {Return, Break}, and the break turns that into {Return, Next}.
        behaviors = LoopExitBehaviors(behaviors, /*has_condition=*/stmt->condition != nullptr);
        s->SetBehaviors(behaviors);
        return validator_.CheckForLoop(s);
    });
    return ok ? s : nullptr;
}

// A while loop always has a condition, so its behaviours always include Next, even for `while true
// { continue; }`.
sem::Statement* Resolver::WhileStatement(const ast::WhileStatement* stmt) {
    auto* s =
        builder_.create<sem::WhileStatement>(stmt, current_compound_statement_, current_function_);
    const bool ok = StatementScope(stmt, s, [&] {
        auto* cond = Condition(stmt->condition);
        if (cond == nullptr) {
            return false;
        }
        s->SetCondition(cond);
        sem::Behaviors behaviors = cond->Behaviors();
        Mark(stmt->body);
        auto* body = builder_.create<sem::LoopBlockStatement>(
            stmt->body, current_compound_statement_, current_function_);
        if (!BlockStatement(stmt->body, body)) {
            return false;
        }
        behaviors.Add(body->Behaviors());
        s->SetBehaviors(LoopExitBehaviors(behaviors, /*has_condition=*/true));
        return validator_.CheckWhile(s);
    });
    return ok ? s : nullptr;
}

// Works in two passes over the clauses. The first resolves all selectors to find the type they
// share with the condition; the second converts them to that type and resolves the clause bodies.
sem::Statement* Resolver::SwitchStatement(const ast::SwitchStatement* stmt) {
    auto* s =
        builder_.create<sem::SwitchStatement>(stmt, current_compound_statement_, current_function_);
    const bool ok = StatementScope(stmt, s, [&] {
        auto* cond = Load(ValueExpression(stmt->condition));
        if (cond == nullptr) {
            return false;
        }
        sem::Behaviors behaviors = cond->Behaviors();
        // Control continues in one of the clauses, so only they may contribute Next. This relies
        // on there being a default clause, which CheckSwitch verifies.
        behaviors.Remove(Behavior::kNext);

        // The selectors and the condition share one type.
        Vector<const core::type::Type*, 8> types{cond->Type()->UnwrapRef()};
        for (auto* c : stmt->body) {
            for (auto* sel : c->selectors) {
                if (sel->IsDefault()) {
                    continue;
                }
                auto* value = ValueExpression(sel->expr);
                if (value == nullptr) {
                    return false;
                }
                types.Push(value->Type()->UnwrapRef());
            }
        }
        // In `switch 1 { case 1u { } default { } }` the abstract condition and the u32 selector
        // share u32. When everything is abstract, as in `switch 1 { case 1 { } default { } }`, or
        // when there is no common type, i32 is taken.
        const core::type::Type* common = core::type::Type::Common(types);
        if (common == nullptr || !common->IsAnyOf<core::type::I32, core::type::U32>()) {
            common = types_.Get<core::type::I32>();
        }
        cond = Materialize(cond, common);
        if (cond == nullptr) {
            return false;
        }
        if (!cond->Type()->IsAnyOf<core::type::I32, core::type::U32>()) {
            // The validator reports the selector's type before it looks at the clauses, which
            // stay unresolved.
            (void)validator_.CheckSwitch(stmt);
            return false;
        }

        // These attributes stand before the brace of the switch body, apart from the ones in front
        // of `switch`, which StatementAttributes has handled. They are processed before the
        // clauses so that their filters apply to them.
        for (auto* attr : stmt->body_attributes) {
            Mark(attr);
            if (!attr->Is<ast::DiagnosticAttribute>()) {
                AddError(attr->source)
                    << "@" << attr->Name() << " is not valid for " << style::kKeyword << "switch"
                    << lumo::style::kPlain << " body";
                return false;
            }
        }
        if (!DiagnosticAttributes(stmt->body_attributes)) {
            return false;
        }

        for (auto* c : stmt->body) {
            Mark(c);
            auto* case_sem = builder_.create<sem::CaseStatement>(c, current_compound_statement_,
                                                                 current_function_);
            const bool case_ok = StatementScope(c, case_sem, [&] {
                for (auto* sel : c->selectors) {
                    Mark(sel);
                    const core::constant::Value* value = nullptr;
                    if (!sel->IsDefault()) {
                        // Takes the expression resolved in the first pass instead of resolving it
                        // a second time, and converts it to the common type.
                        auto* expr = Materialize(sem_.GetVal(sel->expr), common);
                        if (expr == nullptr) {
                            return false;
                        }
                        if (!expr->Type()->IsAnyOf<core::type::I32, core::type::U32>()) {
                            AddError(sel->expr->source)
                                << "case selector must be an i32 or u32 value";
                            return false;
                        }
                        // A selector can have the right type and still no value at this stage:
                        // with `let a = 1;`, `case a` is refused here.
                        value = expr->ConstantValue();
                        if (value == nullptr) {
                            AddError(sel->expr->source)
                                << "case selector must be a constant expression";
                            return false;
                        }
                    }
                    // A default selector is added with a null value.
                    case_sem->AddSelector(builder_.create<sem::CaseSelector>(sel, value));
                }
                Mark(c->body);
                auto* body = builder_.create<sem::BlockStatement>(
                    c->body, current_compound_statement_, current_function_);
                if (!BlockStatement(c->body, body)) {
                    return false;
                }
                case_sem->SetBlock(body);
                // A clause behaves as its body does. This must be set before the switch merges it
                // below.
                case_sem->SetBehaviors(body->Behaviors());
                return true;
            });
            if (!case_ok) {
                return false;
            }
            s->AddCase(case_sem);
            behaviors.Add(case_sem->Behaviors());
            // AttributeUse returns null for a case, so entering its scope has not applied any
            // severities. This call does it, with the filters of the switch.
            ApplyDiagnosticSeverities(static_cast<sem::Statement*>(case_sem));
        }
        // Needs all clauses resolved, since a missing default or a duplicate value can only be
        // found by looking at them together.
        if (!validator_.CheckSwitch(stmt)) {
            return false;
        }
        // A break ends the switch and not an enclosing loop, so it becomes Next: `switch 1 {
        // default { break; } }` shows {Next}. Continue is left in the set, because it belongs to
        // the loop outside.
        if (behaviors.Contains(Behavior::kBreak)) {
            behaviors.Add(Behavior::kNext);
        }
        behaviors.Remove(Behavior::kBreak);
        s->SetBehaviors(behaviors);
        return true;
    });
    return ok ? s : nullptr;
}

// The right side is converted to the type stored at the left side, then checked. The left side is
// not loaded, because the store needs its reference.
bool Resolver::AssignmentStatement(const ast::AssignmentStatement* stmt, sem::Statement* s) {
    auto* lhs = ValueExpression(stmt->lhs);
    if (lhs == nullptr) {
        return false;
    }
    const bool phony = stmt->lhs->Is<ast::PhonyExpression>();
    auto* rhs = ValueExpression(stmt->rhs);
    if (rhs == nullptr) {
        return false;
    }
    auto* ref = lhs->Type()->As<core::type::Reference>();
    // A phony target and a left side that is no reference offer no store type, so Materialize is
    // given null. In the second case the statement still goes on to CheckAssignment.
    rhs = Load(Materialize(rhs, phony || ref == nullptr ? nullptr : ref->StoreType()));
    if (rhs == nullptr) {
        return false;
    }
    sem::Behaviors behaviors = rhs->Behaviors();
    // `_ = expr` writes nothing, so it registers no store and takes its behaviours from the right
    // side alone.
    if (!phony) {
        behaviors.Add(lhs->Behaviors());
        RegisterStore(lhs);
    }
    s->SetBehaviors(behaviors);
    return validator_.CheckAssignment(stmt, rhs->Type());
}

// Finds the overload of the binary operator first, since the type the right side must have depends
// on it.
bool Resolver::CompoundAssignmentStatement(const ast::CompoundAssignmentStatement* stmt,
                                           sem::Statement* s) {
    auto* lhs = ValueExpression(stmt->lhs);
    auto* rhs = ValueExpression(stmt->rhs);
    // Tested only after both sides are resolved, so one statement can report errors in each of
    // them.
    if (lhs == nullptr || rhs == nullptr) {
        return false;
    }
    RegisterStore(lhs);
    sem::Behaviors behaviors = lhs->Behaviors();
    behaviors.Add(rhs->Behaviors());
    s->SetBehaviors(behaviors);
    // The lookup uses the types behind the references. The later of the two evaluation stages is
    // passed, since the result cannot be known before both operands are.
    auto overload = BinaryOverload(stmt->source, stmt->op, lhs->Type()->UnwrapRef(),
                                   rhs->Type()->UnwrapRef(), std::max(lhs->Stage(), rhs->Stage()),
                                   /* is_compound */ true);
    if (!overload) {
        return false;
    }
    // The right side takes the type of the operator's second parameter, which need not be that of
    // the target: `a <<= 1u` with an i32 `a` shifts by a u32. What gets stored is the operator's
    // result, so CheckAssignment is given the return type and not the type of `rhs`.
    rhs = Load(Materialize(rhs, overload->parameters[1].type));
    return rhs != nullptr && validator_.CheckAssignment(stmt, overload->return_type);
}

// The behaviours are Return plus those of the value without its Next. With no value, the type
// handed to CheckReturn is void.
bool Resolver::ReturnStatement(const ast::ReturnStatement* stmt, sem::Statement* s) {
    sem::Behaviors behaviors{Behavior::kReturn};
    const core::type::Type* ret_ty = current_function_->ReturnType();
    const core::type::Type* value_ty = types_.Get<core::type::Void>();
    if (stmt->value != nullptr) {
        auto* value = Load(ValueExpression(stmt->value));
        // In a function that returns void, the value is not converted and keeps its own type for
        // CheckReturn to compare. The null test below covers a failed load as well as a failed
        // conversion.
        if (value != nullptr && !ret_ty->Is<core::type::Void>()) {
            value = Materialize(value, ret_ty);
        }
        if (value == nullptr) {
            return false;
        }
        sem::Behaviors vb = value->Behaviors();
        // An expression's Next would make the statements after the return count as reachable.
        vb.Remove(Behavior::kNext);
        behaviors.Add(vb);
        // Read after the conversion: for `fn h() -> i32 { return 1; }` the type compared is i32,
        // not abstract-int.
        value_ty = value->Type();
    }
    s->SetBehaviors(behaviors);
    return validator_.CheckReturn(stmt, ret_ty, value_ty, current_statement_);
}

}  // namespace lumo::resolver
