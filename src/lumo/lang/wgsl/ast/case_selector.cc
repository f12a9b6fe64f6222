// One selector of a switch clause

#include "lumo/lang/wgsl/ast/case_selector.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::CaseSelector);

namespace lumo::ast {

CaseSelector::CaseSelector(GenerationID pid, NodeID nid, const Source& src, const Expression* e)
    : Base(pid, nid, src), expr(e) {}

CaseSelector::~CaseSelector() = default;

}  // namespace lumo::ast
