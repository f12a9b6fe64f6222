// Typed number wrappers for WGSL scalars, and the half-precision conversions.
#ifndef SRC_LUMO_LANG_CORE_NUMBER_H_
#define SRC_LUMO_LANG_CORE_NUMBER_H_

#include <cstdint>
#include <type_traits>

namespace lumo::core {
namespace detail {

/// Tag for half precision: there is no native binary16 type, so an f16 is a float that always
/// holds a value binary16 can represent (or an infinity or NaN).
struct NumberKindF16 {};

template <typename T>
struct NumberValueType {
    using type = T;
};
template <>
struct NumberValueType<NumberKindF16> {
    using type = float;
};

}  // namespace detail

/// A scalar of one WGSL number type. The wrapper keeps i32, abstract-int, f16 and the others
/// from mixing by accident; conversions between them are explicit.
template <typename T>
struct Number {
    using type = typename detail::NumberValueType<T>::type;

    /// The numeric value.
    type value = {};

    constexpr Number() = default;

    /// Constructs from any arithmetic value with a plain numeric conversion.
    template <typename U, typename = std::enable_if_t<std::is_arithmetic_v<U>>>
    explicit constexpr Number(U v) : value(static_cast<type>(v)) {}

    /// Constructs from another number type with a plain numeric conversion.
    template <typename U>
    explicit constexpr Number(Number<U> v) : value(static_cast<type>(v.value)) {}

    constexpr operator type() const { return value; }  // NOLINT(runtime/explicit)
};

/// Half precision: construction rounds through Quantize.
template <>
struct Number<detail::NumberKindF16> {
    using type = float;

    /// The value, always representable in binary16 (or infinite, or NaN).
    type value = 0.0f;

    constexpr Number() = default;

    /// Constructs from any arithmetic value, quantised to half precision.
    template <typename U, typename = std::enable_if_t<std::is_arithmetic_v<U>>>
    explicit Number(U v) : value(Quantize(static_cast<float>(v))) {}

    /// Constructs from another number type, quantised to half precision.
    template <typename U>
    explicit Number(Number<U> v) : value(Quantize(static_cast<float>(v.value))) {}

    operator type() const { return value; }  // NOLINT(runtime/explicit)

    /// Rounds `v` toward zero to the nearest value binary16 can represent. Magnitudes above the
    /// largest finite half (65504) become infinities of the same sign; magnitudes below the
    /// smallest half subnormal (2^-24) become zeros of the same sign; NaN and infinities are
    /// returned unchanged.
    static float Quantize(float v);

    /// The IEEE binary16 encoding of this (quantised) value. Every NaN encodes as 0x7E00.
    uint16_t BitsRepresentation() const;

    /// Decodes an IEEE binary16 encoding. Every NaN encoding gives the positive quiet NaN
    /// (binary32 0x7FC00000): sign and payload are not kept.
    static Number FromBits(uint16_t bits);
};

using i32 = Number<int32_t>;
using u32 = Number<uint32_t>;
using u64 = Number<uint64_t>;
using AInt = Number<int64_t>;
using f32 = Number<float>;
using AFloat = Number<double>;
using f16 = Number<detail::NumberKindF16>;

/// True for the floating-point number types (f16, f32, AFloat).
template <typename T>
inline constexpr bool IsFloatingPoint =
    std::is_same_v<T, f16> || std::is_same_v<T, f32> || std::is_same_v<T, AFloat>;

/// True for the integer number types (i32, u32, u64, AInt).
template <typename T>
inline constexpr bool IsInteger = std::is_same_v<T, i32> || std::is_same_v<T, u32> ||
                                  std::is_same_v<T, u64> || std::is_same_v<T, AInt>;

}  // namespace lumo::core

#endif  // SRC_LUMO_LANG_CORE_NUMBER_H_
