// core.SingleEntryPoint: strips a module down to one entry point and what it reaches.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_SINGLE_ENTRY_POINT_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_SINGLE_ENTRY_POINT_H_

#include <string_view>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Removes from @p ir every function that the entry point named @p entry_point_name does not
/// call, directly or indirectly (other entry points always go), then every root-block
/// declaration that the remaining functions, the entry point's workgroup size and the
/// override-sized workgroup arrays they use do not need. What stays keeps its order.
/// The name must belong to exactly one entry point: a missing or repeated name is an internal
/// compiler error, as is a removed declaration whose result is still used.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> SingleEntryPoint(Module& ir, std::string_view entry_point_name);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_SINGLE_ENTRY_POINT_H_
