// The constant evaluator's trigonometric and hyperbolic builtins.
#include "lumo/lang/core/constant/eval.h"

#include <cmath>

#include "lumo/lang/core/constant/eval_internal.h"

namespace lumo::core::constant {
namespace {

using detail::Dispatch;
using detail::FloatNumbers;
using detail::Read;

// Domains of the builtins that have one. The bounds are exact in every float type, so comparing
// the quantized f16 element with them is comparing with the quantized bounds.
constexpr auto kAnywhere = [](auto) { return true; };
constexpr auto kMinusOneToOneInclusive = [](auto e) { return e >= -1 && e <= 1; };
constexpr auto kOneOrAbove = [](auto e) { return e >= 1; };
constexpr auto kMinusOneToOneExclusive = [](auto e) { return e > -1 && e < 1; };

}  // namespace

// std::NAME takes a float for f32 and f16 elements and a double for abstract-float ones, so the
// function of the element's precision runs; the f16 constructor quantizes the result, and an
// overflowing cosh or sinh is then caught by the scalar's finiteness check.
#define LUMO_EVAL_TRIG(NAME, IN_DOMAIN, MESSAGE)                                           \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) { \
        auto fn = [&](const constant::Value* c) {                                          \
            return Dispatch(FloatNumbers{}, c->Type(), [&](auto n) -> Result {             \
                using N = decltype(n);                                                     \
                const N e = Read(n, c);                                                    \
                if (!IN_DOMAIN(e.value)) {                                                 \
                    AddProblem(source) << MESSAGE;                                         \
                    if (!lenient_) {                                                       \
                        return Error{};                                                    \
                    }                                                                      \
                    return manager_.Zero(c->Type());                                       \
                }                                                                          \
                return MakeScalar(source, c->Type(), N(std::NAME(e.value)));               \
            });                                                                            \
        };                                                                                 \
        return MapElements(ty, fn, args[0]);                                               \
    }

LUMO_EVAL_TRIG(acos,
               kMinusOneToOneInclusive,
               "acos must be called with a value in the range [-1 .. 1] (inclusive)")
LUMO_EVAL_TRIG(asin,
               kMinusOneToOneInclusive,
               "asin must be called with a value in the range [-1 .. 1] (inclusive)")
LUMO_EVAL_TRIG(acosh, kOneOrAbove, "acosh must be called with a value >= 1.0")
LUMO_EVAL_TRIG(atanh,
               kMinusOneToOneExclusive,
               "atanh must be called with a value in the range (-1 .. 1) (exclusive)")
LUMO_EVAL_TRIG(asinh, kAnywhere, "")
LUMO_EVAL_TRIG(atan, kAnywhere, "")
LUMO_EVAL_TRIG(cos, kAnywhere, "")
LUMO_EVAL_TRIG(cosh, kAnywhere, "")
LUMO_EVAL_TRIG(sin, kAnywhere, "")
LUMO_EVAL_TRIG(sinh, kAnywhere, "")
LUMO_EVAL_TRIG(tan, kAnywhere, "")
LUMO_EVAL_TRIG(tanh, kAnywhere, "")

#undef LUMO_EVAL_TRIG

Eval::Result Eval::atan2(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(FloatNumbers{}, c0->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            // The first argument is y, the second x.
            return MakeScalar(source, c0->Type(),
                              N(std::atan2(Read(n, c0).value, Read(n, c1).value)));
        });
    };
    return MapElements(ty, fn, args[0], args[1]);
}

}  // namespace lumo::core::constant
