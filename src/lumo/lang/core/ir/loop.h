// lumo::core::ir::Loop: a structured loop with initializer, body and continuing blocks.
#ifndef SRC_LUMO_LANG_CORE_IR_LOOP_H_
#define SRC_LUMO_LANG_CORE_IR_LOOP_H_

#include <string>

#include "lumo/lang/core/ir/control_instruction.h"

namespace lumo::core::ir {

/// A loop. The initializer, when in use, ends in a NextIteration into the body; the body's and
/// the continuing block's parameters are supplied by the branches into them. Its results are
/// supplied by the ExitLoops and BreakIfs that leave it.
class Loop final : public Castable<Loop, ControlInstruction> {
  public:
    Loop(ir::Id id, ir::Block* i, MultiInBlock* b, MultiInBlock* c);
    ~Loop() override;

    std::string KindName() const override;
    Loop* Clone(CloneContext& ctx) override;
    void VisitBlocks(const std::function<void(ir::Block*)>& fn) override;
    void VisitBlocks(const std::function<void(const ir::Block*)>& fn) const override;

    ir::Block* Initializer() const { return initializer_; }
    MultiInBlock* Body() const { return body_; }
    MultiInBlock* Continuing() const { return continuing_; }
    /// True when the initializer block ends in a terminator.
    bool HasInitializer() const;

  private:
    ir::Block* initializer_ = nullptr;
    MultiInBlock* body_ = nullptr;
    MultiInBlock* continuing_ = nullptr;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_LOOP_H_
