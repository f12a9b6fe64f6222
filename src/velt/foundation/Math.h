// Integer helpers for sizes, alignments and bit counts, and the tagged-pointer
// helpers behind the one-word form of results.
#ifndef VELT_FOUNDATION_MATH_H_
#define VELT_FOUNDATION_MATH_H_

#include <bit>
#include <concepts>
#include <cstdint>

#include "velt/foundation/Assert.h"

namespace velt {

// True when `value` is a multiple of `alignment`, which must be a power of
// two. Takes any mix of unsigned widths (the 32- and 64-bit forms).
template <std::unsigned_integral V, std::unsigned_integral A>
constexpr bool IsAligned(V value, A alignment) {
    VELT_ASSERT(alignment != 0 && (alignment & (alignment - 1)) == 0);
    return (uint64_t(value) & (uint64_t(alignment) - 1)) == 0;
}

// True when at most one bit is set, so 0 counts as a power of two.
constexpr bool IsPowerOfTwo(uint64_t n) {
    return (n & (n - 1)) == 0;
}

// The index of the highest set bit: Log2(1) = 0, Log2(9) = 3. `value` must
// not be 0.
constexpr uint32_t Log2(uint32_t value) {
    VELT_ASSERT(value != 0);
    return 31u - uint32_t(std::countl_zero(value));
}
constexpr uint32_t Log2(uint64_t value) {
    VELT_ASSERT(value != 0);
    return 63u - uint32_t(std::countl_zero(value));
}

// The smallest power of two not below `n` (1 for 0 and 1); `n` must not
// exceed 2^63.
constexpr uint64_t NextPowerOfTwo(uint64_t n) {
    VELT_ASSERT(n <= (uint64_t(1) << 63));
    return n <= 1 ? 1 : uint64_t(1) << (Log2(n - 1) + 1);
}

// The smallest multiple of `alignment` not below `value`. Any non-zero
// alignment works, not only powers of two. The caller must make sure
// value + alignment - 1 does not overflow.
constexpr uint64_t Align(uint64_t value, uint64_t alignment) {
    VELT_ASSERT(alignment != 0);
    uint64_t rounded = value + alignment - 1;
    return rounded - rounded % alignment;
}

namespace detail {

// The low two bits of a tagged word; the pointers stored in it are aligned
// to at least 4 bytes, so these bits are free.
constexpr intptr_t GetResultTag(intptr_t word) {
    return word & 3;
}

// `ptr` with `tag` or-ed into its low bits; the tag is widened with its sign. Checked in debug
// builds only: this runs for every pointer result (each recorded command among them), and
// velt::Result checks in every build the pointers whose type does not guarantee the alignment.
inline intptr_t MakeTaggedPointer(const void* ptr, int32_t tag) {
    VELT_DASSERT((reinterpret_cast<intptr_t>(ptr) & 3) == 0);
    return reinterpret_cast<intptr_t>(ptr) | intptr_t(tag);
}

}  // namespace detail

}  // namespace velt

#endif  // VELT_FOUNDATION_MATH_H_
