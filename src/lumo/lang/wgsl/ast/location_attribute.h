// `@location(expression)`

#ifndef LUMO_LANG_WGSL_AST_LOCATION_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_LOCATION_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@location(expression)`.
class LocationAttribute final : public Castable<LocationAttribute, Attribute> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = LocationAttribute;

    LocationAttribute(GenerationID pid, NodeID nid, const Source& src, const Expression* exp);
    ~LocationAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const LocationAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_LOCATION_ATTRIBUTE_H_
