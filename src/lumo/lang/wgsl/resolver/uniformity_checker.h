// The uniformity analysis's graph model and checker, shared by its source files: the graph of one
// function (uniformity.cc), statements (uniformity_statement.cc), expressions and calls
// (uniformity_expression.cc) and the diagnostics (uniformity_diagnostics.cc).

#ifndef LUMO_LANG_WGSL_RESOLVER_UNIFORMITY_CHECKER_H_
#define LUMO_LANG_WGSL_RESOLVER_UNIFORMITY_CHECKER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/diagnostic_rule.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/scope_stack.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/memory/block_allocator.h"

namespace lumo {
class ProgramBuilder;
}  // namespace lumo

namespace lumo::ast {
class BlockStatement;
class CallExpression;
class Expression;
class ForLoopStatement;
class Function;
class IfStatement;
class LoopStatement;
class Node;
class Statement;
class SwitchStatement;
class UnaryOpExpression;
class WhileStatement;
}  // namespace lumo::ast

namespace lumo::core::type {
class Type;
}  // namespace lumo::core::type

namespace lumo::sem {
class Info;
class Parameter;
class Statement;
class Variable;
}  // namespace lumo::sem

namespace lumo::diag {
class List;
}  // namespace lumo::diag

namespace lumo::resolver {

struct DependencyGraph;

/// One node of a function's uniformity graph. An edge A -> B (B in A's `depends_on`) means that A
/// may be non-uniform when B may be.
struct FlowNode {
    /// What the node stands for; the diagnostics read it.
    enum class Kind : uint32_t {
        kPlain = 0,
        /// The value of argument `argument` of a call.
        kArgValue = 1,
        /// The contents behind pointer argument `argument` of a call, before the call.
        kArgPointee = 2,
        /// The contents behind pointer argument `argument` of a user-function call, after it.
        kPtrArgAfterCall = 3,
        /// The value a call returns.
        kCallResult = 4,
        /// The contents behind a pointer parameter on entry to its function.
        kParamPointee = 5,
        /// A function-scope declaration, without initializer, of a subgroup-matrix variable.
        kMatrixDecl = 6,
    };

    explicit FlowNode(const ast::Node* node_origin) : origin(node_origin) {}

    /// Adds an edge to @p to unless it is the last one added; a null @p to is an internal compiler
    /// error. Inline: a function's graph gets an edge for about every expression.
    void AddEdge(FlowNode* to) {
        LUMO_ASSERT(to != nullptr);
        // The common repeat (the same edge added twice in a row) is left out cheaply.
        if (depends_on.IsEmpty() || depends_on.Back() != to) {
            depends_on.Push(to);
        }
    }

