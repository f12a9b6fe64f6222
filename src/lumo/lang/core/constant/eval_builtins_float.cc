// The constant evaluator's exponential, rounding and other element-wise float builtins, with the
// structure-returning frexp and modf and the paired walk of ldexp.
#include "lumo/lang/core/constant/eval.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "lumo/lang/core/constant/eval_internal.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::constant {
namespace {

using detail::Dispatch;
using detail::FloatNumbers;
using detail::NumberTraits;
using detail::OverflowMessage;
using detail::Read;
using detail::SignedNumbers;

/// The element function of a one-operand float builtin: dispatches on the element's type and
/// hands @p f the element read as that type, and the element's type.
template <typename F>
auto OnFloat(F f) {
    // Copies f into the returned closure, because the parameter is gone once OnFloat returns. The
    // builtins' own lambdas capture their locals by reference, so the closure must be used before
    // the builtin returns.
    return [f](const constant::Value* c) {
        // The value n serves to carry the number type: Read uses it to choose what to read the
        // element as, and f is instantiated once for each type in FloatNumbers.
        return Dispatch(FloatNumbers{}, c->Type(),
                        [&](auto n) -> Eval::Result { return f(Read(n, c), c->Type()); });
    };
}

/// The same for three operands of one type.
template <typename F>
auto OnFloat3(F f) {
    // Only the first operand's type is dispatched on; the other two are read as that same type.
    // The operands must therefore share one element type by the time they get here.
    return [f](const constant::Value* c0, const constant::Value* c1, const constant::Value* c2) {
        return Dispatch(FloatNumbers{}, c0->Type(), [&](auto n) -> Eval::Result {
            return f(Read(n, c0), Read(n, c1), Read(n, c2), c0->Type());
        });
    };
}

/// The same for two operands of one type.
template <typename F>
auto OnFloat2(F f) {
    return [f](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(FloatNumbers{}, c0->Type(), [&](auto n) -> Eval::Result {
            return f(Read(n, c0), Read(n, c1), c0->Type());
        });
    };
}

/// The double nearest pi. Narrowed to f32 it is the single nearest pi; to f16, 3.140625.
constexpr double kPi = 3.141592653589793;

/// The largest exponent ldexp accepts for a result of type N: the exponent bias plus one.
template <typename N>
constexpr int64_t LdexpLimit() {
    // The limit is one above the largest exponent of a finite power of two because the mantissa
    // may be below 1: for f32, ldexp(0.5, 128) is 2^127 and still fits, while 2^128 itself does
    // not.
    if constexpr (std::is_same_v<N, AFloat>) {
        return 1024;
    } else if constexpr (std::is_same_v<N, f32>) {
        return 128;
    } else {
        return 16;
    }
}

}  // namespace

////////////////////////////////////////////////////////////////////////////////////////////////
// Rounding
////////////////////////////////////////////////////////////////////////////////////////////////

// std:: functions take a float for f32 and f16 and a double for abstract-float, so each runs in
// the element's own precision; the f16 constructor quantizes the result.
#define LUMO_EVAL_ROUNDING(NAME)                                                           \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) { \
        auto fn = OnFloat([&](auto e, const core::type::Type* t) -> Result {               \
            using N = decltype(e);                                                         \
            return MakeScalar(source, t, N(std::NAME(e.value)));                           \
        });                                                                                \
        return MapElements(ty, fn, args[0]);                                               \
    }

// NAME is pasted in as both the Eval method and the std:: function, so the macro works only where
// the two names agree.
LUMO_EVAL_ROUNDING(ceil)
LUMO_EVAL_ROUNDING(floor)
LUMO_EVAL_ROUNDING(trunc)

#undef LUMO_EVAL_ROUNDING

Eval::Result Eval::fract(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = OnFloat([&](auto e, const core::type::Type* t) -> Result {
        using N = decltype(e);
        // Subtracts the floor, not the truncated value, so a negative number gives a non-negative
        // fraction: fract(-1.25) = -1.25 - (-2) = 0.75, where modf gives -0.25.
        return MakeScalar(source, t, N(e.value - std::floor(e.value)));
    });
    return MapElements(ty, fn, args[0]);
}

