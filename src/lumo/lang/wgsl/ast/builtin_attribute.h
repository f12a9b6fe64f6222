// `@builtin(value)`

#ifndef LUMO_LANG_WGSL_AST_BUILTIN_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_BUILTIN_ATTRIBUTE_H_

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

/// `@builtin(value)`.
class BuiltinAttribute final : public Castable<BuiltinAttribute, Attribute> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = BuiltinAttribute;

    BuiltinAttribute(GenerationID pid, NodeID nid, const Source& src, core::BuiltinValue b);
    ~BuiltinAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const BuiltinAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The builtin value.
    const core::BuiltinValue builtin;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BUILTIN_ATTRIBUTE_H_
