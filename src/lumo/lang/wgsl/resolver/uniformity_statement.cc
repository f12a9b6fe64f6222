// The uniformity graph of statements: control flow through blocks, branches and loops, and the
// current value of each variable where control flow joins.

#include <utility>

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/wgsl/ast/accessor_expression.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/resolver/uniformity_checker.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/info.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/switch_statement.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

using sem::Behavior;

// True when control can reach the end of the statement, even if it can also leave another way. `if
// (c) { return; }` has the behaviors {Return, Next}, so it passes here but fails IsExactlyNext.
bool FallsThrough(const sem::Statement* stmt) {
    return stmt->Behaviors().Contains(Behavior::kNext);
}

// True when the statement's end is the only way out. If, Switch and the loops use this to decide
// that every invocation rejoins after the construct, so the control flow from before it still
// holds.
bool IsExactlyNext(const sem::Statement* stmt) {
    return stmt->Behaviors() == sem::Behaviors{Behavior::kNext};
}

}  // namespace

const sem::Statement* UniformityChecker::SemOf(const ast::Statement* stmt) const {
    auto* s = sem_.Get<sem::Statement>(stmt);
    LUMO_ASSERT(s != nullptr);
    return s;
}

FlowNode* UniformityChecker::ValueOf(const sem::Variable* var) const {
    return scratch_->current_values.Get(var);
}

// Climbs from the statement that declares the variable up through its parents until it meets the
// construct. A variable that is not a sem::LocalVariable has no such statement and counts as
// declared outside. The initializer variable of a `for` counts as inside that `for`.
bool UniformityChecker::DeclaredInside(const sem::Variable* var, const sem::Statement* construct) {
    auto* local = var->As<sem::LocalVariable>();
    if (local == nullptr) {
        return false;
    }
    for (const sem::Statement* s = local->Statement(); s != nullptr; s = s->Parent()) {
        if (s == construct) {
            return true;
        }
    }
    return false;
}

// Takes the control flow node that holds before the statement and returns the one that holds after
// it; the caller must pass the result on to the next statement. The branch and loop methods call
// back into this one for their bodies, so nested constructs recurse through here.
FlowNode* UniformityChecker::CheckStatement(FlowNode* cf, const ast::Statement* stmt) {
    if (auto* block = stmt->As<ast::BlockStatement>()) {
        return Block(cf, block);
    }
    if (stmt->IsAnyOf<ast::AssignmentStatement, ast::CompoundAssignmentStatement,
                      ast::IncrementDecrementStatement>()) {
        return Assignment(cf, stmt);
    }
    if (auto* call = stmt->As<ast::CallStatement>()) {
        // A call statement drops the call's value, so only the control flow after the call
        // matters.
        return CheckCall(cf, call->expr).cf;
    }
    if (stmt->Is<ast::VariableDeclStatement>()) {
        return Declaration(cf, stmt);
    }
    if (auto* if_stmt = stmt->As<ast::IfStatement>()) {
        return If(cf, if_stmt);
    }
    if (auto* sw = stmt->As<ast::SwitchStatement>()) {
        return Switch(cf, sw);
    }
    if (auto* loop = stmt->As<ast::LoopStatement>()) {
        return Loop(cf, loop);
    }
    if (auto* while_stmt = stmt->As<ast::WhileStatement>()) {
        return While(cf, while_stmt);
    }
    if (auto* for_stmt = stmt->As<ast::ForLoopStatement>()) {
        return For(cf, for_stmt);
    }
    if (stmt->Is<ast::BreakStatement>()) {
        return Break(cf, stmt);
    }
    if (stmt->Is<ast::BreakIfStatement>()) {
        return BreakIf(cf, stmt);
    }
    if (stmt->Is<ast::ContinueStatement>()) {
        return Continue(cf, stmt);
    }
    if (stmt->Is<ast::ReturnStatement>()) {
        return Return(cf, stmt);
    }
    // Neither statement changes which invocations run on: in WGSL `discard` demotes an invocation
    // to a helper that keeps executing, and `const_assert` has no effect at run time.
    if (stmt->IsAnyOf<ast::DiscardStatement, ast::ConstAssert>()) {
        return cf;
    }
    LUMO_ICE() << "uniformity analysis met an unexpected statement: " << stmt->TypeInfo().name;
    return cf;
}

