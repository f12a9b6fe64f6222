// The explicit array stride of a type; never written in WGSL

#ifndef LUMO_LANG_WGSL_AST_STRIDE_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_STRIDE_ATTRIBUTE_H_

#include <cstdint>
#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

/// The explicit array stride of a type; never written in WGSL.
class StrideAttribute final : public Castable<StrideAttribute, Attribute> {
  public:
    StrideAttribute(GenerationID pid, NodeID nid, const Source& src, uint32_t s);
    ~StrideAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const StrideAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The stride in bytes.
    const uint32_t stride;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_STRIDE_ATTRIBUTE_H_
