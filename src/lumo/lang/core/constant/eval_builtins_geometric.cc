// The constant evaluator's geometric vector builtins: dot, length, distance, normalize,
// faceForward, reflect and refract, with the dot product and length routines they share.
#include "lumo/lang/core/constant/eval.h"

#include <cmath>
#include <cstdint>

#include "lumo/lang/core/constant/eval_internal.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::constant {
namespace {

using detail::ArithmeticNumbers;
using detail::Dispatch;
using detail::FloatNumbers;
using detail::Read;

/// The evaluator steps that the vector routines need, as callables built by the member that
/// calls them: `dot` (x0 .. xn-1, y0 .. yn-1) -> result of the number, `sqrt` (number) -> result
/// of the number, `make` (scalar type, number) -> Eval::Result.
template <typename DOT, typename SQRT, typename MAKE>
struct VectorSteps {
    DOT dot;
    SQRT sqrt;
    MAKE make;
};
template <typename DOT, typename SQRT, typename MAKE>
VectorSteps(DOT, SQRT, MAKE) -> VectorSteps<DOT, SQRT, MAKE>;

/// The dot product of the vectors @p x and @p y through the checked dot kernels, as a scalar of
/// x's element type; products are formed as x[i] * y[i].
template <typename STEPS>
Eval::Result DotProduct(const STEPS& steps, const constant::Value* x, const constant::Value* y) {
    const auto* vec_ty = x->Type()->As<core::type::Vector>();
    LUMO_ASSERT(vec_ty);
    const core::type::Type* el_ty = vec_ty->Type();
    return Dispatch(ArithmeticNumbers{}, x->Index(0)->Type(), [&](auto n) -> Eval::Result {
        using N = decltype(n);
        auto xi = [&](uint32_t i) { return Read(n, x->Index(i)); };
        auto yi = [&](uint32_t i) { return Read(n, y->Index(i)); };
        lumo::Result<N, Eval::Error> r;
        switch (vec_ty->Width()) {
            case 2:
                r = steps.dot(xi(0), xi(1), yi(0), yi(1));
                break;
            case 3:
                r = steps.dot(xi(0), xi(1), xi(2), yi(0), yi(1), yi(2));
                break;
            case 4:
                r = steps.dot(xi(0), xi(1), xi(2), xi(3), yi(0), yi(1), yi(2), yi(3));
                break;
            default:
                LUMO_ICE() << "Expected vector";
        }
        if (r != Success) {
            return Eval::Error{};
        }
        return steps.make(el_ty, r.Get());
    });
}

/// The length of the float scalar or vector @p c as a scalar of type @p t.
template <typename STEPS>
Eval::Result VectorLength(const STEPS& steps, const core::type::Type* t, const constant::Value* c) {
    if (c->Type()->Is<core::type::Vector>()) {
        Eval::Result d = DotProduct(steps, c, c);
        if (d != Success) {
            return d;
        }
        // A sum of squares is never negative, so the root cannot fail in the kernel.
        return Dispatch(FloatNumbers{}, d.Get()->Type(), [&](auto n) -> Eval::Result {
            auto root = steps.sqrt(Read(n, d.Get()));
            if (root != Success) {
                return Eval::Error{};
            }
            return steps.make(t, root.Get());
        });
    }
    return Dispatch(FloatNumbers{}, c->Type(), [&](auto n) -> Eval::Result {
        using N = decltype(n);
        return steps.make(t, N(std::fabs(Read(n, c).value)));
    });
}

}  // namespace

// The vector routines reach the evaluator's private kernels through these callables.
#define LUMO_EVAL_VECTOR_STEPS                                                          \
    VectorSteps {                                                                       \
        [&](auto... v) {                                                                \
            if constexpr (sizeof...(v) == 4) {                                          \
                return Dot2Kernel(source, v...);                                        \
            } else if constexpr (sizeof...(v) == 6) {                                   \
                return Dot3Kernel(source, v...);                                        \
            } else {                                                                    \
                return Dot4Kernel(source, v...);                                        \
            }                                                                           \
        },                                                                              \
            [&](auto x) { return SqrtKernel(source, x); },                              \
            [&](const core::type::Type* t, auto x) { return MakeScalar(source, t, x); } \
    }

Eval::Result Eval::dot(const core::type::Type*, Args args, const Source& source) {
    // The element type of the first vector, not the result type, types the scalar.
    Result r = DotProduct(LUMO_EVAL_VECTOR_STEPS, args[0], args[1]);
    if (r != Success) {
        AddNote(source) << "when calculating dot";
    }
    return r;
}

Eval::Result Eval::length(const core::type::Type* ty, Args args, const Source& source) {
    Result r = VectorLength(LUMO_EVAL_VECTOR_STEPS, ty, args[0]);
    if (r != Success) {
        AddNote(source) << "when calculating length";
    }
    return r;
}

Eval::Result Eval::distance(const core::type::Type* ty, Args args, const Source& source) {
    Result r = Sub(source, args[0]->Type(), args[0], args[1]);
    if (r == Success) {
        r = VectorLength(LUMO_EVAL_VECTOR_STEPS, ty, r.Get());
    }
    if (r != Success) {
        AddNote(source) << "when calculating distance";
    }
    return r;
}

