// Semantic accessor expressions: indexing, structure member access and swizzles.

#ifndef LUMO_LANG_WGSL_SEM_ACCESSOR_EXPRESSION_H_
#define LUMO_LANG_WGSL_SEM_ACCESSOR_EXPRESSION_H_

#include <cstdint>

#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::type {
class StructMember;
}  // namespace lumo::core::type

namespace lumo::sem {

/// Base of the expressions that access part of an object.
class AccessorExpression : public Castable<AccessorExpression, ValueExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = AccessorExpression;

    AccessorExpression(const ast::Expression* declaration,
                       const core::type::Type* type,
                       core::EvaluationStage stage,
                       const ValueExpression* object,
                       const Statement* statement,
                       const core::constant::Value* constant,
                       bool has_side_effects,
                       const Variable* root_ident);
    ~AccessorExpression() override;

    /// The accessed expression.
    const ValueExpression* Object() const { return object_; }

  private:
    const ValueExpression* const object_;
};

/// `object[index]`.
class IndexAccessorExpression final : public Castable<IndexAccessorExpression, AccessorExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = IndexAccessorExpression;

    IndexAccessorExpression(const ast::Expression* declaration,
                            const core::type::Type* type,
                            core::EvaluationStage stage,
                            const ValueExpression* object,
                            const ValueExpression* index,
                            const Statement* statement,
                            const core::constant::Value* constant,
                            bool has_side_effects,
                            const Variable* root_ident);
    ~IndexAccessorExpression() override;

    const ValueExpression* Index() const { return index_; }

  private:
    const ValueExpression* const index_;
};

/// Base of `object.member` and swizzles; the stage is the object's.
class MemberAccessorExpression : public Castable<MemberAccessorExpression, AccessorExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = MemberAccessorExpression;

    ~MemberAccessorExpression() override;

  protected:
    MemberAccessorExpression(const ast::Expression* declaration,
                             const core::type::Type* type,
                             const Statement* statement,
                             const core::constant::Value* constant,
                             const ValueExpression* object,
                             bool has_side_effects,
                             const Variable* root_ident);
};

/// `object.member` of a structure.
class StructMemberAccess final : public Castable<StructMemberAccess, MemberAccessorExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = StructMemberAccess;

    StructMemberAccess(const ast::Expression* declaration,
                       const core::type::Type* type,
                       const Statement* statement,
                       const core::constant::Value* constant,
                       const ValueExpression* object,
                       const core::type::StructMember* member,
                       bool has_side_effects,
                       const Variable* root_ident = nullptr);
    ~StructMemberAccess() override;

    const core::type::StructMember* Member() const { return member_; }

  private:
    const core::type::StructMember* const member_;
};

/// A vector swizzle such as `v.xzy`.
class Swizzle final : public Castable<Swizzle, MemberAccessorExpression> {
  public:
    Swizzle(const ast::Expression* declaration,
            const core::type::Type* type,
            const Statement* statement,
            const core::constant::Value* constant,
            const ValueExpression* object,
            VectorRef<uint32_t> indices,
            bool has_side_effects,
            const Variable* root_ident = nullptr);
    ~Swizzle() override;

    /// The component indices.
    const Vector<uint32_t, 4>& Indices() const { return indices_; }

  private:
    const Vector<uint32_t, 4> indices_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_ACCESSOR_EXPRESSION_H_
