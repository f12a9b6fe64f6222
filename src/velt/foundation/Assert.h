// Checks of Velt's own invariants: a failed check reports where and what, then aborts.
#ifndef VELT_FOUNDATION_ASSERT_H_
#define VELT_FOUNDATION_ASSERT_H_

namespace velt {

// Writes "<file>:<line>: <check>" and a note that this is a bug in Velt to standard error, then
// aborts. Out of line, so that a check costs its caller a compare and a call.
[[noreturn]] void AssertionFailed(const char* file, int line, const char* check);

}  // namespace velt

// Raises "VELT_ASSERT(<condition as written>)" when @p condition is false, in builds without NDEBUG
// only: release builds do not evaluate the condition, so a check costs nothing there. For our own
// invariants; invalid application input is a WebGPU error, never an assertion.
#if defined(NDEBUG)
#define VELT_ASSERT(condition)                \
    do {                                      \
        static_cast<void>(sizeof(condition)); \
    } while (false)
#else
#define VELT_ASSERT(condition)                                                          \
    do {                                                                                \
        if (!(condition)) [[unlikely]] {                                                \
            ::velt::AssertionFailed(__FILE__, __LINE__, "VELT_ASSERT(" #condition ")"); \
        }                                                                               \
    } while (false)
#endif

#endif  // VELT_FOUNDATION_ASSERT_H_
