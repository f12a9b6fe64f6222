// core.ArrayLengthFromUniform: computes arrayLength from buffer sizes that the caller supplies in
// a uniform buffer, for targets that cannot query the length of a storage buffer.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_ARRAY_LENGTH_FROM_UNIFORM_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_ARRAY_LENGTH_FROM_UNIFORM_H_

#include <cstdint>
#include <unordered_map>

#include "lumo/lang/core/ir/binding_point.h"
#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// What the pass did.
struct ArrayLengthFromUniformResult {
    /// True when the pass created the sizes uniform, which the caller must then bind.
    bool needs_storage_buffer_sizes = false;
};

/// Replaces every arrayLength call of @p ir whose storage buffer has a size index in
/// @p bindpoint_to_size_index by (size - offset of the array) / stride, where size (in bytes) is
/// component i % 4 of element i / 4 of the uniform "lumo_storage_buffer_sizes"
/// (array<vec4<u32>, largest index / 4 + 1>) created at @p ubo_binding on first need. A pointer
/// that reaches a function through a parameter gives that function a u32 parameter
/// "lumo_array_length" (one per pointer parameter), for which every caller passes the length it
/// computes or, when its own buffer is not mapped, a fresh arrayLength call. Buffers without a
/// size index keep their arrayLength calls.
Result<ArrayLengthFromUniformResult> ArrayLengthFromUniform(
    Module& ir,
    BindingPoint ubo_binding,
    const std::unordered_map<BindingPoint, uint32_t>& bindpoint_to_size_index);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_ARRAY_LENGTH_FROM_UNIFORM_H_
