// The uniformity analysis's diagnostics: the finding, where control flow diverged and where the
// non-uniform value came from, following the path the traversal recorded, into callees where a
// requirement was inherited.

#include <string>

#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/uniformity_checker.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/info.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/diagnostic/diagnostic.h"

namespace lumo::resolver {

namespace {

/// The name a call is written with.
std::string CalleeName(const ast::CallExpression* call) {
    return call->target->identifier->symbol.Name();
}

/// The words before a parameter's name: what kind of input it is.
const char* ParameterKindWord(const ast::Variable* param) {
    // The builtin test comes first, and an input with neither attribute is called a plain
    // parameter. Each word ends in a space, so callers stream the name straight after it.
    if (ast::GetAttribute<ast::BuiltinAttribute>(param->attributes) != nullptr) {
        return "builtin ";
    }
    if (ast::GetAttribute<ast::LocationAttribute>(param->attributes) != nullptr) {
        return "user-defined input ";
    }
    return "parameter ";
}

/// The words before a variable's name: the memory it lives in, when that can be non-uniform.
const char* SpaceWord(const sem::Variable* var) {
    // An empty word simply drops out of the message: a private variable v gives "reading from
    // module-scope private variable v", a function-scope one just "reading from v".
    switch (var->AddressSpace()) {
        case core::AddressSpace::kPrivate:
            return "module-scope private variable ";
        case core::AddressSpace::kStorage:
            return "read_write storage buffer ";
        case core::AddressSpace::kWorkgroup:
            return "workgroup storage variable ";
        case core::AddressSpace::kUndefined:
        case core::AddressSpace::kIn:
        case core::AddressSpace::kOut:
        case core::AddressSpace::kFunction:
        case core::AddressSpace::kHandle:
        case core::AddressSpace::kPixelLocal:
        case core::AddressSpace::kPushConstant:
        case core::AddressSpace::kUniform:
            return "";
    }
    return "";
}

/// The name of the function that owns @p param, or @p fallback.
std::string OwnerName(const sem::Parameter* param, const std::string& fallback) {
    // The cast gives null when the owner is no sem::Function; the fallback, which the caller sets
    // to the name of the function being explained, then stands in.
    if (auto* fn = As<sem::Function>(param->Owner())) {
        return fn->Declaration()->name->symbol.Name();
    }
    return fallback;
}

}  // namespace

namespace {

/// Writes the diagnostics of one report: the finding first, at the severity of the broken rule,
/// and every explanation after it as a note.
class Reporter {
  public:
    Reporter(diag::List& diagnostics, wgsl::DiagnosticSeverity severity)
        : diagnostics_(diagnostics), severity_(severity) {}

    diag::Diagnostic& Finding(const Source& source) {
        // An error leaves the switch and is added after it, so a value that matches no case is
        // reported as an error too. The caller streams the text into the returned diagnostic.
        switch (wgsl::ToDiagnosticSeverity(severity_)) {
            case diag::Severity::Note:
                return diagnostics_.AddNote(source);
            case diag::Severity::Warning:
                return diagnostics_.AddWarning(source);
            case diag::Severity::Error:
                break;
        }
        return diagnostics_.AddError(source);
    }

    diag::Diagnostic& Note(const Source& source) { return diagnostics_.AddNote(source); }

