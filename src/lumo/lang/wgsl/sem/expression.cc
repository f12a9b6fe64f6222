// Semantic expressions: the base class, type, function and builtin-enumerator expressions.

#include "lumo/lang/wgsl/sem/expression.h"

#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/materialize.h"

// Builds the semantic expression nodes and peels wrapper nodes off them. The constructors store
// pointers to the declaration, the statement and what the expression names, and nothing here frees
// them. The strip methods test the node's dynamic type and step to the operand of a Load or
// Materialize, falling back to the node itself. The enumerator expressions share a non-template
// base, and their template is instantiated here for four enum types.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Expression);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::TypeExpression);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::FunctionExpression);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::BuiltinEnumExpressionBase);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::BuiltinEnumExpression<lumo::core::Access>);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::BuiltinEnumExpression<lumo::core::AddressSpace>);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::BuiltinEnumExpression<lumo::core::TexelFormat>);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::BuiltinEnumExpression<lumo::wgsl::BuiltinFn>);

namespace lumo::sem {

Expression::Expression(const ast::Expression* declaration, const Statement* statement)
    : declaration_(declaration), statement_(statement) {}

Expression::~Expression() = default;

const Expression* Expression::StripLoad() const {
    if (auto* load = this->As<Load>()) {
        return load->Reference();
    }
    return this;
}

const Expression* Expression::StripMaterialize() const {
    if (auto* materialize = this->As<Materialize>()) {
        return materialize->Expr();
    }
    return this;
}

// Returns at the first match without looking at the result again: for a Materialize around a Load
// it gives the Load, not the reference beneath. Chaining StripLoad and StripMaterialize instead
// could remove two layers.
const Expression* Expression::StripLoadOrMaterialize() const {
    if (auto* load = this->As<Load>()) {
        return load->Reference();
    }
    if (auto* materialize = this->As<Materialize>()) {
        return materialize->Expr();
    }
    return this;
}

// Serves callers whose expression may be absent, since the member function must not be called
// through a null pointer.
const Expression* StripLoadOrMaterialize(const Expression* expr) {
    return expr == nullptr ? nullptr : expr->StripLoadOrMaterialize();
}

TypeExpression::TypeExpression(const ast::Expression* declaration,
                               const Statement* statement,
                               const core::type::Type* type)
    : Base(declaration, statement), type_(type) {}

TypeExpression::~TypeExpression() = default;

FunctionExpression::FunctionExpression(const ast::Expression* declaration,
                                       const Statement* statement,
                                       const sem::Function* function)
    : Base(declaration, statement), function_(function) {}

FunctionExpression::~FunctionExpression() = default;

BuiltinEnumExpressionBase::BuiltinEnumExpressionBase(const ast::Expression* declaration,
                                                     const Statement* statement)
    : Base(declaration, statement) {}

BuiltinEnumExpressionBase::~BuiltinEnumExpressionBase() = default;

// Defined outside the header, so it has to precede the instantiations below, and an enum type not
// listed there would fail to link.
template <typename T>
BuiltinEnumExpression<T>::~BuiltinEnumExpression() = default;

// These pair with the extern template declarations in the header, so a further enum type needs a
// line in both places.
template class BuiltinEnumExpression<core::Access>;
template class BuiltinEnumExpression<core::AddressSpace>;
template class BuiltinEnumExpression<core::TexelFormat>;
template class BuiltinEnumExpression<wgsl::BuiltinFn>;

}  // namespace lumo::sem