    Kind kind = Kind::kPlain;
    /// Control flow branches on this node's value here (conditions, short-circuit operators).
    bool decides_flow = false;
    /// The syntax-tree node the diagnostics point at; may be null.
    const ast::Node* origin = nullptr;
    /// The argument index, for the argument kinds.
    uint32_t argument = 0xffffffff;
    /// Outgoing edges in insertion order. An edge may appear more than once: traversals mark what
    /// they reach, so a repeat changes neither what is reached nor the order; a plain list keeps
    /// the node small (a program has one node per expression and more).
    Vector<FlowNode*, 4> depends_on;
    /// Traversal scratch: the node from which the last traversal first reached this one.
    FlowNode* visited_from = nullptr;
};

/// The uniformity a call of a builtin function requires of its call site (and, for some of
/// them, of an argument), before any diagnostic filter is applied. The checker gives a builtin a
/// requirement only through this, and the resolver skips the analysis of a program that calls
/// none with one.
enum class BuiltinUniformity : uint32_t {
    kNone = 0,
    /// Barriers and workgroupUniformLoad: an error whatever the filters say.
    kBarrier = 1,
    /// Derivatives and the implicit-level samples, under `derivative_uniformity`.
    kDerivative = 2,
    /// Subgroup and quad builtins, under `subgroup_uniformity` (the shuffles' delta or mask too).
    kSubgroup = 3,
    /// Subgroup-matrix builtins, call site and arguments, under their own rule.
    kSubgroupMatrix = 4,
};

/// The requirement a call of @p fn has.
BuiltinUniformity BuiltinUniformityOf(wgsl::BuiltinFn fn);

/// Whether callers must call a function from uniform control flow.
enum class CallSiteRule : uint32_t {
    kUniformRequired = 0,
    kUnrestricted = 1,
};

/// Whether a function's result may be non-uniform whatever its inputs.
enum class ResultRule : uint32_t {
    kMayBeNonUniform = 0,
    kUniform = 1,
};

/// What of a parameter a rule is about.
enum class ParamRule : uint32_t {
    /// The parameter's value.
    kValueUniform = 0,
    /// The contents it points to.
    kPointeeUniform = 1,
    kUnrestricted = 2,
};

struct CallRequirement {
    CallSiteRule rule = CallSiteRule::kUnrestricted;
    wgsl::DiagnosticSeverity severity = wgsl::DiagnosticSeverity::kUndefined;
};

struct ParamRequirement {
    ParamRule rule = ParamRule::kUnrestricted;
    wgsl::DiagnosticSeverity severity = wgsl::DiagnosticSeverity::kUndefined;
};

/// What callers need to know of one parameter.
struct ParamSummary {
    const sem::Parameter* sem = nullptr;
    /// What must be uniform for the function's own requirements, and at which severity.
    ParamRequirement direct_rule;
    /// What flows into the returned value (the severity stays undefined).
    ParamRequirement feeds_result;
    /// Pointer parameters: the function may leave non-uniform contents behind the pointer.
    bool pointee_may_become_non_uniform = false;
    /// Pointer parameters: the parameters whose value flows into the contents at return.
    Vector<const sem::Parameter*, 0> pointee_from_values;
    /// Pointer parameters: the pointer parameters whose contents flow into the contents at return.
    Vector<const sem::Parameter*, 0> pointee_from_pointees;
    FlowNode* value = nullptr;
    /// Pointer parameters: the contents on entry and at return.
    FlowNode* pointee_in = nullptr;
    FlowNode* pointee_out = nullptr;
};

/// The state of one loop or switch while its statements are processed.
struct ConstructInfo {
    /// "loop", "whileloop", "forloop" or "switch".
    std::string kind_name;
    /// Loops: each variable's value at the top of an iteration.
    Hashmap<const sem::Variable*, FlowNode*, 8> entry_values;
    /// Loops with a continuing part: each variable's value merged before the continuing part.
    Hashmap<const sem::Variable*, FlowNode*, 8> continue_values;
    /// Each variable's value merged from every exit of the construct.
    Hashmap<const sem::Variable*, FlowNode*, 8> exit_values;
};

/// The variables a loop or switch may change, in order of first change; see CollectWrites().
using WrittenVariables = UniqueVector<const sem::Variable*, 4>;

/// The graph of one function and what its callers need to know of it.
struct FunctionSummary {
    /// @returns the requirement root of @p severity (error, warning or info).
    FlowNode* RequirementRoot(wgsl::DiagnosticSeverity severity) const;

    std::string name;
    const ast::Function* function = nullptr;
    CallRequirement call_requirement;
    ResultRule result_rule = ResultRule::kUniform;
    /// One per parameter (kept outside the summary: a program has a summary per function).
    Vector<ParamSummary, 0> params;

    /// The function's nodes: `node_count` entries of the checker's node list from `first_node`
    /// (a function's nodes are all created while it is checked, so they are contiguous there).
    uint32_t first_node = 0;
    uint32_t node_count = 0;
    FlowNode* require_uniform_error = nullptr;
    FlowNode* require_uniform_warning = nullptr;
    FlowNode* require_uniform_info = nullptr;
    FlowNode* possibly_non_uniform = nullptr;
    FlowNode* flow_entry = nullptr;
    /// Null when the function returns nothing.
    FlowNode* return_value = nullptr;
};

/// What the checker tracks while it builds the graph of one function. Functions are checked one at
/// a time, each with a fresh instance (emptying one would cost its largest capacity again for each
/// function), so the summaries that outlive the function keep only what callers and the
/// diagnostics read.
struct FunctionScratch {
    /// The node holding each variable's current value at the point being processed.
    ScopeStack<const sem::Variable*, FlowNode*> current_values;
    /// Function-scope `var`s in scope, and pointer parameters.
    Hashset<const sem::Variable*, 8> tracked_variables;
    /// Pointer `let`s whose initializer points into part of a variable.
    Hashset<const sem::Variable*, 8> partial_pointers;
    /// The loops and switches being processed.
    Hashmap<const sem::Statement*, ConstructInfo*, 8> construct_infos;
    /// For each loop and switch (by its syntax node), the variables it may change.
    Hashmap<const ast::Statement*, WrittenVariables*, 8> written;
};

/// The analysis of one program: builds and summarises each function, callees first.
class UniformityChecker {
  public:
    explicit UniformityChecker(ProgramBuilder& builder);
    ~UniformityChecker();