  private:
    diag::List& diagnostics_;
    const wgsl::DiagnosticSeverity severity_;
};

/// The node that carries the requirement on the path from @p root to @p source: the root's own
/// successor. Null when the traversal did not record a path.
FlowNode* CauseOf(FlowNode* root, FlowNode* source, size_t max_steps) {
    // visited_from points back towards the start of the traversal, so the walk begins at the far
    // end. With root -> a -> b -> source it goes source, b, a and returns a, whose predecessor is
    // root; if root reaches source directly, source itself is returned. The step limit ends the
    // walk if the links never lead to root.
    FlowNode* node = source;
    for (size_t steps = 0; node != nullptr && steps <= max_steps; steps++) {
        if (node->visited_from == root) {
            return node;
        }
        node = node->visited_from;
    }
    return nullptr;
}

}  // namespace

// Finds the requirement on the path from the requirement root to @p violation, which must be a
// node of @p function, and reports it where it is imposed. When it comes from a parameter of a
// user function, the loop moves into that callee and looks for the path to that parameter there,
// so the finding lands at the innermost cause. The arguments that led there are noted last.
void UniformityChecker::ReportViolation(FunctionSummary& function,
                                        FlowNode* violation,
                                        wgsl::DiagnosticSeverity severity) {
    Reporter reporter(diagnostics_, severity);

    // Explains the source of non-uniformity @p node of @p f: the nearest node on the recorded path
    // (from @p node towards the traversal's start) that stands for something in the source.
    auto explain_source = [&](FunctionSummary& f, FlowNode* node) {
        // Nodes without an origin, such as the result of an index expression, and nodes placed at
        // a statement are passed over. Running out of links or steps ends the walk with no note at
        // all.
        size_t steps = 0;
        while (node != nullptr && steps++ <= f.node_count) {
            const ast::Node* origin = node->origin;
            if (origin == nullptr || origin->Is<ast::Statement>()) {
                node = node->visited_from;
                continue;
            }
            if (auto* ident = origin->As<ast::IdentifierExpression>()) {
                // A variable that is read may be wrapped in a load or materialization, which must
                // come off before its use is seen. If no variable is found, the note still names
                // the identifier, without a word for its memory.
                auto* user = As<sem::VariableUser>(
                    sem::StripLoadOrMaterialize(sem_.Get<sem::Expression>(ident)));
                const std::string name = ident->identifier->symbol.Name();
                if (auto* param =
                        user != nullptr ? user->Variable()->As<sem::Parameter>() : nullptr) {
                    reporter.Note(ident->source)
                        << ParameterKindWord(param->Declaration()) << style::kVariable << name
                        << lumo::style::kPlain << " of " << style::kFunction
                        << OwnerName(param, f.name) << lumo::style::kPlain << " may be non-uniform";
                } else {
                    reporter.Note(ident->source)
                        << "reading from " << (user != nullptr ? SpaceWord(user->Variable()) : "")
                        << style::kVariable << name << lumo::style::kPlain
                        << " may result in a non-uniform value";
                }
                return;
            }
            if (auto* param = origin->As<ast::Parameter>()) {
                const std::string name = param->name->symbol.Name();
                // Both the parameter and the memory it points to have the declaration as origin;
                // only the node's kind tells them apart.
                if (node->kind == FlowNode::Kind::kParamPointee) {
                    reporter.Note(param->source)
                        << "parameter " << style::kVariable << name << lumo::style::kPlain << " of "
                        << style::kFunction << f.name << lumo::style::kPlain
                        << " may point to a non-uniform value";
                } else {
                    reporter.Note(param->source)
                        << ParameterKindWord(param) << style::kVariable << name
                        << lumo::style::kPlain << " of " << style::kFunction << f.name
                        << lumo::style::kPlain << " may be non-uniform";
                }
                return;
            }
            // A parameter is an ast::Variable too, so this test has to come after the one for
            // ast::Parameter.
            if (auto* decl = origin->As<ast::Variable>()) {
                auto* var = sem_.Get<sem::Variable>(decl);
                reporter.Note(decl->source)
                    << "reading from " << (var != nullptr ? SpaceWord(var) : "") << style::kVariable
                    << decl->name->symbol.Name() << lumo::style::kPlain
                    << " may result in a non-uniform value";
                return;
            }
            if (auto* call = origin->As<ast::CallExpression>()) {
                // An argument index outside the list sends the argument cases on to the general
                // note at the end, instead of reading past the list.
                const bool has_arg = node->argument < call->args.Length();
                switch (node->kind) {
                    case FlowNode::Kind::kArgValue:
                        if (has_arg) {
                            reporter.Note(call->args[node->argument]->source)
                                << "passing non-uniform pointer to " << style::kFunction
                                << CalleeName(call) << lumo::style::kPlain
                                << " may produce a non-uniform output";
                            return;
                        }
                        break;
                    case FlowNode::Kind::kArgPointee:
                        if (has_arg) {
                            // The note goes to the declaration of the variable behind the pointer,
                            // because that memory, not the pointer expression, holds the value.
                            // When no root variable is known, the general note is used.
                            auto* arg = sem_.Get<sem::ValueExpression>(call->args[node->argument]);
                            const sem::Variable* root =
                                arg != nullptr ? arg->RootIdentifier() : nullptr;
                            if (root != nullptr) {
                                reporter.Note(root->Declaration()->source)
                                    << "reading from " << SpaceWord(root) << style::kVariable
                                    << root->Declaration()->name->symbol.Name()
                                    << lumo::style::kPlain << " may result in a non-uniform value";
                                return;
                            }
                        }
                        break;
                    case FlowNode::Kind::kPtrArgAfterCall:
                        if (has_arg) {
                            reporter.Note(call->args[node->argument]->source)
                                << "contents of pointer may become non-uniform after calling "
                                << style::kFunction << CalleeName(call) << lumo::style::kPlain;
                            return;
                        }
                        break;
                    case FlowNode::Kind::kCallResult:
                        reporter.Note(call->source)
                            << "return value of " << style::kFunction << CalleeName(call)
                            << lumo::style::kPlain << " may be non-uniform";
                        return;
                    case FlowNode::Kind::kPlain:
                    case FlowNode::Kind::kParamPointee:
                    case FlowNode::Kind::kMatrixDecl:
                        break;
                }
            }
            reporter.Note(origin->source) << "result of expression may be non-uniform";
            return;
        }
    };

    // The node whose source explains why @p source may be non-uniform: the one the traversal
    // reached it from. A merge or loop-entry node stands for nothing in the source; then a
    // callee's parameter explains itself.
    auto explain_node = [](FlowNode* source) {
        FlowNode* from = source->visited_from;
        const bool placed =
            from != nullptr && from->origin != nullptr && !from->origin->Is<ast::Statement>();
        // Reads as (placed || no origin) ? from : source, since || binds tighter than ?:. The
        // result can be null, for which explain_source writes nothing.
        return placed || source->origin == nullptr ? from : source;
    };

    // Notes where control flow diverged on the path from @p cause to @p source, then explains
    // where the non-uniform value came from.
    auto explain_divergence = [&](FunctionSummary& f, FlowNode* cause, FlowNode* source) {
        // The traversal is run again from cause instead of the requirement root, so that the links
        // describe only how cause depends on the source. This replaces the earlier links of f, so
        // whatever relies on those must be worked out before.
        ClearVisited(f);
        Reach(cause);
        // possibly_non_uniform is shared by the sources of the function and has no place of its
        // own, so the node that reached it is the one to explain.
        FlowNode* start = source == f.possibly_non_uniform ? source->visited_from : source;
        if (start == nullptr) {
            return;
        }
        size_t steps = 0;
        for (FlowNode* node = start; node != nullptr && steps++ <= f.node_count;
             node = node->visited_from) {
            // The walk runs from the source back to cause, so this finds the deciding node nearest
            // the source. When several nested conditions lie on the path, only that one is noted.
            if (node->decides_flow && node->origin != nullptr) {
                reporter.Note(node->origin->source)
                    << "control flow depends on possibly non-uniform value";
                break;
            }
            // cause itself has been tested by now; what lies beyond it is not part of the path.
            if (node == cause) {
                break;
            }
        }
        explain_source(f, start);
    };

    // A requirement that a callee's parameter carries is explained in the callee first, then at
    // the argument; each level's own source of non-uniformity follows on the way back out. The
    // levels are kept in a list rather than on the call stack, so a long chain of calls costs no
    // call depth.
    struct Level {
        FunctionSummary* function;
        // A node in the graph of `function`, chosen while the links there still led from its
        // requirement root.
        FlowNode* explain;
        const ast::Expression* argument;
        bool via_pointer;
    };
    Vector<Level, 8> levels;

    FunctionSummary* f = &function;
    FlowNode* source = violation;
    // Each `continue` goes one call down, with f and source replaced by the callee and its
    // parameter node; the other ways through the body write one finding and break. WGSL has no
    // recursion, so the descent ends.
    while (true) {
        // Links left by an earlier traversal of this graph have to go first, or CauseOf could
        // follow an old path.
        ClearVisited(*f);
        FlowNode* root = f->RequirementRoot(severity);
        Reach(root);
        FlowNode* cause = CauseOf(root, source, f->node_count);
        if (cause == nullptr) {
            // No recorded path: say at least what was found.
            reporter.Finding(f->function->source)
                << "function " << style::kFunction << f->name << lumo::style::kPlain
                << " requires a uniform value that may be non-uniform";
            break;
        }

        // The requirement comes from a declaration in this very function and concerns the control
        // flow around it, so the divergence is explained and no argument is involved.
        if (cause->kind == FlowNode::Kind::kMatrixDecl) {
            reporter.Finding(cause->origin->source)
                << "variables that contain subgroup matrix types cannot be declared in "
                   "non-uniform control flow";
            explain_divergence(*f, cause, source);
            break;
        }

        auto* call = As<ast::CallExpression>(cause->origin);
        auto* sem_call =
            call != nullptr
                ? As<sem::Call>(sem::StripLoadOrMaterialize(sem_.Get<sem::Expression>(call)))
                : nullptr;
        // A cause that is not a call has no callee or argument to name. The finding stays general
        // and falls back to the function's own place when the cause has none.
        if (sem_call == nullptr) {
            reporter.Finding(cause->origin != nullptr ? cause->origin->source : f->function->source)
                << "function " << style::kFunction << f->name << lumo::style::kPlain
                << " requires a uniform value that may be non-uniform";
            break;
        }
        const std::string name = CalleeName(call);

        // The requirement is on an argument: its value, or the memory it points to. Other nodes of
        // a call go on to the control-flow case below.
        if ((cause->kind == FlowNode::Kind::kArgValue ||
             cause->kind == FlowNode::Kind::kArgPointee) &&
            cause->argument < call->args.Length()) {
            const uint32_t index = cause->argument;
            const bool via_pointer = cause->kind == FlowNode::Kind::kArgPointee;
            const ast::Expression* arg = call->args[index];
            if (auto* fn = sem_call->Target()->As<sem::Function>()) {
                // Only a user function has a summary to descend into. Builtins and constructors
                // impose the requirement themselves and are reported at this argument, as is a
                // function whose parameter has no matching node.
                FunctionSummary** callee = functions_.Get(fn->Declaration());
                if (callee != nullptr && index < (*callee)->params.Length()) {
                    const ParamSummary& param = (*callee)->params[index];
                    // The callee's own node for what the argument node stands for in the caller.
                    // The next round looks for the path from the callee's requirement root to it.
                    FlowNode* next = via_pointer ? param.pointee_in : param.value;
                    if (next != nullptr) {
                        // explain_node has to run here, while source still belongs to f and the
                        // links of f are fresh; the next two lines switch both to the callee.
                        levels.Push({f, explain_node(source), arg, via_pointer});
                        f = *callee;
                        source = next;
                        continue;
                    }
                }
            }
            const char* what = via_pointer ? "have uniform contents" : "be uniform";
            // Arguments are counted from 0: a non-uniform second argument of subgroupShuffleUp
            // gives "subgroupShuffleUp requires argument 1 to be uniform". A constructor is named
            // by the type it builds.
            if (sem_call->Target()->Is<sem::ValueConstructor>()) {
                reporter.Finding(arg->source)
                    << sem_call->Target()->ReturnType()->FriendlyName()
                    << " constructor requires argument " << index << " to " << what;
            } else {
                reporter.Finding(arg->source) << style::kFunction << name << lumo::style::kPlain
                                              << " requires argument " << index << " to " << what;
            }
            explain_source(*f, explain_node(source));
            break;
        }

        // The call needs uniform control flow: point at the call that needs it, which may lie
        // further down the call graph, the search going one call deeper per function.
        const ast::CallExpression* requiring = call;
        const FlowNode* matrix_decl = nullptr;
        // owner is the function whose body holds the requiring call or declaration, direct_callee
        // the one that f calls itself; comparing them later tells whether the call is indirect.
        const FunctionSummary* owner = nullptr;
        const FunctionSummary* direct_callee = nullptr;
        // For f -> a -> b -> textureSample, the first pass moves requiring to the call of b with
        // owner a, the second to textureSample with owner b, and the third stops because a builtin
        // has no summary. The bound leaves room for a chain through each function once.
        for (size_t depth = 0; depth <= functions_.Count(); depth++) {
            auto* target =
                As<sem::Call>(sem::StripLoadOrMaterialize(sem_.Get<sem::Expression>(requiring)));
            auto* fn = target != nullptr ? target->Target()->As<sem::Function>() : nullptr;
            FunctionSummary** summary = fn != nullptr ? functions_.Get(fn->Declaration()) : nullptr;
            if (summary == nullptr) {
                break;
            }
            if (direct_callee == nullptr) {
                direct_callee = *summary;
            }
            const ast::CallExpression* next_call = nullptr;
            const FlowNode* next_decl = nullptr;
            for (FlowNode* edge : (*summary)->RequirementRoot(severity)->depends_on) {
                // CheckCall links the plain node of a call to this root when its call site must be
                // uniform. Requirements on arguments hang from the same root, but have argument
                // kinds and are passed over.
                if (edge->kind == FlowNode::Kind::kPlain && edge->origin != nullptr &&
                    edge->origin->Is<ast::CallExpression>()) {
                    next_call = edge->origin->As<ast::CallExpression>();
                    break;
                }
                // Kept only as a fallback: the scan goes on, because a call found later in the
                // list takes precedence.
                if (edge->kind == FlowNode::Kind::kMatrixDecl && next_decl == nullptr) {
                    next_decl = edge;
                }
            }
            if (next_call != nullptr) {
                requiring = next_call;
                owner = *summary;
                continue;
            }
            if (next_decl != nullptr) {
                // The callee needs uniform control flow only for a subgroup-matrix declaration.
                matrix_decl = next_decl;
                owner = *summary;
            }
            break;
        }

        if (matrix_decl != nullptr) {
            reporter.Finding(matrix_decl->origin->source)
                << "variables that contain subgroup matrix types cannot be declared in "
                   "non-uniform control flow";
        } else {
            reporter.Finding(requiring->source)
                << style::kFunction << CalleeName(requiring) << lumo::style::kPlain
                << " must only be called from uniform control flow";
        }
        // The finding points into another function here, so the reader is led back to the call in
        // f. In the chain f -> a -> b -> textureSample, owner is b and direct_callee is a, which
        // gives "called indirectly by a from f"; if a calls textureSample itself, both are a and
        // "indirectly" is dropped.
        if (matrix_decl != nullptr || requiring != call) {
            reporter.Note(call->source)
                << "called " << (owner != direct_callee ? "indirectly " : "") << "by "
                << style::kFunction << name << lumo::style::kPlain << " from " << style::kFunction
                << f->name << lumo::style::kPlain;
        }
        // The divergence is looked for in f, from its own call, however deep the requiring call
        // was found.
        explain_divergence(*f, cause, source);
        break;
    }

    // The last level pushed is the call nearest the finding: for f -> g -> h, the argument in g is
    // noted before the one in f.
    for (size_t i = levels.Length(); i > 0; i--) {
        const Level& level = levels[i - 1];
        reporter.Note(level.argument->source)
            << "possibly non-uniform value passed" << (level.via_pointer ? " via pointer" : "")
            << " here";
        // Relies on the links recorded in this function's graph on the way down. The traversals
        // since then ran on functions further down the call chain, and without recursion none of
        // those is this one again.
        explain_source(*level.function, level.explain);
    }
}

}  // namespace lumo::resolver
