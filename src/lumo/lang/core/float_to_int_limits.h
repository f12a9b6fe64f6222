// The bounds that a conversion of a floating-point value to i32 or u32 clamps to, for each source
// float type; shared by the constant evaluator and the code that converts at run time.
#ifndef SRC_LUMO_LANG_CORE_FLOAT_TO_INT_LIMITS_H_
#define SRC_LUMO_LANG_CORE_FLOAT_TO_INT_LIMITS_H_

#include <cstdint>

namespace lumo::core {

/// The range a float-to-integer conversion clamps its truncated value to. WGSL's rule ("Floating
/// Point Conversion") gives an out-of-range value the integer of the target type closest to it that
/// is also exactly representable in the source float type, so the bounds depend on both types:
/// i32's largest value 2147483647 is no f32, and the conversion of 1e20f gives 2147483520i. Both
/// bounds are exact in the source type, so a run-time conversion may clamp in that float type
/// before truncating, and folding and run time agree. A NaN source has an indeterminate result.
struct FloatToIntLimits {
    /// The smallest result of the conversion.
    int64_t lowest;
    /// The largest result of the conversion.
    int64_t highest;
};

/// f32 (24 significand bits) to i32: 2^31 - 2^7 is the largest f32 below 2^31.
inline constexpr FloatToIntLimits kF32ToI32Limits{-2147483648, 2147483520};
/// f32 to u32: 2^32 - 2^8 is the largest f32 below 2^32.
inline constexpr FloatToIntLimits kF32ToU32Limits{0, 4294967040};
/// f16's finite values all fit i32 and u32; only its infinities are clamped, to its largest
/// finite magnitude.
inline constexpr FloatToIntLimits kF16ToI32Limits{-65504, 65504};
inline constexpr FloatToIntLimits kF16ToU32Limits{0, 65504};
/// AbstractFloat (an IEEE double, 53 significand bits) holds every i32 and u32 exactly.
inline constexpr FloatToIntLimits kAbstractFloatToI32Limits{-2147483648, 2147483647};
inline constexpr FloatToIntLimits kAbstractFloatToU32Limits{0, 4294967295};

// Each bound is a value of its source type; the next value of that type away from zero is beyond
// the target's range.
static_assert(static_cast<int64_t>(static_cast<float>(kF32ToI32Limits.highest)) ==
              kF32ToI32Limits.highest);
static_assert(static_cast<float>(kF32ToI32Limits.highest) + 128.0f == 2147483648.0f);
static_assert(static_cast<int64_t>(static_cast<float>(kF32ToU32Limits.highest)) ==
              kF32ToU32Limits.highest);
static_assert(static_cast<float>(kF32ToU32Limits.highest) + 256.0f == 4294967296.0f);
static_assert(static_cast<double>(kAbstractFloatToU32Limits.highest) == 4294967295.0);

}  // namespace lumo::core

#endif  // SRC_LUMO_LANG_CORE_FLOAT_TO_INT_LIMITS_H_
