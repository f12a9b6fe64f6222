// A name: of a declaration, of a member, or as used by an expression

#include "lumo/lang/wgsl/ast/identifier.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Identifier);

namespace lumo::ast {

Identifier::Identifier(GenerationID pid, NodeID nid, const Source& src, Symbol sym)
    : Base(pid, nid, src), symbol(sym) {
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(symbol, generation_id);
    LUMO_ASSERT(symbol.IsValid());
}

Identifier::~Identifier() = default;

const Identifier* Identifier::Clone(CloneContext& ctx) const {
    auto sym = ctx.CloneSymbol(symbol);
    return ctx.dst->Create<Identifier>(source, sym);
}

}  // namespace lumo::ast
