// lumo::resolver::Resolve and lumo::resolver::Resolver: turn a parsed WGSL syntax tree into a
// resolved program, giving every declaration, statement and expression its semantic node.

#ifndef LUMO_LANG_WGSL_RESOLVER_RESOLVER_H_
#define LUMO_LANG_WGSL_RESOLVER_RESOLVER_H_

#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/intrinsic/table_data.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/diagnostic_rule.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/lang/wgsl/intrinsic/table.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/resolver/dependency_graph.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/validator.h"
#include "lumo/lang/wgsl/sem/behavior.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {
struct DiagnosticControl;
class Attribute;
class BinaryExpression;
class AssignmentStatement;
class BlockStatement;
class CallExpression;
class CompoundAssignmentStatement;
class ForLoopStatement;
class IfStatement;
class InternalAttribute;
class IndexAccessorExpression;
class MemberAccessorExpression;
class ReturnStatement;
class SwitchStatement;
class TemplatedIdentifier;
class WhileStatement;
class WorkgroupAttribute;
class ConstAssert;
class Enable;
class Expression;
class Function;
class Identifier;
class IdentifierExpression;
class LiteralExpression;
class LoopStatement;
class Node;
class Requires;
class Statement;
class Struct;
class TypeDecl;
class UnaryOpExpression;
class Variable;
}  // namespace lumo::ast

namespace lumo::core::type {
class Struct;
class SubgroupMatrix;
class Type;
class Vector;
}  // namespace lumo::core::type

namespace lumo::sem {
class Array;
class BuiltinFn;
class Call;
class CallTarget;
class CompoundStatement;
class Module;
class Function;
class GlobalVariable;
class Statement;
class Struct;
class ValueExpression;
class Variable;
}  // namespace lumo::sem

namespace lumo::resolver {

class IncompleteType;

/// Resolves @p builder's syntax tree with the extensions and language features of @p allowed and
/// moves the builder into the returned program. Resolution failure shows only as errors in the
/// program's diagnostics (the program is then invalid). A builder made by ProgramBuilder::Wrap()
/// is refused with an internal compiler error: its semantic table already holds the wrapped
/// program's nodes.
Program Resolve(ProgramBuilder& builder, const wgsl::AllowedFeatures& allowed);

/// The WGSL expression nesting limit: a node at a depth above it is refused.
inline constexpr size_t kMaxExpressionDepth = 512;

/// The WGSL limit on the nesting of brace-enclosed statements in a function (and on else-if
/// chaining).
inline constexpr uint32_t kMaxStatementDepth = 127;

/// The largest pipeline-override identifier.
inline constexpr uint32_t kOverrideIdLimit = 65535;

/// The resolver of one builder, used for one pass. The rules live in several files by concern:
/// the driver (resolver.cc), expressions (resolver_expression.cc), materialization and loads
/// (resolver_materialize.cc), pointer aliasing (alias_analysis.cc), types (resolver_type.cc),
/// structures and arrays (resolver_struct.cc), declarations and statements
/// (resolver_declaration.cc, resolver_statement.cc).
class Resolver {
  public:
    Resolver(ProgramBuilder* builder, const wgsl::AllowedFeatures& allowed);
    ~Resolver();

    /// The top-level pass. @returns true when the module resolved without error.
    bool Resolve();

  private:
    // -- Driver (resolver.cc) -------------------------------------------------------------------

