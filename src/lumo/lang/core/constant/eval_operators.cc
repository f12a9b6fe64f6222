// The constant evaluator's unary and binary operators, the matrix products included.
#include "lumo/lang/core/constant/eval.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "lumo/lang/core/constant/eval_internal.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::constant {
namespace {

using detail::ArithmeticNumbers;
using detail::BitwiseNumbers;
using detail::BitwiseOrBoolNumbers;
using detail::Dispatch;
using detail::EqualityNumbers;
using detail::FloatNumbers;
using detail::NumberTraits;
using detail::OverflowMessage;
using detail::Read;
using detail::SignedNumbers;

}  // namespace

////////////////////////////////////////////////////////////////////////////////////////////////
// Arithmetic
////////////////////////////////////////////////////////////////////////////////////////////////

Eval::Result Eval::Plus(const core::type::Type* ty, Args args, const Source& source) {
    // MapElementsBroadcast has already split any vector or matrix, so this lambda sees one scalar
    // pair. Dispatch looks at the left type alone and the right value is read as that same number
    // type, so both operands must share an element type.
    auto add = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(ArithmeticNumbers{}, c0->Type(), [&](auto n) -> Result {
            auto r = AddKernel(source, Read(n, c0), Read(n, c1));
            // The kernel's result type is not Eval::Result, so a failure is passed on as Error{}.
            // An overflow in lenient mode does not come this way: abstract-int maximum plus 1
            // yields 0 and a warning.
            if (r != Success) {
                return Error{};
            }
            // The scalar takes the operand's type, not ty, which may be the type of a whole vector
            // or matrix.
            return MakeScalar(source, c0->Type(), r.Get());
        });
    };
    // A scalar operand meets each element of the other side: for 1 + vec4(1, 2, 3, 4) the counts
    // are 1 and 4, the left value is reused four times and the result is vec4(2, 3, 4, 5).
    return MapElementsBroadcast(ty, add, args[0], args[1]);
}

Eval::Result Eval::Minus(const core::type::Type* ty, Args args, const Source& source) {
    return Sub(source, ty, args[0], args[1]);
}

// Works on two plain values, so it can be called without an Args list. The walk keeps the operand
// order: 10 - vec3(1, 2, 3) gives vec3(9, 8, 7).
Eval::Result Eval::Sub(const Source& source,
                       const core::type::Type* ty,
                       const constant::Value* v1,
                       const constant::Value* v2) {
    auto sub = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(ArithmeticNumbers{}, c0->Type(), [&](auto n) -> Result {
            auto r = SubKernel(source, Read(n, c0), Read(n, c1));
            if (r != Success) {
                return Error{};
            }
            return MakeScalar(source, c0->Type(), r.Get());
        });
    };
    return MapElementsBroadcast(ty, sub, v1, v2);
}

Eval::Result Eval::Multiply(const core::type::Type* ty, Args args, const Source& source) {
    return Mul(source, ty, args[0], args[1]);
}

// Multiplies matching elements, or one scalar with each element. Two matrices given here would be
// multiplied element by element; the linear algebra products go through DotProducts instead.
Eval::Result Eval::Mul(const Source& source,
                       const core::type::Type* ty,
                       const constant::Value* v1,
                       const constant::Value* v2) {
    auto mul = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(ArithmeticNumbers{}, c0->Type(), [&](auto n) -> Result {
            auto r = MulKernel(source, Read(n, c0), Read(n, c1));
            if (r != Success) {
                return Error{};
            }
            return MakeScalar(source, c0->Type(), r.Get());
        });
    };
    return MapElementsBroadcast(ty, mul, v1, v2);
}

Eval::Result Eval::Divide(const core::type::Type* ty, Args args, const Source& source) {
    auto div = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(ArithmeticNumbers{}, c0->Type(), [&](auto n) -> Result {
            // A zero divisor is a problem for floats as well as integers, and so is the most
            // negative signed integer over -1, whose quotient is one above the maximum. Lenient
            // mode then yields the left operand: 1 / 0 gives 1.
            auto r = DivKernel(source, Read(n, c0), Read(n, c1));
            if (r != Success) {
                return Error{};
            }
            return MakeScalar(source, c0->Type(), r.Get());
        });
    };
    // In vec3(1, 2, 3) / vec3(1, 0, 0) element 1 fails and the walk returns at once, so element 2
    // adds no second error. Lenient mode gets a value for each element and reports both divisions.
    return MapElementsBroadcast(ty, div, args[0], args[1]);
}

