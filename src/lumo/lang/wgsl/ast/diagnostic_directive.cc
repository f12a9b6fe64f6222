// A `diagnostic` directive

#include "lumo/lang/wgsl/ast/diagnostic_directive.h"

#include <utility>

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::DiagnosticDirective);

namespace lumo::ast {

DiagnosticDirective::DiagnosticDirective(GenerationID pid,
                                         NodeID nid,
                                         const Source& src,
                                         DiagnosticControl dc)
    : Base(pid, nid, src), control(std::move(dc)) {}

DiagnosticDirective::~DiagnosticDirective() = default;

}  // namespace lumo::ast
