// One selector of a switch clause

#include "lumo/lang/wgsl/ast/case_selector.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Holds one switch selector, where a null expression means `default`. The constructor therefore
// accepts null, and Clone() keeps a default selector default because the context clones null to
// null.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::CaseSelector);

namespace lumo::ast {

CaseSelector::CaseSelector(GenerationID pid, NodeID nid, const Source& src, const Expression* e)
    : Base(pid, nid, src), expr(e) {}

CaseSelector::~CaseSelector() = default;

const CaseSelector* CaseSelector::Clone(CloneContext& ctx) const {
    auto* e = ctx.Clone(expr);
    return ctx.dst->Create<CaseSelector>(source, e);
}

}  // namespace lumo::ast