    UniformityChecker(const UniformityChecker&) = delete;
    UniformityChecker& operator=(const UniformityChecker&) = delete;

    /// Analyses every function of @p graph's order. @returns false after an error finding.
    bool Run(const DependencyGraph& graph);

  private:
    /// An expression's control flow and value: the node after it and the node of its value.
    struct FlowValue {
        FlowNode* cf;
        FlowNode* value;
    };

    /// An assignment target: the node after its sub-expressions, the node that takes the new
    /// value, and the variable whose current value the statement rebinds (null for module-scope
    /// memory).
    struct LValue {
        FlowNode* cf;
        FlowNode* target;
        const sem::Variable* root;
    };

    // -- Functions and traversal (uniformity.cc) -------------------------------------------------

    bool CheckFunction(const ast::Function* fn);
    FlowNode* CreateNode(const ast::Node* origin, FlowNode::Kind kind = FlowNode::Kind::kPlain);
    /// A node where control flow branches on @p value.
    FlowNode* CreateDecision(const ast::Node* origin, FlowNode* value);
    /// Depth-first from @p source with an explicit stack; each node reached through an edge is
    /// marked with the node it was reached from. A node already marked is not entered again.
    static void Reach(FlowNode* source);
    /// Whether a traversal since the function's marks were last cleared reached @p node through
    /// an edge (a traversal's own source counts only if an edge leads back to it).
    static bool Reached(const FlowNode* node) { return node->visited_from != nullptr; }
    /// Clears `visited_from` on every node of @p f.
    void ClearVisited(const FunctionSummary& f) const;
    /// The rule the traversals so far give the current function's parameter @p index.
    ParamRule ParamRuleFor(size_t index) const;
    ConstructInfo& ConstructInfoFor(const sem::Statement* stmt);
    void DropConstructInfo(const sem::Statement* stmt);
    /// Records, for every loop and switch of @p fn, the variables whose current value a statement
    /// inside it may rebind: assignment targets and the pointer arguments of user-function calls.
    /// Only those need merge nodes where control flow joins, which keeps the graph linear in the
    /// size of the function.
    void CollectWrites(const ast::Function* fn);
    void CollectWritesIn(const ast::Statement* stmt, Vector<WrittenVariables*, 8>& constructs);
    void CollectCallWrites(const ast::Expression* expr, Vector<WrittenVariables*, 8>& constructs);
    /// The variables @p construct may change (none when it has no record).
    const WrittenVariables* WrittenIn(const ast::Statement* construct) const;
    /// The variable whose current value an assignment to @p lhs rebinds, or null for module-scope
    /// memory.
    const sem::Variable* LValueRoot(const ast::Expression* lhs) const;
    /// The variable whose current value a user-function call rebinds for pointer argument
    /// @p arg, or null.
    const sem::Variable* PointerArgRoot(const ast::Expression* arg) const;

    // -- Statements (uniformity_statement.cc) ----------------------------------------------------

