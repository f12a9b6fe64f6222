/*
 * Holds the conditional increment and the default destroy path, which ends in `delete this` unless
 * a subclass overrides it.
 */
#include "velt/foundation/RefCounted.h"

namespace velt {

bool AtomicRefCount::TryIncrement() {
    uint64_t current = mValue.load(std::memory_order_seq_cst);
    // The mask drops the payload bit, so a raw value of 1 means no references. A failed exchange
    // reloads `current`, and zero is checked again.
    while ((current & ~uint64_t(1)) != 0) {
        if (mValue.compare_exchange_weak(current, current + 2, std::memory_order_seq_cst)) {
            return true;
        }
    }
    return false;
}

RefCounted::RefCounted(uint64_t payload) : mRefCount(1, payload) {}

RefCounted::~RefCounted() = default;

void RefCounted::ReleaseAndLockBeforeDestroy() {
    if (mRefCount.Decrement()) {
        LockAndDestroySelf();
    }
}

void RefCounted::DestroySelf() {
    delete this;
}

void RefCounted::LockAndDestroySelf() {
    DestroySelf();
}

}  // namespace velt
