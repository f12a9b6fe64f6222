// core.RemoveTerminatorArgs: replaces the values that terminators pass between blocks with
// function-scope variables, for targets whose control flow carries no values.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_REMOVE_TERMINATOR_ARGS_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_REMOVE_TERMINATOR_ARGS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Turns every result of an If, Loop or Switch of @p ir, and every parameter of a loop's body and
/// continuing blocks, into an unnamed function variable: each branch that passed a value stores it
/// into the variable right before the branch, and a load of the variable stands where the value
/// arrived (right after the control instruction, or at the front of the block). Afterwards no
/// exit or branch carries an argument (a BreakIf keeps only its condition), no control
/// instruction has results and no loop block has parameters. A Return keeps its value. Branches
/// into a loop block that an earlier rewrite destroyed are skipped.
/// @returns success; the pass has no failure of its own. An exit or branch that supplies fewer
/// values than there are results or parameters is an internal compiler error.
Result<SuccessType> RemoveTerminatorArgs(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_REMOVE_TERMINATOR_ARGS_H_
