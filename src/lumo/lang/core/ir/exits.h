// lumo::core::ir::ExitIf, ExitLoop and ExitSwitch: leave a control instruction with its results.
#ifndef SRC_LUMO_LANG_CORE_IR_EXITS_H_
#define SRC_LUMO_LANG_CORE_IR_EXITS_H_

#include <string>

#include "lumo/lang/core/ir/terminator.h"

namespace lumo::core::ir {

/// Leaves an If; its arguments supply the If's results.
class ExitIf final : public Castable<ExitIf, Exit> {
  public:
    ExitIf(ir::Id id, ir::If* target, VectorRef<ir::Value*> args = {});
    ~ExitIf() override;
    std::string KindName() const override;
    ExitIf* Clone(CloneContext& ctx) override;
    /// @returns the If left, or null.
    ir::If* If() const;
};

/// Leaves a Loop; its arguments supply the Loop's results.
class ExitLoop final : public Castable<ExitLoop, Exit> {
  public:
    ExitLoop(ir::Id id, ir::Loop* target, VectorRef<ir::Value*> args = {});
    ~ExitLoop() override;
    std::string KindName() const override;
    ExitLoop* Clone(CloneContext& ctx) override;
    /// @returns the Loop left, or null.
    ir::Loop* Loop() const;
};

/// Leaves a Switch; its arguments supply the Switch's results.
class ExitSwitch final : public Castable<ExitSwitch, Exit> {
  public:
    ExitSwitch(ir::Id id, ir::Switch* target, VectorRef<ir::Value*> args = {});
    ~ExitSwitch() override;
    std::string KindName() const override;
    ExitSwitch* Clone(CloneContext& ctx) override;
    /// @returns the Switch left, or null.
    ir::Switch* Switch() const;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_EXITS_H_
