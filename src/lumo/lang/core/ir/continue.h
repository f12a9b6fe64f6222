// lumo::core::ir::Continue: branches to the continuing block of a loop.
#ifndef SRC_LUMO_LANG_CORE_IR_CONTINUE_H_
#define SRC_LUMO_LANG_CORE_IR_CONTINUE_H_

#include <string>

#include "lumo/lang/core/ir/terminator.h"

namespace lumo::core::ir {

/// Its arguments supply the parameters of the loop's continuing block. It registers itself as an
/// inbound branch of that block.
class Continue final : public Castable<Continue, Terminator> {
  public:
    /// @param loop must not be null ("LUMO_ASSERT(loop_)")
    Continue(ir::Id id, ir::Loop* loop, VectorRef<ir::Value*> args = {});
    ~Continue() override;

    std::string KindName() const override;
    Continue* Clone(CloneContext& ctx) override;

    ir::Loop* Loop() const { return loop_; }

  private:
    ir::Loop* loop_ = nullptr;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_CONTINUE_H_
