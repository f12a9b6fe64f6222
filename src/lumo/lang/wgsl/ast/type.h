// lumo::ast::Type: a type written in the syntax tree, as the identifier expression that names it.

#ifndef LUMO_LANG_WGSL_AST_TYPE_H_
#define LUMO_LANG_WGSL_AST_TYPE_H_

namespace lumo::ast {

class IdentifierExpression;

/// A type in the syntax tree: the identifier expression naming it (template arguments being
/// expressions). A null `expr` means the type is inferred. The record exists so that factories
/// can tell a type apart from a value expression in their argument lists.
struct Type {
    /// The expression that names the type, or null.
    const IdentifierExpression* expr = nullptr;

    /// True when a type is given.
    explicit operator bool() const { return expr != nullptr; }
    const IdentifierExpression* operator->() const { return expr; }
    bool operator==(const Type& other) const { return expr == other.expr; }
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_TYPE_H_