// Runs the statements in a scope of variable values of its own, then copies the values of outer
// variables to the enclosing scope if control can reach the end. A block ending in `return` or
// `break` thus leaves the enclosing values alone; Return, Break and Continue have by then linked
// the values that leave by those paths.
FlowNode* UniformityChecker::Block(FlowNode* cf, const ast::BlockStatement* block) {
    FunctionSummary& f = *current_;
    const sem::Statement* sem_block = SemOf(block);
    scratch_->current_values.Push();

    for (const ast::Statement* stmt : block->statements) {
        cf = CheckStatement(cf, stmt);
        if (!FallsThrough(SemOf(stmt))) {
            // What follows is unreachable.
            break;
        }
    }

    // The body of a `loop`: its continuing block runs after it in the body's scope, and the end
    // of an iteration leads back to the top of the next one.
    if (auto* loop_sem = As<sem::LoopStatement>(sem_block->Parent())) {
        const auto& behaviors = sem_block->Behaviors();
        if (behaviors.Contains(Behavior::kContinue) || behaviors.Contains(Behavior::kNext)) {
            auto* loop = loop_sem->Declaration()->As<ast::LoopStatement>();
            ConstructInfo& info = ConstructInfoFor(loop_sem);
            if (loop->continuing != nullptr) {
                const bool falls_through = behaviors.Contains(Behavior::kNext);
                // Each of these nodes already has edges to the values at the `continue`
                // statements. Adding the value at the end of the body completes the join, and
                // binding the node makes the continuing block read the joined value. A body that
                // cannot reach its end adds nothing here.
                for (auto& it : info.continue_values) {
                    if (falls_through) {
                        if (FlowNode* value = ValueOf(it.key)) {
                            it.value->AddEdge(value);
                        }
                    }
                    scratch_->current_values.Set(it.key, it.value);
                }
                cf = CheckStatement(cf, loop->continuing);
            }
            // Comes after the continuing block so that the next iteration starts from the values
            // that block leaves, such as an `i++` in it.
            AddBackEdges(info);
        }
    }

    // Control may leave a function at its closing brace without a `return`, so the final value
    // behind each pointer parameter is linked here as Return does it.
    if (sem_block->Is<sem::FunctionBlockStatement>()) {
        for (auto& param : f.params) {
            if (param.pointee_out != nullptr) {
                param.pointee_out->AddEdge(ValueOf(param.sem));
            }
        }
    }

    // Variables declared here go out of scope; the values the block gave to the others hold after
    // it when control can leave it at its end.
    for (const ast::Statement* stmt : block->statements) {
        if (auto* decl = stmt->As<ast::VariableDeclStatement>()) {
            if (auto* var = sem_.Get<sem::Variable>(decl->variable)) {
                scratch_->tracked_variables.Remove(var);
            }
        }
    }
    // Copied out because the scope that holds these values is gone after Pop, while the values
    // have to be set in the scope beneath it.
    Vector<std::pair<const sem::Variable*, FlowNode*>, 8> changed;
    for (auto& it : scratch_->current_values.Top()) {
        if (scratch_->tracked_variables.Contains(it.key)) {
            changed.Push({it.key, it.value});
        }
    }
    scratch_->current_values.Pop();
    if (FallsThrough(sem_block)) {
        for (auto& [var, value] : changed) {
            scratch_->current_values.Set(var, value);
        }
    }
    return cf;
}

