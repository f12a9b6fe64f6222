// Half-precision rounding and the binary16 encode/decode, done on binary32 bit fields.
#include "lumo/lang/core/number.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lumo/utils/ice/ice.h"

namespace lumo::core {
namespace {

constexpr uint32_t kF32SignMask = 0x80000000u;
constexpr uint32_t kF32ExponentMask = 0x7f800000u;
constexpr uint32_t kF32MantissaMask = 0x007fffffu;
constexpr uint32_t kF32MantissaBits = 23;
constexpr uint32_t kF32ExponentBias = 127;

constexpr uint16_t kF16SignMask = 0x8000u;
constexpr uint16_t kF16ExponentMask = 0x1fu;
constexpr uint32_t kF16MantissaBits = 10;
constexpr uint32_t kF16ExponentBias = 15;

constexpr float kF16Max = 65504.0f;
constexpr float kF16MinNormal = 0x1p-14f;
constexpr float kF16MinSubnormal = 0x1p-24f;

// Biased binary32 exponents whose values are half-precision normals (2^-14 .. 2^15) and
// subnormals (2^-24 .. 2^-15).
constexpr uint32_t kMinF32BiasedExpForF16NormalNumber = kF32ExponentBias - kF16ExponentBias + 1;
constexpr uint32_t kMaxF32BiasedExpForF16NormalNumber = kF32ExponentBias + kF16ExponentBias;
constexpr uint32_t kMinF32BiasedExpForF16SubnormalNumber =
    kMinF32BiasedExpForF16NormalNumber - kF16MantissaBits;
constexpr uint32_t kMaxF32BiasedExpForF16SubnormalNumber = kMinF32BiasedExpForF16NormalNumber - 1;

constexpr uint32_t kF32QuietNaNBits = 0x7fc00000u;

uint32_t BitsOf(float f) {
    return std::bit_cast<uint32_t>(f);
}
float FloatOf(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

}  // namespace

float f16::Quantize(float v) {
    if (v > kF16Max) {
        return std::numeric_limits<float>::infinity();
    }
    if (v < -kF16Max) {
        return -std::numeric_limits<float>::infinity();
    }
    const uint32_t u32 = BitsOf(v);
    if (v == 0.0f || (u32 & kF32ExponentMask) == kF32ExponentMask) {
        // Signed zeros, infinities and NaNs pass through.
        return v;
    }
    if (std::fabs(v) >= kF16MinNormal) {
        // A half normal keeps the top 10 of binary32's 23 fraction bits; the rest truncate.
        constexpr uint32_t kDiscardMask = (1u << (kF32MantissaBits - kF16MantissaBits)) - 1;
        return FloatOf(u32 & ~kDiscardMask);
    }
    if (std::fabs(v) >= kF16MinSubnormal) {
        // A half subnormal has a fixed quantum of 2^-24, so the number of binary32 fraction bits
        // that survive shrinks by one for each step the exponent drops below 2^-14.
        const uint32_t biased_exponent_original = (u32 & kF32ExponentMask) >> kF32MantissaBits;
        LUMO_ASSERT((kMinF32BiasedExpForF16SubnormalNumber <= biased_exponent_original) &&
                    (biased_exponent_original <= kMaxF32BiasedExpForF16SubnormalNumber));
        const uint32_t discard_bits = 126 - biased_exponent_original;
        LUMO_ASSERT((14 <= discard_bits) && (discard_bits <= kF32MantissaBits));
        return FloatOf(u32 & ~((1u << discard_bits) - 1));
    }
    return v > 0 ? 0.0f : -0.0f;
}

uint16_t f16::BitsRepresentation() const {
    if (std::isnan(value)) {
        return 0x7e00;
    }
    if (std::isinf(value)) {
        return value > 0 ? 0x7c00 : 0xfc00;
    }
    const uint32_t f32_bits = BitsOf(value);
    const uint16_t sign = static_cast<uint16_t>((f32_bits & kF32SignMask) >> 16);
    if (value == 0.0f) {
        return sign;
    }
    const uint32_t biased_exponent = (f32_bits & kF32ExponentMask) >> kF32MantissaBits;
    const uint32_t f32_mantissa = f32_bits & kF32MantissaMask;

    if (biased_exponent >= kMinF32BiasedExpForF16NormalNumber &&
        biased_exponent <= kMaxF32BiasedExpForF16NormalNumber) {
        const uint32_t f16_exp_part = biased_exponent - (kMinF32BiasedExpForF16NormalNumber - 1);
        LUMO_ASSERT((f16_exp_part & ~kF16ExponentMask) == 0);
        const uint32_t f16_mantissa_part = f32_mantissa >> (kF32MantissaBits - kF16MantissaBits);
        return static_cast<uint16_t>(sign | (f16_exp_part << kF16MantissaBits) | f16_mantissa_part);
    }
    if (biased_exponent >= kMinF32BiasedExpForF16SubnormalNumber &&
        biased_exponent <= kMaxF32BiasedExpForF16SubnormalNumber) {
        // The implicit leading 1 becomes an explicit fraction bit, shifted to the value's place
        // in units of 2^-24.
        const uint32_t f16_valid_mantissa_bits =
            biased_exponent - kMinF32BiasedExpForF16SubnormalNumber + 1;
        LUMO_ASSERT((1 <= f16_valid_mantissa_bits) &&
                    (f16_valid_mantissa_bits <= kF16MantissaBits));
        const uint32_t f16_mantissa_part = (f32_mantissa | (kF32MantissaMask + 1)) >>
                                           (kF32MantissaBits + 1 - f16_valid_mantissa_bits);
        LUMO_ASSERT((f16_mantissa_part & ~((1u << f16_valid_mantissa_bits) - 1)) == 0);
        LUMO_ASSERT((f16_mantissa_part != 0));
        return static_cast<uint16_t>(sign | f16_mantissa_part);
    }
    // Only a value that skipped Quantize can have an exponent outside half's range.
    LUMO_UNREACHABLE();
    return 0;
}

f16 f16::FromBits(uint16_t bits) {
    if (bits == 0x7c00) {
        return f16(std::numeric_limits<float>::infinity());
    }
    if (bits == 0xfc00) {
        return f16(-std::numeric_limits<float>::infinity());
    }
    const uint32_t sign = (bits & kF16SignMask) ? kF32SignMask : 0u;
    if ((bits & 0x7fff) == 0) {
        return f16(FloatOf(sign));
    }
    const uint32_t exponent = (bits >> kF16MantissaBits) & kF16ExponentMask;
    uint32_t mantissa = bits & 0x3ffu;
    if (exponent == kF16ExponentMask) {
        // Non-zero fraction: a NaN, canonicalised so that equal constants stay equal.
        return f16(FloatOf(kF32QuietNaNBits));
    }
    uint32_t f32_biased_exponent;
    if (exponent != 0) {
        f32_biased_exponent = exponent + (kF32ExponentBias - kF16ExponentBias);
    } else {
        // Subnormal: normalise so the leading 1 becomes binary32's implicit bit.
        uint32_t shifts = 0;
        while ((mantissa & (1u << kF16MantissaBits)) == 0) {
            mantissa <<= 1;
            shifts++;
        }
        mantissa &= 0x3ffu;
        f32_biased_exponent = kMinF32BiasedExpForF16NormalNumber - shifts;
    }
    const uint32_t f32_bits = sign | (f32_biased_exponent << kF32MantissaBits) |
                              (mantissa << (kF32MantissaBits - kF16MantissaBits));
    return f16(FloatOf(f32_bits));
}

}  // namespace lumo::core