Eval::Result Eval::round(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = OnFloat([&](auto e, const core::type::Type* t) -> Result {
        using N = decltype(e);
        using T = typename N::type;
        T integral = 0;
        // Both parts carry the sign of the operand: -2.5 splits into -2 and -0.5, which is why the
        // tie test takes the absolute value.
        const T fraction = std::modf(e.value, &integral);
        if (std::fabs(fraction) != T(0.5)) {
            // std::round sends ties away from zero, so it can be used only after ties have been
            // ruled out.
            return MakeScalar(source, t, N(std::round(e.value)));
        }
        // A tie goes to the even neighbour. For a negative value the neighbour away from zero
        // is |integral - 1|, so the parity test below reads a non-negative number.
        if (std::signbit(integral)) {
            // For -2.5, integral is -2 and becomes |-3| = 3, which is odd, so ceil gives -2. For
            // -3.5 it becomes 4, which is even, so floor gives -4. The sign is read with signbit
            // because -0.5 has an integral part of -0.0: a test for less than zero would miss it
            // and round to -1 instead of -0.0.
            integral = std::fabs(integral - 1);
        }
        // The conversion cannot overflow: a number with a fraction of one half is below 2^52 even
        // in double precision.
        const bool odd = (static_cast<uint64_t>(integral) & 1) != 0;
        return MakeScalar(source, t, N(odd ? std::ceil(e.value) : std::floor(e.value)));
    });
    return MapElements(ty, fn, args[0]);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Exponentials, logarithms and roots
////////////////////////////////////////////////////////////////////////////////////////////////

#define LUMO_EVAL_EXP(NAME, BASE)                                                          \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) { \
        auto fn = OnFloat([&](auto e, const core::type::Type* t) -> Result {               \
            using N = decltype(e);                                                         \
            const N r(std::NAME(e.value));                                                 \
            if (!std::isfinite(r.value)) {                                                 \
                AddProblem(source) << BASE "^" << e.value << " cannot be represented as '" \
                                   << NumberTraits<N>::kName << "'";                       \
                if (!lenient_) {                                                           \
                    return Error{};                                                        \
                }                                                                          \
                return manager_.Zero(t);                                                   \
            }                                                                              \
            return MakeScalar(source, t, r);                                               \
        });                                                                                \
        return MapElements(ty, fn, args[0]);                                               \
    }

// The result is tested after narrowing to the element's type, so the limit follows that type:
// exp(89) is about 4.5e38 and too large for f32, and exp2(16) = 65536 is too large for f16. A
// result that underflows to 0 is finite and passes without a report.
LUMO_EVAL_EXP(exp, "e")
LUMO_EVAL_EXP(exp2, "2")

#undef LUMO_EVAL_EXP

#define LUMO_EVAL_LOG(NAME)                                                                \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) { \
        auto fn = OnFloat([&](auto e, const core::type::Type* t) -> Result {               \
            using N = decltype(e);                                                         \
            /* -0.0 is not above zero either. */                                           \
            if (!(e.value > 0)) {                                                          \
                AddProblem(source) << #NAME " must be called with a value > 0";            \
                if (!lenient_) {                                                           \
                    return Error{};                                                        \
                }                                                                          \
                return manager_.Zero(t);                                                   \
            }                                                                              \
            return MakeScalar(source, t, N(std::NAME(e.value)));                           \
        });                                                                                \
        return MapElements(ty, fn, args[0]);                                               \
    }

LUMO_EVAL_LOG(log)
LUMO_EVAL_LOG(log2)

#undef LUMO_EVAL_LOG

Eval::Result Eval::sqrt(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = OnFloat([&](auto e, const core::type::Type* t) -> Result {
        // SqrtKernel reports a negative operand itself, with a message that already names sqrt, so
        // no note is added here. In lenient mode it returns 0 and the fold goes on.
        auto r = SqrtKernel(source, e);
        if (r != Success) {
            return Error{};
        }
        return MakeScalar(source, t, r.Get());
    });
    return MapElements(ty, fn, args[0]);
}

