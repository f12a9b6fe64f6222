// core.BuiltinPolyfill: rewrites the core builtin calls a target lacks, or implements with other
// edge behaviour, into plain core IR in front of each call.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_BUILTIN_POLYFILL_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_BUILTIN_POLYFILL_H_

#include <cstdint>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// How far extractBits and insertBits are rewritten.
enum class BuiltinPolyfillLevel : uint32_t {
    /// Left alone.
    kNone = 0,
    /// The call stays; its offset and count become min(offset, 32) and min(count, 32 - offset).
    kClampParameters = 1,
    /// The call is replaced by shifts, masks and selects.
    kFull = 2,
};

/// Which builtins the pass rewrites. smoothstep and textureSampleBias have no switch: they are
/// rewritten whenever the pass runs.
struct BuiltinPolyfillConfig {
    /// clamp with an integer scalar or vector result.
    bool clamp_int = false;
    bool count_leading_zeros = false;
    bool count_trailing_zeros = false;
    bool degrees = false;
    BuiltinPolyfillLevel extract_bits = BuiltinPolyfillLevel::kNone;
    bool first_leading_bit = false;
    bool first_trailing_bit = false;
    bool fwidth_fine = false;
    BuiltinPolyfillLevel insert_bits = BuiltinPolyfillLevel::kNone;
    bool radians = false;
    /// reflect with a vec2<f32> result.
    bool reflect_vec2_f32 = false;
    bool saturate = false;
    /// textureSampleBaseClampToEdge on a texture_2d<f32>.
    bool texture_sample_base_clamp_to_edge_2d_f32 = false;
    /// dot4I8Packed and dot4U8Packed.
    bool dot_4x8_packed = false;
    /// pack4xI8, pack4xU8, pack4xI8Clamp, unpack4xI8 and unpack4xU8.
    bool pack_unpack_4x8 = false;
    bool pack_4xu8_clamp = false;
    /// pack4x8snorm, pack4x8unorm, unpack4x8snorm and unpack4x8unorm.
    bool pack_unpack_4x8_norm = false;
};

/// Rewrites, in @p ir, every call of a core builtin that @p config selects. All calls are
/// collected before the first rewrite; each is expanded inline in front of itself with fresh
/// instructions and then removed, except textureSampleBias (its bias becomes
/// clamp(bias, -16.0, 15.99)) and, at kClampParameters, extractBits and insertBits, which stay
/// with rewritten operands. The expansions give WGSL's results at every edge: zero and negative
/// inputs of the bit searches, and offsets and counts of extractBits and insertBits beyond 32.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> BuiltinPolyfill(Module& ir, const BuiltinPolyfillConfig& config);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_BUILTIN_POLYFILL_H_
