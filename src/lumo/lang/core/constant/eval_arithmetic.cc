// The checked scalar kernels of the constant evaluator: every arithmetic step on one number goes
// through one of them, so a given overflow reads the same wherever it happens.
#include "lumo/lang/core/constant/eval.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "lumo/lang/core/constant/eval_internal.h"

namespace lumo::core::constant {
namespace {

using detail::NumberTraits;
using detail::OverflowMessage;

// i32 and u32 arithmetic wraps modulo 2^32. Signed overflow is undefined in C++, so the
// operation is done on the unsigned bits and converted back (modular since C++20).
template <typename N, typename OP>
N Wrap(N a, N b, OP op) {
    // For an i32, 2147483647 + 1 becomes 0x7fffffff + 1 = 0x80000000 here and converts back to
    // -2147483648. One unsigned operation serves both types because the low 32 bits of a sum,
    // difference or product do not depend on signedness.
    uint32_t bits = op(static_cast<uint32_t>(a.value), static_cast<uint32_t>(b.value));
    return N(static_cast<typename N::type>(bits));
}

// Selects the types whose add, subtract and multiply never report a problem. Division and
// remainder do not consult it: there i32 and u32 can fail.
template <typename N>
constexpr bool IsWrapping = std::is_same_v<N, i32> || std::is_same_v<N, u32>;

}  // namespace

// Picks its method at compile time: wrapping for i32 and u32, an exact 64-bit check for AInt, a
// finiteness check for the float types. On failure the problem is reported first; strict mode then
// returns Error, while lenient mode returns 0 so that the caller can carry on folding. SubKernel
// and MulKernel follow the same pattern.
template <typename N>
Eval::NumberResult<N> Eval::AddKernel(const Source& source, N a, N b) {
    if constexpr (IsWrapping<N>) {
        return Wrap(a, b, [](uint32_t x, uint32_t y) { return x + y; });
    } else if constexpr (std::is_same_v<N, AInt>) {
        int64_t sum = 0;
        // The builtin returns true when the exact sum does not fit in int64_t, as for
        // 9223372036854775807 + 1, without the undefined behaviour of a plain signed addition.
        if (__builtin_add_overflow(a.value, b.value, &sum)) {
            OverflowMessage(AddProblem(source), a, "+", b, NumberTraits<N>::kName);
            if (!lenient_) {
                return Error{};
            }
            return N(0);
        }
        return N(sum);
    } else {
        // f16 is computed in single precision and quantized by the N constructor.
        N sum(a.value + b.value);
        // The test reads the value after it has been narrowed to N. For f16, 65504 + 65504 =
        // 131008 is an ordinary float but beyond the f16 range, so testing the float sum would
        // miss it. NaN fails the test as well.
        if (!std::isfinite(sum.value)) {
            OverflowMessage(AddProblem(source), a, "+", b, NumberTraits<N>::kName);
            if (!lenient_) {
                return Error{};
            }
            return N(0);
        }
        return sum;
    }
}

template <typename N>
Eval::NumberResult<N> Eval::SubKernel(const Source& source, N a, N b) {
    if constexpr (IsWrapping<N>) {
        return Wrap(a, b, [](uint32_t x, uint32_t y) { return x - y; });
    } else if constexpr (std::is_same_v<N, AInt>) {
        int64_t difference = 0;
        // Catches both ends of the range: -9223372036854775808 - 1 and 9223372036854775807 - (-1)
        // overflow alike.
        if (__builtin_sub_overflow(a.value, b.value, &difference)) {
            OverflowMessage(AddProblem(source), a, "-", b, NumberTraits<N>::kName);
            if (!lenient_) {
                return Error{};
            }
            return N(0);
        }
        return N(difference);
    } else {
        N difference(a.value - b.value);
        if (!std::isfinite(difference.value)) {
            OverflowMessage(AddProblem(source), a, "-", b, NumberTraits<N>::kName);
            if (!lenient_) {
                return Error{};
            }
            return N(0);
        }
        return difference;
    }
}

template <typename N>
Eval::NumberResult<N> Eval::MulKernel(const Source& source, N a, N b) {
    if constexpr (IsWrapping<N>) {
        // Keeps the low 32 bits of the product, so 65536 * 65536 gives 0 for both i32 and u32,
        // with no report.
        return Wrap(a, b, [](uint32_t x, uint32_t y) { return x * y; });
    } else if constexpr (std::is_same_v<N, AInt>) {
        int64_t product = 0;
        // 4294967296 * 4294967296 is 2^64 and overflows. Multiplying first and inspecting the
        // result would already be undefined for signed operands.
        if (__builtin_mul_overflow(a.value, b.value, &product)) {
            OverflowMessage(AddProblem(source), a, "*", b, NumberTraits<N>::kName);
            if (!lenient_) {
                return Error{};
            }
            return N(0);
        }
        return N(product);
    } else {
        N product(a.value * b.value);
        if (!std::isfinite(product.value)) {
            OverflowMessage(AddProblem(source), a, "*", b, NumberTraits<N>::kName);
            if (!lenient_) {
                return Error{};
            }
            return N(0);
        }
        return product;
    }
}

// Each branch only decides whether the quotient exists and computes it if so; the report and the
// lenient fallback are shared at the end. That fallback is the dividend, not 0 as in the other
// binary kernels, so a lenient 7 / 0 gives 7. Smoothstep relies on getting a value back here when
// its edges coincide.
template <typename N>
Eval::NumberResult<N> Eval::DivKernel(const Source& source, N a, N b) {
    bool ok = true;
    N quotient(0);
    if constexpr (IsFloatingPoint<N>) {
        // The zero test comes first: the quotient is never computed from a zero divisor.
        if (b.value == 0) {
            ok = false;
        } else {
            quotient = N(a.value / b.value);
            // A nonzero divisor can still overflow: 1e38 / 0.1 is about 1e39, beyond the largest
            // f32.
            ok = std::isfinite(quotient.value);
        }
    } else if constexpr (std::is_same_v<N, u32>) {
        ok = b.value != 0;
        if (ok) {
            quotient = N(a.value / b.value);
        }
    } else {
        // The most negative value divided by -1 overflows (and is undefined behaviour in C++).
        constexpr auto kLowest = std::numeric_limits<typename N::type>::lowest();
        // For i32, -2147483648 / -1 would be 2147483648, one more than the type can hold. Unlike
        // addition this does not wrap: it is reported. The test must come before the division,
        // which may trap.
        ok = b.value != 0 && !(a.value == kLowest && b.value == -1);
        if (ok) {
            quotient = N(a.value / b.value);
        }
    }
    if (!ok) {
        OverflowMessage(AddProblem(source), a, "/", b, NumberTraits<N>::kName);
        if (!lenient_) {
            return Error{};
        }
        return a;
    }
    return quotient;
}

// The remainder takes the sign of the dividend in the float and the integer branches alike: -7 % 3
// is -7 - trunc(-7 / 3) * 3 = -7 + 6 = -1. In lenient mode a failure yields 0.
template <typename N>
Eval::NumberResult<N> Eval::ModKernel(const Source& source, N a, N b) {
    bool ok = true;
    N remainder(0);
    if constexpr (std::is_same_v<N, f16>) {
        // Every step in single precision, quantized once at the end.
        if (b.value == 0) {
            ok = false;
        } else {
            float r = a.value - std::trunc(a.value / b.value) * b.value;
            remainder = N(r);
            ok = std::isfinite(remainder.value);
        }
    } else if constexpr (IsFloatingPoint<N>) {
        if (b.value == 0) {
            ok = false;
        } else {
            // The quotient is formed in N's own precision and may itself overflow. In f32, 1e38 /
            // 0.1 is infinite, which makes the whole expression infinite, and the finiteness test
            // then reports it.
            remainder = N(a.value - std::trunc(a.value / b.value) * b.value);
            ok = std::isfinite(remainder.value);
        }
    } else if constexpr (std::is_same_v<N, u32>) {
        ok = b.value != 0;
        if (ok) {
            remainder = N(a.value % b.value);
        }
    } else {
        constexpr auto kLowest = std::numeric_limits<typename N::type>::lowest();
        // The lowest value % -1 is rejected although its mathematical result is 0, because C++
        // leaves % undefined when the matching quotient does not fit.
        ok = b.value != 0 && !(a.value == kLowest && b.value == -1);
        if (ok) {
            remainder = N(a.value % b.value);
        }
    }
    if (!ok) {
        OverflowMessage(AddProblem(source), a, "%", b, NumberTraits<N>::kName);
        if (!lenient_) {
            return Error{};
        }
        return N(0);
    }
    return remainder;
}

// Computes all products before any sum, then adds from left to right: ((p0 + p1) + p2) + p3. The
// order is visible in float rounding and in which overflow is reported first. Strict mode stops at
// the first failing step; in lenient mode the kernels return 0 instead of failing, so each
// overflowing step adds its own report.
template <typename N, size_t COUNT>
Eval::NumberResult<N> Eval::SumOfProducts(const Source& source,
                                          const N (&a)[COUNT],
                                          const N (&b)[COUNT]) {
    N products[COUNT];
    for (size_t i = 0; i < COUNT; i++) {
        auto m = MulKernel(source, a[i], b[i]);
        if (m != Success) {
            return Error{};
        }
        products[i] = m.Get();
    }
    N sum = products[0];
    for (size_t i = 1; i < COUNT; i++) {
        auto s = AddKernel(source, sum, products[i]);
        if (s != Success) {
            return Error{};
        }
        sum = s.Get();
    }
    return sum;
}

template <typename N>
Eval::NumberResult<N> Eval::Dot2Kernel(const Source& source, N a1, N a2, N b1, N b2) {
    // The braced lists bind to the array parameters, which is how COUNT is deduced. The first
    // operand's elements come before the second's, so (1, 2) and (3, 4) give 1 * 3 + 2 * 4 = 11.
    return SumOfProducts(source, {a1, a2}, {b1, b2});
}

template <typename N>
Eval::NumberResult<N> Eval::Dot3Kernel(const Source& source, N a1, N a2, N a3, N b1, N b2, N b3) {
    return SumOfProducts(source, {a1, a2, a3}, {b1, b2, b3});
}

template <typename N>
Eval::NumberResult<N>
Eval::Dot4Kernel(const Source& source, N a1, N a2, N a3, N a4, N b1, N b2, N b3, N b4) {
    return SumOfProducts(source, {a1, a2, a3, a4}, {b1, b2, b3, b4});
}

template <typename N>
Eval::NumberResult<N> Eval::SqrtKernel(const Source& source, N x) {
    // -0.0 is not below zero and yields -0.0.
    if (x.value < 0) {
        AddProblem(source) << "sqrt must be called with a value >= 0";
        if (!lenient_) {
            return Error{};
        }
        return N(0);
    }
    // Needs no finiteness test: the root of a finite non-negative number is finite and, for a
    // number above 1, smaller than the number.
    return N(std::sqrt(x.value));
}

template <typename N>
Eval::NumberResult<N> Eval::ClampKernel(const Source& source, N e, N low, N high) {
    // Lenient mode has no early return here, so the two selections below still run with the bounds
    // reversed and 'high' wins: clamp(5, 10, 3) first becomes 10, then 3.
    if (low.value > high.value) {
        AddProblem(source) << "clamp called with 'low' (" << low.value << ") greater than 'high' ("
                           << high.value << ")";
        if (!lenient_) {
            return Error{};
        }
    }
    // Both comparisons are strict, so on a tie the value of e is kept. With low = 0.0, an e of
    // -0.0 stays -0.0.
    N at_least_low = low.value > e.value ? low : e;
    return high.value < at_least_low.value ? high : at_least_low;
}

// The kernel templates are defined in this source file, so callers in other source files can link
// only against the instantiations made here. A new number type needs its own line below.
// SqrtKernel is left out of the list because it is instantiated for the float types alone.
#define LUMO_EVAL_INSTANTIATE_BINARY_KERNELS(N)                                                \
    template Eval::NumberResult<N> Eval::AddKernel<N>(const Source&, N, N);                    \
    template Eval::NumberResult<N> Eval::SubKernel<N>(const Source&, N, N);                    \
    template Eval::NumberResult<N> Eval::MulKernel<N>(const Source&, N, N);                    \
    template Eval::NumberResult<N> Eval::DivKernel<N>(const Source&, N, N);                    \
    template Eval::NumberResult<N> Eval::ModKernel<N>(const Source&, N, N);                    \
    template Eval::NumberResult<N> Eval::Dot2Kernel<N>(const Source&, N, N, N, N);             \
    template Eval::NumberResult<N> Eval::Dot3Kernel<N>(const Source&, N, N, N, N, N, N);       \
    template Eval::NumberResult<N> Eval::Dot4Kernel<N>(const Source&, N, N, N, N, N, N, N, N); \
    template Eval::NumberResult<N> Eval::ClampKernel<N>(const Source&, N, N, N);

LUMO_EVAL_INSTANTIATE_BINARY_KERNELS(AInt)
LUMO_EVAL_INSTANTIATE_BINARY_KERNELS(AFloat)
LUMO_EVAL_INSTANTIATE_BINARY_KERNELS(f32)
LUMO_EVAL_INSTANTIATE_BINARY_KERNELS(f16)
LUMO_EVAL_INSTANTIATE_BINARY_KERNELS(i32)
LUMO_EVAL_INSTANTIATE_BINARY_KERNELS(u32)

#undef LUMO_EVAL_INSTANTIATE_BINARY_KERNELS

template Eval::NumberResult<AFloat> Eval::SqrtKernel<AFloat>(const Source&, AFloat);
template Eval::NumberResult<f32> Eval::SqrtKernel<f32>(const Source&, f32);
template Eval::NumberResult<f16> Eval::SqrtKernel<f16>(const Source&, f16);

}  // namespace lumo::core::constant
