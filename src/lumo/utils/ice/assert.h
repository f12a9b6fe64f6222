// LUMO_ASSERT and LUMO_DASSERT: checks of the compiler's own invariants, raising an internal
// compiler error when they fail. A light header (no streams), for widely included headers.
#ifndef LUMO_UTILS_ICE_ASSERT_H_
#define LUMO_UTILS_ICE_ASSERT_H_

#include <cstddef>

namespace lumo {

/// Raises the internal compiler error of a failed LUMO_ASSERT, with @p message as its text. Out of
/// line: a check costs the function holding it a compare and a call, not an error object with its
/// string stream on the stack (in every instantiation of the many small templates holding one).
[[noreturn]] void AssertionFailed(const char* file, size_t line, const char* message);

}  // namespace lumo

/// Raises "LUMO_ASSERT(<condition as written>)" when @p condition is false, in every build: the
/// check for whatever guards memory (an index, an element of a container that may be empty, a
/// narrowing, a pointer about to be followed).
#define LUMO_ASSERT(condition)                                                          \
    do {                                                                                \
        if (!(condition)) [[unlikely]] {                                                \
            ::lumo::AssertionFailed(__FILE__, __LINE__, "LUMO_ASSERT(" #condition ")"); \
        }                                                                               \
    } while (false)

/// Raises "LUMO_DASSERT(<condition as written>)" when @p condition is false, in builds without
/// NDEBUG only: release builds do not evaluate the condition, so the check costs nothing there (for
/// invariants on hot paths, such as token access, or ones the types already guarantee, such as the
/// size an arena records for an object).
#if defined(NDEBUG)
#define LUMO_DASSERT(condition)               \
    do {                                      \
        static_cast<void>(sizeof(condition)); \
    } while (false)
#else
#define LUMO_DASSERT(condition)                                                          \
    do {                                                                                 \
        if (!(condition)) [[unlikely]] {                                                 \
            ::lumo::AssertionFailed(__FILE__, __LINE__, "LUMO_DASSERT(" #condition ")"); \
        }                                                                                \
    } while (false)
#endif

#endif  // LUMO_UTILS_ICE_ASSERT_H_
