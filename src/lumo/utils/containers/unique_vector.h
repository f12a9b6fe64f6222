// lumo::UniqueVector: an ordered set (a Vector plus a Hashset of the same values).
#ifndef LUMO_UTILS_CONTAINERS_UNIQUE_VECTOR_H_
#define LUMO_UTILS_CONTAINERS_UNIQUE_VECTOR_H_

#include <cstddef>
#include <initializer_list>

#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"

namespace lumo {

/// Keeps the first insertion of each value, in insertion order.
template <typename T, size_t N, typename HASH = Hasher<T>, typename EQUAL = EqualTo<T>>
class UniqueVector {
  public:
    UniqueVector() = default;
    UniqueVector(std::initializer_list<T> values) {
        for (const T& v : values) {
            Add(v);
        }
    }

    /// Appends @p value unless an equal value is present; @returns whether it was appended.
    bool Add(const T& value) {
        if (set_.Add(value)) {
            vector_.Push(value);
            return true;
        }
        return false;
    }

    bool Contains(const T& value) const { return set_.Contains(value); }
    const T& operator[](size_t i) const { return vector_[i]; }
    size_t Length() const { return vector_.Length(); }
    bool IsEmpty() const { return vector_.IsEmpty(); }
    void Clear() {
        vector_.Clear();
        set_.Clear();
    }
    const T& Front() const { return vector_.Front(); }
    const T& Back() const { return vector_.Back(); }
    /// Removes and returns the last value.
    T Pop() {
        set_.Remove(vector_.Back());
        return vector_.Pop();
    }

    /// The values in insertion order.
    const Vector<T, N>& Values() const { return vector_; }
    operator VectorRef<T>() const { return vector_; }

    const T* begin() const { return vector_.begin(); }
    const T* end() const { return vector_.end(); }

  private:
    Vector<T, N> vector_;
    Hashset<T, 8, HASH, EQUAL> set_;
};

}  // namespace lumo

#endif  // LUMO_UTILS_CONTAINERS_UNIQUE_VECTOR_H_
