// One `case` or `default` clause of a switch

#include "lumo/lang/wgsl/ast/case_statement.h"

#include <utility>

#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/utils/ice/ice.h"

// Joins the selectors of a switch clause to its body. Clone() copies the selectors before the
// body, and the constructor then checks the copied parts like any others.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::CaseStatement);

namespace lumo::ast {

CaseStatement::CaseStatement(GenerationID pid,
                             NodeID nid,
                             const Source& src,
                             VectorRef<const CaseSelector*> sels,
                             const BlockStatement* b)
    : Base(pid, nid, src), selectors(std::move(sels)), body(b) {
    LUMO_ASSERT(body);
    // Removing every selector through list edits, without inserting another, also fails here when
    // the clause is cloned.
    LUMO_ASSERT(!selectors.IsEmpty());
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(body, generation_id);
    for (auto* selector : selectors) {
        LUMO_ASSERT(selector);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(selector, generation_id);
    }
}

CaseStatement::~CaseStatement() = default;

bool CaseStatement::ContainsDefault() const {
    // The scan ends at the first default selector: `case 1, default` gives true at the second one,
    // `case 1, 2` gives false.
    for (auto* selector : selectors) {
        if (selector->IsDefault()) {
            return true;
        }
    }
    return false;
}

const CaseStatement* CaseStatement::Clone(CloneContext& ctx) const {
    auto sels = ctx.Clone(selectors);
    auto* b = ctx.Clone(body);
    return ctx.dst->Create<CaseStatement>(source, std::move(sels), b);
}

}  // namespace lumo::ast
