// lumo::core::ir::MultiInBlock: a block entered from several places, with parameters.
#ifndef SRC_LUMO_LANG_CORE_IR_MULTI_IN_BLOCK_H_
#define SRC_LUMO_LANG_CORE_IR_MULTI_IN_BLOCK_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/inline_list.h"
#include "lumo/utils/containers/slice.h"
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

    /// The parameters, valid until they are next set.
    lumo::Slice<BlockParam*> Params() const { return params_.Slice(); }
    /// Replaces the parameters; the old ones lose their block. None may be null.
    void SetParams(VectorRef<BlockParam*> params);
    void SetParams(std::initializer_list<BlockParam*> params);

    /// Records a branch into this block ("LUMO_ASSERT(node != nullptr)").
    void AddInboundBranch(ir::Terminator* node);
    /// The branches, valid until the next is added.
    lumo::Slice<ir::Terminator*> InboundBranches() const {
        return inbound_branches_.Slice(branch_state_);
    }

  private:
    /// A list of parameters in one pointer: null when empty, else a heap array led by its
    /// length. Most blocks of many inbound branches take no parameters (every loop body and
    /// continuing block lowered from WGSL), and a list is only ever replaced whole.
    class ParamList {
      public:
        ParamList() = default;
        ~ParamList() { Free(); }
        ParamList(const ParamList&) = delete;
        ParamList& operator=(const ParamList&) = delete;

        lumo::Slice<BlockParam*> Slice() const {
            if (storage_ == nullptr) {
                return {};
            }
            const size_t count = *std::launder(reinterpret_cast<const size_t*>(storage_));
            return {Items(), static_cast<uint32_t>(count), static_cast<uint32_t>(count)};
        }
        /// Makes the list a copy of @p params.
        void Assign(const lumo::Slice<BlockParam*>& params);
        template <typename PRED>
        bool Any(PRED&& pred) const {
            const lumo::Slice<BlockParam*> items = Slice();
            return std::any_of(items.begin(), items.end(), pred);
        }

      private:
        BlockParam** Items() const {
            return std::launder(reinterpret_cast<BlockParam**>(storage_ + sizeof(size_t)));
        }
        void Free();

        unsigned char* storage_ = nullptr;
    };

    ParamList params_;
    /// The state of inbound_branches_ (see InlineList).
    uint32_t branch_state_ = 0;
    InlineList<ir::Terminator*, 2, 0> inbound_branches_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_MULTI_IN_BLOCK_H_
