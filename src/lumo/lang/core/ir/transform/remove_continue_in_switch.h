// core.RemoveContinueInSwitch: turns continues inside switches into a flag and an exit from the
// switch, for targets where `continue` in a switch is not allowed.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_REMOVE_CONTINUE_IN_SWITCH_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_REMOVE_CONTINUE_IN_SWITCH_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Replaces every Continue of @p ir whose nearest enclosing loop or switch is a switch by a store
/// of true to that switch's flag (a function variable "lumo_continue", one per switch, declared
/// right before it) and an exit from the switch; right after the switch, `if (flag) { continue }`
/// resumes the loop. A continue several switches deep chains through one flag per switch.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> RemoveContinueInSwitch(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_REMOVE_CONTINUE_IN_SWITCH_H_
