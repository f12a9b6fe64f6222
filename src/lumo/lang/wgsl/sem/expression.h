// Semantic expressions: the base class and the expressions that name no value (types, functions
// and builtin enumerators).

#ifndef LUMO_LANG_WGSL_SEM_EXPRESSION_H_
#define LUMO_LANG_WGSL_SEM_EXPRESSION_H_

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/sem/node.h"

namespace lumo::ast {
class Expression;
}  // namespace lumo::ast

namespace lumo::core::type {
class Type;
}  // namespace lumo::core::type

namespace lumo::sem {

class Function;
class Statement;

/// The meaning of a syntax-tree expression.
class Expression : public Castable<Expression, Node> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Expression;

    /// @param declaration the syntax-tree expression
    /// @param statement the statement holding the expression; null outside function bodies
    Expression(const ast::Expression* declaration, const Statement* statement);
    ~Expression() override;

    const ast::Expression* Declaration() const { return declaration_; }
    const Statement* Stmt() const { return statement_; }

    /// @returns the reference under a Load, else this expression.
    const Expression* StripLoad() const;
    /// @returns the expression under a Materialize, else this expression.
    const Expression* StripMaterialize() const;
    /// @returns the operand of a Load or a Materialize (one level only), else this expression.
    const Expression* StripLoadOrMaterialize() const;

  private:
    const ast::Expression* const declaration_;
    const Statement* const statement_;
};

/// @returns null for null, else @p expr->StripLoadOrMaterialize().
const Expression* StripLoadOrMaterialize(const Expression* expr);

/// An expression that names a type.
class TypeExpression final : public Castable<TypeExpression, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = TypeExpression;

    TypeExpression(const ast::Expression* declaration,
                   const Statement* statement,
                   const core::type::Type* type);
    ~TypeExpression() override;

    const core::type::Type* Type() const { return type_; }
    /// Replaces the type once an incomplete type was inferred.
    void SetType(const core::type::Type* type) { type_ = type; }

  private:
    const core::type::Type* type_;
};

/// An expression that names a user function.
class FunctionExpression final : public Castable<FunctionExpression, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = FunctionExpression;

    FunctionExpression(const ast::Expression* declaration,
                       const Statement* statement,
                       const sem::Function* function);
    ~FunctionExpression() override;

    const sem::Function* Function() const { return function_; }

  private:
    const sem::Function* const function_;
};

/// Base of the expressions that name a builtin enumerator.
class BuiltinEnumExpressionBase : public Castable<BuiltinEnumExpressionBase, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = BuiltinEnumExpressionBase;

    BuiltinEnumExpressionBase(const ast::Expression* declaration, const Statement* statement);
    ~BuiltinEnumExpressionBase() override;
};

/// An identifier naming an enumerator of T: `read_write`, `storage`, `rgba8unorm`, or a builtin
/// function used as a value. T is one of core::Access, core::AddressSpace, core::TexelFormat and
/// wgsl::BuiltinFn.
template <typename T>
class BuiltinEnumExpression final
    : public Castable<BuiltinEnumExpression<T>, BuiltinEnumExpressionBase> {
    using CastableT = Castable<BuiltinEnumExpression<T>, BuiltinEnumExpressionBase>;

  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = BuiltinEnumExpression;

    BuiltinEnumExpression(const ast::Expression* declaration, const Statement* statement, T value)
        : CastableT(declaration, statement), value_(value) {}
    ~BuiltinEnumExpression() override;

    T Value() const { return value_; }

  private:
    const T value_;
};

extern template class BuiltinEnumExpression<core::Access>;
extern template class BuiltinEnumExpression<core::AddressSpace>;
extern template class BuiltinEnumExpression<core::TexelFormat>;
extern template class BuiltinEnumExpression<wgsl::BuiltinFn>;

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_EXPRESSION_H_