Eval::Result Eval::inverseSqrt(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = OnFloat([&](auto e, const core::type::Type* t) -> Result {
        using N = decltype(e);
        // Written as a negated comparison so that NaN is rejected along with negative numbers and
        // both zeros. Testing before the kernels run gives a message that names inverseSqrt and
        // keeps a zero root from reaching the division.
        if (!(e.value > 0)) {
            AddProblem(source) << "inverseSqrt must be called with a value > 0";
            if (!lenient_) {
                return Error{};
            }
            return manager_.Zero(t);
        }
        auto s = SqrtKernel(source, e);
        // Rounds twice, once for the root and once for the quotient, each time to the element's
        // type. If the root failed the division is skipped; the explicit NumberResult gives both
        // arms of the conditional the same type.
        auto r = s == Success ? DivKernel(source, N(1), s.Get()) : NumberResult<N>(Error{});
        if (r != Success) {
            AddNote(source) << "when calculating inverseSqrt";
            return Error{};
        }
        return MakeScalar(source, t, r.Get());
    });
    return MapElements(ty, fn, args[0]);
}

Eval::Result Eval::pow(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = OnFloat2([&](auto e1, auto e2, const core::type::Type* t) -> Result {
        using N = decltype(e1);
        // A negative base is rejected even when the exponent is integral: WGSL defines pow
        // through exp2(e2 * log2(e1)).
        bool ok = !(e1.value < 0) && !(e1.value == 0 && e2.value <= 0);
        N r(0);
        if (ok) {
            // Reached only after the domain test, which std::pow could not replace: it returns 1
            // for 0^0 and 4 for (-2)^2, both finite. What remains for the finiteness test is
            // overflow, such as 2^16 = 65536 in f16. Zero raised to a positive power passes and
            // gives 0.
            r = N(std::pow(e1.value, e2.value));
            ok = std::isfinite(r.value);
        }
        if (!ok) {
            OverflowMessage(AddProblem(source), e1, "^", e2, NumberTraits<N>::kName);
            if (!lenient_) {
                return Error{};
            }
            return manager_.Zero(t);
        }
        return MakeScalar(source, t, r);
    });
    return MapElements(ty, fn, args[0], args[1]);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Angles and fused-looking arithmetic
////////////////////////////////////////////////////////////////////////////////////////////////

// The factor is rounded to the element's type before the multiplication (57.3125 for f16).
#define LUMO_EVAL_ANGLE(NAME, NUMERATOR, DENOMINATOR)                                              \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) {         \
        auto fn = OnFloat([&](auto e, const core::type::Type* t) -> Result {                       \
            using N = decltype(e);                                                                 \
            auto factor = DivKernel(source, N(NUMERATOR), N(DENOMINATOR));                         \
            auto r =                                                                               \
                factor == Success ? MulKernel(source, e, factor.Get()) : NumberResult<N>(Error{}); \
            if (r != Success) {                                                                    \
                AddNote(source) << "when calculating " #NAME;                                      \
                return Error{};                                                                    \
            }                                                                                      \
            return MakeScalar(source, t, r.Get());                                                 \
        });                                                                                        \
        return MapElements(ty, fn, args[0]);                                                       \
    }

// The division cannot fail for these constants, but the multiplication can: degrees(1200) in f16
// is 1200 * 57.3125 = 68775, above 65504. MulKernel then reports the two factors, and the note
// tells the user which builtin they came from. In lenient mode the kernel returns 0, so no note is
// added.
LUMO_EVAL_ANGLE(degrees, 180, kPi)
LUMO_EVAL_ANGLE(radians, kPi, 180)

#undef LUMO_EVAL_ANGLE

Eval::Result Eval::fma(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = OnFloat3([&](auto e1, auto e2, auto e3, const core::type::Type* t) -> Result {
        using N = decltype(e1);
        // Not fused: the product is rounded, and an overflowing product fails on its own.
        auto product = MulKernel(source, e1, e2);
        // In f16, fma(256, 256, -40960) is reported even though the exact result 24576 would fit,
        // since the product 65536 does not. Strict mode skips the addition; lenient mode goes on
        // with a product of 0 and returns -40960.
        auto r =
            product == Success ? AddKernel(source, product.Get(), e3) : NumberResult<N>(Error{});
        if (r != Success) {
            AddNote(source) << "when calculating fma";
            return Error{};
        }
        return MakeScalar(source, t, r.Get());
    });
    return MapElements(ty, fn, args[0], args[1], args[2]);
}

