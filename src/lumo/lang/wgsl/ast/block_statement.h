// A braced list of statements; every body is one

#ifndef LUMO_LANG_WGSL_AST_BLOCK_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_BLOCK_STATEMENT_H_

#include "lumo/lang/wgsl/ast/attribute_list.h"
#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;

/// A braced list of statements; every body is one.
class BlockStatement final : public Castable<BlockStatement, Statement> {
  public:
    BlockStatement(GenerationID pid,
                   NodeID nid,
                   const Source& src,
                   VectorRef<const Statement*> stmts,
                   AttributeList attrs);
    ~BlockStatement() override;

    /// Builder::Create hands the attributes over as an AttributeList in the builder's arena.
    static constexpr bool kAttributesInArena = true;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const BlockStatement* Clone(CloneContext& ctx) const override;

    /// The statements in source order. A large program has a block per loop, branch and case,
    /// most of one or two statements: one lives inside the node, more take an array of their own.
    const Vector<const Statement*, 1> statements;

    /// The attributes of the block, which most blocks have none of.
    const AttributeList attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BLOCK_STATEMENT_H_
