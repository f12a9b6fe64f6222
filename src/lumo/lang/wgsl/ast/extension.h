// One extension name inside an `enable` directive, with its own source range

#ifndef LUMO_LANG_WGSL_AST_EXTENSION_H_
#define LUMO_LANG_WGSL_AST_EXTENSION_H_

#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/extension.h"

namespace lumo::ast {

/// One extension name inside an `enable` directive, with its own source range.
class Extension final : public Castable<Extension, Node> {
  public:
    Extension(GenerationID pid, NodeID nid, const Source& src, wgsl::Extension ext);
    ~Extension() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Extension* Clone(CloneContext& ctx) const override;

    /// The extension.
    const wgsl::Extension name;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_EXTENSION_H_
