// hlsl.DecomposeStorageAccess: storage buffers become byte-address buffers.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_STORAGE_ACCESS_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_STORAGE_ACCESS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// Retypes every storage variable of @p ir to the byte-address buffer of its access mode and
/// rewrites every use into member calls on it at u32 byte offsets: Load/Store (raw words,
/// bitcast) and the F16 family (typed, no bitcast) for scalars and vectors, unnamed helper
/// functions (parameters "offset", and "obj" for stores; one per variable and type) for
/// structures, matrices and arrays, the Interlocked family for the atomics, GetDimensions for
/// arrayLength. The variable must be reached only through accesses, lets, loads, stores,
/// vector-element loads and stores, arrayLength and the atomic builtins.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> DecomposeStorageAccess(core::ir::Module& ir);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_STORAGE_ACCESS_H_
