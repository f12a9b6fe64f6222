// hlsl.BinaryPolyfill: matrix products become mul() and floating-point remainders are expanded.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_BINARY_POLYFILL_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_BINARY_POLYFILL_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// Rewrites every product of a matrix with a vector or a matrix into a call of the HLSL `mul`
/// with the operands swapped (HLSL's matrices are WGSL's transposed), taking over the product's
/// result; and every floating-point `a % b` into `a - trunc(a / b) * b` (div, let, trunc, mul,
/// sub, all of the result type; HLSL's fmod differs for negative operands only in the way WGSL
/// defines). A module without such operations is left exactly as it was.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> BinaryPolyfill(core::ir::Module& ir);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_BINARY_POLYFILL_H_
