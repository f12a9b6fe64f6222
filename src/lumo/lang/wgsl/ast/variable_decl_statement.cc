// A `var`, `let` or `const` declaration inside a function

#include "lumo/lang/wgsl/ast/variable_decl_statement.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/utils/ice/ice.h"

// Wraps a variable declaration as a statement node; the name, type and initializer stay in the
// wrapped variable.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::VariableDeclStatement);

namespace lumo::ast {

VariableDeclStatement::VariableDeclStatement(GenerationID pid,
                                             NodeID nid,
                                             const Source& src,
                                             const Variable* var)
    : Base(pid, nid, src), variable(var) {
    // A statement without a variable is not allowed, so code holding this node can use the pointer
    // without a null test.
    LUMO_ASSERT(variable);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(variable, generation_id);
}

VariableDeclStatement::~VariableDeclStatement() = default;

const VariableDeclStatement* VariableDeclStatement::Clone(CloneContext& ctx) const {
    // The variable is handled through its abstract base, so `var`, `let` and `const` take the same
    // path here.
    auto* var = ctx.Clone(variable);
    return ctx.dst->Create<VariableDeclStatement>(source, var);
}

}  // namespace lumo::ast