// Links the node for the written location to the new value, then makes that node the current value
// of the root variable. The left side is evaluated before the right, and the control flow passes
// through both in that order.
FlowNode* UniformityChecker::Assignment(FlowNode* cf, const ast::Statement* stmt) {
    if (auto* assign = stmt->As<ast::AssignmentStatement>()) {
        // `_ = e` stores nothing, so only the effect of evaluating `e` on control flow remains.
        if (assign->lhs->Is<ast::PhonyExpression>()) {
            return CheckExpression(cf, assign->rhs).cf;
        }
        LValue target = CheckLValue(cf, assign->lhs, false, false);
        FlowValue rhs = CheckExpression(target.cf, assign->rhs);
        target.target->AddEdge(rhs.value);
        // Bound only after the right side was checked, so that in `x = x + 1` the read of `x`
        // finds the node from before the assignment.
        if (target.root != nullptr) {
            scratch_->current_values.Set(target.root, target.target);
        }
        return rhs.cf;
    }
    if (auto* compound = stmt->As<ast::CompoundAssignmentStatement>()) {
        LValue target = CheckLValue(cf, compound->lhs, false, false);
        // Read before the right side is evaluated, because a call there may change the variable,
        // while `x += f()` adds to the value that `x` had first.
        FlowNode* old = target.root != nullptr ? ValueOf(target.root) : nullptr;
        FlowValue rhs = CheckExpression(target.cf, compound->rhs);
        FlowNode* result = CreateNode(nullptr);
        result->AddEdge(rhs.value);
        if (old != nullptr) {
            result->AddEdge(old);
        }
        target.target->AddEdge(result);
        if (target.root != nullptr) {
            scratch_->current_values.Set(target.root, target.target);
        }
        return rhs.cf;
    }
    auto* inc = stmt->As<ast::IncrementDecrementStatement>();
    LValue target = CheckLValue(cf, inc->lhs, false, false);
    FlowNode* old = target.root != nullptr ? ValueOf(target.root) : nullptr;
    FlowNode* result = CreateNode(nullptr);
    // There is no right-hand value to link, so the result depends on the control flow directly: an
    // `i++` under a non-uniform branch makes `i` non-uniform even if its old value was uniform.
    result->AddEdge(target.cf);
    if (old != nullptr) {
        result->AddEdge(old);
    }
    target.target->AddEdge(result);
    if (target.root != nullptr) {
        scratch_->current_values.Set(target.root, target.target);
    }
    return target.cf;
}

// Binds the variable to its initializer's value or, without one, to the control flow at the
// declaration. Pointers into part of a variable and uninitialized subgroup matrices get extra
// treatment.
FlowNode* UniformityChecker::Declaration(FlowNode* cf, const ast::Statement* stmt) {
    FunctionSummary& f = *current_;
    const ast::Variable* decl = stmt->As<ast::VariableDeclStatement>()->variable;
    auto* var = sem_.Get<sem::Variable>(decl);
    LUMO_ASSERT(var != nullptr);

    FlowNode* value = cf;
    if (decl->initializer != nullptr) {
        FlowValue init = CheckExpression(cf, decl->initializer);
        cf = init.cf;
        value = init.value;
        if (var->Type()->Is<core::type::Pointer>()) {
            // A pointer into part of a variable, directly or through another such pointer:
            // writing through it leaves the rest of the variable as it was.
            const ast::Expression* e = decl->initializer;
            // Strips `&` and `*` to reach what the pointer is formed from. For `&v[1]` that is an
            // accessor, so the pointer is partial; for `&v` it is the identifier `v`, which is
            // not; for `&*p` it is `p`, and the answer is whatever was recorded for `p`.
            while (auto* unary = e->As<ast::UnaryOpExpression>()) {
                e = unary->expr;
            }
            bool partial = e->Is<ast::AccessorExpression>();
            if (auto* ident = e->As<ast::IdentifierExpression>()) {
                auto* user = As<sem::VariableUser>(
                    sem::StripLoadOrMaterialize(sem_.Get<sem::Expression>(ident)));
                partial = user != nullptr && scratch_->partial_pointers.Contains(user->Variable());
            }
            if (partial) {
                scratch_->partial_pointers.Add(var);
            }
        }
    } else if (ContainsSubgroupMatrix(var->Type()->UnwrapRef())) {
        const auto severity = SeverityAt(
            stmt, wgsl::DiagnosticRule{wgsl::QuorvexDiagnosticRule::kSubgroupMatrixUniformity});
        if (severity != wgsl::DiagnosticSeverity::kOff) {
            // The requirement points at this node and the node at the control flow, so declaring
            // the matrix where control flow is non-uniform breaks the rule at the severity in
            // force for this statement. With the rule off, no node is made and the plain control
            // flow serves as the value.
            FlowNode* node = CreateNode(stmt, FlowNode::Kind::kMatrixDecl);
            node->AddEdge(cf);
            f.RequirementRoot(severity)->AddEdge(node);
            value = node;
        }
    }

    scratch_->current_values.Set(var, value);
    // Only a `var` can be assigned later, so only it takes part in the joins after branches and
    // loops. Other declarations keep the value bound above.
    if (decl->Is<ast::Var>()) {
        scratch_->tracked_variables.Add(var);
    }
    return cf;
}

