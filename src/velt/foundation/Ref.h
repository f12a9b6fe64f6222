// velt::Ref<T>, the strong handle to a RefCounted object.
#ifndef VELT_FOUNDATION_REF_H_
#define VELT_FOUNDATION_REF_H_

#include <cstddef>
#include <utility>

namespace velt {

// One pointer; copying adds a reference, destruction and replacement drop
// one, moving transfers without touching the count. T may be incomplete
// where a Ref<T> member is declared; the destructor of its owner must then be
// defined where T is complete.
template <typename T>
class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Adds a reference to `ptr`.
    Ref(T* ptr) : mPtr(ptr) { AddRefIfNotNull(); }
    Ref(const Ref& other) : mPtr(other.mPtr) { AddRefIfNotNull(); }
    template <typename U>
    Ref(const Ref<U>& other) : mPtr(other.Get()) {
        AddRefIfNotNull();
    }
    Ref(Ref&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }
    template <typename U>
    Ref(Ref<U>&& other) noexcept : mPtr(other.Detach()) {}

    ~Ref() { ReleaseIfNotNull(); }

    Ref& operator=(const Ref& other) {
        if (this != &other) {
            T* old = mPtr;
            mPtr = other.mPtr;
            AddRefIfNotNull();
            if (old != nullptr) {
                old->Release();
            }
        }
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            T* old = mPtr;
            mPtr = other.mPtr;
            other.mPtr = nullptr;
            if (old != nullptr) {
                old->Release();
            }
        }
        return *this;
    }
    Ref& operator=(std::nullptr_t) {
        ReleaseIfNotNull();
        mPtr = nullptr;
        return *this;
    }

    T* Get() const { return mPtr; }
    T* operator->() const { return mPtr; }
    T& operator*() const { return *mPtr; }
    explicit operator bool() const { return mPtr != nullptr; }
    bool operator==(const Ref& other) const { return mPtr == other.mPtr; }
    bool operator==(std::nullptr_t) const { return mPtr == nullptr; }
    bool operator==(const T* other) const { return mPtr == other; }

    // Gives up ownership of the reference without releasing it.
    [[nodiscard]] T* Detach() {
        T* ptr = mPtr;
        mPtr = nullptr;
        return ptr;
    }

  private:
    template <typename U>
    friend Ref<U> AcquireRef(U* ptr);

    void AddRefIfNotNull() {
        if (mPtr != nullptr) {
            mPtr->AddRef();
        }
    }
    void ReleaseIfNotNull() {
        if (mPtr != nullptr) {
            mPtr->Release();
        }
    }

    T* mPtr = nullptr;
};

// Wraps a pointer that already carries one reference (a new object) without
// adding another.
template <typename T>
Ref<T> AcquireRef(T* ptr) {
    Ref<T> ref;
    ref.mPtr = ptr;
    return ref;
}

}  // namespace velt

#endif  // VELT_FOUNDATION_REF_H_
