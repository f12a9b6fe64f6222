// Block parameters.
#include "lumo/lang/core/ir/block_param.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/utils/ice/ice.h"

// Builds block parameters with a fixed, non-null type and copies them for cloning; a copy is a new
// value of the module, which its caller attaches to a block.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::BlockParam);

namespace lumo::core::ir {

BlockParam::BlockParam(const core::type::Type* type) : type_(type) {
    LUMO_ASSERT(type_ != nullptr);
}

BlockParam::~BlockParam() = default;

BlockParam* BlockParam::Clone(CloneContext& ctx) {
    auto* out = ctx.ir.CreateValue<BlockParam>(type_);
    // An unnamed parameter gives an unnamed copy.
    if (auto name = ctx.ir.GetName(this)) {
        ctx.ir.SetName(out, name.Name());
    }
    return out;
}

}  // namespace lumo::core::ir
