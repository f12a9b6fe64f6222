// `@diagnostic(severity, rule)` on a function or statement

#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"

#include <utility>

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"

// Carries a severity and rule as an attribute; the pair is a plain value inside the node, while
// the rule name it points to is a node of its own.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::DiagnosticAttribute);

namespace lumo::ast {

DiagnosticAttribute::DiagnosticAttribute(GenerationID pid,
                                         NodeID nid,
                                         const Source& src,
                                         DiagnosticControl dc)
    : Base(pid, nid, src), control(std::move(dc)) {}

DiagnosticAttribute::~DiagnosticAttribute() = default;

std::string DiagnosticAttribute::Name() const {
    return "diagnostic";
}

const DiagnosticAttribute* DiagnosticAttribute::Clone(CloneContext& ctx) const {
    // Copying the control as it stands would leave the new attribute pointing at a rule in the old
    // tree. The severity is carried over unchanged, and the two-argument constructor asserts that
    // the rule is not null.
    auto* rule = ctx.Clone(control.rule_name);
    return ctx.dst->Create<DiagnosticAttribute>(source, DiagnosticControl(control.severity, rule));
}

}  // namespace lumo::ast
