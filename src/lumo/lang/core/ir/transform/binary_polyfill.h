// core.BinaryPolyfill: gives integer shifts, divisions and remainders WGSL's results where
// targets leave them undefined.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_BINARY_POLYFILL_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_BINARY_POLYFILL_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Which operators the pass rewrites.
struct BinaryPolyfillConfig {
    /// Mask the shift amount of every << and >> with the bit width minus 1.
    bool bitshift_modulo = false;
    /// Replace every integer / and % by a call of a generated function.
    bool int_div_mod = false;
};

/// Masks every shift amount in @p ir (constant amounts included) with 31, and replaces every
/// integer division and remainder by a call of a generated function "lumo_div_<type>" or
/// "lumo_mod_<type>" (one per operator and type, e.g. lumo_div_i32, lumo_mod_v3u32) that
/// returns, per component, x / 0 = x, x % 0 = 0, and for i32 INT_MIN / -1 = INT_MIN and
/// INT_MIN % -1 = 0. Float division is never touched.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> BinaryPolyfill(Module& ir, const BinaryPolyfillConfig& config);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_BINARY_POLYFILL_H_