// Checks both branches from the same decision node and the same starting values, each in a scope
// that is popped again, then joins the values and the control flow.
FlowNode* UniformityChecker::If(FlowNode* cf, const ast::IfStatement* stmt) {
    const sem::Statement* sem_if = SemOf(stmt);
    FlowValue cond = CheckExpression(cf, stmt->condition);
    FlowNode* decision = CreateDecision(stmt, cond.value);

    using Bindings = Hashmap<const sem::Variable*, FlowNode*, 8>;
    scratch_->current_values.Push();
    FlowNode* cf_true = CheckStatement(decision, stmt->body);
    // Copied before Pop discards the scope; popping also lets the else branch start from the
    // values before the `if`.
    Bindings true_values = scratch_->current_values.Top();
    scratch_->current_values.Pop();
    const bool true_falls_through = FallsThrough(SemOf(stmt->body));

    FlowNode* cf_false = nullptr;
    Bindings false_values;
    // A missing else acts as an empty branch that reaches its end, so the value from before the
    // `if` joins the result.
    bool false_falls_through = true;
    if (stmt->else_statement != nullptr) {
        scratch_->current_values.Push();
        cf_false = CheckStatement(decision, stmt->else_statement);
        false_values = scratch_->current_values.Top();
        scratch_->current_values.Pop();
        false_falls_through = FallsThrough(SemOf(stmt->else_statement));
    }

    // Each variable that a branch changed holds, after the if, the value of either branch that
    // reaches its end.
    auto merge = [&](const sem::Variable* var) {
        if (!scratch_->tracked_variables.Contains(var)) {
            return;
        }
        FlowNode* before = ValueOf(var);
        // For `if (c) { x = 1; }` the node gets edges to the assigned value and to the earlier
        // one. For `if (c) { x = 1; return; }` only the earlier one is linked, since the branch
        // never reaches the code after the `if`.
        FlowNode* merged = CreateNode(nullptr);
        if (true_falls_through) {
            FlowNode** t = true_values.Get(var);
            FlowNode* from = t != nullptr ? *t : before;
            if (from != nullptr) {
                merged->AddEdge(from);
            }
        }
        if (false_falls_through) {
            FlowNode** e = false_values.Get(var);
            FlowNode* from = e != nullptr ? *e : before;
            if (from != nullptr) {
                merged->AddEdge(from);
            }
        }
        scratch_->current_values.Set(var, merged);
    };
    for (auto& it : true_values) {
        merge(it.key);
    }
    for (auto& it : false_values) {
        // A variable changed in both branches was merged in the first loop; this keeps it from
        // getting a second node.
        if (!true_values.Contains(it.key)) {
            merge(it.key);
        }
    }

    // All invocations meet again after the `if`, so even a non-uniform condition does not affect
    // the control flow that follows.
    if (IsExactlyNext(sem_if)) {
        return cf;
    }
    // Some invocations may have left through a branch, as in `if (c) { return; }`. What runs
    // afterwards then depends on the condition, which both branches reach through the decision
    // node.
    FlowNode* after = CreateNode(nullptr);
    after->AddEdge(cf_true);
    if (cf_false != nullptr) {
        after->AddEdge(cf_false);
    }
    return after;
}

// Each clause starts from the decision node and from the values before the switch. The values at
// the end of the clauses meet in the exit nodes of the construct, which become the current values
// once all clauses are done.
FlowNode* UniformityChecker::Switch(FlowNode* cf, const ast::SwitchStatement* stmt) {
    const sem::Statement* sem_switch = SemOf(stmt);
    FlowValue selector = CheckExpression(cf, stmt->condition);
    FlowNode* decision = CreateDecision(stmt, selector.value);

    FlowNode* end = IsExactlyNext(sem_switch) ? nullptr : CreateNode(nullptr);
    ConstructInfo& info = ConstructInfoFor(sem_switch);
    info.kind_name = "switch";

    for (const ast::CaseStatement* clause : stmt->body) {
        scratch_->current_values.Push();
        FlowNode* cf_clause = CheckStatement(decision, clause->body);
        if (end != nullptr) {
            end->AddEdge(cf_clause);
        }
        // A clause that ends in `break` has added its edges in Break; this covers one that runs to
        // its end. If one clause sets `x` and another leaves it alone, the exit node of `x` gets
        // edges to both the new and the old value.
        if (FallsThrough(SemOf(clause->body))) {
            AddExitEdges(stmt, sem_switch, info, /*skip_declared_inside=*/true);
        }
        scratch_->current_values.Pop();
    }

    BindExitValues(info);
    return end != nullptr ? end : cf;
}

