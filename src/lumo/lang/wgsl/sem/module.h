// lumo::sem::Module: what the resolver learns about the whole module.

#ifndef LUMO_LANG_WGSL_SEM_MODULE_H_
#define LUMO_LANG_WGSL_SEM_MODULE_H_

#include "lumo/lang/wgsl/diagnostic_rule.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/sem/node.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {
class Node;
}  // namespace lumo::ast

namespace lumo::sem {

class Variable;

/// The enabled extensions of a module, in the order first enabled.
using Extensions = UniqueVector<wgsl::Extension, 4>;

/// The module: its declarations in dependency order, its extensions and the severity of every
/// diagnostic rule at module scope.
class Module final : public Castable<Module, Node> {
  public:
    Module(VectorRef<const ast::Node*> dependency_ordered_declarations, Extensions extensions);
    ~Module() override;

    /// Every module-scope declaration after the declarations it depends on.
    const Vector<const ast::Node*, 64>& DependencyOrderedDeclarations() const {
        return dep_ordered_decls_;
    }
    const sem::Extensions& Extensions() const { return extensions_; }

    const wgsl::DiagnosticRuleSeverities& DiagnosticSeverities() const {
        return diagnostic_severities_;
    }
    /// Adds the entry only when @p rule has none yet.
    void SetDiagnosticSeverity(wgsl::DiagnosticRule rule, wgsl::DiagnosticSeverity severity);

    /// The declaration whose name the local variable or parameter @p variable hides, or null;
    /// this module when it hides a structure or an alias, which have no semantic node.
    const sem::Node* Shadowed(const Variable* variable) const {
        const sem::Node* const* shadowed = shadowed_.Get(variable);
        return shadowed != nullptr ? *shadowed : nullptr;
    }
    /// Whether any statement of the module is unreachable (follows, in its block, a statement
    /// that cannot end normally).
    bool HasUnreachableStatements() const { return has_unreachable_statements_; }
    void SetHasUnreachableStatements() { has_unreachable_statements_ = true; }

    /// Whether any declaration of the module hides another.
    bool HasShadowed() const { return !shadowed_.IsEmpty(); }
    void SetShadowed(const Variable* variable, const sem::Node* shadowed) {
        shadowed_.Add(variable, shadowed);
    }

  private:
    const Vector<const ast::Node*, 64> dep_ordered_decls_;
    const sem::Extensions extensions_;
    wgsl::DiagnosticRuleSeverities diagnostic_severities_;
    // Few declarations hide another: a table here rather than a field in every variable.
    Hashmap<const Variable*, const sem::Node*, 4> shadowed_;
    bool has_unreachable_statements_ = false;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_MODULE_H_