Eval::Result Eval::Modulo(const core::type::Type* ty, Args args, const Source& source) {
    auto mod = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(ArithmeticNumbers{}, c0->Type(), [&](auto n) -> Result {
            // The remainder takes the sign of the dividend: -7 % 2 is -1 and 7 % -3 is 1. A zero
            // divisor gives 0 in lenient mode, not the left operand as in Divide.
            auto r = ModKernel(source, Read(n, c0), Read(n, c1));
            if (r != Success) {
                return Error{};
            }
            return MakeScalar(source, c0->Type(), r.Get());
        });
    };
    return MapElementsBroadcast(ty, mod, args[0], args[1]);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Matrix products
////////////////////////////////////////////////////////////////////////////////////////////////

namespace {

/// The K factors of one dot product of a matrix product.
struct DotPairs {
    // Entry k of a is multiplied by entry k of b, so the two lists must be filled in step. The a
    // side is written first in an overflow message.
    Vector<const constant::Value*, 4> a;
    Vector<const constant::Value*, 4> b;
};

}  // namespace

// Each element of a matrix product is one dot product through the checked kernels, so an overflow
// reads as the kernel's multiplication or addition message.
#define LUMO_EVAL_DOT(N, PAIRS)                                                                   \
    [&]() -> NumberResult<N> {                                                                    \
        auto at = [&](const Vector<const constant::Value*, 4>& list, size_t i) {                  \
            return list[i]->ValueAs<N>();                                                         \
        };                                                                                        \
        switch (PAIRS.a.Length()) {                                                               \
            case 2:                                                                               \
                return Dot2Kernel(source, at(PAIRS.a, 0), at(PAIRS.a, 1), at(PAIRS.b, 0),         \
                                  at(PAIRS.b, 1));                                                \
            case 3:                                                                               \
                return Dot3Kernel(source, at(PAIRS.a, 0), at(PAIRS.a, 1), at(PAIRS.a, 2),         \
                                  at(PAIRS.b, 0), at(PAIRS.b, 1), at(PAIRS.b, 2));                \
            case 4:                                                                               \
                return Dot4Kernel(source, at(PAIRS.a, 0), at(PAIRS.a, 1), at(PAIRS.a, 2),         \
                                  at(PAIRS.a, 3), at(PAIRS.b, 0), at(PAIRS.b, 1), at(PAIRS.b, 2), \
                                  at(PAIRS.b, 3));                                                \
            default:                                                                              \
                return {};                                                                        \
        }                                                                                         \
    }()

namespace {

/// Makes one product element from @p pairs with @p dot, a callable of (number tag, pairs).
template <typename DOT>
Eval::Result DotElement(const DotPairs& pairs, const core::type::Type* el_ty, const DOT& dot) {
    // The number type comes from the first left factor, so pairs must not be empty and its factors
    // must share one type. Float types suffice because WGSL matrices have float elements.
    return Dispatch(FloatNumbers{}, pairs.a[0]->Type(), [&](auto n) { return dot(n, el_ty); });
}

}  // namespace

// The element function of the matrix products: the checked dot product of the pairs, made a
// scalar of the element type. A macro because the kernels it calls are private members.
#define LUMO_EVAL_DOT_TO_SCALAR(PAIRS)                 \
    [&](auto n, const core::type::Type* t) -> Result { \
        using N = decltype(n);                         \
        auto dot = LUMO_EVAL_DOT(N, PAIRS);            \
        if (dot != Success) {                          \
            return Error{};                            \
        }                                              \
        return MakeScalar(source, t, dot.Get());       \
    }

// Builds a composite of count elements, element e being the sum over k < inner of the products of
// the two values factors(e, k) returns. inner must be 2, 3 or 4, the lengths LUMO_EVAL_DOT has a
// kernel for, and ty must have count elements. For a mat3x2 times a vec3, count is 2 and inner is
// 3.
template <typename FACTORS>
Eval::Result Eval::DotProducts(const core::type::Type* ty,
                               const core::type::Type* el_ty,
                               uint32_t count,
                               uint32_t inner,
                               const FACTORS& factors,
                               const Source& source) {
    Vector<const constant::Value*, 4> elements;
    for (uint32_t e = 0; e < count; e++) {
        DotPairs pairs;
        for (uint32_t k = 0; k < inner; k++) {
            auto [a, b] = factors(e, k);
            pairs.a.Push(a);
            pairs.b.Push(b);
        }
        Result r = DotElement(pairs, el_ty, LUMO_EVAL_DOT_TO_SCALAR(pairs));
        // The first failing element ends the product, so one multiplication or addition is
        // reported. In lenient mode an overflowing product counts as 0 and the loop goes on.
        if (r != Success) {
            return r;
        }
        elements.Push(r.Get());
    }
    return manager_.Composite(ty, elements);
}

