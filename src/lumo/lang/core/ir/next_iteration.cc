// Next-iteration branches.
#include "lumo/lang/core/ir/next_iteration.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/multi_in_block.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::NextIteration);

namespace lumo::core::ir {

NextIteration::NextIteration(ir::Id id, ir::Loop* loop, VectorRef<ir::Value*> args)
    : Base(id), loop_(loop) {
    LUMO_ASSERT(loop_);
    AddOperands(0, args);
    loop_->Body()->AddInboundBranch(this);
}

NextIteration::~NextIteration() = default;

std::string NextIteration::KindName() const {
    return "next_iteration";
}

NextIteration* NextIteration::Clone(CloneContext& ctx) {
    // Clone, not Remap: a next-iteration reached before its loop was cloned clones the loop.
    ir::Loop* with = ctx.Clone(loop_);
    LUMO_ASSERT(with);
    return ctx.ir.CreateInstruction<NextIteration>(with, ctx.Remap(Args()));
}

}  // namespace lumo::core::ir
