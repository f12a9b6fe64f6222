// core.AddEmptyEntryPoint: gives a module without entry points one that does nothing.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_ADD_EMPTY_ENTRY_POINT_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_ADD_EMPTY_ENTRY_POINT_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Appends the compute entry point "unused_entry_point" (workgroup size 1, 1, 1; a body that only
/// returns) to @p ir when no function of it is an entry point; otherwise changes nothing.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> AddEmptyEntryPoint(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_ADD_EMPTY_ENTRY_POINT_H_
