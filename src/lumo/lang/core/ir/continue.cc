// Continues.
#include "lumo/lang/core/ir/continue.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/multi_in_block.h"

// Ends a block by branching to a loop's continuing block. The constructor stores the arguments as
// operands before it registers the branch; cloning creates a new instruction, so the copy
// registers with the remapped loop.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Continue);

namespace lumo::core::ir {

Continue::Continue(ir::Id id, ir::Loop* loop, VectorRef<ir::Value*> args) : Base(id), loop_(loop) {
    LUMO_ASSERT(loop_);
    AddOperands(0, args);
    loop_->Continuing()->AddInboundBranch(this);
}

Continue::~Continue() = default;

std::string Continue::KindName() const {
    return "continue";
}

Continue* Continue::Clone(CloneContext& ctx) {
    return ctx.ir.CreateInstruction<Continue>(ctx.Remap(loop_), ctx.Remap(Args()));
}

}  // namespace lumo::core::ir
