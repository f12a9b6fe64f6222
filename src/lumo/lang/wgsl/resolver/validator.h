// lumo::resolver::Validator: the static rules of WGSL over what the resolver builds, one check per
// construct, and lumo::resolver::DiagnosticFilterStack, the severities of the diagnostic rules in
// effect while the resolver walks the program.

#ifndef LUMO_LANG_WGSL_RESOLVER_VALIDATOR_H_
#define LUMO_LANG_WGSL_RESOLVER_VALIDATOR_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/diagnostic_rule.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/diagnostic/source.h"

namespace lumo {
class ProgramBuilder;
}  // namespace lumo

namespace lumo::ast {
class Attribute;
class BinaryExpression;
class BlendSrcAttribute;
class BuiltinAttribute;
class CallExpression;
class ColorAttribute;
class Enable;
class Expression;
class IdentifierExpression;
class IncrementDecrementStatement;
class InputAttachmentIndexAttribute;
class InterpolateAttribute;
class InvariantAttribute;
class LocationAttribute;
class Node;
class ReturnStatement;
class Statement;
class StrideAttribute;
class SwitchStatement;
class TemplatedIdentifier;
class Variable;
struct DiagnosticControl;
}  // namespace lumo::ast

namespace lumo::core::type {
class Atomic;
class BindingArray;
class InputAttachment;
class MultisampledTexture;
class Pointer;
class SampledTexture;
class StorageTexture;
class Struct;
class SubgroupMatrix;
class Type;
}  // namespace lumo::core::type

namespace lumo::sem {
class Array;
class BreakIfStatement;
class Call;
class ForLoopStatement;
class Function;
class GlobalVariable;
class IfStatement;
class LocalVariable;
class LoopStatement;
class Parameter;
class Statement;
class Struct;
class ValueExpression;
class Variable;
class WhileStatement;
}  // namespace lumo::sem

namespace lumo::resolver {

class SemHelper;

/// The stack of diagnostic-filter scopes: rule -> severity maps, the outermost holding the
/// defaults and the module's directives. Function and statement scopes push one scope each.
class DiagnosticFilterStack {
  public:
    DiagnosticFilterStack();
    ~DiagnosticFilterStack();

    /// Opens an empty innermost scope.
    void Push();
    /// Drops the innermost scope; the outermost one stays.
    void Pop();
    /// Sets @p rule in the innermost scope. @returns the severity it had there, or undefined.
    wgsl::DiagnosticSeverity Set(wgsl::DiagnosticRule rule, wgsl::DiagnosticSeverity severity);
    /// @returns the severity of @p rule in the innermost scope that sets it, or undefined.
    wgsl::DiagnosticSeverity Get(wgsl::DiagnosticRule rule) const;
    /// The innermost scope.
    const wgsl::DiagnosticRuleSeverities& Top() const { return scopes_[depth_]; }
    wgsl::DiagnosticRuleSeverities& Top() { return scopes_[depth_]; }

  private:
    Vector<wgsl::DiagnosticRuleSeverities, 8> scopes_;
    size_t depth_ = 0;
};

/// The extensions the module enables.
using EnabledExtensions = UniqueVector<wgsl::Extension, 4>;
/// Each structure or array type that holds an atomic at any depth, with the source of the
/// declaration that brings the atomic in.
using AtomicCompositeInfo = Hashmap<const core::type::Type*, const Source*, 8>;
/// The (store type, address space) pairs whose memory layout has been checked.
using ValidTypeStorageLayouts = Hashset<std::pair<const core::type::Type*, core::AddressSpace>, 8>;
/// Each override identifier given by @id, with the override that claimed it first.
using OverrideIdMap = Hashmap<uint32_t, const sem::Variable*, 8>;

/// The semantic checks of a WGSL program. It has no traversal of its own: the resolver calls one
/// check when it has resolved a construct. A check reads what the resolver built and changes none
/// of it; it returns true when the construct is valid, and otherwise adds an error (with the notes
/// that explain it) to the program's diagnostics and returns false. All references must outlive
/// the validator.
class Validator {
  public:
    Validator(ProgramBuilder* builder,
              SemHelper& sem,
              const EnabledExtensions& enabled_extensions,
              const wgsl::AllowedFeatures& allowed_features,
              const AtomicCompositeInfo& atomic_composite_info,
              ValidTypeStorageLayouts& valid_type_storage_layouts);
    ~Validator();

