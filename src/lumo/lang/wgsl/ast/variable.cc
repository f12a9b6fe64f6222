// Abstract base of `var`, `let`, `const`, `override` and function parameters

#include "lumo/lang/wgsl/ast/variable.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/utils/ice/ice.h"

// Holds the state common to the variable declarations and checks it once, in the constructor that
// each derived class runs first.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Variable);

namespace lumo::ast {

Variable::Variable(GenerationID pid,
                   NodeID nid,
                   const Source& src,
                   const Identifier* n,
                   const IdentifierExpression* ty,
                   const Expression* init,
                   AttributeList attrs)
    : Base(pid, nid, src), name(n), type(ty), initializer(init), attributes(attrs) {
    LUMO_ASSERT(name);
    // The null check has to come first, since this line dereferences the name. A plain `x` passes,
    // while a name carrying template arguments, such as `x<u32>`, fails.
    LUMO_ASSERT(!name->Is<TemplatedIdentifier>());
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(initializer, generation_id);
}

Variable::~Variable() = default;

}  // namespace lumo::ast