    bool ResolveInternal();
    /// Records that @p node was visited; a second visit is an internal compiler error. Inline:
    /// it runs for nearly every node, and the reports stay out of line in MarkFailed(), so the
    /// common path sets up no room for them.
    bool Mark(const ast::Node* node) {
        if (node != nullptr) {
            const uint32_t id = node->node_id.value;
            if (id / 64 < marked_.Length()) {
                uint64_t& word = marked_[id / 64];
                const uint64_t bit = uint64_t{1} << (id % 64);
                if ((word & bit) == 0) {
                    word |= bit;
                    return true;
                }
            }
        }
        return MarkFailed(node);
    }
    /// Reports why Mark() refused @p node (null, beyond the nodes sized for, or seen before);
    /// @returns false. Kept out of Mark(), whose every call would otherwise set up its room.
    [[gnu::noinline, gnu::cold]] bool MarkFailed(const ast::Node* node) const;
    bool AllocateOverridableConstantIds();
    void SetShadows(sem::Module* module);
    diag::Diagnostic& AddError(const Source& source);
    diag::Diagnostic& AddWarning(const Source& source);
    diag::Diagnostic& AddNote(const Source& source);
    /// Calls every global-reference observer with @p global, outermost first.
    void NotifyGlobalReference(const sem::GlobalVariable* global);

    // -- Expressions (resolver_expression.cc) ---------------------------------------------------

    /// Resolves the tree under @p root. @returns its semantic expression, or null after an error.
    const sem::Expression* Expression(const ast::Expression* root);
    /// Expression(), then requires a value.
    const sem::ValueExpression* ValueExpression(const ast::Expression* expr);
    const sem::ValueExpression* Literal(const ast::LiteralExpression* literal);
    const sem::Expression* Identifier(const ast::IdentifierExpression* expr);
    const sem::ValueExpression* VariableReference(const ast::IdentifierExpression* expr,
                                                  const sem::Variable* variable);
    const sem::ValueExpression* Binary(const ast::BinaryExpression* expr);
    const sem::ValueExpression* Unary(const ast::UnaryOpExpression* expr);

    // -- Accessors (resolver_accessor.cc) -------------------------------------------------------

    const sem::ValueExpression* IndexAccessor(const ast::IndexAccessorExpression* expr);
    const sem::ValueExpression* MemberAccessor(const ast::MemberAccessorExpression* expr);
    const sem::ValueExpression* StructMemberAccess(const ast::MemberAccessorExpression* expr,
                                                   const sem::ValueExpression* object,
                                                   const core::type::Struct* str);
    const sem::ValueExpression* SwizzleAccess(const ast::MemberAccessorExpression* expr,
                                              const sem::ValueExpression* object,
                                              const core::type::Vector* vec);
    /// The type an accessor reaches into: the store type of a memory view, else the object's
    /// type. A pointer needs the pointer_composite_access language feature; without it the
    /// error is reported at @p source and null returned.
    const core::type::Type* AccessedStorageType(const sem::ValueExpression* object,
                                                const Source& source);

    // -- Calls and value constructors (resolver_call.cc) ----------------------------------------

    /// The arguments of a call: their semantic nodes (replaced in place as they are
    /// materialized and loaded), their combined stage and behaviours (Next removed) and whether
    /// any has side effects.
    struct CallArguments {
        Vector<const sem::ValueExpression*, 8> values;
        core::EvaluationStage stage = core::EvaluationStage::kConstant;
        sem::Behaviors behaviors;
        bool has_side_effects = false;
    };

    /// The key of a cached call target: an overload's entry, return type and parameters, or an
    /// array, structure or subgroup-matrix type; `extra` holds the builtin or the argument stage
    /// and count.
    struct CallTargetKey {
        const void* key = nullptr;
        const core::type::Type* return_type = nullptr;
        Vector<core::intrinsic::MatchedParam, 8> parameters;
        uint64_t extra = 0;
        size_t HashCode() const;
        bool operator==(const CallTargetKey& other) const;
    };