// Gives each tracked variable that the loop writes a node for its value at the top of an
// iteration. It starts with an edge to the value before the loop, and AddBackEdges later adds the
// values from the end of iterations. This must run before the condition and body are checked, so
// that their reads go through the node. Variables that the loop does not write keep their value.
void UniformityChecker::AddEntryNodes(const ast::Statement* construct,
                                      ConstructInfo& info,
                                      bool with_origin) {
    const WrittenVariables* written = WrittenIn(construct);
    if (written == nullptr) {
        return;
    }
    for (const sem::Variable* var : *written) {
        if (!scratch_->tracked_variables.Contains(var)) {
            continue;
        }
        FlowNode* value = ValueOf(var);
        if (value == nullptr) {
            continue;
        }
        FlowNode* entry = CreateNode(with_origin ? var->Declaration() : nullptr);
        entry->AddEdge(value);
        info.entry_values.Replace(var, entry);
        scratch_->current_values.Set(var, entry);
    }
}

// Links the values held at one way out of a construct to its exit nodes. A variable has one exit
// node per construct, created at the first way out, so several `break` statements add their edges
// to the same node. With skip_declared_inside, variables that go out of scope with the construct
// get none.
void UniformityChecker::AddExitEdges(const ast::Statement* construct,
                                     const sem::Statement* construct_sem,
                                     ConstructInfo& info,
                                     bool skip_declared_inside) {
    const WrittenVariables* written = WrittenIn(construct);
    if (written == nullptr) {
        return;
    }
    for (const sem::Variable* var : *written) {
        if (!scratch_->tracked_variables.Contains(var) ||
            (skip_declared_inside && DeclaredInside(var, construct_sem))) {
            continue;
        }
        FlowNode* value = ValueOf(var);
        if (value == nullptr) {
            continue;
        }
        FlowNode* exit = info.exit_values.GetOrAdd(var, [&] { return CreateNode(nullptr); });
        exit->AddEdge(value);
    }
}

// Call it when the construct's own scopes are popped, so that the values land in the scope of the
// code that follows. A variable without an exit node keeps its current value.
void UniformityChecker::BindExitValues(ConstructInfo& info) {
    for (auto& it : info.exit_values) {
        scratch_->current_values.Set(it.key, it.value);
    }
}

void UniformityChecker::AddBackEdges(ConstructInfo& info) {
    for (auto& it : info.entry_values) {
        FlowNode* value = ValueOf(it.key);
        // If the iteration left the variable alone, its value is still the entry node, and an edge
        // would only lead from the node to itself.
        if (value != nullptr && value != it.value) {
            it.value->AddEdge(value);
        }
    }
}

FlowNode* UniformityChecker::Loop(FlowNode* cf, const ast::LoopStatement* stmt) {
    const sem::Statement* sem_loop = SemOf(stmt);
    FlowNode* start = CreateNode(nullptr);
    ConstructInfo& info = ConstructInfoFor(sem_loop);
    info.kind_name = "loop";
    AddEntryNodes(stmt, info, /*with_origin=*/true);

    // The body's block adds the continuing block and the back edges.
    FlowNode* cf_body = CheckStatement(start, stmt->body);
    // The body was checked with `start` as its control flow, so this edge closes a cycle: a
    // non-uniform exit in one iteration makes the control flow of the later ones non-uniform too.
    start->AddEdge(cf_body);
    start->AddEdge(cf);

    BindExitValues(info);
    DropConstructInfo(sem_loop);
    return IsExactlyNext(sem_loop) ? cf : start;
}

