// The test binary's non-throwing array allocation. Compiled with exceptions:
// outside a failure scope it is the standard one, the throwing allocation
// with its std::bad_alloc turned into null.
#include "velt/native/testing/ArrayAllocationFailure.h"

#include <cstddef>
#include <new>

namespace velt::native {
namespace {

// How many more allocations this thread is served; negative: no scope.
constinit thread_local int64_t tAllowedAllocations = -1;

}  // namespace

ScopedArrayAllocationFailure::ScopedArrayAllocationFailure(uint32_t allowedAllocations)
    : mPreviousAllowed(tAllowedAllocations) {
    tAllowedAllocations = allowedAllocations;
}

ScopedArrayAllocationFailure::~ScopedArrayAllocationFailure() {
    tAllowedAllocations = mPreviousAllowed;
}

}  // namespace velt::native

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    using velt::native::tAllowedAllocations;
    if (tAllowedAllocations == 0) {
        return nullptr;
    }
    if (tAllowedAllocations > 0) {
        --tAllowedAllocations;
    }
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
