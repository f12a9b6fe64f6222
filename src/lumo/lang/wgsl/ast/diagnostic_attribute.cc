// `@diagnostic(severity, rule)` on a function or statement

#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"

#include <utility>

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

}  // namespace lumo::ast
