// Abstract base of `var`, `let`, `const`, `override` and function parameters

#ifndef LUMO_LANG_WGSL_AST_VARIABLE_H_
#define LUMO_LANG_WGSL_AST_VARIABLE_H_

#include "lumo/lang/wgsl/ast/attribute_list.h"
#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class Expression;
class Identifier;
class IdentifierExpression;

/// Abstract base of `var`, `let`, `const`, `override` and function parameters.
class Variable : public Castable<Variable, Node> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Variable;

  protected:
    Variable(GenerationID pid,
             NodeID nid,
             const Source& src,
             const Identifier* n,
             const IdentifierExpression* ty,
             const Expression* init,
             AttributeList attrs);

  public:
    ~Variable() override;

    /// Builder::Create hands the attributes over as an AttributeList in the builder's arena.
    static constexpr bool kAttributesInArena = true;

    /// @returns the declaration keyword ("var", "let", "const", "override", "parameter").
    virtual const char* Kind() const = 0;

    /// The declared name; never templated.
    const Identifier* name;

    /// The declared type; null when inferred from the initializer.
    const IdentifierExpression* type;

    /// The initializer; null when there is none.
    const Expression* initializer;

    /// The attributes of the declaration.
    const AttributeList attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_VARIABLE_H_
