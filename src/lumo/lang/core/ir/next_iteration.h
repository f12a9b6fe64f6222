// lumo::core::ir::NextIteration: branches to the next iteration of a loop.
#ifndef SRC_LUMO_LANG_CORE_IR_NEXT_ITERATION_H_
#define SRC_LUMO_LANG_CORE_IR_NEXT_ITERATION_H_

#include <string>

#include "lumo/lang/core/ir/terminator.h"

namespace lumo::core::ir {

/// Its arguments supply the parameters of the loop's body. It registers itself as an
/// inbound branch of the body.
class NextIteration final : public Castable<NextIteration, Terminator> {
  public:
    /// @param loop must not be null ("LUMO_ASSERT(loop_)")
    NextIteration(ir::Id id, ir::Loop* loop, VectorRef<ir::Value*> args = {});
    ~NextIteration() override;

    std::string KindName() const override;
    NextIteration* Clone(CloneContext& ctx) override;

    ir::Loop* Loop() const { return loop_; }

  private:
    ir::Loop* loop_ = nullptr;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_NEXT_ITERATION_H_
