// lumo::Slice: a non-owning view of contiguous elements, the storage record of every lumo::Vector.
#ifndef LUMO_UTILS_CONTAINERS_SLICE_H_
#define LUMO_UTILS_CONTAINERS_SLICE_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "lumo/utils/ice/ice.h"

namespace lumo {

/// A pointer, a length and a capacity. It never owns its elements: a Vector's slice describes the
/// vector's storage, and a VectorRef points at one. Length and capacity are 32-bit (a vector never
/// holds more than kMaxLength elements), so a slice is two words: every Vector is that much smaller,
/// which counts for the many short lists of syntax-tree and IR nodes.
template <typename T>
struct Slice {
    using value_type = T;

    /// The elements, or null.
    T* data = nullptr;
    /// Number of live elements.
    uint32_t len = 0;
    /// Number of element places at `data`.
    uint32_t cap = 0;

    /// The most elements a slice can describe.
    static constexpr size_t kMaxLength = UINT32_MAX;

    /// @returns the element at @p i; an index not below the length is an internal compiler error.
    T& operator[](size_t i) {
        LUMO_ASSERT(i < Length());
        return data[i];
    }
    const T& operator[](size_t i) const {
        LUMO_ASSERT(i < Length());
        return data[i];
    }

    size_t Length() const { return static_cast<size_t>(len); }
    size_t Capacity() const { return static_cast<size_t>(cap); }
    bool IsEmpty() const { return len == 0; }

    /// @returns the first element; an empty slice is an internal compiler error.
    T& Front() {
        LUMO_ASSERT(!IsEmpty());
        return data[0];
    }
    const T& Front() const {
        LUMO_ASSERT(!IsEmpty());
        return data[0];
    }

    /// @returns the last element; an empty slice is an internal compiler error.
    T& Back() {
        LUMO_ASSERT(!IsEmpty());
        return data[len - 1];
    }
    const T& Back() const {
        LUMO_ASSERT(!IsEmpty());
        return data[len - 1];
    }

    /// @returns the first @p n elements (at most the whole slice) as a slice.
    Slice Truncate(size_t n) const {
        const auto kept = static_cast<uint32_t>(n < len ? n : len);
        return Slice{data, kept, kept};
    }

    /// @returns the elements from @p offset on as a slice.
    Slice Offset(size_t offset) const {
        if (offset >= len) {
            return Slice{};
        }
        const auto rest = static_cast<uint32_t>(len - offset);
        return Slice{data + offset, rest, rest};
    }

    T* begin() { return data; }
    const T* begin() const { return data; }
    T* end() { return data + len; }
    const T* end() const { return data + len; }
    auto rbegin() { return std::reverse_iterator<T*>(end()); }
    auto rbegin() const { return std::reverse_iterator<const T*>(end()); }
    auto rend() { return std::reverse_iterator<T*>(begin()); }
    auto rend() const { return std::reverse_iterator<const T*>(begin()); }
};

}  // namespace lumo

#endif  // LUMO_UTILS_CONTAINERS_SLICE_H_
