// The constant evaluator's integer bit builtins over i32 and u32.
#include "lumo/lang/core/constant/eval.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "lumo/lang/core/constant/eval_internal.h"

namespace lumo::core::constant {
namespace {

using detail::Dispatch;
using detail::NumberList;

/// Abstract integers are converted to i32 or u32 before a bit builtin is called.
using Int32Numbers = NumberList<i32, u32>;

/// The 32-bit pattern of an i32 or u32 element.
template <typename N>
uint32_t Bits(N, const constant::Value* v) {
    return static_cast<uint32_t>(v->ValueAs<N>().value);
}

/// The number of type N with the bit pattern @p bits (two's complement for i32).
template <typename N>
N FromBits(uint32_t bits) {
    return N(static_cast<typename N::type>(bits));
}

/// All bits set: -1 as an i32, 4294967295 as a u32.
constexpr uint32_t kAllBits = 0xffffffffu;

}  // namespace

#define LUMO_EVAL_BITS(NAME, ...)                                                          \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) { \
        auto fn = [&](const constant::Value* c) {                                          \
            return Dispatch(Int32Numbers{}, c->Type(), [&](auto n) -> Result {             \
                using N = decltype(n);                                                     \
                const uint32_t e = Bits(n, c);                                             \
                const auto body = __VA_ARGS__;                                             \
                return MakeScalar(source, c->Type(), FromBits<N>(body(e)));                \
            });                                                                            \
        };                                                                                 \
        return MapElements(ty, fn, args[0]);                                               \
    }

LUMO_EVAL_BITS(countLeadingZeros, [](uint32_t e) -> uint32_t { return std::countl_zero(e); })
LUMO_EVAL_BITS(countTrailingZeros, [](uint32_t e) -> uint32_t { return std::countr_zero(e); })
LUMO_EVAL_BITS(countOneBits, [](uint32_t e) -> uint32_t { return std::popcount(e); })
LUMO_EVAL_BITS(reverseBits, [](uint32_t e) -> uint32_t {
    uint32_t r = 0;
    for (int k = 0; k < 32; k++) {
        r |= ((e >> (31 - k)) & 1u) << k;
    }
    return r;
})
// "No such bit" is all bits set: -1 for an i32, 4294967295 for a u32.
LUMO_EVAL_BITS(firstTrailingBit, [](uint32_t e) -> uint32_t {
    return e == 0 ? kAllBits : static_cast<uint32_t>(std::countr_zero(e));
})
LUMO_EVAL_BITS(firstLeadingBit, [](uint32_t e) -> uint32_t {
    if constexpr (std::is_same_v<N, i32>) {
        // The most significant bit that differs from the sign bit; none for 0 and -1.
        const uint32_t magnitude_bits = (e & 0x80000000u) ? ~e : e;
        return magnitude_bits == 0 ? kAllBits : 31u - std::countl_zero(magnitude_bits);
    } else {
        return e == 0 ? kAllBits : 31u - std::countl_zero(e);
    }
})

#undef LUMO_EVAL_BITS

namespace {

/// Whether offset and count select bits inside a 32-bit value. The sum is formed only once both
/// are at most 32, so it cannot wrap.
bool FieldFits(uint32_t offset, uint32_t count) {
    return offset <= 32 && count <= 32 && offset + count <= 32;
}

}  // namespace

bool Eval::CheckBitField(const Source& source, uint32_t& offset, uint32_t& count) {
    if (FieldFits(offset, count)) {
        return true;
    }
    AddProblem(source) << "'offset' + 'count' must be less than or equal to the bit width of 'e'";
    if (!lenient_) {
        return false;
    }
    offset = std::min(offset, 32u);
    count = std::min(count, 32u - offset);
    return true;
}

Eval::Result Eval::extractBits(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* offset_arg = args[1];
    const constant::Value* count_arg = args[2];
    auto fn = [&](const constant::Value* c) {
        return Dispatch(Int32Numbers{}, c->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            const uint32_t e = Bits(n, c);
            uint32_t offset = offset_arg->ValueAs<u32>().value;
            uint32_t count = count_arg->ValueAs<u32>().value;
            if (!CheckBitField(source, offset, count)) {
                return Error{};
            }
            if (count == 0) {
                return MakeScalar(source, c->Type(), N(0));
            }
            if (count == 32) {
                return MakeScalar(source, c->Type(), FromBits<N>(e));
            }
            uint32_t r = (e >> offset) & ((1u << count) - 1u);
            if constexpr (std::is_same_v<N, i32>) {
                if ((r >> (count - 1)) & 1u) {
                    r |= kAllBits << count;
                }
            }
            return MakeScalar(source, c->Type(), FromBits<N>(r));
        });
    };
    return MapElements(ty, fn, args[0]);
}

Eval::Result Eval::insertBits(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* offset_arg = args[2];
    const constant::Value* count_arg = args[3];
    auto fn = [&](const constant::Value* c, const constant::Value* c_newbits) {
        return Dispatch(Int32Numbers{}, c->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            const uint32_t e = Bits(n, c);
            const uint32_t newbits = Bits(n, c_newbits);
            uint32_t offset = offset_arg->ValueAs<u32>().value;
            uint32_t count = count_arg->ValueAs<u32>().value;
            if (!CheckBitField(source, offset, count)) {
                return Error{};
            }
            if (count == 0) {
                return MakeScalar(source, c->Type(), FromBits<N>(e));
            }
            if (count == 32) {
                return MakeScalar(source, c->Type(), FromBits<N>(newbits));
            }
            const uint32_t mask = ((1u << count) - 1u) << offset;
            return MakeScalar(source, c->Type(),
                              FromBits<N>(((newbits << offset) & mask) | (e & ~mask)));
        });
    };
    return MapElements(ty, fn, args[0], args[1]);
}

}  // namespace lumo::core::constant
