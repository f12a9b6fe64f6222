// hlsl.ReplaceDefaultOnlySwitch: a switch with only a default case becomes a one-pass loop.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_REPLACE_DEFAULT_ONLY_SWITCH_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_REPLACE_DEFAULT_ONLY_SWITCH_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// Replaces every switch whose one case has only the default selector (which FXC miscompiles)
/// by a loop whose body is the case's instructions; every exit of the switch becomes an exit of
/// the loop, and exit values are dropped. A `continue` of an enclosing loop inside the case
/// would restart the new loop in HLSL, so it first becomes a store to a "lumo_continue" flag
/// and an exit, with `if (flag) { continue }` after the switch, one switch level at a time.
/// Switches with value selectors stay.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> ReplaceDefaultOnlySwitch(core::ir::Module& ir);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_REPLACE_DEFAULT_ONLY_SWITCH_H_
