// core.BindingRemapper: moves resource variables to new binding points.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_BINDING_REMAPPER_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_BINDING_REMAPPER_H_

#include <unordered_map>

#include "lumo/lang/core/ir/binding_point.h"
#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Gives every module-scope variable of @p ir whose binding point is a key of @p remapping the
/// mapped binding point. Each variable is looked up once with the binding point it had before
/// the pass, so entries do not chain ({0,0}->{0,1} and {0,1}->{0,2} move {0,0} to {0,1}); no
/// collision is checked (the writers check their binding options beforehand).
/// @returns success; the pass has no failure of its own.
Result<SuccessType> BindingRemapper(
    Module& ir,
    const std::unordered_map<BindingPoint, BindingPoint>& remapping);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_BINDING_REMAPPER_H_
