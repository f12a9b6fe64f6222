// lumo::sem::Function: a user function with what the resolver learns about it.

#ifndef LUMO_LANG_WGSL_SEM_FUNCTION_H_
#define LUMO_LANG_WGSL_SEM_FUNCTION_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "lumo/lang/wgsl/diagnostic_rule.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/lang/wgsl/sem/behavior.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/utils/containers/compact_unique_vector.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::ast {
class Function;
}  // namespace lumo::ast

namespace lumo::sem {

class BuiltinFn;
class Call;
class GlobalVariable;
class Statement;

/// A user function. The sets keep first-insertion order (the resolver's fill order fixes it); the
/// lists keep duplicates. The sets are compact ones: a program may hold tens of thousands of
/// functions, most with empty or one-entry sets, and inline room in each set would be most of
/// the function's memory.
class Function final : public Castable<Function, CallTarget> {
  public:
    /// Runtime stage; must-use when the declaration carries `@must_use`.
    explicit Function(const ast::Function* declaration);
    ~Function() override;

    const ast::Function* Declaration() const { return declaration_; }

    /// Sets the return type (void for a function without one).
    void SetReturnType(const core::type::Type* type) { CallTarget::SetReturnType(type); }
    /// Appends a parameter and makes this function its owner.
    void AddParameter(Parameter* parameter) { CallTarget::AddParameter(parameter); }

    /// x, y, z; a component is absent when given by an override expression. Initially 1, 1, 1.
    const std::array<std::optional<uint32_t>, 3>& WorkgroupSize() const { return workgroup_size_; }
    void SetWorkgroupSize(std::array<std::optional<uint32_t>, 3> size) { workgroup_size_ = size; }

    const CompactUniqueVector<const GlobalVariable*>& DirectlyReferencedGlobals() const {
        return directly_referenced_globals_;
    }
    void AddDirectlyReferencedGlobal(const GlobalVariable* global);

    const CompactUniqueVector<const GlobalVariable*>& TransitivelyReferencedGlobals() const {
        return transitively_referenced_globals_;
    }
    /// Adds @p global; only when it was new, also every override it transitively references.
    void AddTransitivelyReferencedGlobal(const GlobalVariable* global);

    /// Every function reached through calls from this one, each once: a callee, then what it
    /// calls, in the order the direct calls were made (a depth-first walk that skips what it has
    /// met). Worked out from the direct calls on first use and kept, so that memory grows with
    /// the functions asked about rather than with the square of a call chain's length. Ask only
    /// once the function's body has been resolved; safe to ask from several threads.
    const CompactUniqueVector<const Function*>& TransitivelyCalledFunctions() const;

    const CompactUniqueVector<const BuiltinFn*>& DirectlyCalledBuiltins() const {
        return directly_called_builtins_;
    }
    void AddDirectlyCalledBuiltin(const BuiltinFn* builtin);

    const Vector<const Call*, 1>& DirectCalls() const { return direct_calls_; }
    void AddDirectCall(const Call* call) { direct_calls_.Push(call); }
    const Vector<const Call*, 1>& CallSites() const { return call_sites_; }
    void AddCallSite(const Call* call) { call_sites_.Push(call); }

    const Vector<const Function*, 1>& AncestorEntryPoints() const { return ancestor_entry_points_; }
    /// Appends without a duplicate check.
    void AddAncestorEntryPoint(const Function* entry_point);
    /// True when an ancestor entry point is named @p symbol.
    bool HasAncestorEntryPoint(Symbol symbol) const;

    const sem::Statement* DiscardStatement() const { return discard_stmt_; }
    void SetDiscardStatement(const sem::Statement* stmt) { discard_stmt_ = stmt; }

    const sem::Behaviors& Behaviors() const { return behaviors_; }
    sem::Behaviors& Behaviors() { return behaviors_; }

    /// The severities set by the function's own `@diagnostic` attributes; null when they set none
    /// (most functions: the table is made on the first entry).
    const wgsl::DiagnosticRuleSeverities* DiagnosticSeverities() const {
        return diagnostic_severities_.get();
    }
    /// Adds the entry only when @p rule has none yet.
    void SetDiagnosticSeverity(wgsl::DiagnosticRule rule, wgsl::DiagnosticSeverity severity);

    const Source* DirectlyUsedSubgroupMatrix() const { return subgroup_matrix_use_; }
    void SetDirectlyUsedSubgroupMatrix(const Source* source) { subgroup_matrix_use_ = source; }

    std::optional<uint32_t> ReturnLocation() const { return return_location_; }
    void SetReturnLocation(uint32_t location) { return_location_ = location; }
    std::optional<uint32_t> ReturnBlendSrc() const { return return_blend_src_; }
    void SetReturnBlendSrc(uint32_t blend_src) { return_blend_src_ = blend_src; }

  private:
    const ast::Function* const declaration_;
    std::array<std::optional<uint32_t>, 3> workgroup_size_{1u, 1u, 1u};
    CompactUniqueVector<const GlobalVariable*> directly_referenced_globals_;
    CompactUniqueVector<const GlobalVariable*> transitively_referenced_globals_;
    mutable std::once_flag transitively_called_once_;
    mutable CompactUniqueVector<const Function*> transitively_called_functions_;
    CompactUniqueVector<const BuiltinFn*> directly_called_builtins_;
    Vector<const Call*, 1> direct_calls_;
    Vector<const Call*, 1> call_sites_;
    Vector<const Function*, 1> ancestor_entry_points_;
    const sem::Statement* discard_stmt_ = nullptr;
    sem::Behaviors behaviors_{Behavior::kNext};
    std::unique_ptr<wgsl::DiagnosticRuleSeverities> diagnostic_severities_;
    const Source* subgroup_matrix_use_ = nullptr;
    std::optional<uint32_t> return_location_;
    std::optional<uint32_t> return_blend_src_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_FUNCTION_H_
