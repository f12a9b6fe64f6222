// core.Std140: decomposes the matrices of uniform buffers that std140 cannot lay out as matrices.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_STD140_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_STD140_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Rewrites every uniform-buffer variable whose store type holds a matrix with columns whose
/// size is not a multiple of 16 bytes (two- or three-row f32 matrices, every f16 matrix): such a
/// structure member becomes one member per column ("<member>_col<i>", at the offsets the columns
/// had); such a matrix elsewhere (an array element, the whole buffer) becomes a structure
/// "mat<C>x<R>_<element>_std140" of members "col<i>". Rewritten structures are named
/// "<name>_std140" and keep the declared alignment, sizes and flags. Every access, load, vector
/// element load and let through the variable is rewritten to read the columns and rebuild the
/// declared value; whole structures convert through "lumo_convert_<Struct>" functions, arrays
/// through a copy loop. New names are fresh symbols. Storage buffers and other address spaces
/// are left alone.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> Std140(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_STD140_H_
