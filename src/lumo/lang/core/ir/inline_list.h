// lumo::core::ir::InlineList: an instruction's operand or result list, inline up to a fixed count.
#ifndef SRC_LUMO_LANG_CORE_IR_INLINE_LIST_H_
#define SRC_LUMO_LANG_CORE_IR_INLINE_LIST_H_

#include <bit>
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
/// list itself is only the room for its N elements, which it shares with the pointer to a heap
/// array once it grows past N. Its state is a small code in a bit field of a word its owner keeps
/// (the instruction's flags: an instruction's two lists take five bits there rather than two words
/// of length and capacity, the most numerous instructions' only padding-free way to be a word or
/// two smaller): 0 to N, the length of the list while its elements are inline; the field's
/// all-ones, the heap. A heap array starts with its length and capacity, one element wide. Every
/// member that reads or changes the list takes that word; the owner starts it with the field zero
/// (empty) and calls Release() before the list ends. Slice() gives the elements as a view, the form
/// in which the instruction hands its lists out; the view is valid until the list next changes its
/// length or its storage.
template <typename T, size_t N, uint32_t SHIFT>
class InlineList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the elements are moved as bytes");

  public:
    /// The bits of the state field: enough for the codes 0 to N and the heap's all-ones.
    static constexpr uint32_t kBits = static_cast<uint32_t>(std::bit_width(N + 1));
    /// The state field within the owner's word.
    static constexpr uint32_t kFieldMask = ((1u << kBits) - 1) << SHIFT;
    static_assert(SHIFT + kBits <= 32, "the state field must fit in the word");

    InlineList() = default;
    InlineList(const InlineList&) = delete;
    InlineList& operator=(const InlineList&) = delete;

    size_t Length(uint32_t word) const {
        const uint32_t code = Code(word);
        return code == kHeapCode ? heap_->len : code;
    }
    size_t Capacity(uint32_t word) const { return IsHeap(word) ? heap_->cap : N; }
    bool IsEmpty(uint32_t word) const { return Length(word) == 0; }
    /// True when the elements live in a heap array.
    static bool IsHeap(uint32_t word) { return Code(word) == kHeapCode; }

    /// @returns the element at @p i; an index not below the length is an internal compiler error.
    T& At(uint32_t word, size_t i) {
        // One test of the code for both the bound and the place; the heap out of line.
        if (i < Code(word) && !IsHeap(word)) [[likely]] {
            return inline_[i];
        }
        return HeapAt(word, i);
    }
    const T& At(uint32_t word, size_t i) const {
        return const_cast<InlineList*>(this)->At(word, i);
    }

    /// @returns the first element, which the caller knows is there (no bound check).
    T Front(uint32_t word) const { return *Data(word); }
    /// True when the list is one element, inline: the state of most result lists, told by one
    /// comparison.
    static bool IsOneInline(uint32_t word) {
        static_assert(N >= 1);
        return (word & kFieldMask) == (1u << SHIFT);
    }
    /// @returns the first inline element, of a list that IsOneInline says is one.
    T InlineFront() const { return inline_[0]; }

    /// @returns the elements as a view (see the class comment for how long it stays valid).
    lumo::Slice<T> Slice(uint32_t word) const {
        const uint32_t code = Code(word);
        if (code != kHeapCode) [[likely]] {
            return lumo::Slice<T>{const_cast<T*>(inline_), code, static_cast<uint32_t>(N)};
        }
        return HeapSlice();
    }

    /// Appends @p value, growing when full (N, 2N, 4N, ...; 2, 4, 8, ... for N = 0).
    void Push(uint32_t& word, T value) {
        const uint32_t code = Code(word);
        if (code < N) [[likely]] {
            inline_[code] = value;
            word += 1u << SHIFT;
            return;
        }
        PushPastTheRoom(word, value);
    }

    /// Removes the last element; an empty list is an internal compiler error. The storage stays.
    void Pop(uint32_t& word) {
        LUMO_ASSERT(!IsEmpty(word));
        if (IsHeap(word)) {
            heap_->len--;
        } else {
            word -= 1u << SHIFT;
        }
    }

    /// Empties the list; the storage stays.
    void Clear(uint32_t& word) {
        if (IsHeap(word)) {
            heap_->len = 0;
        } else {
            word &= ~kFieldMask;
        }
    }

    /// The elements become a copy of @p from, which may be a view of this list's own elements.
    /// The storage changes only when it is too small.
    void Assign(uint32_t& word, const lumo::Slice<T>& from) {
        if (from.len > Capacity(word)) [[unlikely]] {
            AssignToFresh(word, from);
            return;
        }
        if (from.len != 0) {
            // The same or a lower address when the source is this list: memmove.
            std::memmove(static_cast<void*>(Data(word)), from.data, from.len * sizeof(T));
        }
        if (IsHeap(word)) {
            heap_->len = from.len;
        } else {
            word = (word & ~kFieldMask) | (from.len << SHIFT);
        }
    }

    /// Frees the heap array, if any: the list's last use (its owner's destructor).
    void Release(uint32_t word) {
        if (IsHeap(word)) [[unlikely]] {
            FreeHeap();
        }
    }

  private:
    /// The length and capacity at the start of a heap array, in the room of its first element.
    struct Header {
        uint32_t len;
        uint32_t cap;
    };
    static_assert(sizeof(Header) <= sizeof(T) && alignof(Header) <= alignof(T));
    static constexpr uint32_t kHeapCode = (1u << kBits) - 1;
    static_assert(N < kHeapCode, "the inline lengths and the heap's code must differ");

    static uint32_t Code(uint32_t word) { return (word & kFieldMask) >> SHIFT; }

    T* HeapElements() const { return reinterpret_cast<T*>(heap_) + 1; }
    T* Data(uint32_t word) { return IsHeap(word) ? HeapElements() : inline_; }
    const T* Data(uint32_t word) const { return const_cast<InlineList*>(this)->Data(word); }

    /// A heap array of room for @p n elements after its header, which says it holds none.
    static Header* AllocateHeap(size_t n) {
        if (n >= lumo::Slice<T>::kMaxLength) {
            ThrowBadAlloc();
        }
        auto* header = static_cast<Header*>(AllocateElements(n + 1, sizeof(T), alignof(T)));
        header->len = 0;
        header->cap = static_cast<uint32_t>(n);
        return header;
    }

    /// At() past the inline elements: on the heap, or out of bounds.
    [[gnu::noinline]] T& HeapAt(uint32_t word, size_t i) {
        LUMO_ASSERT(i < Length(word));
        return HeapElements()[i];
    }

    [[gnu::noinline]] lumo::Slice<T> HeapSlice() const {
        return lumo::Slice<T>{HeapElements(), heap_->len, heap_->cap};
    }

    [[gnu::noinline]] void FreeHeap() {
        FreeElements(heap_, size_t{heap_->cap} + 1, sizeof(T), alignof(T));
    }

    /// Makes @p fresh the storage, holding @p len elements: frees the old heap array.
    void Adopt(uint32_t& word, Header* fresh, uint32_t len) {
        if (IsHeap(word)) {
            FreeHeap();
        }
        fresh->len = len;
        heap_ = fresh;
        word |= kFieldMask;
    }

    // The paths past the inline room are out of line: inline, their calls cost every Push and
    // Assign the saving and restoring of registers that the common path does not use.
    [[gnu::noinline]] void PushPastTheRoom(uint32_t& word, T value) {
        if (IsHeap(word) && heap_->len < heap_->cap) {
            HeapElements()[heap_->len++] = value;
            return;
        }
        const size_t len = Length(word);
        const size_t capacity = Capacity(word);
        Header* fresh = AllocateHeap(capacity == 0 ? 2 : capacity * 2);
        T* elements = reinterpret_cast<T*>(fresh) + 1;
        if (len != 0) {
            std::memcpy(static_cast<void*>(elements), Data(word), len * sizeof(T));
        }
        elements[len] = value;
        Adopt(word, fresh, static_cast<uint32_t>(len + 1));
    }

    [[gnu::noinline]] void AssignToFresh(uint32_t& word, const lumo::Slice<T>& from) {
        // The source is never this list's own elements: those fit in its capacity.
        Header* fresh = AllocateHeap(from.len);
        std::memcpy(static_cast<void*>(reinterpret_cast<T*>(fresh) + 1), from.data,
                    from.len * sizeof(T));
        Adopt(word, fresh, from.len);
    }

    /// Room for N elements, or for the heap array's pointer (with N = 0, only for the pointer).
    union {
        Header* heap_ = nullptr;
        T inline_[N == 0 ? 1 : N];
    };
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_INLINE_LIST_H_
