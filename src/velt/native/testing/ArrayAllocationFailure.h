// Memory that cannot be had, for the tests of out-of-memory paths: the test
// binaries replace the non-throwing array `operator new` (a replaceable
// allocation function), which fails on this thread while a scope says so.
#ifndef VELT_NATIVE_TESTING_ARRAYALLOCATIONFAILURE_H_
#define VELT_NATIVE_TESTING_ARRAYALLOCATIONFAILURE_H_

#include <cstdint>

namespace velt::native {

// While one is alive, this thread's next `allowedAllocations` calls of
// `new (std::nothrow) T[n]` are served and every later one returns null, as
// when the memory is exhausted. Memory a caller already holds (a block kept
// for reuse) is not affected. Scopes nest; the innermost one counts.
class ScopedArrayAllocationFailure {
  public:
    explicit ScopedArrayAllocationFailure(uint32_t allowedAllocations = 0);
    ~ScopedArrayAllocationFailure();
    ScopedArrayAllocationFailure(const ScopedArrayAllocationFailure&) = delete;
    ScopedArrayAllocationFailure& operator=(const ScopedArrayAllocationFailure&) = delete;

  private:
    int64_t mPreviousAllowed;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_TESTING_ARRAYALLOCATIONFAILURE_H_
