// Weak references: handles that keep an object's shared record alive, never
// the object, and give a strong reference back only while it is alive.
#ifndef VELT_FOUNDATION_WEAKREF_H_
#define VELT_FOUNDATION_WEAKREF_H_

#include <mutex>
#include <type_traits>

#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"

namespace velt {

template <typename T>
class WeakHandle;

namespace detail {

// The record shared by an object and all weak handles to it. The object
// pointer is cleared (under the mutex) when the object is destroyed, so the
// record may outlive the object for as long as a handle holds it.
class WeakRefData : public RefCounted {
  public:
    WeakRefData();
    ~WeakRefData() override;

    // Records the object the handles refer to. Called once the object is
    // fully constructed; recording the same object again changes nothing.
    void SetObject(RefCounted* object);
    // Returns the object with one added reference that belongs to the
    // caller, or nullptr when the object is gone or its count has already
    // reached zero (a dying object is never handed out again).
    RefCounted* TryGetRef();
    // Called while the object is being destroyed: no upgrade succeeds after it.
    void ClearObject();

  private:
    std::mutex mMutex;
    RefCounted* mObject = nullptr;
};

// The part of an object that owns its WeakRefData. Its destructor clears the
// record, so it must be destroyed before the counted base (derive from
// RefCounted, or a class of it, first).
class WeakRefSupportBase {
  public:
    WeakRefSupportBase();
    virtual ~WeakRefSupportBase();

    WeakRefSupportBase(const WeakRefSupportBase&) = delete;
    WeakRefSupportBase& operator=(const WeakRefSupportBase&) = delete;

    // For MakeWeakHandle. The object pointer is recorded on the first weak
    // handle rather than at construction: a base-class constructor cannot yet
    // treat `this` as the derived object.
    Ref<WeakRefData> GetWeakRefData(RefCounted* object) const;

  private:
    Ref<WeakRefData> mData;
};

}  // namespace detail

// Base of a class T whose objects can be referred to weakly.
template <typename T>
class WeakRefSupport : public detail::WeakRefSupportBase {
  public:
    WeakRefSupport() = default;
    ~WeakRefSupport() override = default;
};

// A weak reference to a T: copying and dropping it never touches the
// object's count.
template <typename T>
class WeakHandle {
  public:
    WeakHandle() = default;
    WeakHandle(std::nullptr_t) {}

    // A strong reference to the object, or null when it is gone or going.
    Ref<T> Upgrade() const {
        if (!mData) {
            return nullptr;
        }
        RefCounted* object = mData->TryGetRef();
        if (object == nullptr) {
            return nullptr;
        }
        // The reference added by TryGetRef belongs to the result.
        return AcquireRef(static_cast<T*>(object));
    }

    // True when this handle was never made from an object.
    bool IsNull() const { return !mData; }

    bool operator==(const WeakHandle& other) const { return mData == other.mData; }

  private:
    template <typename U>
    friend WeakHandle<U> MakeWeakHandle(U* object);

    explicit WeakHandle(Ref<detail::WeakRefData> data) : mData(std::move(data)) {}

    Ref<detail::WeakRefData> mData;
};

// A weak handle to `object`, which must be alive; a null object gives a null
// handle.
template <typename T>
WeakHandle<T> MakeWeakHandle(T* object) {
    static_assert(std::is_base_of_v<detail::WeakRefSupportBase, T>,
                  "MakeWeakHandle needs a class derived from WeakRefSupport");
    static_assert(std::is_base_of_v<RefCounted, T>,
                  "MakeWeakHandle needs a reference-counted class");
    if (object == nullptr) {
        return WeakHandle<T>();
    }
    const detail::WeakRefSupportBase* support = object;
    return WeakHandle<T>(support->GetWeakRefData(object));
}

}  // namespace velt

#endif  // VELT_FOUNDATION_WEAKREF_H_
