// lumo::core::ir::MultiInBlock: a block entered from several places, with parameters.
#ifndef SRC_LUMO_LANG_CORE_IR_MULTI_IN_BLOCK_H_
#define SRC_LUMO_LANG_CORE_IR_MULTI_IN_BLOCK_H_

#include <initializer_list>

#include "lumo/lang/core/ir/block.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::ir {

/// The body or continuing block of a loop: its parameters are supplied by every branch into it,
/// and it records those branches. The branch list is never pruned: a destroyed branch stays in
/// it, so readers must skip branches that are no longer Alive().
class MultiInBlock : public Castable<MultiInBlock, Block> {
  public:
    MultiInBlock();
    ~MultiInBlock() override;

    /// Always refused, as for Block.
    MultiInBlock* Clone(CloneContext& ctx) override;
    /// Clones the parameters first (they become @p out's), then the instructions.
    /// @p out must be a MultiInBlock.
    void CloneInto(CloneContext& ctx, Block* out) override;

    VectorRef<BlockParam*> Params() const { return params_; }
    /// Replaces the parameters; the old ones lose their block. None may be null.
    void SetParams(VectorRef<BlockParam*> params);
    void SetParams(std::initializer_list<BlockParam*> params);

    /// Records a branch into this block ("LUMO_ASSERT(node != nullptr)").
    void AddInboundBranch(ir::Terminator* node);
    VectorRef<ir::Terminator*> InboundBranches() const { return inbound_branches_; }

  private:
    // Most blocks of many inbound branches take no parameters (every loop body and continuing block
    // lowered from WGSL), so the parameters live on the heap when there are any.
    Vector<BlockParam*, 0> params_;
    Vector<ir::Terminator*, 2> inbound_branches_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_MULTI_IN_BLOCK_H_
