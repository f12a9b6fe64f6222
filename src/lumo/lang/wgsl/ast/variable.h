// Abstract base of `var`, `let`, `const`, `override` and function parameters

#ifndef LUMO_LANG_WGSL_AST_VARIABLE_H_
#define LUMO_LANG_WGSL_AST_VARIABLE_H_

#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class Expression;
class Identifier;
class IdentifierExpression;

/// Abstract base of `var`, `let`, `const`, `override` and function parameters.
class Variable : public Castable<Variable, Node> {
  protected:
    Variable(GenerationID pid,
             NodeID nid,
             const Source& src,
             const Identifier* n,
             const IdentifierExpression* ty,
             const Expression* init,
             VectorRef<const Attribute*> attrs);

  public:
    ~Variable() override;

    /// @returns the declaration keyword ("var", "let", "const", "override", "parameter").
    virtual const char* Kind() const = 0;

    /// The declared name; never templated.
    const Identifier* name;

    /// The declared type; null when inferred from the initializer.
    const IdentifierExpression* type;

    /// The initializer; null when there is none.
    const Expression* initializer;

    /// The attributes of the declaration.
    const Vector<const Attribute*, 2> attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_VARIABLE_H_