    /// The key of a cached overload of a builtin function or of a value constructor or
    /// conversion: which table entry, the arguments' earliest stage, and the template argument
    /// types followed by the argument types. The overload chosen depends on nothing else.
    struct CallOverloadKey {
        bool builtin = false;
        size_t entry = 0;
        core::EvaluationStage stage = core::EvaluationStage::kConstant;
        size_t template_count = 0;
        Vector<const core::type::Type*, 8> types;
        size_t HashCode() const;
        bool operator==(const CallOverloadKey& other) const;
    };
    /// The overload @p key names, looked up by @p lookup the first time a signature is seen;
    /// reports the table's error at @p source and @returns null when nothing matches. The
    /// overload stays where it is for the resolver's life.
    template <typename LOOKUP>
    const core::intrinsic::Overload* CallOverload(const Source& source,
                                                  CallOverloadKey&& key,
                                                  LOOKUP&& lookup);

    /// The key of a cached binary-operator overload.
    struct BinaryOverloadKey {
        core::BinaryOp op = core::BinaryOp::kAdd;
        const core::type::Type* lhs = nullptr;
        const core::type::Type* rhs = nullptr;
        core::EvaluationStage stage = core::EvaluationStage::kConstant;
        bool is_compound = false;
        size_t HashCode() const;
        bool operator==(const BinaryOverloadKey& other) const;
    };
    /// The overload of binary operator @p op (compound assignment when @p is_compound) for
    /// operands of types @p lhs and @p rhs, looked up once per distinct signature; reports the
    /// table's error at @p source and @returns null when nothing matches. The overload is the
    /// cached entry, valid as long as the resolver.
    const core::intrinsic::Overload* BinaryOverload(const Source& source,
                                                    core::BinaryOp op,
                                                    const core::type::Type* lhs,
                                                    const core::type::Type* rhs,
                                                    core::EvaluationStage stage,
                                                    bool is_compound);

    const sem::ValueExpression* Call(const ast::CallExpression* expr);
    const sem::Call* FunctionCall(const ast::CallExpression* expr,
                                  const sem::Function* target,
                                  CallArguments& args);
    const sem::Call* BuiltinCall(const ast::CallExpression* expr,
                                 wgsl::BuiltinFn fn,
                                 CallArguments& args);
    /// The constructor or conversion named by the complete type @p ty.
    const sem::Call* TypeCtorOrConv(const ast::CallExpression* expr,
                                    const core::type::Type* ty,
                                    CallArguments& args);
    /// The constructor named by a templated builtin type written without template arguments.
    const sem::Call* InferredCtor(const ast::CallExpression* expr,
                                  const IncompleteType* incomplete,
                                  CallArguments& args);
    /// A scalar, vector or matrix constructor or conversion through the intrinsic table; @p ty
    /// is null when the table infers the type.
    const sem::Call* CtorOrConv(const ast::CallExpression* expr,
                                const core::type::Type* ty,
                                wgsl::intrinsic::CtorConv kind,
                                const core::type::Type* template_arg,
                                CallArguments& args);
    const sem::Call* ArrayCtor(const ast::CallExpression* expr,
                               const sem::Array* arr,
                               CallArguments& args);
    const sem::Call* StructCtor(const ast::CallExpression* expr,
                                const core::type::Struct* str,
                                CallArguments& args);
    const sem::Call* SubgroupMatrixCtor(const ast::CallExpression* expr,
                                        const core::type::SubgroupMatrix* matrix,
                                        CallArguments& args);
    /// Creates the call of @p target, folding it when @p stage is constant: through
    /// @p const_eval_fn, or as an array or structure constructor when that is null.
    const sem::Call* FoldCall(const ast::CallExpression* expr,
                              const sem::CallTarget* target,
                              VectorRef<const sem::ValueExpression*> args,
                              core::EvaluationStage stage,
                              core::intrinsic::ConstEvalFn const_eval_fn,
                              bool has_side_effects);
    /// The checks of constant arguments of a call that is not constant itself (clamp's bounds,
    /// extractBits' offset and count, ...). @returns false after the evaluator reported.
    bool PartialConstantCheck(const sem::Call* call, wgsl::BuiltinFn fn);
    /// Materializes each argument to its parameter's type and loads it unless the parameter
    /// is a reference. Extra arguments are left alone.
    bool MaterializeArguments(Vector<const sem::ValueExpression*, 8>& args,
                              const sem::CallTarget* target);
    /// Converts each constant argument to its parameter's type.
    bool ConvertArguments(VectorRef<const sem::ValueExpression*> args,
                          const sem::CallTarget* target,
                          Vector<const core::constant::Value*, 8>& values);
    /// Whether @p expr lies in the right operand of a logical operator whose constant left
    /// operand decided it, and so is not evaluated. Asked of nearly every expression, and almost
    /// always with no such operand in the program: an empty set answers without a probe.
    bool NotEvaluated(const ast::Expression* expr) const {
        return !skip_const_eval_.IsEmpty() && skip_const_eval_.Contains(expr);
    }
    /// Reports "<expression> requires <stage>, but expression is <stage>" when @p expr is later
    /// than the active constraint.
    bool CheckEvaluationStage(const sem::ValueExpression* expr);
    /// Reports and fails when @p ident carries template arguments; @p kind names the thing.
    bool CheckNotTemplated(const char* kind, const ast::Identifier* ident);

