// lumo::Switch: a multi-way branch on the dynamic class of a castable object.
#ifndef LUMO_UTILS_RTTI_SWITCH_H_
#define LUMO_UTILS_RTTI_SWITCH_H_

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lumo/utils/rtti/castable.h"

namespace lumo {

/// Optional last argument of Switch(): when no case matches (or the object is null) the switch
/// raises an internal compiler error at this file and line. Write it as LUMO_ICE_ON_NO_MATCH.
struct SwitchMustMatchCase {
    const char* file;
    size_t line;
};

/// Parameter type of a catch-all case: `[&](lumo::Default) { ... }` runs when no earlier case did,
/// including for a null object.
struct Default {};

namespace detail {

[[noreturn]] void SwitchPassedNullptr(const char* file, size_t line);
[[noreturn]] void SwitchMatchedNoCases(const TypeInfo* type_info, const char* file, size_t line);

/// Signature traits of a case: lambdas (through operator()) and function pointers.
template <typename F>
struct CaseTraits : CaseTraits<decltype(&std::remove_reference_t<F>::operator())> {};
template <typename R, typename C, typename P>
struct CaseTraits<R (C::*)(P) const> {
    using Return = R;
    using Param = P;
};
template <typename R, typename C, typename P>
struct CaseTraits<R (C::*)(P)> {
    using Return = R;
    using Param = P;
};
template <typename R, typename P>
struct CaseTraits<R (*)(P)> {
    using Return = R;
    using Param = P;
};

template <typename F>
constexpr bool kIsDefaultCase =
    std::is_same_v<std::decay_t<typename CaseTraits<F>::Param>, Default>;

/// The class a case handles: the pointee of its parameter.
template <typename F>
using CaseClass = std::remove_cv_t<std::remove_pointer_t<typename CaseTraits<F>::Param>>;

struct Infer {};

template <typename... ARGS>
struct LastIsMustMatch : std::false_type {};
template <typename A>
struct LastIsMustMatch<A> : std::is_same<std::decay_t<A>, SwitchMustMatchCase> {};
template <typename A, typename B, typename... REST>
struct LastIsMustMatch<A, B, REST...> : LastIsMustMatch<B, REST...> {};

template <typename F>
using CaseReturn = typename CaseTraits<F>::Return;

template <typename RETURN, typename TUPLE, size_t... I>
auto SwitchReturnType(std::index_sequence<I...>) {
    if constexpr (!std::is_same_v<RETURN, Infer>) {
        return std::type_identity<RETURN>{};
    } else {
        return std::type_identity<
            std::common_type_t<CaseReturn<std::tuple_element_t<I, TUPLE>>...>>{};
    }
}

}  // namespace detail

/// Runs the first case whose class the object Is() and returns what it returns; later cases are
/// not tested, so a base-class case written first shadows its derived classes. Without a
/// SwitchMustMatchCase marker, a null object or a miss returns the result type's default value
/// (or nothing). With the marker those are the internal compiler errors
/// "Switch() passed nullptr" and "Switch() matched no cases. Type: <class name>".
/// RETURN may be given to pick a return type other than the cases' common type.
template <typename RETURN = detail::Infer, typename T, typename... ARGS>
auto Switch(T* object, ARGS&&... args) {
    constexpr bool kMustMatch = detail::LastIsMustMatch<ARGS...>::value;
    constexpr size_t kNumCases = sizeof...(ARGS) - (kMustMatch ? 1 : 0);
    using Tuple = std::tuple<ARGS&&...>;
    Tuple all(std::forward<ARGS>(args)...);
    using Indices = std::make_index_sequence<kNumCases>;
    using R = typename decltype(detail::SwitchReturnType<RETURN, Tuple>(Indices{}))::type;

    if constexpr (kMustMatch) {
        if (object == nullptr) {
            const SwitchMustMatchCase& marker = std::get<kNumCases>(all);
            detail::SwitchPassedNullptr(marker.file, marker.line);
        }
    }

    // The object's record, read once for all the cases (through the virtual table, for most
    // hierarchies, a call the compiler could not share between cases).
    const TypeInfo* record = object != nullptr ? &object->TypeInfo() : nullptr;
    auto try_cases = [&]<size_t... I>(auto&& on_match, std::index_sequence<I...>) {
        auto try_case = [&]<size_t J>(std::integral_constant<size_t, J>) {
            using F = std::tuple_element_t<J, Tuple>;
            auto& fn = std::get<J>(all);
            if constexpr (detail::kIsDefaultCase<F>) {
                on_match([&] { return fn(Default{}); });
                return true;
            } else {
                using C = detail::CaseClass<F>;
                using P = typename detail::CaseTraits<F>::Param;
                if (record != nullptr && record->template Is<C>()) {
                    using Root =
                        std::conditional_t<std::is_const_v<T>, const CastableBase, CastableBase>;
                    using Out = std::conditional_t<std::is_const_v<T>, const C, C>;
                    auto* cast = static_cast<Out*>(static_cast<Root*>(object));
                    on_match([&] { return fn(static_cast<P>(cast)); });
                    return true;
                }
                return false;
            }
        };
        return (try_case(std::integral_constant<size_t, I>{}) || ...);
    };

    auto no_match = [&] {
        if constexpr (kMustMatch) {
            const SwitchMustMatchCase& marker = std::get<kNumCases>(all);
            detail::SwitchMatchedNoCases(&object->TypeInfo(), marker.file, marker.line);
        }
    };

    if constexpr (std::is_void_v<R>) {
        if (!try_cases([](auto&& call) { call(); }, Indices{})) {
            no_match();
        }
    } else {
        std::optional<R> result;
        if (!try_cases([&](auto&& call) { result.emplace(call()); }, Indices{})) {
            no_match();
            return R{};
        }
        return std::move(*result);
    }
}

}  // namespace lumo

/// The must-match marker for the current file and line.
#define LUMO_ICE_ON_NO_MATCH      \
    ::lumo::SwitchMustMatchCase { \
        __FILE__, __LINE__        \
    }

#endif  // LUMO_UTILS_RTTI_SWITCH_H_
