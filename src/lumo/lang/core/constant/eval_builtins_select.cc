// The constant evaluator's builtins that take a magnitude, compare, bound, choose or blend values:
// abs, min, max, clamp, select, all, any and mix.
#include "lumo/lang/core/constant/eval.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "lumo/lang/core/constant/eval_internal.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::constant {
namespace {

using detail::ArithmeticNumbers;
using detail::Dispatch;
using detail::FloatNumbers;
using detail::Read;

/// The two-operand walk that also hands each scalar element pair its position, counted from
/// @p index: @p f (c0 element, c1 element, position) -> Eval::Result.
template <typename F>
Eval::Result MapElementsIndexed(Manager& manager,
                                const core::type::Type* ty,
                                const F& f,
                                uint32_t index,
                                const constant::Value* c0,
                                const constant::Value* c1) {
    // The operand's own type decides whether to descend. A null element type marks a scalar, which
    // goes to the callback with the position reached so far.
    const core::type::ElementsResult elements = c0->Type()->Elements(nullptr, 0);
    if (elements.type == nullptr) {
        return f(c0, c1, index);
    }
    // The result type descends together with the operands, so Composite below gets the type that
    // belongs to its level.
    const core::type::Type* el_ty = ty->Elements(ty).type;
    Vector<const constant::Value*, 8> results;
    results.Reserve(elements.count);
    for (uint32_t i = 0; i < elements.count; i++) {
        // A vector walked from index 0 hands its element i the position i, which lets a callback
        // look up the matching element of a third operand.
        Eval::Result r =
            MapElementsIndexed(manager, el_ty, f, index + i, c0->Index(i), c1->Index(i));
        // The first failure ends the walk, so later elements are not evaluated and add no
        // diagnostics.
        if (r != Success) {
            return r;
        }
        results.Push(r.Get());
    }
    return manager.Composite(ty, results);
}

}  // namespace

Eval::Result Eval::abs(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = [&](const constant::Value* c) {
        // Dispatch calls the lambda with a value of the number type that matches the element. Here
        // n serves only to name that type and to pick the right Read.
        return Dispatch(ArithmeticNumbers{}, c->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            const N e = Read(n, c);
            if constexpr (IsFloatingPoint<N>) {
                // Clears the sign bit: abs(-0.0) is 0.0.
                return MakeScalar(source, c->Type(), N(std::fabs(e.value)));
            } else if constexpr (std::is_same_v<N, u32>) {
                return MakeScalar(source, c->Type(), e);
            } else {
                // The most negative value has no positive counterpart and is its own result,
                // as two's complement negation gives.
                if (e.value == std::numeric_limits<typename N::type>::lowest()) {
                    // Returning early also avoids negating this value, which would be signed
                    // overflow and undefined in C++.
                    return MakeScalar(source, c->Type(), e);
                }
                // The lowest value is already handled, so the negation fits the type: -7 gives 7.
                return MakeScalar(source, c->Type(), N(e.value < 0 ? -e.value : e.value));
            }
        });
    };
    return MapElements(ty, fn, args[0]);
}

// One comparison each; when it is false (equal values, 0.0 against -0.0) the first operand wins.
Eval::Result Eval::min(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(ArithmeticNumbers{}, c0->Type(), [&](auto n) -> Result {
            const auto e1 = Read(n, c0);
            const auto e2 = Read(n, c1);
            // The second operand is taken only when it is strictly smaller: min(5, 3) gives 3,
            // while min(-0.0, 0.0) keeps -0.0. Swapping the operands or using >= would change
            // which zero comes out.
            return MakeScalar(source, c0->Type(), e1.value > e2.value ? e2 : e1);
        });
    };
    return MapElements(ty, fn, args[0], args[1]);
}

Eval::Result Eval::max(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = [&](const constant::Value* c0, const constant::Value* c1) {
        return Dispatch(ArithmeticNumbers{}, c0->Type(), [&](auto n) -> Result {
            const auto e1 = Read(n, c0);
            const auto e2 = Read(n, c1);
            // Mirrors min with the comparison turned round. Both operands are read in the
            // element's type, so a u32 of 0xffffffff is larger than 1, whereas an i32 of -1 is
            // smaller.
            return MakeScalar(source, c0->Type(), e1.value < e2.value ? e2 : e1);
        });
    };
    return MapElements(ty, fn, args[0], args[1]);
}

