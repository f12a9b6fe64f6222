// hlsl.DecomposeUniformAccess: uniform buffers become arrays of 16-byte rows read word by word.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_UNIFORM_ACCESS_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_UNIFORM_ACCESS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// Retypes every uniform variable of @p ir to a pointer to `array<vec4<u32>, N>` (N the store
/// type's size in 16-byte rows, rounded up; name, binding and access unchanged) and rewrites
/// every read of it into row accesses, component reads and bitcasts at the read's byte offset.
/// f16 values are taken from the low or high half of their word with f16tof32. Structures,
/// matrices and arrays are read by unnamed helper functions taking "start_byte_offset", one per
/// (variable, type). The variable must be reached only through accesses, lets, loads and
/// vector-element loads.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> DecomposeUniformAccess(core::ir::Module& ir);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_UNIFORM_ACCESS_H_
