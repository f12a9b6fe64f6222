// Helpers shared by the constant evaluator's source files: the number-type dispatch, the
// element-wise walks and the overflow message.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_EVAL_INTERNAL_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_EVAL_INTERNAL_H_

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo::core::constant::detail {

/// The core type class and message name of each number type.
template <typename N>
struct NumberTraits;
template <>
struct NumberTraits<AInt> {
    using CoreType = core::type::AbstractInt;
    static constexpr std::string_view kName = "abstract-int";
};
template <>
struct NumberTraits<AFloat> {
    using CoreType = core::type::AbstractFloat;
    static constexpr std::string_view kName = "abstract-float";
};
template <>
struct NumberTraits<f32> {
    using CoreType = core::type::F32;
    static constexpr std::string_view kName = "f32";
};
template <>
struct NumberTraits<f16> {
    using CoreType = core::type::F16;
    static constexpr std::string_view kName = "f16";
};
template <>
struct NumberTraits<i32> {
    using CoreType = core::type::I32;
    static constexpr std::string_view kName = "i32";
};
template <>
struct NumberTraits<u32> {
    using CoreType = core::type::U32;
    static constexpr std::string_view kName = "u32";
};
template <>
struct NumberTraits<bool> {
    using CoreType = core::type::Bool;
    static constexpr std::string_view kName = "bool";
};

/// An ordered list of number types to dispatch over.
template <typename... NUMBERS>
struct NumberList {};

using ArithmeticNumbers = NumberList<AInt, AFloat, f32, i32, u32, f16>;
using EqualityNumbers = NumberList<AInt, AFloat, f32, i32, u32, f16, bool>;
using SignedNumbers = NumberList<AInt, AFloat, f32, i32, f16>;
using BitwiseNumbers = NumberList<AInt, i32, u32>;
using BitwiseOrBoolNumbers = NumberList<AInt, i32, u32, bool>;
using FloatNumbers = NumberList<AFloat, f32, f16>;

/// True when @p ty is exactly of the core type class of N (subclasses do not count).
template <typename N>
bool IsExactly(const core::type::Type* ty) {
    return &ty->TypeInfo() == &TypeInfo::Of<typename NumberTraits<N>::CoreType>();
}

/// Runs @p f with a value of the first number type of the list whose core type class is the
/// class of @p ty. No match gives an empty result: the intrinsic table never lets an unlisted
/// type through, so reading that result is an internal compiler error.
template <typename... NUMBERS, typename F>
Eval::Result Dispatch(NumberList<NUMBERS...>, const core::type::Type* ty, F&& f) {
    Eval::Result result;
    (void)((IsExactly<NUMBERS>(ty) ? (result = f(NUMBERS{}), true) : false) || ...);
    return result;
}

/// Reads element @p v as the number type of the tag @p n (an f16 is quantized by the read).
template <typename N>
N Read(N, const constant::Value* v) {
    return v->ValueAs<N>();
}

/// The raw value of a number, as the message text writes it (floats in their own precision).
template <typename N>
auto Raw(N n) {
    if constexpr (std::is_same_v<N, bool>) {
        return n;
    } else {
        return n.value;
    }
}

/// Appends "'a op b' cannot be represented as 'type'".
template <typename A, typename B>
void OverflowMessage(diag::Diagnostic& diagnostic,
                     A a,
                     std::string_view op,
                     B b,
                     std::string_view type_name) {
    diagnostic << "'" << Raw(a) << " " << op << " " << Raw(b) << "' cannot be represented as '"
               << type_name << "'";
}

}  // namespace lumo::core::constant::detail

namespace lumo::core::constant {

template <typename F, typename... OTHERS>
Eval::Result Eval::MapElements(const core::type::Type* ty,
                               const F& f,
                               const constant::Value* c0,
                               OTHERS... others) {
    static_assert(sizeof...(OTHERS) <= 2, "MapElements takes one to three operands");
    const core::type::ElementsResult elements = c0->Type()->Elements(nullptr, 0);
    if (elements.type == nullptr) {
        return f(c0, others...);
    }
    const uint32_t n = elements.count;
    if constexpr (sizeof...(OTHERS) == 1) {
        const constant::Value* c1 = (others, ...);
        LUMO_ASSERT(n == c1->Type()->Elements().count);
    }
    const core::type::Type* el_ty = ty->Elements(ty).type;
    Vector<const constant::Value*, 8> results;
    results.Reserve(n);
    for (uint32_t i = 0; i < n; i++) {
        Result r = MapElements(el_ty, f, c0->Index(i), others->Index(i)...);
        if (r != Success) {
            return r;
        }
        results.Push(r.Get());
    }
    return manager_.Composite(ty, results);
}

template <typename F>
Eval::Result Eval::MapElementsBroadcast(const core::type::Type* ty,
                                        const F& f,
                                        const constant::Value* c0,
                                        const constant::Value* c1) {
    const uint32_t left_count = c0->Type()->Elements(nullptr, 1).count;
    const uint32_t right_count = c1->Type()->Elements(nullptr, 1).count;
    const uint32_t n = std::max(left_count, right_count);
    if (n == 1) {
        return f(c0, c1);
    }
    const core::type::Type* el_ty = ty->Elements(ty).type;
    Vector<const constant::Value*, 8> results;
    results.Reserve(n);
    for (uint32_t i = 0; i < n; i++) {
        const constant::Value* left = left_count == 1 ? c0 : c0->Index(i);
        const constant::Value* right = right_count == 1 ? c1 : c1->Index(i);
        Result r = MapElementsBroadcast(el_ty, f, left, right);
        if (r != Success) {
            return r;
        }
        results.Push(r.Get());
    }
    return manager_.Composite(ty, results);
}

}  // namespace lumo::core::constant

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_EVAL_INTERNAL_H_
