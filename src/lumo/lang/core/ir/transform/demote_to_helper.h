// core.DemoteToHelper: turns discard into a demotion to a helper invocation that keeps running
// with its side effects suppressed.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_DEMOTE_TO_HELPER_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_DEMOTE_TO_HELPER_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// When some function of @p ir discards, adds the private flag "continue_execution" (initially
/// true), replaces every discard by a store of false into it, makes every store into storage
/// (whole or of one vector element), every textureStore and every writing atomic of the functions
/// that discard and of everything they call conditional on the flag (an atomic's result comes out
/// of the guarding if), and terminates the invocation at every return of a fragment entry point
/// once the flag is false. A module without discard is unchanged.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> DemoteToHelper(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_DEMOTE_TO_HELPER_H_