Eval::Result Eval::smoothstep(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = OnFloat3([&](auto low, auto high, auto x, const core::type::Type* t) -> Result {
        using N = decltype(low);
        // Only equal edges are refused; reversed ones work, because both differences change sign
        // together. In lenient mode the computation continues and the division by zero below adds
        // a second report. DivKernel then hands back its dividend, so low = high = 2 with x = 5
        // gives 3, which is clamped to 1.
        if (low.value == high.value) {
            AddProblem(source) << "smoothstep called with 'low' (" << low.value
                               << ") equal to 'high' (" << high.value << ")";
            if (!lenient_) {
                return Error{};
            }
        }
        // The kernel that failed has already reported the problem; this only adds the note that
        // names the builtin, and is shared by every exit below. Lenient mode does not get here
        // through these kernels, since they return a replacement value instead of Error.
        auto fail = [&]() -> Result {
            AddNote(source) << "when calculating smoothstep";
            return Error{};
        };
        // Both differences are computed before either is looked at, so lenient mode reports
        // both of them.
        auto a = SubKernel(source, x, low);
        auto b = SubKernel(source, high, low);
        if (a != Success || b != Success) {
            return fail();
        }
        // Position of x between the edges, not yet limited: for low = 0, high = 8 and x = 2 it is
        // 0.25. An x outside the edges gives a value below 0 or above 1, which the clamp then cuts
        // off.
        auto t0 = DivKernel(source, a.Get(), b.Get());
        if (t0 != Success) {
            return fail();
        }
        auto clamped = ClampKernel(source, t0.Get(), N(0), N(1));
        if (clamped != Success) {
            return fail();
        }
        // From here the polynomial t * t * (3 - 2 * t) is evaluated one rounded step at a time.
        // For t = 0.25 that is t2 = 0.0625, u = 0.5, v = 2.5 and a result of 0.15625. Reordering
        // the steps could change the last bit of a result.
        auto t2 = MulKernel(source, clamped.Get(), clamped.Get());
        auto u = MulKernel(source, N(2), clamped.Get());
        if (t2 != Success || u != Success) {
            return fail();
        }
        auto v = SubKernel(source, N(3), u.Get());
        if (v != Success) {
            return fail();
        }
        auto r = MulKernel(source, t2.Get(), v.Get());
        if (r != Success) {
            return fail();
        }
        return MakeScalar(source, t, r.Get());
    });
    return MapElements(ty, fn, args[0], args[1], args[2]);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Comparisons and signs
////////////////////////////////////////////////////////////////////////////////////////////////

Eval::Result Eval::step(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = OnFloat2([&](auto edge, auto x, const core::type::Type* t) -> Result {
        using N = decltype(edge);
        // The comparison is strict, so x equal to the edge counts as having reached it: step(2, 2)
        // is 1.
        return MakeScalar(source, t, N(edge.value > x.value ? 0 : 1));
    });
    return MapElements(ty, fn, args[0], args[1]);
}

Eval::Result Eval::saturate(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = OnFloat([&](auto e, const core::type::Type* t) -> Result {
        using N = decltype(e);
        // Plain comparisons: -0.0 is neither below 0 nor above 1 and stays -0.0.
        if (e.value < 0) {
            return MakeScalar(source, t, N(0));
        }
        if (e.value > 1) {
            return MakeScalar(source, t, N(1));
        }
        // A value from 0 to 1 is returned as it was read, with no arithmetic and so no rounding.
        return MakeScalar(source, t, e);
    });
    return MapElements(ty, fn, args[0]);
}

Eval::Result Eval::sign(const core::type::Type* ty, Args args, const Source& source) {
    // Dispatches over SignedNumbers, not FloatNumbers, so it cannot be built with OnFloat and does
    // its own reading of the element.
    auto fn = [&](const constant::Value* c) {
        return Dispatch(SignedNumbers{}, c->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            const N e = Read(n, c);
            // The float zero is +0: sign(-0.0) is 0.0.
            const int s = e.value < 0 ? -1 : (e.value > 0 ? 1 : 0);
            return MakeScalar(source, c->Type(), N(s));
        });
    };
    return MapElements(ty, fn, args[0]);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// ldexp, frexp and modf
////////////////////////////////////////////////////////////////////////////////////////////////

Eval::Result Eval::ldexp(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* e1 = args[0];
    const constant::Value* e2 = args[1];
    // For a vector result this is the type of one element and for a scalar the type itself, so the
    // element function below can build its values the same way in both cases.
    const core::type::Type* el_ty = ty->DeepestElement();

    // The operands have different number types, so the pair does not fit OnFloat2. Only the
    // mantissa's type is dispatched on, and the exponent's type follows from it.
    auto element = [&](const constant::Value* c1, const constant::Value* c2) {
        return Dispatch(FloatNumbers{}, c1->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            const N mantissa = Read(n, c1);
            // Abstract-float pairs with an abstract-int exponent, the concrete types with i32.
            const int64_t exponent =
                std::is_same_v<N, AFloat> ? c2->ValueAs<AInt>().value : c2->ValueAs<i32>().value;
            constexpr int64_t kLimit = LdexpLimit<N>();
            // Only the upper side is an error. A very negative exponent is accepted and shrinks
            // the result towards zero.
            if (exponent > kLimit) {
                AddProblem(source) << "e2 must be less than or equal to " << kLimit;
                if (!lenient_) {
                    return Error{};
                }
                return manager_.Zero(el_ty);
            }
            // std::ldexp takes an int. An abstract-int exponent below that range would wrap when
            // narrowed (ldexp(1.0, -4294967296) would give 1.0); any exponent at or below
            // INT_MIN already gives a zero of the mantissa's sign, so clamp to it.
            const int clamped = exponent < std::numeric_limits<int>::min()
                                    ? std::numeric_limits<int>::min()
                                    : static_cast<int>(exponent);
            // Scaling is done in double for each element type and narrowed afterwards by N(r).
            // Multiplying by a power of two leaves the significand alone within double's normal
            // range, so an f32 or f16 result is rounded once, at the narrowing.
            const double r = std::ldexp(static_cast<double>(mantissa.value), clamped);
            return MakeScalar(source, el_ty, N(r));
        });
    };

    const core::type::ElementsResult elements = e1->Type()->Elements(nullptr, 0);
    // With nullptr as the fallback, a type without elements answers with a null type. That marks a
    // scalar mantissa, which needs one call and no composite.
    if (elements.type == nullptr) {
        return element(e1, e2);
    }
    // A scalar exponent is reused for each element of the mantissa: ldexp((1, 2), 3) gives (8,
    // 16). A vector exponent is read at the same index, so it needs at least as many elements as
    // the mantissa.
    const bool vector_exponent = e2->Type()->Elements(nullptr, 0).type != nullptr;
    Vector<const constant::Value*, 4> results;
    for (uint32_t i = 0; i < elements.count; i++) {
        Result r = element(e1->Index(i), vector_exponent ? e2->Index(i) : e2);
        // The first failing element ends the fold, so strict mode reports one problem for a
        // vector. Lenient mode stores a zero for a bad element and continues with the next.
        if (r != Success) {
            return r;
        }
        results.Push(r.Get());
    }
    return manager_.Composite(ty, results);
}

