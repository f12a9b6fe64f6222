// core.ConversionPolyfill: makes float-to-integer conversions saturate as WGSL requires.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_CONVERSION_POLYFILL_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_CONVERSION_POLYFILL_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Which conversions the pass rewrites.
struct ConversionPolyfillConfig {
    /// Replace every float-to-integer Convert by a call of a generated clamping function.
    bool ftoi = false;
};

/// Replaces every float-to-integer conversion in @p ir by a call of a generated function
/// "lumo_<source>_to_<destination>" (one per type pair, e.g. lumo_f32_to_i32,
/// lumo_v4f16_to_v4u32) that converts and then clamps, per component, to the bounds the constant
/// evaluator uses (core/float_to_int_limits.h): f32 to i32 gives [-2147483648, 2147483520], f32 to
/// u32 [0, 4294967040], f16 to i32 [-65504, 65504] and f16 to u32 [0, 65504], so a conversion
/// folds and runs to the same value. NaN gives the upper bound.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> ConversionPolyfill(Module& ir, const ConversionPolyfillConfig& config);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_CONVERSION_POLYFILL_H_