// For the matrix with columns (1, 2) and (3, 4) and the vector (5, 6), element 0 is 1*5 + 3*6 = 23
// and element 1 is 2*5 + 4*6 = 34. The vector needs one element per matrix column.
Eval::Result Eval::MultiplyMatVec(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* mat = args[0];
    const constant::Value* vec = args[1];
    const auto* mat_ty = mat->Type()->As<core::type::Matrix>();
    const core::type::Type* el_ty = vec->Type()->As<core::type::Vector>()->Type();
    // Element i is row i of the matrix times the vector.
    auto factors = [&](uint32_t i, uint32_t k) {
        // A matrix value is indexed by column first, so row i is gathered by taking entry i from
        // each column k.
        return std::pair{mat->Index(k)->Index(i), vec->Index(k)};
    };
    return DotProducts(ty, el_ty, mat_ty->Rows(), mat_ty->Columns(), factors, source);
}

// With the vector (5, 6) and matrix columns (1, 2) and (3, 4) the result is (5*1 + 6*2, 5*3 + 6*4)
// = (17, 39). The vector needs one element per matrix row.
Eval::Result Eval::MultiplyVecMat(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* vec = args[0];
    const constant::Value* mat = args[1];
    const auto* mat_ty = mat->Type()->As<core::type::Matrix>();
    const core::type::Type* el_ty = vec->Type()->As<core::type::Vector>()->Type();
    // Element i is the vector times column i; the matrix element is the left factor of each
    // product.
    auto factors = [&](uint32_t i, uint32_t k) {
        // The factor order does not alter the product, but it sets the text of an overflow
        // message, which names the matrix element first although the vector is the left operand.
        return std::pair{mat->Index(i)->Index(k), vec->Index(k)};
    };
    return DotProducts(ty, el_ty, mat_ty->Columns(), mat_ty->Rows(), factors, source);
}

// mat1 must have as many columns as mat2 has rows. Columns (1, 2), (3, 4) times columns (5, 6),
// (7, 8) give columns (23, 34) and (31, 46).
Eval::Result Eval::MultiplyMatMat(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* mat1 = args[0];
    const constant::Value* mat2 = args[1];
    const auto* mat1_ty = mat1->Type()->As<core::type::Matrix>();
    const auto* mat2_ty = mat2->Type()->As<core::type::Matrix>();
    const auto* result_ty = ty->As<core::type::Matrix>();
    const core::type::Type* el_ty = mat1_ty->ColumnType()->Type();

    // Column j of the result is mat1 times column j of mat2.
    Vector<const constant::Value*, 4> result_columns;
    for (uint32_t j = 0; j < mat2_ty->Columns(); j++) {
        auto factors = [&](uint32_t i, uint32_t k) {
            return std::pair{mat1->Index(k)->Index(i), mat2->Index(j)->Index(k)};
        };
        // DotProducts makes a single vector here, so it gets the column type of the result; ty,
        // the matrix type, is for the final Composite.
        Result column = DotProducts(result_ty->ColumnType(), el_ty, mat1_ty->Rows(),
                                    mat1_ty->Columns(), factors, source);
        if (column != Success) {
            return column;
        }
        result_columns.Push(column.Get());
    }
    return manager_.Composite(ty, result_columns);
}

#undef LUMO_EVAL_DOT_TO_SCALAR
#undef LUMO_EVAL_DOT

////////////////////////////////////////////////////////////////////////////////////////////////
// Unary operators
////////////////////////////////////////////////////////////////////////////////////////////////

Eval::Result Eval::UnaryMinus(const core::type::Type* ty, Args args, const Source& source) {
    auto negate = [&](const constant::Value* c) {
        return Dispatch(SignedNumbers{}, c->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            N v = Read(n, c);
            // Floats need their own branch: computing 0 - x, as the integer branch does, would
            // turn 0.0 into 0.0 and lose the sign.
            if constexpr (IsFloatingPoint<N>) {
                // A sign flip: -(0.0) is -0.0. The f16 constructor quantizes again.
                return MakeScalar(source, c->Type(), N(-v.value));
            } else {
                // Two's complement negation in unsigned form: the most negative value maps to
                // itself instead of overflowing.
                using U = std::make_unsigned_t<typename N::type>;
                // For the i32 -2147483648 the bits are 0x80000000, and 0 - 0x80000000 modulo 2^32
                // is 0x80000000 again. For 5 the result is 0xfffffffb, which is -5. Neither mode
                // reports a problem.
                U bits = static_cast<U>(U{0} - static_cast<U>(v.value));
                return MakeScalar(source, c->Type(), N(static_cast<typename N::type>(bits)));
            }
        });
    };
    return MapElements(ty, negate, args[0]);
}

