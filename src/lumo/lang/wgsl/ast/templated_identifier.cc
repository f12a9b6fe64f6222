// A name with a template list: `vec3<f32>`, `array<f32, 4>`, `ptr<function, i32>`

#include "lumo/lang/wgsl/ast/templated_identifier.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/ice/ice.h"

// Checks and copies the syntax-tree node for a name with template arguments. The constructor takes
// over both child lists and asserts that they belong to the node's own generation. Clone rebuilds
// the node in another builder, where the constructor runs the same checks on the copied children.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::TemplatedIdentifier);

namespace lumo::ast {

TemplatedIdentifier::TemplatedIdentifier(GenerationID pid,
                                         NodeID nid,
                                         const Source& src,
                                         Symbol sym,
                                         VectorRef<const Expression*> args,
                                         VectorRef<const Attribute*> attrs)
    : Base(pid, nid, src, sym), arguments(std::move(args)), attributes(std::move(attrs)) {
    // With no arguments the name would be a plain identifier, not a templated one.
    LUMO_ASSERT(!arguments.IsEmpty());
    for (auto* arg : arguments) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL(arg, generation_id);
    }
    for (auto* attr : attributes) {
        // Unlike an argument, an attribute may carry an invalid generation id; only a valid id has
        // to match.
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

TemplatedIdentifier::~TemplatedIdentifier() = default;

const TemplatedIdentifier* TemplatedIdentifier::Clone(CloneContext& ctx) const {
    // Separate locals fix the cloning order, which C++ leaves open between the arguments of one
    // call.
    auto sym = ctx.CloneSymbol(symbol);
    auto args = ctx.Clone(arguments);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<TemplatedIdentifier>(source, sym, std::move(args), std::move(attrs));
}

}  // namespace lumo::ast
