// Exits of ifs, loops and switches.
#include "lumo/lang/core/ir/exits.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/switch.h"

// Implements the three terminators that leave a structured control instruction. Each stores the
// instruction it leaves through SetControlInstruction and its result values as operands from index
// 0, and its typed accessor casts the stored instruction back to the class it was built with.
// Cloning creates a new exit from the remapped target and arguments, so the enclosing
// instruction's copy has to be registered in the context first.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::ExitIf);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::ExitLoop);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::ExitSwitch);

namespace lumo::core::ir {

ExitIf::ExitIf(ir::Id id, ir::If* target, VectorRef<ir::Value*> args) : Base(id) {
    SetControlInstruction(target);
    AddOperands(0, args);
}

ExitIf::~ExitIf() = default;

std::string ExitIf::KindName() const {
    return "exit_if";
}

ir::If* ExitIf::If() const {
    return lumo::As<ir::If>(ControlInstruction());
}

ExitIf* ExitIf::Clone(CloneContext& ctx) {
    // If::Clone registers its copy with ctx.Replace before it clones its two blocks, so
    // Remap(If()) gives the new If to an exit nested inside.
    return ctx.ir.CreateInstruction<ExitIf>(ctx.Remap(If()), ctx.Remap(Args()));
}

ExitLoop::ExitLoop(ir::Id id, ir::Loop* target, VectorRef<ir::Value*> args) : Base(id) {
    SetControlInstruction(target);
    AddOperands(0, args);
}

ExitLoop::~ExitLoop() = default;

std::string ExitLoop::KindName() const {
    return "exit_loop";
}

ir::Loop* ExitLoop::Loop() const {
    return lumo::As<ir::Loop>(ControlInstruction());
}

ExitLoop* ExitLoop::Clone(CloneContext& ctx) {
    return ctx.ir.CreateInstruction<ExitLoop>(ctx.Remap(Loop()), ctx.Remap(Args()));
}

ExitSwitch::ExitSwitch(ir::Id id, ir::Switch* target, VectorRef<ir::Value*> args) : Base(id) {
    SetControlInstruction(target);
    AddOperands(0, args);
}

ExitSwitch::~ExitSwitch() = default;

std::string ExitSwitch::KindName() const {
    return "exit_switch";
}

ir::Switch* ExitSwitch::Switch() const {
    return lumo::As<ir::Switch>(ControlInstruction());
}

ExitSwitch* ExitSwitch::Clone(CloneContext& ctx) {
    return ctx.ir.CreateInstruction<ExitSwitch>(ctx.Remap(Switch()), ctx.Remap(Args()));
}

}  // namespace lumo::core::ir
