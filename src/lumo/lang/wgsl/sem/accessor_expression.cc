// Semantic accessor expressions.

#include "lumo/lang/wgsl/sem/accessor_expression.h"

#include <utility>

// Builds the semantic nodes for expressions that reach into an object: `object[index]`, structure
// member access and vector swizzles. Constructor arguments pass up a chain in which each class
// keeps only what it adds: the base keeps the accessed object, and the leaf classes keep the
// index, the member or the component indices. The other arguments go on to ValueExpression. The
// nodes are filled in once, since their own fields are const, and they hold plain pointers to the
// expressions they refer to without owning them.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::AccessorExpression);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::IndexAccessorExpression);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::MemberAccessorExpression);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::StructMemberAccess);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Swizzle);

namespace lumo::sem {

// Only `object` stays at this level. It sits between the stage and the statement in the parameter
// list but is left out of the call to the base, so the two argument orders differ.
AccessorExpression::AccessorExpression(const ast::Expression* declaration,
                                       const core::type::Type* type,
                                       core::EvaluationStage stage,
                                       const ValueExpression* object,
                                       const Statement* statement,
                                       const core::constant::Value* constant,
                                       bool has_side_effects,
                                       const Variable* root_ident)
    : Base(declaration, type, stage, statement, constant, has_side_effects, root_ident),
      object_(object) {}

AccessorExpression::~AccessorExpression() = default;

// The stage comes from the caller, unlike for member accesses, because the index has a stage of
// its own: a constant array indexed by a runtime value is not itself constant. `object` and
// `index` have the same type, so swapping them would still compile.
IndexAccessorExpression::IndexAccessorExpression(const ast::Expression* declaration,
                                                 const core::type::Type* type,
                                                 core::EvaluationStage stage,
                                                 const ValueExpression* object,
                                                 const ValueExpression* index,
                                                 const Statement* statement,
                                                 const core::constant::Value* constant,
                                                 bool has_side_effects,
                                                 const Variable* root_ident)
    : Base(declaration, type, stage, object, statement, constant, has_side_effects, root_ident),
      index_(index) {}

IndexAccessorExpression::~IndexAccessorExpression() = default;

// Takes no stage, since selecting a member evaluates nothing beyond the object. `object` is
// dereferenced here to get its stage, before any body could check it, so it must not be null. It
// comes after `constant` in this signature but before `statement` in the base's.
MemberAccessorExpression::MemberAccessorExpression(const ast::Expression* declaration,
                                                   const core::type::Type* type,
                                                   const Statement* statement,
                                                   const core::constant::Value* constant,
                                                   const ValueExpression* object,
                                                   bool has_side_effects,
                                                   const Variable* root_ident)
    : Base(declaration,
           type,
           object->Stage(),
           object,
           statement,
           constant,
           has_side_effects,
           root_ident) {}

MemberAccessorExpression::~MemberAccessorExpression() = default;

// The member pointer is stored as given, with no check that it belongs to the object's structure
// type.
StructMemberAccess::StructMemberAccess(const ast::Expression* declaration,
                                       const core::type::Type* type,
                                       const Statement* statement,
                                       const core::constant::Value* constant,
                                       const ValueExpression* object,
                                       const core::type::StructMember* member,
                                       bool has_side_effects,
                                       const Variable* root_ident)
    : Base(declaration, type, statement, constant, object, has_side_effects, root_ident),
      member_(member) {}

StructMemberAccess::~StructMemberAccess() = default;

// The indices are in the order written, so `v.xzy` carries 0, 2, 1. They are held in a Vector
// member with room for four, the longest swizzle WGSL allows.
Swizzle::Swizzle(const ast::Expression* declaration,
                 const core::type::Type* type,
                 const Statement* statement,
                 const core::constant::Value* constant,
                 const ValueExpression* object,
                 VectorRef<uint32_t> indices,
                 bool has_side_effects,
                 const Variable* root_ident)
    : Base(declaration, type, statement, constant, object, has_side_effects, root_ident),
      indices_(std::move(indices)) {}

// The Vector member gives this destructor something to destroy, which is why the class, unlike the
// others here, does not declare DestroysNothing for itself.
Swizzle::~Swizzle() = default;

}  // namespace lumo::sem
