// Intrusive, atomic reference counting shared by every Velt object.
#ifndef VELT_FOUNDATION_REFCOUNTED_H_
#define VELT_FOUNDATION_REFCOUNTED_H_

#include <atomic>
#include <cstdint>

namespace velt {

namespace detail {
class WeakRefData;
}  // namespace detail

// A reference count and a payload bit packed into one atomic 64-bit word:
// bit 0 is the payload (fixed at construction), the upper 63 bits count
// references, so one reference adds 2. A value below 2 means no reference.
class AtomicRefCount {
  public:
    AtomicRefCount(uint64_t count, uint64_t payload) : mValue(count * 2 + (payload & 1)) {}

    uint64_t GetPayload() const { return mValue.load(std::memory_order_relaxed) & 1; }
    uint64_t GetValueForTesting() const { return mValue.load(); }

    // Adds one reference; returns true when there was none before. A new
    // reference is always made from one the caller holds, so the count
    // itself orders nothing.
    bool Increment() {
        return (mValue.fetch_add(2, std::memory_order_relaxed) & ~uint64_t(1)) == 0;
    }
    // Drops one reference; returns true when it was the last one. Releasing
    // makes this thread's writes visible to the one that destroys the object.
    bool Decrement() { return mValue.fetch_sub(2, std::memory_order_acq_rel) < 4; }
    // Adds one reference only while one exists; returns false once the
    // count has reached zero (a dying object is never handed out again).
    bool TryIncrement();

  private:
    std::atomic<uint64_t> mValue;
};

// Base of every Velt object. Starts with one reference; the last Release
// calls DestroySelf on the releasing thread.
class RefCounted {
  public:
    explicit RefCounted(uint64_t payload = 0);

    void AddRef() { mRefCount.Increment(); }
    void Release() {
        if (mRefCount.Decrement()) {
            DestroySelf();
        }
    }
    // Like Release, but destroys through LockAndDestroySelf so that API
    // objects can take their device's lock around their destruction.
    void ReleaseAndLockBeforeDestroy();

    uint64_t GetPayload() const { return mRefCount.GetPayload(); }
    uint64_t GetRefCountForTesting() const { return mRefCount.GetValueForTesting() >> 1; }

  protected:
    virtual ~RefCounted();

    // Runs when the last reference is dropped; the default deletes the object.
    virtual void DestroySelf();
    // The default calls DestroySelf.
    virtual void LockAndDestroySelf();

    // For weak references: adds a reference only while the object is alive.
    bool TryAddRef() { return mRefCount.TryIncrement(); }
    template <typename T>
    friend class WeakHandle;
    friend class detail::WeakRefData;

  private:
    AtomicRefCount mRefCount;
};

// A reference-counted object that also counts the references held by the
// application. Dropping the last external reference runs
// WillDropLastExternalRef before the internal reference goes away.
template <typename Base>
class RefCountedWithExternalCount : public Base {
  public:
    using Base::Base;

    void APIAddRef() {
        mExternalRefCount.Increment();
        Base::AddRef();
    }
    void APIRelease() {
        if (mExternalRefCount.Decrement()) {
            WillDropLastExternalRef();
        }
        Base::Release();
    }
    // Counts the reference given to the application at creation.
    void IncrementExternalRefCount() { mExternalRefCount.Increment(); }
    uint64_t GetExternalRefCountForTesting() const {
        return mExternalRefCount.GetValueForTesting() >> 1;
    }

  protected:
    virtual void WillDropLastExternalRef() = 0;

  private:
    AtomicRefCount mExternalRefCount{0, 0};
};

}  // namespace velt

#endif  // VELT_FOUNDATION_REFCOUNTED_H_
