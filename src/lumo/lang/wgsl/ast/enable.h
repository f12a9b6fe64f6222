// An `enable` directive

#ifndef LUMO_LANG_WGSL_AST_ENABLE_H_
#define LUMO_LANG_WGSL_AST_ENABLE_H_

#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Extension;

/// An `enable` directive.
class Enable final : public Castable<Enable, Node> {
  public:
    Enable(GenerationID pid, NodeID nid, const Source& src, VectorRef<const Extension*> exts);
    ~Enable() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Enable* Clone(CloneContext& ctx) const override;

    /// True when any entry names @p extension.
    bool HasExtension(wgsl::Extension extension) const;

    /// The extensions named, in source order.
    const Vector<const Extension*, 4> extensions;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_ENABLE_H_
