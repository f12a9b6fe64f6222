// lumo::sem::Module: what the resolver learns about the whole module.

#ifndef LUMO_LANG_WGSL_SEM_MODULE_H_
#define LUMO_LANG_WGSL_SEM_MODULE_H_

#include "lumo/lang/wgsl/diagnostic_rule.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/sem/node.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {
class Node;
}  // namespace lumo::ast

namespace lumo::sem {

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

  private:
    const Vector<const ast::Node*, 64> dep_ordered_decls_;
    const sem::Extensions extensions_;
    wgsl::DiagnosticRuleSeverities diagnostic_severities_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_MODULE_H_