// The condition is evaluated at the top of every iteration, so it is checked from `start` and
// reads the entry nodes, while the body runs under the decision made from it.
FlowNode* UniformityChecker::While(FlowNode* cf, const ast::WhileStatement* stmt) {
    const sem::Statement* sem_while = SemOf(stmt);
    FlowNode* start = CreateNode(nullptr);
    ConstructInfo& info = ConstructInfoFor(sem_while);
    info.kind_name = "whileloop";
    AddEntryNodes(stmt, info, /*with_origin=*/false);

    FlowValue cond = CheckExpression(start, stmt->condition);
    FlowNode* decision = CreateDecision(stmt, cond.value);
    // The loop ends here when the condition is false. The exit nodes link to the values at this
    // point, before the body is checked; changes made by the body still reach them through the
    // back edges into the entry nodes.
    AddExitEdges(stmt, sem_while, info, /*skip_declared_inside=*/false);

    FlowNode* cf_body = CheckStatement(decision, stmt->body);
    start->AddEdge(cf_body);
    start->AddEdge(cf);
    AddBackEdges(info);

    BindExitValues(info);
    DropConstructInfo(sem_while);
    return IsExactlyNext(sem_while) ? cf : start;
}

// Like While, with an initializer that runs once and a continuing statement after the body. The
// initializer must be checked before the entry nodes are made: in `for (var i = 0; i < 4; i++)`
// the entry node of `i` links to the initial value and later, by the back edge, to the result of
// `i++`.
FlowNode* UniformityChecker::For(FlowNode* cf, const ast::ForLoopStatement* stmt) {
    const sem::Statement* sem_for = SemOf(stmt);
    FlowNode* start = CreateNode(nullptr);
    if (stmt->initializer != nullptr) {
        // The loop start below depends on the control flow before the initializer.
        (void)CheckStatement(cf, stmt->initializer);
    }
    ConstructInfo& info = ConstructInfoFor(sem_for);
    info.kind_name = "forloop";
    AddEntryNodes(stmt, info, /*with_origin=*/false);

    FlowNode* cf_start = start;
    // Without a condition the body runs under `start` itself, and the exit nodes get edges only
    // from `break` statements.
    if (stmt->condition != nullptr) {
        FlowValue cond = CheckExpression(start, stmt->condition);
        FlowNode* decision = CreateDecision(stmt, cond.value);
        cf_start = decision;
        AddExitEdges(stmt, sem_for, info, /*skip_declared_inside=*/false);
    }

    FlowNode* cf_body = CheckStatement(cf_start, stmt->body);
    const auto& body_behaviors = SemOf(stmt->body)->Behaviors();
    // The continuing statement is skipped if no path through the body leads to it, as when the
    // body always returns or breaks.
    if (stmt->continuing != nullptr && (body_behaviors.Contains(Behavior::kContinue) ||
                                        body_behaviors.Contains(Behavior::kNext))) {
        const bool falls_through = body_behaviors.Contains(Behavior::kNext);
        // Joins the values from the `continue` statements with those at the end of the body, as
        // Block does for `loop`.
        for (auto& it : info.continue_values) {
            if (falls_through) {
                if (FlowNode* value = ValueOf(it.key)) {
                    it.value->AddEdge(value);
                }
            }
            scratch_->current_values.Set(it.key, it.value);
        }
        cf_body = CheckStatement(cf_body, stmt->continuing);
    }
    start->AddEdge(cf_body);
    start->AddEdge(cf);
    AddBackEdges(info);
    BindExitValues(info);

    // The initializer's variable belongs to no block, so its tracking ends here and not in Block.
    if (auto* init = As<ast::VariableDeclStatement>(stmt->initializer)) {
        if (auto* var = sem_.Get<sem::Variable>(init->variable)) {
            scratch_->tracked_variables.Remove(var);
        }
    }
    DropConstructInfo(sem_for);
    return IsExactlyNext(sem_for) ? cf : start;
}

namespace {

/// The nearest statement around @p stmt that @p match accepts, or null.
template <typename MATCH>
const sem::Statement* Enclosing(const sem::Statement* stmt, MATCH&& match) {
    // Starts at the parent, so the statement itself is never the answer.
    for (const sem::Statement* s = stmt->Parent(); s != nullptr; s = s->Parent()) {
        if (match(s)) {
            return s;
        }
    }
    return nullptr;
}

}  // namespace