Eval::Result Eval::Complement(const core::type::Type* ty, Args args, const Source& source) {
    auto complement = [&](const constant::Value* c) {
        return Dispatch(BitwiseNumbers{}, c->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            // Flipping the bits cannot leave the type's range, so there is no overflow to check:
            // abstract-int 5 gives -6 and u32 0 gives 4294967295.
            return MakeScalar(source, c->Type(), N(~Read(n, c).value));
        });
    };
    return MapElements(ty, complement, args[0]);
}

Eval::Result Eval::Not(const core::type::Type* ty, Args args, const Source& source) {
    auto logical_not = [&](const constant::Value* c) {
        return MakeScalar(source, c->Type(), !c->ValueAs<bool>());
    };
    return MapElements(ty, logical_not, args[0]);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Comparisons
////////////////////////////////////////////////////////////////////////////////////////////////

namespace {

/// The number comparisons. f16 operands are already quantized by the read and compare in single
/// precision; every comparison involving NaN is false but !=.
enum class Comparison { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

// Each instantiation compiles all six cases, bool included, although the lists used below give
// bool only to the equality operators.
template <typename N>
bool Compare(Comparison op, N a, N b) {
    // Unwrapping leaves the comparison to the built-in operators: u32 compares unsigned, i32
    // signed, and -0.0 equals 0.0.
    auto x = detail::Raw(a);
    auto y = detail::Raw(b);
    switch (op) {
        case Comparison::kEqual:
            return x == y;
        case Comparison::kNotEqual:
            return x != y;
        case Comparison::kLess:
            return x < y;
        case Comparison::kLessEqual:
            return x <= y;
        case Comparison::kGreater:
            return x > y;
        case Comparison::kGreaterEqual:
            return x >= y;
    }
    return false;
}

}  // namespace

// Two types are in play: Dispatch picks the number type from the operand, while the result is
// built with the deepest element type of ty, a bool. MapElements pairs elements without
// broadcasting, so both operands need the same shape: vec3(1, 2, 3) == vec3(1, 5, 3) gives
// vec3(true, false, true).
#define LUMO_EVAL_COMPARISON(NAME, NUMBERS, OP)                                            \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) { \
        const core::type::Type* el_ty = ty->DeepestElement();                              \
        auto compare = [&](const constant::Value* c0, const constant::Value* c1) {         \
            return Dispatch(NUMBERS{}, c0->Type(), [&](auto n) -> Result {                 \
                return MakeScalar(source, el_ty, Compare(OP, Read(n, c0), Read(n, c1)));   \
            });                                                                            \
        };                                                                                 \
        return MapElements(ty, compare, args[0], args[1]);                                 \
    }

// Equality accepts bool; the orderings do not. A bool finds no match in ArithmeticNumbers, and
// Dispatch would hand back its empty result.
LUMO_EVAL_COMPARISON(Equal, EqualityNumbers, Comparison::kEqual)
LUMO_EVAL_COMPARISON(NotEqual, EqualityNumbers, Comparison::kNotEqual)
LUMO_EVAL_COMPARISON(LessThan, ArithmeticNumbers, Comparison::kLess)
LUMO_EVAL_COMPARISON(LessThanEqual, ArithmeticNumbers, Comparison::kLessEqual)
LUMO_EVAL_COMPARISON(GreaterThan, ArithmeticNumbers, Comparison::kGreater)
LUMO_EVAL_COMPARISON(GreaterThanEqual, ArithmeticNumbers, Comparison::kGreaterEqual)

#undef LUMO_EVAL_COMPARISON

////////////////////////////////////////////////////////////////////////////////////////////////
// Bitwise and logical operators
////////////////////////////////////////////////////////////////////////////////////////////////

namespace {

enum class BitOp { kAnd, kOr, kXor };

// The bool branch treats whatever is not kAnd as an or. That holds because Xor is built on
// BitwiseNumbers, which has no bool; kXor must not be paired with a list that has it.
template <typename N>
N ApplyBitOp(BitOp op, N a, N b) {
    if constexpr (std::is_same_v<N, bool>) {
        // Both operands are constants already: nothing is short-circuited here.
        return op == BitOp::kAnd ? (a && b) : (a || b);
    } else {
        using T = typename N::type;
        switch (op) {
            case BitOp::kAnd:
                return N(static_cast<T>(a.value & b.value));
            case BitOp::kOr:
                return N(static_cast<T>(a.value | b.value));
            case BitOp::kXor:
                return N(static_cast<T>(a.value ^ b.value));
        }
        return N(0);
    }
}

}  // namespace

#define LUMO_EVAL_BITWISE(NAME, NUMBERS, OP)                                                \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) {  \
        const core::type::Type* el_ty = ty->DeepestElement();                               \
        auto bitwise = [&](const constant::Value* c0, const constant::Value* c1) {          \
            return Dispatch(NUMBERS{}, c0->Type(), [&](auto n) -> Result {                  \
                return MakeScalar(source, el_ty, ApplyBitOp(OP, Read(n, c0), Read(n, c1))); \
            });                                                                             \
        };                                                                                  \
        return MapElements(ty, bitwise, args[0], args[1]);                                  \
    }

