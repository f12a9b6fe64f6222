// lumo::ast::transform::BuiltinPolyfill: replaces builtins, operators and conversions that a
// backend lacks, or implements with other edge cases than WGSL, by generated WGSL.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_BUILTIN_POLYFILL_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_BUILTIN_POLYFILL_H_

#include <cstdint>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Rewrites run-time calls of the builtins switched on in its Config into calls of generated
/// helper functions named "lumo_..." (one per builtin overload, operator and operand types, or
/// conversion target), masks shift amounts inline, and replaces bgra8unorm storage textures by
/// rgba8unorm ones with swizzled loads and stores. Constant and override expressions are left
/// alone. Returns nothing when the Config is missing or nothing was replaced.
class BuiltinPolyfill final : public Castable<BuiltinPolyfill, Transform> {
  public:
    /// How much of a builtin is replaced.
    enum class Level : uint32_t {
        /// No replacement.
        kNone,
        /// The builtin is kept; its offset and count are clamped first (extractBits, insertBits).
        kClampParameters,
        /// The builtin is kept; 0 outside its domain (acosh, atanh).
        kRangeCheck,
        /// A full implementation replaces the builtin.
        kFull,
    };

    /// What to replace; everything off by default.
    struct Builtins {
        Level acosh = Level::kNone;
        bool asinh = false;
        Level atanh = Level::kNone;
        /// Storage textures of texel format bgra8unorm become rgba8unorm; their loads and stores
        /// swizzle with `.bgra`.
        bool bgra8unorm = false;
        /// The right operand of `<<` and `>>` is masked to the bit width of the left one.
        bool shift_amount_mask = false;
        bool integer_clamp = false;
        bool count_leading_zeros = false;
        bool count_trailing_zeros = false;
        /// f32 (scalar or vector) to i32 or u32 conversions clamp to the target's range.
        bool float_to_int_conversion = false;
        Level extract_bits = Level::kNone;
        bool first_leading_bit = false;
        bool first_trailing_bit = false;
        bool fwidth_fine = false;
        Level insert_bits = Level::kNone;
        /// Integer `/` and `%` divide by 1 instead of 0 (and instead of -1 for the minimum value).
        bool integer_div_mod = false;
        /// Floating-point `%` as x - trunc(x / y) * y.
        bool float_modulo = false;
        bool reflect_vec2_f32 = false;
        bool saturate = false;
        /// `sign` of signed integers.
        bool integer_sign = false;
        /// `textureSampleBaseClampToEdge` on texture_2d<f32>.
        bool sample_clamp_to_edge = false;
        bool workgroup_uniform_load = false;
        /// dot4I8Packed and dot4U8Packed.
        bool packed_dot4 = false;
        /// pack4xI8, pack4xU8, pack4xI8Clamp, unpack4xI8 and unpack4xU8.
        bool pack_unpack_4x8 = false;
        bool pack_4xu8_clamp = false;
    };

    /// The input record.
    struct Config final : public Castable<Config, Data> {
        explicit Config(const Builtins& b);
        Config(const Config&);
        Config& operator=(const Config&);
        ~Config() override;

        Builtins builtins;
    };

    BuiltinPolyfill();
    ~BuiltinPolyfill() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

    struct State;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_BUILTIN_POLYFILL_H_
