// A `diagnostic` directive

#include "lumo/lang/wgsl/ast/diagnostic_directive.h"

#include <utility>

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"

// Carries the same severity and rule pair as the attribute form, but as a directive node derived
// straight from Node.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::DiagnosticDirective);

namespace lumo::ast {

DiagnosticDirective::DiagnosticDirective(GenerationID pid,
                                         NodeID nid,
                                         const Source& src,
                                         DiagnosticControl dc)
    : Base(pid, nid, src), control(std::move(dc)) {}

DiagnosticDirective::~DiagnosticDirective() = default;

const DiagnosticDirective* DiagnosticDirective::Clone(CloneContext& ctx) const {
    // The rule name is a node and has to be cloned, whereas the severity is a plain value. The
    // rebuilt control asserts a non-null rule, so one is required here.
    auto* rule = ctx.Clone(control.rule_name);
    return ctx.dst->Create<DiagnosticDirective>(source, DiagnosticControl(control.severity, rule));
}

}  // namespace lumo::ast