    Validator(const Validator&) = delete;
    Validator& operator=(const Validator&) = delete;

    /// The severities in effect; the resolver pushes and pops scopes around what it resolves.
    DiagnosticFilterStack& DiagnosticFilters() { return diagnostic_filters_; }

    // -- Reporting (validator.cc) ---------------------------------------------------------------

    diag::Diagnostic& AddError(const Source& source) const;
    diag::Diagnostic& AddNote(const Source& source) const;
    /// Reports @p message at @p source with the severity @p rule has in the innermost scope: off
    /// adds nothing, info adds a note, warning a warning, anything else an error. @returns false
    /// only when an error was added.
    bool AddDiagnostic(wgsl::DiagnosticRule rule, const Source& source, std::string_view message);

    // -- Shared predicates (validator.cc) -------------------------------------------------------

    /// A scalar, atomic, vector, matrix, array, structure or subgroup matrix (false for null).
    bool IsPlain(const core::type::Type* type) const;
    /// A plain type, a texture, a sampler or a binding array (false for null).
    bool IsStorable(const core::type::Type* type) const;
    /// After unwrapping a reference: an array whose element count is an override.
    bool HasOverrideCount(const core::type::Type* type) const;
    /// True when @p attributes hold a DisableValidationAttribute of @p kind.
    static bool IsCheckDisabled(VectorRef<const ast::Attribute*> attributes,
                                ast::DisabledValidation kind);
    static bool IsCheckEnabled(VectorRef<const ast::Attribute*> attributes,
                               ast::DisabledValidation kind) {
        return !IsCheckDisabled(attributes, kind);
    }
    /// Reports that an override-sized array may only be the store type of a workgroup var.
    void ReportOverrideCountArray(const Source& source) const;

    // -- Types and address-space layout (validator_type.cc) -------------------------------------

    bool CheckVector(const core::type::Type* element, const Source& source) const;
    bool CheckMatrix(const core::type::Type* element, const Source& source) const;
    bool CheckArray(const sem::Array* array, const Source& element_source) const;
    bool CheckArrayStride(const ast::StrideAttribute* attr,
                          uint32_t element_size,
                          uint32_t element_align) const;
    bool CheckAtomic(const ast::TemplatedIdentifier* ident, const core::type::Atomic* atomic) const;
    bool CheckPointer(const ast::TemplatedIdentifier* ident, const core::type::Pointer* pointer);
    bool CheckSampledTexture(const core::type::SampledTexture* texture, const Source& source) const;
    bool CheckMultisampledTexture(const core::type::MultisampledTexture* texture,
                                  const Source& source) const;
    bool CheckStorageTexture(const core::type::StorageTexture* texture, const Source& source) const;
    bool CheckInputAttachment(const core::type::InputAttachment* attachment,
                              const Source& source) const;
    bool CheckBindingArray(const core::type::BindingArray* array, const Source& source) const;
    bool CheckSubgroupMatrix(const core::type::SubgroupMatrix* matrix, const Source& source) const;
    bool CheckF16Extension(const Source& source) const;
    /// The members of @p str and their attributes, in @p stage (kNone at module scope).
    bool CheckStructure(const sem::Struct* str, ast::PipelineStage stage) const;
    /// The memory layout of @p store_type in @p space. Each (type, address space) pair is checked
    /// once per resolver: a pair that failed is not reported again.
    bool CheckAddressSpaceLayout(const core::type::Type* store_type,
                                 core::AddressSpace space,
                                 const Source& source);

    // -- Variables and declarations (validator_declaration.cc) ----------------------------------