// Links the current values to the exit nodes of the nearest loop or switch. It has to happen here,
// while the scopes of the surrounding blocks are still in place, because those blocks drop their
// values when control cannot reach their end.
FlowNode* UniformityChecker::Break(FlowNode* cf, const ast::Statement* stmt) {
    const sem::Statement* construct = Enclosing(SemOf(stmt), [](const sem::Statement* s) {
        return s->IsAnyOf<sem::LoopStatement, sem::WhileStatement, sem::ForLoopStatement,
                          sem::SwitchStatement>();
    });
    if (construct != nullptr) {
        AddExitEdges(construct->Declaration(), construct, ConstructInfoFor(construct),
                     /*skip_declared_inside=*/true);
    }
    return cf;
}

// Acts like an `if` whose body is a `break`: the current values go to the loop's exit nodes, and
// they also stay current for the next iteration, where Block links them to the entry nodes.
FlowNode* UniformityChecker::BreakIf(FlowNode* cf, const ast::Statement* stmt) {
    const sem::Statement* sem_break_if = SemOf(stmt);
    FlowValue cond = CheckExpression(cf, stmt->As<ast::BreakIfStatement>()->condition);
    FlowNode* decision = CreateDecision(stmt, cond.value);

    const sem::Statement* loop = Enclosing(
        sem_break_if, [](const sem::Statement* s) { return s->Is<sem::LoopStatement>(); });
    if (loop != nullptr) {
        AddExitEdges(loop->Declaration(), loop, ConstructInfoFor(loop),
                     /*skip_declared_inside=*/true);
    }
    if (IsExactlyNext(sem_break_if)) {
        return cf;
    }
    // Whether an invocation starts another iteration depends on the condition, so the control flow
    // from here on goes through the decision.
    FlowNode* after = CreateNode(nullptr);
    after->AddEdge(decision);
    return after;
}

// Sends the current values to whatever runs next: the continuing part if there is one, else the
// top of the loop. A switch is passed over in the search, since `continue` inside one belongs to
// the loop around it.
FlowNode* UniformityChecker::Continue(FlowNode* cf, const ast::Statement* stmt) {
    const sem::Statement* loop = Enclosing(SemOf(stmt), [](const sem::Statement* s) {
        return s->IsAnyOf<sem::LoopStatement, sem::WhileStatement, sem::ForLoopStatement>();
    });
    if (loop == nullptr) {
        return cf;
    }
    ConstructInfo& info = ConstructInfoFor(loop);
    bool has_continuing = false;
    if (auto* l = loop->Declaration()->As<ast::LoopStatement>()) {
        has_continuing = l->continuing != nullptr && !l->continuing->statements.IsEmpty();
    } else if (auto* for_stmt = loop->Declaration()->As<ast::ForLoopStatement>()) {
        has_continuing = for_stmt->continuing != nullptr;
    }

    if (!has_continuing) {
        AddBackEdges(info);
        return cf;
    }
    const WrittenVariables* written = WrittenIn(loop->Declaration());
    if (written == nullptr) {
        return cf;
    }
    // For `if (c) { x = 1; continue; } x = 2;` the node of `x` gets the edge to the first value
    // here; Block or For adds the second and then binds the node for the continuing part.
    for (const sem::Variable* var : *written) {
        if (!scratch_->tracked_variables.Contains(var)) {
            continue;
        }
        FlowNode* value = ValueOf(var);
        if (value == nullptr) {
            continue;
        }
        FlowNode* merged =
            info.continue_values.GetOrAdd(var, [&] { return CreateNode(var->Declaration()); });
        merged->AddEdge(value);
    }
    return cf;
}

// Adds this return's value to the function's return node, which gathers edges from every `return`
// that is checked.
FlowNode* UniformityChecker::Return(FlowNode* cf, const ast::Statement* stmt) {
    FunctionSummary& f = *current_;
    auto* ret = stmt->As<ast::ReturnStatement>();
    if (ret->value != nullptr) {
        FlowValue value = CheckExpression(cf, ret->value);
        cf = value.cf;
        if (f.return_value != nullptr) {
            f.return_value->AddEdge(value.value);
        }
    }
    LUMO_ASSERT(cf != nullptr);
    // Comes after the returned expression, since a call in it may still write through a pointer
    // parameter. Each `return` adds its own edge, so the result covers the values at all of them.
    for (auto& param : f.params) {
        if (param.pointee_out != nullptr) {
            param.pointee_out->AddEdge(ValueOf(param.sem));
        }
    }
    return cf;
}

}  // namespace lumo::resolver
