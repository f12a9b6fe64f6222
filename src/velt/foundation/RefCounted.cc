#include "velt/foundation/RefCounted.h"

namespace velt {

bool AtomicRefCount::Increment() {
    uint64_t previous = mValue.fetch_add(2, std::memory_order_seq_cst);
    return (previous & ~uint64_t(1)) == 0;
}

bool AtomicRefCount::Decrement() {
    uint64_t previous = mValue.fetch_sub(2, std::memory_order_seq_cst);
    return previous < 4;
}

bool AtomicRefCount::TryIncrement() {
    uint64_t current = mValue.load(std::memory_order_seq_cst);
    while ((current & ~uint64_t(1)) != 0) {
        if (mValue.compare_exchange_weak(current, current + 2, std::memory_order_seq_cst)) {
            return true;
        }
    }
    return false;
}

RefCounted::RefCounted(uint64_t payload) : mRefCount(1, payload) {}

RefCounted::~RefCounted() = default;

void RefCounted::AddRef() {
    mRefCount.Increment();
}

void RefCounted::Release() {
    if (mRefCount.Decrement()) {
        DestroySelf();
    }
}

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