    bool CheckGlobalVariable(const sem::GlobalVariable* global, const OverrideIdMap& override_ids);
    bool CheckLocalVariable(const sem::LocalVariable* local);
    bool CheckVar(const sem::Variable* var);
    bool CheckOverride(const sem::GlobalVariable* global, const OverrideIdMap& override_ids) const;
    bool CheckParameter(const sem::Parameter* param) const;
    bool CheckVariableInitializer(const ast::Variable* decl,
                                  const core::type::Type* storage_type,
                                  const sem::ValueExpression* initializer) const;
    bool CheckAddressSpaceAccess(const core::type::Type* store_type,
                                 core::Access access,
                                 core::AddressSpace space,
                                 const Source& source);
    /// Adds the notes that follow an error about writing to @p decl through @p ident.
    void ReportImmutable(const ast::Variable* decl, const ast::IdentifierExpression* ident) const;

    // -- Attributes (validator_attribute.cc) ----------------------------------------------------

    bool CheckBuiltinAttribute(const ast::BuiltinAttribute* attr,
                               const core::type::Type* store_type,
                               ast::PipelineStage stage,
                               bool is_input,
                               bool ignore_clip_distances_type) const;
    bool CheckLocationAttribute(const ast::LocationAttribute* attr,
                                const core::type::Type* type,
                                ast::PipelineStage stage,
                                const Source& decl_source) const;
    bool CheckInterpolateAttribute(const ast::InterpolateAttribute* attr,
                                   const core::type::Type* store_type,
                                   ast::PipelineStage stage) const;
    bool CheckInvariantAttribute(const ast::InvariantAttribute* attr,
                                 ast::PipelineStage stage) const;
    bool CheckColorAttribute(const ast::ColorAttribute* attr,
                             const core::type::Type* type,
                             ast::PipelineStage stage,
                             const Source& decl_source,
                             std::optional<bool> is_input) const;
    bool CheckBlendSrcAttribute(const ast::BlendSrcAttribute* attr,
                                ast::PipelineStage stage,
                                std::optional<bool> is_input) const;
    bool CheckInputAttachmentIndexAttribute(const ast::InputAttachmentIndexAttribute* attr,
                                            const core::type::Type* store_type,
                                            const Source& decl_source) const;
    /// Each attribute class at most once (internal attributes may repeat); the diagnostic
    /// attributes of the list must neither conflict nor repeat a rule.
    bool CheckNoDuplicateAttributes(VectorRef<const ast::Attribute*> attributes) const;

    // -- Entry points and pipeline stages (validator_entry_point.cc) ----------------------------

    /// The interface of entry point @p fn, its stage requirements and its resource bindings.
    bool CheckEntryPoint(const sem::Function* fn, ast::PipelineStage stage) const;
    /// What each entry point reaches may be used in its stage: variables, builtins, discard and
    /// subgroup matrices.
    bool CheckPipelineStages(VectorRef<sem::Function*> entry_points) const;
    /// Each entry point uses at most one push_constant and one pixel_local variable.
    bool CheckUniqueAddressSpaceVariables(VectorRef<sem::Function*> entry_points) const;
    /// Calls @p callback for each function on one call path from @p from down to @p to, deepest
    /// first.
    void TraverseCallChain(const sem::Function* from,
                           const sem::Function* to,
                           const std::function<void(const sem::Function*)>& callback) const;
    /// Adds the notes that show how @p entry_point reaches @p fn; nothing when they are one.
    void NoteCallChain(const sem::Function* fn, const sem::Function* entry_point) const;

    // -- Functions (validator_function.cc) ------------------------------------------------------

    /// A function after its body: attributes, parameter count, return type, missing return and,
    /// for an entry point, CheckEntryPoint().
    bool CheckFunction(const sem::Function* fn, ast::PipelineStage stage) const;
    /// A call of a user function: inside a function, not of an entry point, with arguments that
    /// match the parameters, and used as a value only when it returns one. @p current is the
    /// statement holding the call (null at module scope).
    bool CheckFunctionCall(const sem::Call* call, const sem::Statement* current) const;
    /// A call whose result must be used does not stand alone as the call statement @p stmt.
    bool CheckMustUse(const sem::Call* call, const sem::Statement* stmt) const;
    /// A builtin call without a result stands alone as a call statement.
    bool CheckBuiltinCallResult(const sem::Call* call) const;

    // -- Statements (validator_statement.cc) ---------------------------------------------------