Eval::Result Eval::frexp(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* e = args[0];

    // Holds the two halves of one element so that the lambda below can return them together or
    // fail as a whole.
    struct Split {
        const constant::Value* fract = nullptr;
        const constant::Value* exp = nullptr;
    };
    // Each element is split in double precision; the fract is then narrowed to the element's
    // type (exact: it keeps the element's significand) and the exponent becomes an i32, or an
    // abstract-int for an abstract-float element.
    auto split = [&](const constant::Value* c) -> lumo::Result<Split, Error> {
        int exponent = 0;
        // Gives a fraction whose magnitude is at least 0.5 and below 1, with the operand's sign:
        // 6.0 becomes 0.75 and 3, since 0.75 * 2^3 = 6. Zero gives 0 for both.
        const double fraction = std::frexp(c->ValueAs<AFloat>().value, &exponent);
        Result fract;
        Result exp;
        const core::type::Type* c_ty = c->Type();
        if (detail::IsExactly<f32>(c_ty)) {
            fract = MakeScalar(source, manager_.types.Get<core::type::F32>(), f32(fraction));
            exp = MakeScalar(source, manager_.types.Get<core::type::I32>(), i32(exponent));
        } else if (detail::IsExactly<f16>(c_ty)) {
            fract = MakeScalar(source, manager_.types.Get<core::type::F16>(), f16(fraction));
            exp = MakeScalar(source, manager_.types.Get<core::type::I32>(), i32(exponent));
        } else if (detail::IsExactly<AFloat>(c_ty)) {
            fract = MakeScalar(source, manager_.types.Get<core::type::AbstractFloat>(),
                               AFloat(fraction));
            exp = MakeScalar(source, manager_.types.Get<core::type::AbstractInt>(), AInt(exponent));
        } else {
            LUMO_ICE() << "unhandled element type for frexp: " << c_ty->FriendlyName();
        }
        if (fract != Success || exp != Success) {
            return Error{};
        }
        return Split{fract.Get(), exp.Get()};
    };

    const core::type::ElementsResult elements = e->Type()->Elements(nullptr, 0);
    if (elements.type == nullptr) {
        auto s = split(e);
        if (s != Success) {
            return Error{};
        }
        // The fraction goes first and the exponent second, and the vector path at the end keeps
        // the same order; it has to match the member order of the structure type ty.
        return manager_.Composite(ty, Vector<const constant::Value*, 2>{s->fract, s->exp});
    }
    // The results arrive as one pair per element, but the structure holds one vector per member,
    // so the halves are collected separately: (6, 0.5) gives the fractions (0.75, 0.5) and the
    // exponents (3, 0).
    Vector<const constant::Value*, 4> fracts;
    Vector<const constant::Value*, 4> exps;
    for (uint32_t i = 0; i < elements.count; i++) {
        auto s = split(e->Index(i));
        if (s != Success) {
            return Error{};
        }
        fracts.Push(s->fract);
        exps.Push(s->exp);
    }
    // The vector types are taken from the first results, so the choice between i32 and
    // abstract-int is made once, in the lambda. This needs at least one element.
    const auto* fract_ty = manager_.types.vec(fracts[0]->Type(), elements.count);
    const auto* exp_ty = manager_.types.vec(exps[0]->Type(), elements.count);
    return manager_.Composite(
        ty, Vector<const constant::Value*, 2>{manager_.Composite(fract_ty, fracts),
                                              manager_.Composite(exp_ty, exps)});
}

Eval::Result Eval::modf(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* e = args[0];
    auto fract_fn = OnFloat([&](auto x, const core::type::Type* t) -> Result {
        using N = decltype(x);
        // Truncation rounds towards zero, so the fraction keeps the operand's sign and the two
        // parts add up to it: -1.25 gives -0.25 and -1.
        return MakeScalar(source, t, N(x.value - std::trunc(x.value)));
    });
    auto whole_fn = OnFloat([&](auto x, const core::type::Type* t) -> Result {
        using N = decltype(x);
        return MakeScalar(source, t, N(std::trunc(x.value)));
    });
    // Mapped with the operand's type and not with ty, which is the structure type. Each of the two
    // passes yields a whole member, scalar or vector, so no separate vector path is needed as in
    // frexp.
    Result fract = MapElements(e->Type(), fract_fn, e);
    if (fract != Success) {
        return fract;
    }
    Result whole = MapElements(e->Type(), whole_fn, e);
    if (whole != Success) {
        return whole;
    }
    // The fraction comes first and the whole part second, in the order of the structure's members.
    return manager_.Composite(ty, Vector<const constant::Value*, 2>{fract.Get(), whole.Get()});
}

}  // namespace lumo::core::constant