    FlowNode* CheckStatement(FlowNode* cf, const ast::Statement* stmt);
    FlowNode* Block(FlowNode* cf, const ast::BlockStatement* block);
    FlowNode* Assignment(FlowNode* cf, const ast::Statement* stmt);
    FlowNode* Declaration(FlowNode* cf, const ast::Statement* stmt);
    FlowNode* If(FlowNode* cf, const ast::IfStatement* stmt);
    FlowNode* Switch(FlowNode* cf, const ast::SwitchStatement* stmt);
    FlowNode* Loop(FlowNode* cf, const ast::LoopStatement* stmt);
    FlowNode* While(FlowNode* cf, const ast::WhileStatement* stmt);
    FlowNode* For(FlowNode* cf, const ast::ForLoopStatement* stmt);
    FlowNode* Break(FlowNode* cf, const ast::Statement* stmt);
    FlowNode* BreakIf(FlowNode* cf, const ast::Statement* stmt);
    FlowNode* Continue(FlowNode* cf, const ast::Statement* stmt);
    FlowNode* Return(FlowNode* cf, const ast::Statement* stmt);
    /// Gives every tracked variable that @p construct may change an entry node at the top of its
    /// iteration.
    void AddEntryNodes(const ast::Statement* construct, ConstructInfo& info, bool with_origin);
    /// Adds the value of each tracked variable that @p construct may change to its exit merge;
    /// when @p skip_declared_inside, variables declared inside @p construct are left out.
    void AddExitEdges(const ast::Statement* construct,
                      const sem::Statement* construct_sem,
                      ConstructInfo& info,
                      bool skip_declared_inside);
    /// Binds each variable that leaves @p info's construct changed to its exit merge.
    void BindExitValues(ConstructInfo& info);
    /// The back edges: each entry node depends on its variable's current value.
    void AddBackEdges(ConstructInfo& info);
    /// True when @p var is declared by @p construct or a statement inside it.
    static bool DeclaredInside(const sem::Variable* var, const sem::Statement* construct);
    /// The current value of @p var, or null.
    FlowNode* ValueOf(const sem::Variable* var) const;
    /// The semantic statement of @p stmt.
    const sem::Statement* SemOf(const ast::Statement* stmt) const;

    // -- Expressions, calls and pointers (uniformity_expression.cc) ------------------------------

    FlowValue CheckExpression(FlowNode* cf, const ast::Expression* expr, bool load_rule = false);
    FlowValue Identifier(FlowNode* cf, const ast::Expression* ident, bool load_rule);
    LValue CheckLValue(FlowNode* cf,
                       const ast::Expression* expr,
                       bool is_dereferencing,
                       bool partial);
    FlowValue CheckCall(FlowNode* cf, const ast::CallExpression* call);
    bool IsPartialPointer(const ast::UnaryOpExpression* u) const;
    bool ContainsSubgroupMatrix(const core::type::Type* type);
    /// True for module-scope memory that invocations can write: private, workgroup, pixel-local
    /// and read-write storage variables.
    static bool IsMutableGlobal(const sem::Variable* var);
    /// The severity of @p rule in effect at @p node.
    wgsl::DiagnosticSeverity SeverityAt(const ast::Node* node, wgsl::DiagnosticRule rule) const;

    // -- Diagnostics (uniformity_diagnostics.cc) -------------------------------------------------

    /// Reports that @p f's requirement root of @p severity reaches @p source: the finding, where
    /// control flow diverged and where the non-uniform value came from, descending into callees
    /// whose parameters carry the requirement.
    void ReportViolation(FunctionSummary& f, FlowNode* source, wgsl::DiagnosticSeverity severity);

    const sem::Info& sem_;
    diag::List& diagnostics_;
    BlockAllocator<FlowNode> nodes_;
    /// Every node, in creation order; one list for the program rather than one per function, so
    /// it grows (and reallocates) a few times per program instead of a few times per function.
    Vector<FlowNode*, 0> node_list_;
    BlockAllocator<ConstructInfo> construct_allocator_;
    /// Records of loops already processed, emptied, for the next loops to take.
    Vector<ConstructInfo*, 8> free_construct_infos_;
    BlockAllocator<WrittenVariables> written_allocator_;
    BlockAllocator<FunctionSummary> summary_allocator_;
    Hashmap<const ast::Function*, FunctionSummary*, 8> functions_;
    FunctionSummary* current_ = nullptr;
    /// The working state of the function being checked (current_).
    std::optional<FunctionScratch> scratch_;
    Hashmap<const core::type::Type*, bool, 16> matrix_types_;
};

}  // namespace lumo::resolver

#endif  // LUMO_LANG_WGSL_RESOLVER_UNIFORMITY_CHECKER_H_