    // -- Materialization and loads (resolver_materialize.cc) ------------------------------------

    /// Gives an abstract-typed @p expr a concrete type (@p target, or the default one). @returns
    /// @p expr when nothing is to do, the new Materialize node, or null after an error.
    const sem::ValueExpression* Materialize(const sem::ValueExpression* expr,
                                            const core::type::Type* target = nullptr);
    const core::type::Type* ConcreteType(const core::type::Type* ty,
                                         const core::type::Type* target,
                                         const Source& source);
    /// Wraps a reference in a Load. @returns @p expr when it is no reference.
    const sem::ValueExpression* Load(const sem::ValueExpression* expr);
    bool ShouldMaterializeArgument(const core::type::Type* param_type) const;
    /// Converts the constant @p value to the type @p target in place (nothing to do for a null
    /// value or one of that type already). Reports the failure at @p source and @returns false
    /// when @p value cannot be represented in @p target. A conversion that succeeded is kept, so
    /// the same literal converted again (constants and types are interned: the pair names the
    /// result) costs a look-up.
    bool ConvertValue(const core::constant::Value*& value,
                      const core::type::Type* target,
                      const Source& source);
    /// The key of a kept constant conversion.
    struct ConversionKey {
        const core::constant::Value* value = nullptr;
        const core::type::Type* target = nullptr;
        size_t HashCode() const { return Hash(value, target); }
        bool operator==(const ConversionKey& other) const {
            return value == other.value && target == other.target;
        }
    };

    // -- Pointer aliasing (alias_analysis.cc) ---------------------------------------------------

    void RegisterLoad(const sem::ValueExpression* expr);
    void RegisterStore(const sem::ValueExpression* expr);
    bool AliasAnalysisForFunctionCall(const sem::Call* call);

    // -- Types (resolver_type.cc) ---------------------------------------------------------------