Eval::Result Eval::clamp(const core::type::Type* ty, Args args, const Source& source) {
    auto fn = [&](const constant::Value* c0, const constant::Value* c1, const constant::Value* c2) {
        return Dispatch(ArithmeticNumbers{}, c0->Type(), [&](auto n) -> Result {
            // The operands are value, low and high, in that order. The bounds come from the
            // program being evaluated here, so low may exceed high and the result has to be
            // checked.
            auto r = ClampKernel(source, Read(n, c0), Read(n, c1), Read(n, c2));
            if (r != Success) {
                // The kernel's result holds a number rather than a constant, so its failure is
                // passed on as a new Error.
                return Error{};
            }
            return MakeScalar(source, c0->Type(), r.Get());
        });
    };
    return MapElements(ty, fn, args[0], args[1], args[2]);
}

Eval::Result Eval::select_bool(const core::type::Type* ty, Args args, const Source&) {
    // One condition governs the whole value, so it is read once, outside the walk. The arguments
    // are the false value, the true value and then the condition.
    const bool cond = args[2]->ValueAs<bool>();
    // Interning makes the chosen element the result scalar itself.
    auto fn = [&](const constant::Value* f, const constant::Value* t) -> Result {
        return cond ? t : f;
    };
    return MapElements(ty, fn, args[0], args[1]);
}

Eval::Result Eval::select_boolvec(const core::type::Type* ty, Args args, const Source&) {
    const constant::Value* cond = args[2];
    auto fn = [&](const constant::Value* f, const constant::Value* t, uint32_t i) -> Result {
        // Here the condition has an element per component, found by the position that
        // MapElementsIndexed supplies. Selecting from (1, 2, 3) and (4, 5, 6) with (true, false,
        // true) gives (4, 2, 6).
        return cond->Index(i)->ValueAs<bool>() ? t : f;
    };
    return MapElementsIndexed(manager_, ty, fn, 0, args[0], args[1]);
}

Eval::Result Eval::all(const core::type::Type* ty, Args args, const Source& source) {
    // False counts as zero, so all components are true exactly when none is zero. A single bool
    // goes the same way.
    return MakeScalar(source, ty, !args[0]->AnyZero());
}

Eval::Result Eval::any(const core::type::Type* ty, Args args, const Source& source) {
    // Some component is true exactly when the components are not all zero: (true, false) gives
    // true and (false, false) gives false.
    return MakeScalar(source, ty, !args[0]->AllZero());
}

Eval::Result Eval::mix(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* e3 = args[2];
    const bool vector_factor = e3->Type()->Is<core::type::Vector>();
    auto fn = [&](const constant::Value* c1, const constant::Value* c2, uint32_t i) {
        // A scalar factor is shared by all elements, while a vector factor is indexed by position.
        // This is why mix uses the indexed walk.
        const constant::Value* c3 = vector_factor ? e3->Index(i) : e3;
        return Dispatch(FloatNumbers{}, c1->Type(), [&](auto n) -> Result {
            using N = decltype(n);
            // For e1 = 0, e2 = 10 and a factor of 0.25, the steps give 0.75, 0, 2.5 and at last
            // 2.5.
            const N factor = Read(n, c3);
            // e1 * (1 - f) + e2 * f, each step checked in the element's type.
            auto s = SubKernel(source, N(1), factor);
            // A failing step ends the element at once, so an overflow in an intermediate product
            // fails the fold even if the final sum would have been in range.
            if (s != Success) {
                return Error{};
            }
            auto x = MulKernel(source, Read(n, c1), s.Get());
            if (x != Success) {
                return Error{};
            }
            auto y = MulKernel(source, Read(n, c2), factor);
            if (y != Success) {
                return Error{};
            }
            auto r = AddKernel(source, x.Get(), y.Get());
            if (r != Success) {
                return Error{};
            }
            return MakeScalar(source, c1->Type(), r.Get());
        });
    };
    Result r = MapElementsIndexed(manager_, ty, fn, 0, args[0], args[1]);
    // The note is added after the walk, not in the callback, so a failing vector gets one note. A
    // lenient fold that succeeds with a warning gets none.
    if (r != Success) {
        AddNote(source) << "when calculating mix";
    }
    return r;
}

}  // namespace lumo::core::constant
