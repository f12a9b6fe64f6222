// The uniformity analysis's entry, the graph of one function and its summary, and the
// reachability traversal over the graphs.

#include "lumo/lang/wgsl/resolver/uniformity.h"

#include <new>
#include <string>

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/resolver/dependency_graph.h"
#include "lumo/lang/wgsl/resolver/uniformity_checker.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/info.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

/// Whether no function of the program can have a uniformity requirement. A requirement starts
/// only at a call of a builtin function with a BuiltinUniformity or at a subgroup matrix (a value
/// or a variable declaration, which needs its extension), and a function requires uniformity of its
/// callers only through one of its own. Without any, the analysis finds no requirement to break and
/// reports nothing at any severity.
bool NothingRequiresUniformity(const ProgramBuilder& builder, const DependencyGraph& graph) {
    // Every doubt is answered with false, which costs no more than a full analysis; a wrong true
    // would drop diagnostics.
    const sem::Module* module = builder.Sem().Module();
    if (module == nullptr ||
        module->Extensions().Contains(wgsl::Extension::kQuorvexExperimentalSubgroupMatrix)) {
        return false;
    }
    // Looking at direct calls is enough, because a called function is itself one of the globals
    // visited here. One call with a requirement, anywhere in the program, makes the full analysis
    // run.
    for (const ast::Node* decl : graph.ordered_globals) {
        const auto* fn = decl->As<ast::Function>();
        if (fn == nullptr) {
            continue;
        }
        const auto* sem_fn = builder.Sem().Get<sem::Function>(fn);
        if (sem_fn == nullptr) {
            return false;
        }
        for (const sem::BuiltinFn* builtin : sem_fn->DirectlyCalledBuiltins()) {
            if (BuiltinUniformityOf(builtin->Fn()) != BuiltinUniformity::kNone) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// The switches list their values without a default, so a compiler that warns about unhandled
// enumerators can point out a new family or texture builtin. A value that matches nothing ends at
// the final return and counts as having no requirement.
BuiltinUniformity BuiltinUniformityOf(wgsl::BuiltinFn fn) {
    switch (wgsl::FamilyOf(fn)) {
        case wgsl::BuiltinFamily::kSynchronization:
            return BuiltinUniformity::kBarrier;
        case wgsl::BuiltinFamily::kDerivative:
            return BuiltinUniformity::kDerivative;
        case wgsl::BuiltinFamily::kSubgroup:
            return BuiltinUniformity::kSubgroup;
        case wgsl::BuiltinFamily::kSubgroupMatrix:
            return BuiltinUniformity::kSubgroupMatrix;
        case wgsl::BuiltinFamily::kTexture:
            // The texture family is the precondition for this dereference: AsTexture() must yield
            // a value for each function of that family.
            switch (*wgsl::AsTexture(fn)) {
                // These three pick the mip level from implicit derivatives, which need uniform
                // control flow. The variants listed below that take an explicit level or gradient,
                // such as textureSampleLevel and textureSampleGrad, do not.
                case wgsl::TextureBuiltin::kTextureSample:
                case wgsl::TextureBuiltin::kTextureSampleBias:
                case wgsl::TextureBuiltin::kTextureSampleCompare:
                    return BuiltinUniformity::kDerivative;
                case wgsl::TextureBuiltin::kTextureDimensions:
                case wgsl::TextureBuiltin::kTextureGather:
                case wgsl::TextureBuiltin::kTextureGatherCompare:
                case wgsl::TextureBuiltin::kTextureNumLayers:
                case wgsl::TextureBuiltin::kTextureNumLevels:
                case wgsl::TextureBuiltin::kTextureNumSamples:
                case wgsl::TextureBuiltin::kTextureSampleCompareLevel:
                case wgsl::TextureBuiltin::kTextureSampleGrad:
                case wgsl::TextureBuiltin::kTextureSampleLevel:
                case wgsl::TextureBuiltin::kTextureSampleBaseClampToEdge:
                case wgsl::TextureBuiltin::kTextureStore:
                case wgsl::TextureBuiltin::kTextureLoad:
                case wgsl::TextureBuiltin::kInputAttachmentLoad:
                    return BuiltinUniformity::kNone;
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
        case wgsl::BuiltinFamily::kAtomic:
        case wgsl::BuiltinFamily::kInternal:
        case wgsl::BuiltinFamily::kNone:
            break;
    }
    return BuiltinUniformity::kNone;
}

// Returns false only when an error was found; warnings and infos still give true. The checker
// lives for this one call, so nothing may keep pointers to its graph nodes or summaries
// afterwards.
bool CheckUniformity(ProgramBuilder& builder, const DependencyGraph& graph) {
    builder.AssertNotMoved();
    if (NothingRequiresUniformity(builder, graph)) {
        return true;
    }
    UniformityChecker checker(builder);
    return checker.Run(graph);
}

FlowNode* FunctionSummary::RequirementRoot(wgsl::DiagnosticSeverity severity) const {
    switch (severity) {
        case wgsl::DiagnosticSeverity::kError:
            return require_uniform_error;
        case wgsl::DiagnosticSeverity::kWarning:
            return require_uniform_warning;
        case wgsl::DiagnosticSeverity::kInfo:
            return require_uniform_info;
        // Neither of these has a root node, so callers must filter them out before asking. A
        // requirement that is switched off has no place in the graph.
        case wgsl::DiagnosticSeverity::kUndefined:
        case wgsl::DiagnosticSeverity::kOff:
            break;
    }
    LUMO_UNREACHABLE() << "unhandled severity";
    return nullptr;
}

UniformityChecker::UniformityChecker(ProgramBuilder& builder)
    : sem_(builder.Sem()), diagnostics_(builder.Diagnostics()) {}

UniformityChecker::~UniformityChecker() = default;

// Functions are handled in the dependency order of the globals, and each leaves its summary in
// functions_ for the ones after it. The first function with an error ends the run, so later
// functions are not analyzed.
bool UniformityChecker::Run(const DependencyGraph& graph) {
    for (const ast::Node* decl : graph.ordered_globals) {
        if (auto* fn = decl->As<ast::Function>()) {
            if (!CheckFunction(fn)) {
                return false;
            }
        }
    }
    return true;
}

// Nodes of all functions share one list. Each function owns the contiguous stretch that starts at
// first_node and has node_count entries, so current_ must already be set, and nodes may be added
// just for the function being checked. ClearVisited() depends on this.
FlowNode* UniformityChecker::CreateNode(const ast::Node* origin, FlowNode::Kind kind) {
    FlowNode* node = nodes_.Create(origin);
    node->kind = kind;
    node_list_.Push(node);
    current_->node_count++;
    return node;
}

// Builds the dependency graph of one function, then turns it into a summary by asking what can be
// reached from certain nodes. An edge leads from a node to something it depends on, so whatever a
// requirement root reaches has to be uniform, and reaching possibly_non_uniform is a violation.
// False means an error was reported and the rest of the summary was left unfilled.
bool UniformityChecker::CheckFunction(const ast::Function* fn) {
    FunctionSummary* f = summary_allocator_.Create();
    f->name = fn->name->symbol.Name();
    f->function = fn;
    // This must precede the first CreateNode(), which counts into current_, and first_node must be
    // read before any node of this function is pushed.
    current_ = f;
    f->first_node = static_cast<uint32_t>(node_list_.Length());
    // Starts the per-function maps afresh, so current values, constructs and written variables of
    // the previous function cannot leak into this one.
    scratch_.emplace();
    f->require_uniform_error = CreateNode(nullptr);
    f->require_uniform_warning = CreateNode(nullptr);
    f->require_uniform_info = CreateNode(nullptr);
    f->possibly_non_uniform = CreateNode(nullptr);
    f->flow_entry = CreateNode(nullptr);
    // For a function without a return type this node stays null, and the result traversal further
    // down is skipped.
    if (fn->return_type != nullptr) {
        f->return_value = CreateNode(nullptr);
    }

    // Sized once before the loop, so the reference taken to each entry stays valid while the nodes
    // are created.
    f->params.Resize(fn->params.Length());
    for (size_t i = 0; i < fn->params.Length(); i++) {
        const ast::Parameter* param = fn->params[i];
        ParamSummary& p = f->params[i];
        p.sem = sem_.Get<sem::Parameter>(param);
        LUMO_ASSERT(p.sem != nullptr);
        p.value = CreateNode(param);
        // A pointer parameter gets three nodes: the pointer itself, what it points to on entry,
        // and what it points to on return. The body starts from the incoming contents as the
        // current value, and the parameter is tracked like a variable because writes through it
        // can change them.
        if (p.sem->Type()->Is<core::type::Pointer>()) {
            p.pointee_in = CreateNode(param, FlowNode::Kind::kParamPointee);
            p.pointee_out = CreateNode(nullptr);
            scratch_->current_values.Set(p.sem, p.pointee_in);
            scratch_->tracked_variables.Add(p.sem);
        } else {
            scratch_->current_values.Set(p.sem, p.value);
        }
    }
    // The summary is registered before it is complete; everything below fills in the same object.
    functions_.Add(fn, f);

    if (fn->body != nullptr) {
        // The writes are gathered in a pass of their own, so that WrittenIn() can answer for a
        // loop before the loop's body has been walked.
        CollectWrites(fn);
        (void)CheckStatement(f->flow_entry, fn->body);
    }

    // The three severities share the marks of the earlier traversals, so each check explores only
    // what the more severe ones did not reach, and what a check finds reached includes what they
    // reached. The nodes asked about (the function's non-uniform source, its entry, its
    // parameters) are never a traversal's source, so a mark is exactly "reached".
    for (auto severity : {wgsl::DiagnosticSeverity::kError, wgsl::DiagnosticSeverity::kWarning,
                          wgsl::DiagnosticSeverity::kInfo}) {
        Reach(f->RequirementRoot(severity));
        // Reporting happens while the marks are still in place: following visited_from from this
        // node leads back to the requirement.
        if (Reached(f->possibly_non_uniform)) {
            ReportViolation(*f, f->possibly_non_uniform, severity);
            if (severity == wgsl::DiagnosticSeverity::kError) {
                return false;
            }
            // Leaving the loop skips the rules for this severity and the lesser ones, but rules
            // already recorded at a higher severity stay, and the result and pointee traversals
            // below still run.
            break;
        }
        // Reaching the entry means the function must be called in uniform control flow. The first
        // severity to get here wins: if the error root reached the entry, the mark is still there
        // in the warning round, but the rule is no longer kUnrestricted, so kError is kept.
        if (Reached(f->flow_entry) && f->call_requirement.rule == CallSiteRule::kUnrestricted) {
            f->call_requirement = {CallSiteRule::kUniformRequired, severity};
        }
        for (size_t i = 0; i < f->params.Length(); i++) {
            if (f->params[i].direct_rule.rule == ParamRule::kUnrestricted) {
                // A parameter that was not reached is stored as kUnrestricted with the current
                // severity and is tried again in the next round. After three rounds it holds
                // kInfo, so the severity has a meaning only when the rule is something other than
                // kUnrestricted.
                f->params[i].direct_rule = {ParamRuleFor(i), severity};
            }
        }
    }

    if (f->return_value != nullptr) {
        // The marks left by the requirement traversals must go first, or everything a requirement
        // reached would also seem to feed the return value.
        ClearVisited(*f);
        Reach(f->return_value);
        if (Reached(f->possibly_non_uniform)) {
            f->result_rule = ResultRule::kMayBeNonUniform;
        }
        for (size_t i = 0; i < f->params.Length(); i++) {
            // This records a flow of data and not a requirement, so there is no severity to
            // attach.
            f->params[i].feeds_result = {ParamRuleFor(i), wgsl::DiagnosticSeverity::kUndefined};
        }
    }

    for (size_t i = 0; i < f->params.Length(); i++) {
        ParamSummary& p = f->params[i];
        // Parameters that are not pointers have no outgoing contents to describe.
        if (p.pointee_out == nullptr) {
            continue;
        }
        // Each pointer parameter needs its own clean traversal; leftover marks would credit it
        // with the sources of the previous one.
        ClearVisited(*f);
        Reach(p.pointee_out);
        if (Reached(f->possibly_non_uniform)) {
            p.pointee_may_become_non_uniform = true;
        }
        // The parameter is compared with itself too: contents on return that still depend on the
        // contents on entry put the parameter into its own pointee_from_pointees list.
        for (size_t k = 0; k < f->params.Length(); k++) {
            const ParamSummary& other = f->params[k];
            // The contents are tested first, so a pointer parameter whose contents and address
            // were both reached is listed once, under the pointees.
            if (other.pointee_in != nullptr && Reached(other.pointee_in)) {
                p.pointee_from_pointees.Push(other.sem);
            } else if (Reached(other.value)) {
                p.pointee_from_values.Push(other.sem);
            }
        }
    }
    return true;
}

// Marks everything that source depends on, directly or through other nodes, using an explicit
// stack so that a long chain does not deepen the call stack. The source itself gets no mark unless
// a cycle leads back to it.
void UniformityChecker::Reach(FlowNode* source) {
    Vector<FlowNode*, 8> stack;
    stack.Push(source);
    while (!stack.IsEmpty()) {
        FlowNode* node = stack.Pop();
        for (FlowNode* target : node->depends_on) {
            if (target->visited_from != nullptr) {
                continue;
            }
            // Marking before pushing is what makes cycles end. With edges root to a, a to b and b
            // to a, root marks a, a marks b, and b finds a already marked, so the stack runs
            // empty. The stored node is the step before, which gives a path back to the source.
            target->visited_from = node;
            stack.Push(target);
        }
    }
}

void UniformityChecker::ClearVisited(const FunctionSummary& f) const {
    // A function with first_node 12 and node_count 5 clears entries 12 to 16 and leaves the other
    // functions' nodes alone. The sum is formed in size_t, so it cannot wrap at 32 bits.
    for (size_t i = f.first_node, end = size_t{f.first_node} + f.node_count; i < end; i++) {
        node_list_[i]->visited_from = nullptr;
    }
}

// Reads the marks of the latest traversals, so the answer depends on when it is called: after
// Reach() from a requirement it is what callers must provide, after Reach() from the return value
// it is what flows into the result. For a pointer, reached contents take precedence over a reached
// address.
ParamRule UniformityChecker::ParamRuleFor(size_t index) const {
    const ParamSummary& p = current_->params[index];
    if (p.pointee_in != nullptr) {
        if (Reached(p.pointee_in)) {
            return ParamRule::kPointeeUniform;
        }
        return Reached(p.value) ? ParamRule::kValueUniform : ParamRule::kUnrestricted;
    }
    // Parameters cannot be assigned, so the parameter's current value is its value node.
    return Reached(p.value) ? ParamRule::kValueUniform : ParamRule::kUnrestricted;
}

ConstructInfo& UniformityChecker::ConstructInfoFor(const sem::Statement* stmt) {
    // The callback runs just when the statement has no record yet, and it prefers a recycled
    // record to a new allocation. The map stores pointers, so the returned reference stays good
    // when the map grows, until DropConstructInfo() is called for the statement.
    return *scratch_->construct_infos.GetOrAdd(stmt, [&] {
        if (!free_construct_infos_.IsEmpty()) {
            return free_construct_infos_.Pop();
        }
        return construct_allocator_.Create();
    });
}

void UniformityChecker::DropConstructInfo(const sem::Statement* stmt) {
    ConstructInfo** info = scratch_->construct_infos.Get(stmt);
    if (info == nullptr) {
        return;
    }
    // The record's address is copied out first, because info points into the map entry that the
    // next line removes.
    ConstructInfo* dropped = *info;
    scratch_->construct_infos.Remove(stmt);
    // A function of many sequential loops would otherwise hold one record per loop until the
    // checker ends (about a kilobyte each, most of it the maps' inline entries). The record is
    // made anew in place, so the next loop starts from exactly what a fresh one holds.
    dropped->~ConstructInfo();
    new (dropped) ConstructInfo();
    // From here on the record can be handed to a different construct, so a reference obtained
    // earlier for this statement must not be used any more.
    free_construct_infos_.Push(dropped);
}

// -- Variables that constructs change --------------------------------------------------------

const sem::Variable* UniformityChecker::LValueRoot(const ast::Expression* lhs) const {
    // Peels the target down to the name at its root: a[i].x goes to a[i] and then to a, and (*p).x
    // goes through the dereference to p. The index is not followed, since it is read and not
    // written.
    const ast::Expression* expr = lhs;
    while (true) {
        if (auto* accessor = expr->As<ast::AccessorExpression>()) {
            expr = accessor->object;
        } else if (auto* unary = expr->As<ast::UnaryOpExpression>()) {
            expr = unary->expr;
        } else {
            break;
        }
    }
    auto* ident = expr->As<ast::IdentifierExpression>();
    if (ident == nullptr) {
        return nullptr;
    }
    // The name may be wrapped in a load or a materialization, which has to be removed before the
    // variable use shows.
    auto* user = sem::StripLoadOrMaterialize(sem_.Get<sem::Expression>(ident));
    auto* var_user = user != nullptr ? user->As<sem::VariableUser>() : nullptr;
    if (var_user == nullptr) {
        return nullptr;
    }
    const sem::Variable* var = var_user->Variable();
    // A module-scope variable named directly is not tracked per function, so it gives null and
    // AddWrite() ignores it.
    if (var->Is<sem::GlobalVariable>()) {
        return nullptr;
    }
    if (var->Is<sem::LocalVariable>() && var->Type()->Is<core::type::Pointer>()) {
        // A pointer `let` writes into the variable its initializer points into.
        return var->Initializer() != nullptr ? var->Initializer()->RootIdentifier() : nullptr;
    }
    // A pointer parameter is returned as itself, because its contents are tracked under the
    // parameter.
    return var;
}

// For an argument such as &a.b this gives a, the variable a callee could change through the
// pointer. Arguments that are not pointers, and pointers into module-scope variables, give null.
const sem::Variable* UniformityChecker::PointerArgRoot(const ast::Expression* arg) const {
    auto* value = sem_.Get<sem::ValueExpression>(arg);
    if (value == nullptr || !value->Type()->Is<core::type::Pointer>()) {
        return nullptr;
    }
    const sem::Variable* root = value->RootIdentifier();
    if (root == nullptr || root->Is<sem::GlobalVariable>()) {
        return nullptr;
    }
    return root;
}

void UniformityChecker::CollectWrites(const ast::Function* fn) {
    // The stack starts empty, so a write outside any loop or switch is recorded nowhere.
    Vector<WrittenVariables*, 8> constructs;
    CollectWritesIn(fn->body, constructs);
}

namespace {

/// Adds @p var to the innermost construct of @p constructs and to every enclosing one. A
/// construct that already holds it has passed it to every enclosing construct before.
void AddWrite(const sem::Variable* var, Vector<WrittenVariables*, 8>& constructs) {
    // Accepting null lets callers pass the result of LValueRoot() or PointerArgRoot() on without
    // testing it.
    if (var == nullptr) {
        return;
    }
    // The index runs from the length down to 1 and is used as i - 1, so the unsigned counter does
    // not wrap below zero.
    for (size_t i = constructs.Length(); i > 0; i--) {
        if (!constructs[i - 1]->Add(var)) {
            return;
        }
    }
}

}  // namespace

void UniformityChecker::CollectCallWrites(const ast::Expression* expr,
                                          Vector<WrittenVariables*, 8>& constructs) {
    // Covers optional expressions, such as a declaration without an initializer or a for loop
    // without a condition. With no construct open there is nothing to record into, so the walk is
    // skipped as well.
    if (expr == nullptr || constructs.IsEmpty()) {
        return;
    }
    ast::TraverseExpressions(expr, [&](const ast::Expression* e) {
        if (auto* call = e->As<ast::CallExpression>()) {
            auto* sem_call = sem::StripLoadOrMaterialize(sem_.Get<sem::Expression>(call));
            auto* c = sem_call != nullptr ? sem_call->As<sem::Call>() : nullptr;
            if (c != nullptr && c->Target()->Is<sem::Function>()) {
                // A pointer handed to a user function counts as written whether or not the callee
                // stores through it. That can only make the set too large, which is the cautious
                // direction.
                for (auto* arg : call->args) {
                    AddWrite(PointerArgRoot(arg), constructs);
                }
            }
        }
        // Descending further finds calls nested in the arguments of other calls, as in f(g(&v)).
        return ast::TraverseAction::kDescend;
    });
}

// Records, for each loop and switch, the local variables and pointer parameters that may change
// inside it. The constructs vector is the stack of those currently open, innermost last, so every
// open() needs its close() on the same path.
void UniformityChecker::CollectWritesIn(const ast::Statement* stmt,
                                        Vector<WrittenVariables*, 8>& constructs) {
    if (stmt == nullptr) {
        return;
    }
    // Statement nesting is bounded by the resolver's nesting limit, so the recursion is too.
    auto open = [&](const ast::Statement* construct) {
        // The record is made even if nothing gets written, so such a construct later has an empty
        // set and not a null one.
        WrittenVariables* written = written_allocator_.Create();
        scratch_->written.Add(construct, written);
        constructs.Push(written);
    };
    auto close = [&] { constructs.Pop(); };

    if (auto* block = stmt->As<ast::BlockStatement>()) {
        for (auto* s : block->statements) {
            CollectWritesIn(s, constructs);
        }
    } else if (auto* assign = stmt->As<ast::AssignmentStatement>()) {
        // An assignment to the phony target _ stores nothing, though calls on its right-hand side
        // can still write through pointers.
        if (!assign->lhs->Is<ast::PhonyExpression>()) {
            AddWrite(LValueRoot(assign->lhs), constructs);
        }
        CollectCallWrites(assign->lhs, constructs);
        CollectCallWrites(assign->rhs, constructs);
    } else if (auto* compound = stmt->As<ast::CompoundAssignmentStatement>()) {
        AddWrite(LValueRoot(compound->lhs), constructs);
        CollectCallWrites(compound->lhs, constructs);
        CollectCallWrites(compound->rhs, constructs);
    } else if (auto* inc = stmt->As<ast::IncrementDecrementStatement>()) {
        AddWrite(LValueRoot(inc->lhs), constructs);
        CollectCallWrites(inc->lhs, constructs);
    } else if (auto* call = stmt->As<ast::CallStatement>()) {
        CollectCallWrites(call->expr, constructs);
    } else if (auto* decl = stmt->As<ast::VariableDeclStatement>()) {
        // Declaring a variable is not itself a write; just the calls in its initializer matter.
        CollectCallWrites(decl->variable->initializer, constructs);
    } else if (auto* if_stmt = stmt->As<ast::IfStatement>()) {
        // An if gets no record of its own. Writes in its branches go to the loops and switches
        // around it, and an absent else is handled by the null check at the top.
        CollectCallWrites(if_stmt->condition, constructs);
        CollectWritesIn(if_stmt->body, constructs);
        CollectWritesIn(if_stmt->else_statement, constructs);
    } else if (auto* sw = stmt->As<ast::SwitchStatement>()) {
        // The selector is evaluated once before any clause, so its writes belong to the enclosing
        // constructs and are collected before the switch is opened.
        CollectCallWrites(sw->condition, constructs);
        open(sw);
        for (auto* clause : sw->body) {
            CollectWritesIn(clause->body, constructs);
        }
        close();
    } else if (auto* loop = stmt->As<ast::LoopStatement>()) {
        open(loop);
        CollectWritesIn(loop->body, constructs);
        CollectWritesIn(loop->continuing, constructs);
        close();
    } else if (auto* while_stmt = stmt->As<ast::WhileStatement>()) {
        // Opened before the condition is looked at, unlike the switch, because the condition runs
        // again on each iteration and its writes are part of the loop.
        open(while_stmt);
        CollectCallWrites(while_stmt->condition, constructs);
        CollectWritesIn(while_stmt->body, constructs);
        close();
    } else if (auto* for_stmt = stmt->As<ast::ForLoopStatement>()) {
        // The initializer runs once, before the loop's first iteration.
        CollectWritesIn(for_stmt->initializer, constructs);
        // The condition and the continuing statement repeat with the body, so all three are
        // collected inside the loop's record.
        open(for_stmt);
        CollectCallWrites(for_stmt->condition, constructs);
        CollectWritesIn(for_stmt->continuing, constructs);
        CollectWritesIn(for_stmt->body, constructs);
        close();
    } else if (auto* break_if = stmt->As<ast::BreakIfStatement>()) {
        CollectCallWrites(break_if->condition, constructs);
    } else if (auto* ret = stmt->As<ast::ReturnStatement>()) {
        CollectCallWrites(ret->value, constructs);
    }
}

// Gives null for a statement that has no record, such as an if, and for any construct before
// CollectWrites() has run. The sets belong to the function being checked and are gone once the
// next one starts.
const WrittenVariables* UniformityChecker::WrittenIn(const ast::Statement* construct) const {
    auto* written = scratch_->written.Get(construct);
    return written != nullptr ? *written : nullptr;
}

}  // namespace lumo::resolver