    /// Resolves a type expression. @returns the type or null after an error.
    const core::type::Type* Type(const ast::Expression* expr);
    /// The builtin type named by @p ident, with its template arguments.
    const sem::TypeExpression* BuiltinType(core::BuiltinType builtin,
                                           const ast::IdentifierExpression* expr);
    /// BuiltinType() without the memory of the names written without template arguments.
    const sem::TypeExpression* BuiltinTypeUncached(core::BuiltinType builtin,
                                                   const ast::IdentifierExpression* expr);
    /// The expression of template argument @p i of @p ident as a type, value or enumerator.
    const core::type::Type* TemplateType(const ast::Identifier* ident, size_t i);
    bool CheckTemplateArgCount(const ast::Identifier* ident, size_t count);
    /// @returns @p ident as a templated identifier with exactly @p count arguments, or null after
    /// an error: "expected '<' for <name>" at the end of a plain identifier, else the count error.
    const ast::TemplatedIdentifier* ExpectTemplatedIdentifier(const ast::Identifier* ident,
                                                              size_t count);
    /// binding_array<T, N>: a sampled-texture element and a constant count.
    const core::type::Type* BindingArrayType(const ast::Identifier* ident);
    /// input_attachment<T>.
    const core::type::Type* InputAttachmentType(const ast::Identifier* ident);
    /// subgroup_matrix_left/right/result<T, C, R>; records the type and the current function's
    /// first use of a subgroup matrix.
    const core::type::Type* SubgroupMatrixType(const ast::Identifier* ident,
                                               core::SubgroupMatrixKind kind);
    /// The result structures of frexp, modf and atomicCompareExchangeWeak, which AST transforms
    /// name. Their template arguments, if any, are never examined.
    const core::type::Type* BuiltinResultStructure(core::BuiltinStructure builtin,
                                                   const ast::Identifier* ident);
    /// Records @p source as the current function's first use of a subgroup matrix type, unless
    /// it has one already or there is no current function.
    void NoteSubgroupMatrixUse(const Source& source);
    bool TypeDecl(const ast::TypeDecl* decl);

    // -- Structures and arrays (resolver_struct.cc) ---------------------------------------------

    const core::type::Type* Array(const ast::Identifier* ident);
    /// The count of an array or binding array: a constant count above 0, or an override count.
    /// @returns null after an error.
    const core::type::ArrayCount* ArrayCount(const ast::Expression* count_expr);
    const core::type::Type* ArrayType(const core::type::Type* element,
                                      const core::type::ArrayCount* count,
                                      uint32_t explicit_stride,
                                      const Source& count_source,
                                      const Source& array_source);
    const sem::Struct* Structure(const ast::Struct* str);
    /// Records that @p ty is used in @p space and checks that it may be: runtime-sized arrays
    /// only in storage, fewer than 65536 elements outside storage, host-shareable types in the
    /// host-shared spaces. Errors are reported at @p usage.
    bool ApplyAddressSpaceUsage(core::AddressSpace space,
                                const core::type::Type* ty,
                                const Source& usage);

    // -- Declarations and statements (resolver_declaration.cc, resolver_statement.cc) -----------

    bool GlobalDeclaration(const ast::Node* decl);
    sem::Variable* Variable(const ast::Variable* var, bool is_global);
    bool ConstAssert(const ast::ConstAssert* assertion);
    bool Function(const ast::Function* fn);
    bool FunctionInternal(const ast::Function* fn, sem::Function* func);
    /// The function's own attributes (`@workgroup_size`, internal, stage, diagnostics, must-use).
    bool FunctionAttributes(const ast::Function* fn, sem::Function* func);
    bool Attributes(VectorRef<const ast::Attribute*> attrs);
    /// Resolves the dependency expressions of an internal attribute.
    bool InternalAttribute(const ast::InternalAttribute* attr);
    /// The value of @location, @color, @blend_src, @binding, @group, @input_attachment_index or
    /// @id, with its type and range rules.
    bool InterfaceAttributeValue(const ast::Attribute* attr, uint32_t& out);
    /// Resolves @workgroup_size into @p func, with the grid-size limit.
    bool WorkgroupSize(const ast::WorkgroupAttribute* attr, sem::Function* func);
    /// Reports "@<name> is not valid for <use>". @returns false.
    bool ErrorInvalidAttribute(const ast::Attribute* attr, std::string_view use);

    // -- Directives and diagnostic controls (resolver_directive.cc) -----------------------------

