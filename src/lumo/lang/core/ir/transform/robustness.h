// core.Robustness: clamps the indices of memory accesses and the coordinates, levels and array
// layers of texture accesses into bounds.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_ROBUSTNESS_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_ROBUSTNESS_H_

#include <unordered_set>

#include "lumo/lang/core/ir/binding_point.h"
#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Which accesses the pass clamps.
struct RobustnessConfig {
    /// Accesses whose object is a value, not a pointer.
    bool clamp_value = true;
    /// textureLoad, textureStore and textureDimensions calls.
    bool clamp_texture = true;
    /// Accesses through pointers, by address space.
    bool clamp_function = true;
    bool clamp_private = true;
    bool clamp_push_constant = true;
    bool clamp_storage = true;
    bool clamp_uniform = true;
    bool clamp_workgroup = true;
    /// Storage and uniform accesses whose root variable has one of these binding points are left
    /// alone.
    std::unordered_set<BindingPoint> ignored_bindings;
    /// Leave indices into runtime-sized arrays unclamped (the device bounds-checks them).
    bool disable_runtime_array_clamping = false;
};

/// Makes every index of @p ir that @p config selects at most the last valid position: the index,
/// converted to u32, becomes min(index, limit), where the limit is a constant for vectors,
/// matrices and fixed-size arrays (a constant index is folded at once), arrayLength - 1 for
/// runtime-sized arrays, and the texture's dimensions, level count or layer count minus 1 for
/// the coordinates, level and array index of textureLoad and textureStore and the level of
/// textureDimensions. Nothing is predicated: out-of-bounds accesses read or write the last
/// element instead.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> Robustness(Module& ir, const RobustnessConfig& config);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_ROBUSTNESS_H_
