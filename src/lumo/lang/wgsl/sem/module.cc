// lumo::sem::Module.

#include "lumo/lang/wgsl/sem/module.h"

#include <utility>

// Constructs the module node and records its diagnostic severities.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Module);

namespace lumo::sem {

// Both lists are const members, fixed from here on; severities and shadowing entries are added
// later.
Module::Module(VectorRef<const ast::Node*> dependency_ordered_declarations,
               sem::Extensions extensions)
    : dep_ordered_decls_(std::move(dependency_ordered_declarations)),
      extensions_(std::move(extensions)) {}

Module::~Module() = default;

void Module::SetDiagnosticSeverity(wgsl::DiagnosticRule rule, wgsl::DiagnosticSeverity severity) {
    diagnostic_severities_.Add(rule, severity);
}

}  // namespace lumo::sem