    bool Enable(const ast::Enable* enable);
    bool Requires(const ast::Requires* req);
    /// Sets the severity of one control's rule in the innermost filter scope; an unrecognized
    /// rule is a warning. @returns true.
    bool DiagnosticControl(const ast::DiagnosticControl& control);
    /// Applies the @diagnostic attributes of @p attrs to the innermost filter scope.
    bool DiagnosticAttributes(VectorRef<const ast::Attribute*> attrs);
    /// Copies the innermost filter scope into @p node (a module, function or statement).
    template <typename NODE>
    void ApplyDiagnosticSeverities(NODE* node);

    /// Resolves a statement list: behaviours, reachability and the unreachable-code report.
    bool Statements(VectorRef<const ast::Statement*> stmts);
    /// Resolves one statement. @returns its semantic node, or null after an error.
    sem::Statement* Statement(const ast::Statement* stmt);
    bool BlockStatement(const ast::BlockStatement* block, sem::CompoundStatement* sem_block);
    sem::Statement* IfStatement(const ast::IfStatement* stmt);
    sem::Statement* LoopStatement(const ast::LoopStatement* stmt);
    sem::Statement* ForLoopStatement(const ast::ForLoopStatement* stmt);
    sem::Statement* WhileStatement(const ast::WhileStatement* stmt);
    sem::Statement* SwitchStatement(const ast::SwitchStatement* stmt);
    bool AssignmentStatement(const ast::AssignmentStatement* stmt, sem::Statement* s);
    bool CompoundAssignmentStatement(const ast::CompoundAssignmentStatement* stmt,
                                     sem::Statement* s);
    bool ReturnStatement(const ast::ReturnStatement* stmt, sem::Statement* s);
    /// A condition: a loaded value, whose type the validator checks with its statement.
    const sem::ValueExpression* Condition(const ast::Expression* expr);
    /// Registers @p stmt for @p ast and runs @p body with it as the current statement (and
    /// compound statement when it is one), in a diagnostic-filter scope of its own after the
    /// statement's attributes, one nesting level deeper when @p ast opens a brace-enclosed level
    /// of its own; restores everything afterwards.
    /// A template over the body rather than a std::function: a statement's resolution runs
    /// through here once or twice, and a std::function of its capturing lambda costs a heap
    /// allocation and an indirect call each time. Instantiated only where it is defined.
    template <typename BODY>
    bool StatementScope(const ast::Statement* ast, sem::Statement* stmt, BODY&& body);
    /// What StatementScope restores when it leaves.
    struct SavedStatementScope {
        sem::Statement* statement = nullptr;
        sem::CompoundStatement* compound_statement = nullptr;
        uint32_t scoping_depth = 0;
    };
    /// Enters the scope of StatementScope. @returns false when the body must not run (a failed
    /// attribute, or the nesting limit passed); LeaveStatementScope() follows in every case.
    bool EnterStatementScope(const ast::Statement* ast,
                             sem::Statement* stmt,
                             SavedStatementScope& saved);
    /// Leaves the scope that EnterStatementScope() entered.
    void LeaveStatementScope(const SavedStatementScope& saved);
    /// Applies the @diagnostic attributes of the statements that may carry attributes.
    bool StatementAttributes(const ast::Statement* ast, sem::Statement* stmt);

    // -- State ----------------------------------------------------------------------------------

    struct StageConstraint {
        core::EvaluationStage stage = core::EvaluationStage::kRuntime;
        const char* description = nullptr;
    };

    /// What one function (or module scope, keyed by null) reads and writes through module-scope
    /// variables and its pointer parameters.
    struct AliasAnalysisInfo {
        Hashmap<const sem::GlobalVariable*, const sem::ValueExpression*, 4> module_scope_writes;
        Hashmap<const sem::GlobalVariable*, const sem::ValueExpression*, 4> module_scope_reads;
        Hashset<const sem::Variable*, 4> parameter_writes;
        Hashset<const sem::Variable*, 4> parameter_reads;
    };

    using GlobalObserver = std::function<void(const sem::GlobalVariable*)>;