// The first list lets & and | fold bools as well as integers, while ^ is kept to integers.
LUMO_EVAL_BITWISE(And, BitwiseOrBoolNumbers, BitOp::kAnd)
LUMO_EVAL_BITWISE(Or, BitwiseOrBoolNumbers, BitOp::kOr)
LUMO_EVAL_BITWISE(Xor, BitwiseNumbers, BitOp::kXor)

#undef LUMO_EVAL_BITWISE

Eval::Result Eval::LogicalAnd(const core::type::Type* ty, Args args, const Source& source) {
    // The resolver folds a false left operand itself; only a true one reaches this member.
    LUMO_ASSERT(args[0]->ValueAs<bool>());
    // With the left side known to be true, the right operand is the answer. Scalars only: ty is
    // used directly as the result type and there is no element walk.
    return MakeScalar(source, ty, args[1]->ValueAs<bool>());
}

Eval::Result Eval::LogicalOr(const core::type::Type* ty, Args args, const Source& source) {
    // The resolver folds a true left operand itself; only a false one reaches this member.
    LUMO_ASSERT(!args[0]->ValueAs<bool>());
    return MakeScalar(source, ty, args[1]->ValueAs<bool>());
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Shifts
////////////////////////////////////////////////////////////////////////////////////////////////

Eval::Result Eval::ShiftLeft(const core::type::Type* ty, Args args, const Source& source) {
    // The count is read below as u32 whatever the left type is, so another element type here is an
    // internal compiler error.
    if (!args[1]->Type()->DeepestElement()->Is<core::type::U32>()) {
        LUMO_ICE() << "Element type of rhs of ShiftLeft must be a u32";
    }
    const core::type::Type* el_ty = ty->DeepestElement();
    // Unlike in the arithmetic operators, the two sides may have different number types: Dispatch
    // chooses N for the left value and the count stays u32.
    auto shift = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(BitwiseNumbers{}, c0->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            const N l = Read(n, c0);
            const uint32_t count = c1->ValueAs<u32>().value;

            if constexpr (std::is_same_v<N, AInt>) {
                const uint64_t bits = static_cast<uint64_t>(l.value);
                // Large counts must be dealt with before the mask is built: 63 - count would wrap
                // around in uint32_t, and shifting a 64-bit value by 64 or more is undefined in
                // C++.
                if (count >= 64) {
                    if (l.value == 0) {
                        return MakeScalar(source, el_ty, AInt(0));
                    }
                    OverflowMessage(AddProblem(source), l, "<<", u32(count),
                                    NumberTraits<AInt>::kName);
                    // The problem is already recorded, as an error or, in lenient mode, as a
                    // warning. Lenient mode then keeps the left operand: 1 << 64 gives 1.
                    if (!lenient_) {
                        return Error{};
                    }
                    return MakeScalar(source, el_ty, l);
                }
                // The bits shifted out and the new sign bit must all equal the old sign bit.
                const uint64_t mask = ~uint64_t{0} << (63 - count);
                // These are the top count + 1 bits. For 1 << 62 the mask leaves out bit 0, so top
                // is 0 and the shift passes. For 1 << 63 the mask covers all bits and top is 1,
                // neither empty nor full, so the sign would change. -1 << 63 fills the mask and
                // passes.
                const uint64_t top = bits & mask;
                if (top != 0 && top != mask) {
                    AddProblem(source) << "shift left operation results in sign change";
                    if (!lenient_) {
                        return Error{};
                    }
                }
                // Shifting the unsigned bits and casting back also serves the lenient path after
                // its warning, where 1 << 63 gives the most negative value.
                return MakeScalar(source, el_ty, AInt(static_cast<int64_t>(bits << count)));
            } else {
                // A count of 32 or more has no WGSL meaning for 32-bit operands. The resolver
                // rejects constant counts that large, but other callers fold without that check:
                // like lenient mode, take the count modulo 32 so the result is always defined.
                if (count >= 32 && lenient_) {
                    AddProblem(source)
                        << "shift left value must be less than the bit width of the lhs, which is "
                        << 32;
                }
                // A count of 33 becomes 1 and 4294967295 becomes 31, which keeps the 32-bit shifts
                // below in range.
                const uint32_t c = count % 32;
                const uint32_t bits = static_cast<uint32_t>(l.value);
                if constexpr (std::is_same_v<N, i32>) {
                    // The same sign test on the top c + 1 bits. For 0x40000000 << 1 the mask is
                    // 0xC0000000 and top is 0x40000000, a sign change; -3 << 2 has its three top
                    // bits set and gives -12.
                    const uint32_t mask = ~uint32_t{0} << (31 - c);
                    const uint32_t top = bits & mask;
                    if (top != 0 && top != mask) {
                        AddProblem(source) << "shift left operation results in sign change";
                        if (!lenient_) {
                            return Error{};
                        }
                    }
                    return MakeScalar(source, el_ty, i32(static_cast<int32_t>(bits << c)));
                } else {
                    // Without this return the mask below would shift a 32-bit value by 32, which
                    // is undefined. Counts such as 32 and 64 reduce to 0 and end here too.
                    if (c == 0) {
                        return MakeScalar(source, el_ty, l);
                    }
                    // An unsigned value has no sign to guard, so the test is whether one of the c
                    // bits pushed out is set: 2147483648 << 1 loses its only set bit.
                    const uint32_t mask = ~uint32_t{0} << (32 - c);
                    if ((bits & mask) != 0) {
                        // The message shows the count as given, not the reduced c.
                        OverflowMessage(AddProblem(source), l, "<<", u32(count),
                                        NumberTraits<u32>::kName);
                        if (!lenient_) {
                            return Error{};
                        }
                    }
                    return MakeScalar(source, el_ty, u32(bits << c));
                }
            }
        });
    };
    return MapElements(ty, shift, args[0], args[1]);
}

