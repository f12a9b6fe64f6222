// Checks of Velt's own invariants: a failed check reports where and what, then aborts.
#ifndef VELT_FOUNDATION_ASSERT_H_
#define VELT_FOUNDATION_ASSERT_H_

namespace velt {

// Writes "<file>:<line>: <check>" and a note that this is a bug in Velt to standard error, then
// aborts. Out of line, so that a check costs its caller a compare and a call.
[[noreturn]] void AssertionFailed(const char* file, int line, const char* check);

}  // namespace velt

// Raises "VELT_ASSERT(<condition as written>)" when @p condition is false, in every build, release
// builds included: the check of whatever guards memory (an index into a fixed array, the last
// element of a container that may be empty, a narrowing cast, a pointer about to be followed), so
// that a broken invariant ends in a report rather than in undefined behaviour. Code that returns
// errors reports such a state as an internal error instead (the device is then lost). For our own
// invariants; invalid application input is a WebGPU error, never an assertion.
#define VELT_ASSERT(condition)                                                          \
    do {                                                                                \
        if (!(condition)) [[unlikely]] {                                                \
            ::velt::AssertionFailed(__FILE__, __LINE__, "VELT_ASSERT(" #condition ")"); \
        }                                                                               \
    } while (false)

// Raises "VELT_DASSERT(<condition as written>)" when @p condition is false, in builds without
// NDEBUG only: release builds do not evaluate the condition. Only for invariants on hot paths that
// the types already guarantee, or whose failure cannot reach memory (VELT_ASSERT is for the rest).
#if defined(NDEBUG)
#define VELT_DASSERT(condition)               \
    do {                                      \
        static_cast<void>(sizeof(condition)); \
    } while (false)
#else
#define VELT_DASSERT(condition)                                                          \
    do {                                                                                 \
        if (!(condition)) [[unlikely]] {                                                 \
            ::velt::AssertionFailed(__FILE__, __LINE__, "VELT_DASSERT(" #condition ")"); \
        }                                                                                \
    } while (false)
#endif

#endif  // VELT_FOUNDATION_ASSERT_H_
