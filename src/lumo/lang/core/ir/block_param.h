// lumo::core::ir::BlockParam: a parameter of a block that can be entered from several places.
#ifndef SRC_LUMO_LANG_CORE_IR_BLOCK_PARAM_H_
#define SRC_LUMO_LANG_CORE_IR_BLOCK_PARAM_H_

#include "lumo/lang/core/ir/value.h"

namespace lumo::core::ir {

/// A parameter of a loop body or continuing block: every branch into the block supplies it, like
/// a phi node.
class BlockParam : public Castable<BlockParam, ir::Value> {
  public:
    /// @param type must not be null ("LUMO_ASSERT(type_ != nullptr)")
    explicit BlockParam(const core::type::Type* type);
    ~BlockParam() override;

    const core::type::Type* Type() const override { return type_; }
    /// @returns a new parameter of the same type and name, attached to no block.
    BlockParam* Clone(CloneContext& ctx) override;

    /// @returns the owning block, or null while unattached.
    MultiInBlock* Block() const { return block_; }
    void SetBlock(MultiInBlock* block) { block_ = block; }

  private:
    const core::type::Type* type_ = nullptr;
    MultiInBlock* block_ = nullptr;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_BLOCK_PARAM_H_
