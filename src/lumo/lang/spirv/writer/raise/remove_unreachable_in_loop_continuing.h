// spirv.RemoveUnreachableInLoopContinuing: no OpUnreachable inside a loop's continue construct.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_REMOVE_UNREACHABLE_IN_LOOP_CONTINUING_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_REMOVE_UNREACHABLE_IN_LOOP_CONTINUING_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// Replaces every `unreachable` of @p ir that lies, at any depth, inside the continuing block of a
/// loop with an exit of the control instruction that holds its block (exit_if, exit_loop or
/// exit_switch), carrying one undefined value per result of that instruction. Unreachables
/// outside every continuing block stay.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> RemoveUnreachableInLoopContinuing(core::ir::Module& ir);

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_REMOVE_UNREACHABLE_IN_LOOP_CONTINUING_H_
