// lumo::resolver::IncompleteType and lumo::resolver::UnresolvedIdentifier.

#include "lumo/lang/wgsl/resolver/incomplete_type.h"

#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/utils/ice/ice.h"

// Two placeholders let the resolver carry on past a bare builtin type name or a name that resolved
// to nothing. The type reports zero size and alignment and refuses cloning, and the expression
// keeps just its syntax node and statement, handed to the base class.
LUMO_INSTANTIATE_TYPEINFO(lumo::resolver::IncompleteType);
LUMO_INSTANTIATE_TYPEINFO(lumo::resolver::UnresolvedIdentifier);

namespace lumo::resolver {

// Every incomplete type hashes alike: the manager tells them apart by Equals() alone.
IncompleteType::IncompleteType(core::BuiltinType type, InferableBuiltinType inferable_type)
    : Base(TypeInfo::Of<IncompleteType>().hashcode, core::type::FlagSet{0}),
      builtin_type(type),
      inferable(inferable_type) {}

IncompleteType::~IncompleteType() = default;

// `inferable` takes no part, so `vec3` and `array` differ by builtin type alone, and a node of
// another class gives false although all incomplete types share one hash.
bool IncompleteType::Equals(const core::type::UniqueNode& other) const {
    auto* o = other.As<IncompleteType>();
    return o != nullptr && o->builtin_type == builtin_type;
}

std::string IncompleteType::FriendlyName() const {
    return "<incomplete-type>";
}

uint32_t IncompleteType::Size() const {
    return 0;
}

uint32_t IncompleteType::Align() const {
    return 0;
}

const core::type::Type* IncompleteType::Clone(core::type::CloneContext&) const {
    LUMO_ICE() << "IncompleteType does not support cloning";
    return nullptr;
}

UnresolvedIdentifier::UnresolvedIdentifier(const ast::IdentifierExpression* expression,
                                           const sem::Statement* statement)
    : Base(expression, statement) {}

UnresolvedIdentifier::~UnresolvedIdentifier() = default;

const ast::IdentifierExpression* UnresolvedIdentifier::Declaration() const {
    // The constructor accepts nothing but an identifier expression, so the unchecked downcast
    // holds.
    return static_cast<const ast::IdentifierExpression*>(sem::Expression::Declaration());
}

}  // namespace lumo::resolver
