// lumo::Result: the success-or-failure value returned by every fallible compiler operation.
#ifndef LUMO_UTILS_RESULT_RESULT_H_
#define LUMO_UTILS_RESULT_RESULT_H_

#include <iosfwd>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/ice/ice.h"

namespace lumo {

/// The success value of operations that produce nothing.
struct SuccessType {};

/// The value of SuccessType.
inline constexpr SuccessType Success;

/// The usual failure: the diagnostics explaining what went wrong.
struct Failure {
    Failure();
    /// An error diagnostic with @p error as its message and no source.
    explicit Failure(std::string_view error);
    /// A list holding @p diagnostic; the error count is recomputed from its severity.
    Failure(diag::Diagnostic diagnostic);  // NOLINT(runtime/explicit)
    /// Takes over the diagnostics of @p list and their error count.
    Failure(diag::List list);  // NOLINT(runtime/explicit)

    diag::List diagnostics;
};

/// Writes the rendered diagnostics of @p failure.
std::ostream& operator<<(std::ostream& out, const Failure& failure);

/// Empty (default-constructed), a success holding a SUCCESS_TYPE, or a failure holding a
/// FAILURE_TYPE. Reading an empty result is an internal compiler error; so is reading the value of
/// the other alternative.
template <typename SUCCESS_TYPE, typename FAILURE_TYPE = lumo::Failure>
class [[nodiscard]] Result {
  public:
    static_assert(!std::is_same_v<SUCCESS_TYPE, FAILURE_TYPE>,
                  "the success and failure types must differ");

    /// An empty result.
    Result() = default;

    /// A success.
    template <typename S,
              typename = std::enable_if_t<std::is_convertible_v<S, SUCCESS_TYPE> &&
                                          !std::is_convertible_v<S, FAILURE_TYPE>>>
    Result(S&& success)  // NOLINT(runtime/explicit)
        : value{std::in_place_index<1>, std::forward<S>(success)} {}

    /// A success whose SUCCESS_TYPE is made in place from @p args, for a value that costs to move.
    template <typename... ARGS>
    explicit Result(std::in_place_t, ARGS&&... args)
        : value{std::in_place_index<1>, std::forward<ARGS>(args)...} {}

    /// A failure, from a FAILURE_TYPE or anything one is made from.
    template <typename F,
              typename = std::enable_if_t<!std::is_convertible_v<F, SUCCESS_TYPE> &&
                                          std::is_constructible_v<FAILURE_TYPE, F>>,
              typename = void>
    Result(F&& failure)  // NOLINT(runtime/explicit)
        : value{std::in_place_index<2>, FAILURE_TYPE(std::forward<F>(failure))} {}

    /// True when this result holds a success.
    bool operator==(SuccessType) const {
        Validate();
        return value.index() == 1;
    }
    bool operator!=(SuccessType) const {
        Validate();
        return value.index() != 1;
    }

    /// @returns the success value.
    const SUCCESS_TYPE& Get() const {
        Validate();
        LUMO_ASSERT(value.index() == 1);
        return std::get<1>(value);
    }
    SUCCESS_TYPE& Get() {
        Validate();
        LUMO_ASSERT(value.index() == 1);
        return std::get<1>(value);
    }
    SUCCESS_TYPE Move() {
        Validate();
        LUMO_ASSERT(value.index() == 1);
        return std::move(std::get<1>(value));
    }
    const SUCCESS_TYPE& operator*() const { return Get(); }
    SUCCESS_TYPE& operator*() { return Get(); }
    const SUCCESS_TYPE* operator->() const { return &Get(); }
    SUCCESS_TYPE* operator->() { return &Get(); }

    /// @returns the failure value.
    const FAILURE_TYPE& Failure() const {
        Validate();
        LUMO_ASSERT(value.index() == 2);
        return std::get<2>(value);
    }

  private:
    void Validate() const { LUMO_ASSERT(!std::holds_alternative<std::monostate>(value)); }

    std::variant<std::monostate, SUCCESS_TYPE, FAILURE_TYPE> value;
};

}  // namespace lumo

#endif  // LUMO_UTILS_RESULT_RESULT_H_
