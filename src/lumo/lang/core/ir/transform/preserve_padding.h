// core.PreservePadding: stores into storage buffers that leave padding bytes untouched.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_PRESERVE_PADDING_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_PRESERVE_PADDING_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Replaces every store into the storage address space whose type has padding (a gap between or
/// after structure members, an array stride wider than its element, a matrix column narrower
/// than its alignment) by a call of a helper "lumo_store_and_preserve_padding" (target, value)
/// that stores the value piece by piece, so the bytes of the padding are never written. One
/// helper per type; helpers of inner padded types call each other. Stores into other address
/// spaces, and stores of unpadded types, stay.
/// A padded runtime-sized array cannot be stored whole in WGSL; meeting one is an internal
/// compiler error.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> PreservePadding(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_PRESERVE_PADDING_H_
