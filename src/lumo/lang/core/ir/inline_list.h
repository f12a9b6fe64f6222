// lumo::core::ir::InlineList: an instruction's operand or result list, inline up to a fixed count.
#ifndef SRC_LUMO_LANG_CORE_IR_INLINE_LIST_H_
#define SRC_LUMO_LANG_CORE_IR_INLINE_LIST_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "lumo/utils/containers/slice.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/memory/huge_pages.h"

namespace lumo::core::ir {

/// A growable list of pointers whose first N elements live inside the object, for the operands and
/// results of instructions. Most instructions have the fixed number of operands and the one result
/// of their class for their whole life, and a large function has hundreds of thousands of them: the
/// list keeps no pointer to its elements while they are inline (a Vector's slice does, and with it
/// each list was a word larger), only the length and the capacity, and shares the inline room with
/// the heap array's pointer once it grows past N. The capacity is N exactly while the elements are
/// inline: whether they are follows from it alone. Slice() gives the elements as a view, the form
/// in which the instruction hands its lists out; the view is valid until the list next changes its
/// length or its storage.
template <typename T, size_t N>
class InlineList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the elements are moved as bytes");

  public:
    InlineList() = default;
    InlineList(const InlineList&) = delete;
    InlineList& operator=(const InlineList&) = delete;
    ~InlineList() { FreeHeap(); }

    size_t Length() const { return len_; }
    size_t Capacity() const { return cap_; }
    bool IsEmpty() const { return len_ == 0; }
    /// True when the elements live in a heap array.
    bool IsHeap() const { return cap_ > N; }

    /// @returns the element at @p i; an index not below the length is an internal compiler error.
    T& operator[](size_t i) {
        LUMO_ASSERT(i < Length());
        return Data()[i];
    }
    const T& operator[](size_t i) const {
        LUMO_ASSERT(i < Length());
        return Data()[i];
    }

    /// @returns the last element; an empty list is an internal compiler error.
    T& Back() {
        LUMO_ASSERT(len_ != 0);
        return Data()[len_ - 1];
    }

    T* begin() { return Data(); }
    const T* begin() const { return Data(); }
    T* end() { return Data() + len_; }
    const T* end() const { return Data() + len_; }

    /// @returns the elements as a view (see the class comment for how long it stays valid).
    lumo::Slice<T> Slice() const { return lumo::Slice<T>{const_cast<T*>(Data()), len_, cap_}; }

    /// Appends @p value, growing when full (N, 2N, 4N, ...; 2, 4, 8, ... for N = 0).
    void Push(T value) {
        if (len_ == cap_) [[unlikely]] {
            GrowAndPush(value);
            return;
        }
        Data()[len_++] = value;
    }

    /// Removes the last element; an empty list is an internal compiler error. The storage stays.
    void Pop() {
        LUMO_ASSERT(len_ != 0);
        len_--;
    }

    /// Empties the list; the storage stays.
    void Clear() { len_ = 0; }

    /// The elements become a copy of @p from, which may be a view of this list's own elements.
    /// The storage changes only when it is too small.
    void Assign(const lumo::Slice<T>& from) {
        if (from.len > cap_) [[unlikely]] {
            AssignToFresh(from);
            return;
        }
        if (from.len != 0) {
            // The same or a lower address when the source is this list: memmove.
            std::memmove(static_cast<void*>(Data()), from.data, from.len * sizeof(T));
        }
        len_ = from.len;
    }

  private:
    T* Data() { return IsHeap() ? heap_ : inline_; }
    const T* Data() const { return const_cast<InlineList*>(this)->Data(); }

    static T* Allocate(size_t n) {
        if (n > lumo::Slice<T>::kMaxLength) {
            ThrowBadAlloc();
        }
        return static_cast<T*>(AllocateElements(n, sizeof(T), alignof(T)));
    }

    // The growing paths are out of line: inline, their calls cost every Push and Assign the
    // saving and restoring of registers that the common path does not use.
    [[gnu::noinline]] void GrowAndPush(T value) {
        Reallocate(cap_ == 0 ? 2 : size_t{cap_} * 2);
        Data()[len_++] = value;
    }

    [[gnu::noinline]] void AssignToFresh(const lumo::Slice<T>& from) {
        // The source is never this list's own elements: those fit in its capacity.
        T* fresh = Allocate(from.len);
        std::memcpy(static_cast<void*>(fresh), from.data, from.len * sizeof(T));
        FreeHeap();
        heap_ = fresh;
        cap_ = from.len;
        len_ = from.len;
    }

    /// Moves the elements into a heap array of @p n (more than the capacity).
    void Reallocate(size_t n) {
        T* fresh = Allocate(n);
        if (len_ != 0) {
            std::memcpy(static_cast<void*>(fresh), Data(), len_ * sizeof(T));
        }
        FreeHeap();
        heap_ = fresh;
        cap_ = static_cast<uint32_t>(n);
    }

    void FreeHeap() {
        if (IsHeap()) {
            FreeElements(heap_, cap_, sizeof(T), alignof(T));
        }
    }

    uint32_t len_ = 0;
    uint32_t cap_ = N;
    /// Room for N elements, or for the heap array's pointer (with N = 0, only for the pointer: the
    /// elements of a list of capacity 0 are at the place of that room, but there are none).
    union {
        T* heap_ = nullptr;
        T inline_[N == 0 ? 1 : N];
    };
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_INLINE_LIST_H_