Eval::Result Eval::normalize(const core::type::Type* ty, Args args, const Source& source) {
    Result len = VectorLength(LUMO_EVAL_VECTOR_STEPS, ty->DeepestElement(), args[0]);
    if (len != Success) {
        AddNote(source) << "when calculating normalize";
        return len;
    }
    if (len.Get()->AllZero()) {
        AddProblem(source) << "zero length vector can not be normalized";
        if (!lenient_) {
            return Error{};
        }
        return manager_.Zero(ty);
    }
    // The length is broadcast to every element; a failing division carries no note.
    return Divide(ty, Vector<const constant::Value*, 2>{args[0], len.Get()}, source);
}

Eval::Result Eval::faceForward(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* e1 = args[0];
    Result d = DotProduct(LUMO_EVAL_VECTOR_STEPS, args[1], args[2]);
    if (d != Success) {
        AddNote(source) << "when calculating faceForward";
        return d;
    }
    bool below_zero = false;
    (void)Dispatch(FloatNumbers{}, d.Get()->Type(), [&](auto n) -> Result {
        below_zero = Read(n, d.Get()).value < 0;
        return d;
    });
    if (below_zero) {
        return e1;
    }
    return UnaryMinus(ty, Vector<const constant::Value*, 1>{e1}, source);
}

Eval::Result Eval::reflect(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* e1 = args[0];
    const constant::Value* e2 = args[1];
    const core::type::Type* el_ty = ty->As<core::type::Vector>()->Type();

    // e1 - e2 * (2 * dot(e2, e1))
    Result r = DotProduct(LUMO_EVAL_VECTOR_STEPS, e2, e1);
    if (r == Success) {
        r = Dispatch(FloatNumbers{}, r.Get()->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            const N d = Read(n, r.Get());
            // The doubling reports nothing itself; an infinite result fails in MakeScalar.
            const N two_d = std::is_same_v<N, f16> ? N(d.value * 2) : N(d.value + d.value);
            return MakeScalar(source, el_ty, two_d);
        });
    }
    if (r == Success) {
        r = Mul(source, ty, e2, r.Get());
    }
    if (r == Success) {
        r = Sub(source, ty, e1, r.Get());
    }
    if (r != Success) {
        AddNote(source) << "when calculating reflect";
    }
    return r;
}

Eval::Result Eval::refract(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* e1 = args[0];
    const constant::Value* e2 = args[1];
    const constant::Value* eta = args[2];
    const core::type::Type* el_ty = ty->As<core::type::Vector>()->Type();

    auto fail = [&]() -> Result {
        AddNote(source) << "when calculating refract";
        return Error{};
    };

    Result d = DotProduct(LUMO_EVAL_VECTOR_STEPS, e2, e1);
    if (d != Success) {
        return fail();
    }

    // k = 1 - eta^2 * (1 - dot(e2, e1)^2)
    Result k = Dispatch(FloatNumbers{}, eta->Type(), [&](auto n) -> Result {
        using N = decltype(n);
        const N e = Read(n, eta);
        const N dot = Read(n, d.Get());
        auto t1 = MulKernel(source, e, e);
        if (t1 != Success) {
            return Error{};
        }
        auto t2 = MulKernel(source, dot, dot);
        if (t2 != Success) {
            return Error{};
        }
        auto t3 = SubKernel(source, N(1), t2.Get());
        if (t3 != Success) {
            return Error{};
        }
        auto t4 = MulKernel(source, t1.Get(), t3.Get());
        if (t4 != Success) {
            return Error{};
        }
        auto r = SubKernel(source, N(1), t4.Get());
        if (r != Success) {
            return Error{};
        }
        return MakeScalar(source, el_ty, r.Get());
    });
    if (k != Success) {
        return fail();
    }
    // Total internal reflection: no refracted ray, which is not an error.
    if (k.Get()->ValueAs<AFloat>().value < 0) {
        return manager_.Zero(ty);
    }

    // eta * e1 - (eta * dot(e2, e1) + sqrt(k)) * e2
    Result a = Mul(source, ty, eta, e1);
    if (a != Success) {
        return fail();
    }
    Result t = Dispatch(FloatNumbers{}, eta->Type(), [&](auto n) -> Result {
        const auto s = SqrtKernel(source, Read(n, k.Get()));
        if (s != Success) {
            return Error{};
        }
        auto p = MulKernel(source, Read(n, eta), Read(n, d.Get()));
        if (p != Success) {
            return Error{};
        }
        auto sum = AddKernel(source, p.Get(), s.Get());
        if (sum != Success) {
            return Error{};
        }
        return MakeScalar(source, el_ty, sum.Get());
    });
    if (t != Success) {
        return fail();
    }
    Result b = Mul(source, ty, t.Get(), e2);
    if (b != Success) {
        return fail();
    }
    Result r = Sub(source, ty, a.Get(), b.Get());
    if (r != Success) {
        return fail();
    }
    return r;
}

#undef LUMO_EVAL_VECTOR_STEPS

}  // namespace lumo::core::constant
