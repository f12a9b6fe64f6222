// Abstract base of the index and member accessors

#include "lumo/lang/wgsl/ast/accessor_expression.h"

#include "lumo/utils/ice/ice.h"

// Holds what index and member accessors share, the accessed object, and checks it in the base
// constructor, before the body of a derived constructor runs.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::AccessorExpression);

namespace lumo::ast {

AccessorExpression::AccessorExpression(GenerationID pid,
                                       NodeID nid,
                                       const Source& src,
                                       const Expression* obj)
    : Base(pid, nid, src), object(obj) {
    LUMO_ASSERT(object);
    // An object from another generation must not be linked into this node's tree.
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(object, generation_id);
}

AccessorExpression::~AccessorExpression() = default;

}  // namespace lumo::ast
