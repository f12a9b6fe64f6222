// lumo::CompactUniqueVector: an ordered set for objects that hold many small sets.
#ifndef LUMO_UTILS_CONTAINERS_COMPACT_UNIQUE_VECTOR_H_
#define LUMO_UTILS_CONTAINERS_COMPACT_UNIQUE_VECTOR_H_

#include <cstddef>
#include <memory>

#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"

namespace lumo {

/// Keeps the first insertion of each value, in insertion order, like UniqueVector, in 32 bytes
/// while empty: the values live on the heap, and a hash set of them is made only once there are
/// more than kLinearLimit (a short list is searched in place). For objects made by the tens of
/// thousands, each with a few sets that are mostly empty or tiny, where UniqueVector's inline
/// room would be most of the object. T must be cheap to copy and compare (a pointer, a number).
template <typename T, typename HASH = Hasher<T>, typename EQUAL = EqualTo<T>>
class CompactUniqueVector {
  public:
    /// Up to this many values a search walks the list.
    static constexpr size_t kLinearLimit = 16;

    CompactUniqueVector() = default;
    CompactUniqueVector(const CompactUniqueVector& other) { *this = other; }
    CompactUniqueVector(CompactUniqueVector&&) = default;
    CompactUniqueVector& operator=(const CompactUniqueVector& other) {
        if (&other != this) {
            vector_ = other.vector_;
            set_ = other.set_ ? std::make_unique<Set>(*other.set_) : nullptr;
        }
        return *this;
    }
    CompactUniqueVector& operator=(CompactUniqueVector&&) = default;

    /// Appends @p value unless an equal value is present; @returns whether it was appended.
    bool Add(const T& value) {
        if (set_) {
            if (!set_->Add(value)) {
                return false;
            }
        } else {
            if (LinearContains(value)) {
                return false;
            }
            if (vector_.Length() == kLinearLimit) {
                set_ = std::make_unique<Set>();
                for (const T& v : vector_) {
                    set_->Add(v);
                }
                set_->Add(value);
            }
        }
        vector_.Push(value);
        return true;
    }

    bool Contains(const T& value) const {
        return set_ ? set_->Contains(value) : LinearContains(value);
    }
    const T& operator[](size_t i) const { return vector_[i]; }
    size_t Length() const { return vector_.Length(); }
    bool IsEmpty() const { return vector_.IsEmpty(); }
    const T& Front() const { return vector_.Front(); }
    const T& Back() const { return vector_.Back(); }

    /// The values in insertion order.
    const Vector<T, 0>& Values() const { return vector_; }
    operator VectorRef<T>() const { return vector_; }

    const T* begin() const { return vector_.begin(); }
    const T* end() const { return vector_.end(); }

  private:
    using Set = Hashset<T, 2 * kLinearLimit, HASH, EQUAL>;

    bool LinearContains(const T& value) const {
        for (const T& v : vector_) {
            if (EQUAL{}(v, value)) {
                return true;
            }
        }
        return false;
    }

    Vector<T, 0> vector_;
    std::unique_ptr<Set> set_;
};

}  // namespace lumo

#endif  // LUMO_UTILS_CONTAINERS_COMPACT_UNIQUE_VECTOR_H_