    ProgramBuilder& builder_;
    diag::List& diagnostics_;
    /// The builder's semantic table and types, fetched once: they are asked for around nearly
    /// every node, and each fetch from the builder is a call that checks it was not moved.
    sem::Info& sem_info_;
    core::type::Manager& types_;
    core::constant::Eval const_eval_;
    core::intrinsic::Context intrinsic_context_;
    DependencyGraph dependencies_;
    SemHelper sem_;
    wgsl::AllowedFeatures allowed_features_;
    EnabledExtensions enabled_extensions_;
    AtomicCompositeInfo atomic_composite_info_;
    ValidTypeStorageLayouts valid_type_storage_layouts_;
    Validator validator_;
    Vector<sem::Function*, 8> entry_points_;
    Vector<uint64_t, 0> marked_;
    StageConstraint stage_constraint_;
    std::unordered_map<const sem::Function*, AliasAnalysisInfo> alias_analysis_infos_;
    OverrideIdMap override_ids_;
    /// Call targets, one per signature, shared by every call of it.
    Hashmap<CallTargetKey, const sem::BuiltinFn*, 64> builtins_;
    Hashmap<CallTargetKey, const sem::CallTarget*, 16> value_constructors_;
    Hashmap<CallTargetKey, const sem::CallTarget*, 16> value_conversions_;
    Hashmap<CallTargetKey, const sem::CallTarget*, 8> array_ctors_;
    Hashmap<CallTargetKey, const sem::CallTarget*, 8> struct_ctors_;
    Hashmap<CallTargetKey, const sem::CallTarget*, 8> subgroup_matrix_ctors_;
    /// Binary-operator overloads that matched, one per signature: types are interned, so a
    /// signature met again has the same overload.
    Hashmap<BinaryOverloadKey, core::intrinsic::Overload, 16> binary_overloads_;
    Hashmap<CallOverloadKey, core::intrinsic::Overload, 16> call_overloads_;
    /// The constant conversions that succeeded (see ConvertValue).
    Hashmap<ConversionKey, const core::constant::Value*, 16> conversions_;
    sem::Function* current_function_ = nullptr;
    /// Set while the dependencies of an internal attribute resolve: a transform's helper may name
    /// a module-scope var there (a buffer its calls reach), outside any function body.
    bool in_internal_attribute_ = false;
    /// Whether a block of the program holds an unreachable statement (the module records it).
    bool has_unreachable_statements_ = false;
    sem::Statement* current_statement_ = nullptr;
    sem::CompoundStatement* current_compound_statement_ = nullptr;
    Vector<GlobalObserver, 4> global_reference_observers_;
    Hashmap<const ast::Expression*, const ast::BinaryExpression*, 8> logical_binary_lhs_to_parent_;
    Hashset<const ast::Expression*, 8> skip_const_eval_;
    uint32_t current_scoping_depth_ = 0;
    Hashmap<const core::type::Type*, uint64_t, 8> nest_depth_;
    /// Every type that is, or holds, a subgroup matrix.
    Hashset<const core::type::Type*, 8> subgroup_matrix_types_;
    /// The type of each builtin type name written without template arguments (f32, vec4f,
    /// sampler...), once one use of it has resolved: the name alone decides it, as the
    /// extensions it may need are enabled before any declaration. A use that fails is not
    /// remembered, so each one reports its error.
    std::array<const core::type::Type*, static_cast<size_t>(core::BuiltinType::kVec4u) + 1>
        plain_builtin_types_{};
    /// The type each structure or alias declaration names (types are no semantic nodes).
    Hashmap<const ast::TypeDecl*, const core::type::Type*, 8> type_decls_;
    /// The validator's filter stack.
    DiagnosticFilterStack& diagnostic_filters_;
    Vector<const ast::DiagnosticControl*, 4> module_diagnostic_controls_;
};

}  // namespace lumo::resolver

#endif  // LUMO_LANG_WGSL_RESOLVER_RESOLVER_H_