// Moving bits down cannot overflow, so the lambda has no Error{} path of its own; what it may
// report is the lenient warning about a large count.
Eval::Result Eval::ShiftRight(const core::type::Type* ty, Args args, const Source& source) {
    if (!args[1]->Type()->DeepestElement()->Is<core::type::U32>()) {
        LUMO_ICE() << "Element type of rhs of ShiftRight must be a u32";
    }
    const core::type::Type* el_ty = ty->DeepestElement();
    auto shift = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(BitwiseNumbers{}, c0->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            const N l = Read(n, c0);
            const uint32_t count = c1->ValueAs<u32>().value;

            if constexpr (std::is_same_v<N, AInt>) {
                if (count >= 64) {
                    // The value bits are gone and the sign fills the result: -1 >> 100 is -1 and 5
                    // >> 64 is 0. The branch also keeps the C++ shift below 64, beyond which it is
                    // undefined.
                    return MakeScalar(source, el_ty, AInt(l.value < 0 ? -1 : 0));
                }
                // >> of a negative value is an arithmetic shift since C++20.
                return MakeScalar(source, el_ty, AInt(l.value >> count));
            } else {
                // As for ShiftLeft: counts of 32 or more are taken modulo 32 in both modes.
                if (count >= 32 && lenient_) {
                    AddProblem(source) << "shift right value must be less than the bit width of "
                                          "the lhs, which is "
                                       << 32;
                }
                const uint32_t c = count % 32;
                // The signedness of the stored type picks the kind of shift: i32 -8 >> 1 is -4,
                // while u32 2147483648 >> 31 is 1.
                return MakeScalar(source, el_ty, N(static_cast<typename N::type>(l.value >> c)));
            }
        });
    };
    return MapElements(ty, shift, args[0], args[1]);
}

}  // namespace lumo::core::constant