    /// The returned type matches the function's; no return under a continuing block.
    bool CheckReturn(const ast::ReturnStatement* ret,
                     const core::type::Type* fn_return_type,
                     const core::type::Type* value_type,
                     const sem::Statement* current) const;
    /// A break stands in a loop or a switch case and does not leave a continuing block.
    bool CheckBreak(const sem::Statement* stmt, const sem::Statement* current) const;
    /// A continue stands in a loop and not under a continuing block.
    bool CheckContinue(const sem::Statement* stmt, const sem::Statement* current) const;
    /// A break-if is the last statement of a continuing block.
    bool CheckBreakIf(const sem::BreakIfStatement* stmt, const sem::Statement* current) const;
    /// A loop has a way out; the conditions of for, while and if statements are bool.
    bool CheckLoop(const sem::LoopStatement* stmt) const;
    bool CheckForLoop(const sem::ForLoopStatement* stmt) const;
    bool CheckWhile(const sem::WhileStatement* stmt) const;
    bool CheckIf(const sem::IfStatement* stmt) const;
    /// The clause count, the selector type, and one default and distinct values among the case
    /// selectors.
    bool CheckSwitch(const ast::SwitchStatement* stmt) const;
    /// An assignment or compound assignment @p stmt whose right-hand side has type @p rhs_type:
    /// to `_`, a value of a type that may be ignored; otherwise a writable reference whose store
    /// type is @p rhs_type.
    bool CheckAssignment(const ast::Statement* stmt, const core::type::Type* rhs_type) const;
    /// The operand is a writable reference to an integer scalar.
    bool CheckIncrementDecrement(const ast::IncrementDecrementStatement* stmt) const;

    // -- Expressions, builtin calls and directives (validator_expression.cc) --------------------

    /// @p node is the binary expression or the compound assignment, for its source.
    bool CheckBinaryExpression(const ast::Node* node,
                               core::BinaryOp op,
                               const sem::ValueExpression* lhs,
                               const sem::ValueExpression* rhs) const;
    bool CheckMaterialize(const core::type::Type* to,
                          const core::type::Type* from,
                          const Source& source) const;
    /// @p constraint names what needs a value of at most @p latest_stage.
    bool CheckEvaluationStage(const sem::ValueExpression* expr,
                              core::EvaluationStage latest_stage,
                              std::string_view constraint) const;
    bool CheckArrayConstructor(const ast::CallExpression* ctor, const sem::Array* array) const;
    bool CheckStructureConstructor(const ast::CallExpression* ctor,
                                   const core::type::Struct* str) const;
    bool CheckSubgroupMatrixConstructor(const ast::CallExpression* ctor,
                                        const core::type::SubgroupMatrix* matrix) const;
    bool CheckBuiltinRequirements(const sem::Call* call) const;
    bool CheckTextureBuiltinArguments(const sem::Call* call) const;
    bool CheckSubgroupBroadcast(const sem::Call* call) const;
    bool CheckQuadBroadcast(const sem::Call* call) const;
    bool CheckSubgroupShuffle(wgsl::BuiltinFn fn, const sem::Call* call) const;
    bool CheckEnables(VectorRef<const ast::Enable*> enables) const;
    /// @p use is "directive" or "attribute"; with @p duplicates_are_errors a rule given twice
    /// with one severity is an error too.
    bool CheckDiagnosticControls(VectorRef<const ast::DiagnosticControl*> controls,
                                 std::string_view use,
                                 bool duplicates_are_errors) const;

  private:
    bool Enabled(wgsl::Extension extension) const;
    bool Allowed(wgsl::LanguageFeature feature) const;

    diag::List& diagnostics_;
    SemHelper& sem_;
    DiagnosticFilterStack diagnostic_filters_;
    const EnabledExtensions& enabled_extensions_;
    const wgsl::AllowedFeatures& allowed_features_;
    const AtomicCompositeInfo& atomic_composite_info_;
    ValidTypeStorageLayouts& valid_type_storage_layouts_;
};

}  // namespace lumo::resolver

#endif  // LUMO_LANG_WGSL_RESOLVER_VALIDATOR_H_
