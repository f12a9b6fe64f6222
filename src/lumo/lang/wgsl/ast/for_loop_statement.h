// `for (initializer; condition; continuing) body`

#ifndef LUMO_LANG_WGSL_AST_FOR_LOOP_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_FOR_LOOP_STATEMENT_H_

#include "lumo/lang/wgsl/ast/attribute_list.h"
#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class BlockStatement;
class Expression;

/// `for (initializer; condition; continuing) body`.
class ForLoopStatement final : public Castable<ForLoopStatement, Statement> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = ForLoopStatement;

    ForLoopStatement(GenerationID pid,
                     NodeID nid,
                     const Source& src,
                     const Statement* init,
                     const Expression* cond,
                     const Statement* cont,
                     const BlockStatement* b,
                     AttributeList attrs);
    ~ForLoopStatement() override;

    /// Builder::Create hands the attributes over as an AttributeList in the builder's arena.
    static constexpr bool kAttributesInArena = true;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const ForLoopStatement* Clone(CloneContext& ctx) const override;

    /// The initializer, or null.
    const Statement* initializer;

    /// The condition, or null.
    const Expression* condition;

    /// The continuing statement, or null.
    const Statement* continuing;

    /// The loop body.
    const BlockStatement* body;

    /// The attributes of the statement, which most statements have none of.
    const AttributeList attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_FOR_LOOP_STATEMENT_H_
