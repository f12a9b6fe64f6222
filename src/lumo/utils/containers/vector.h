// lumo::Vector (inline-first growable array) and lumo::VectorRef (a view that may take over heap
// storage).
#ifndef LUMO_UTILS_CONTAINERS_VECTOR_H_
#define LUMO_UTILS_CONTAINERS_VECTOR_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "lumo/utils/containers/slice.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"
#include "lumo/utils/memory/huge_pages.h"

namespace lumo {

template <typename T>
class VectorRef;

namespace detail {

/// Raw room for N elements inside the vector; nothing at all when N is 0.
template <typename T, size_t N>
struct VectorInlineStorage {
    alignas(T) unsigned char bytes[N * sizeof(T)];
    T* Get() { return reinterpret_cast<T*>(bytes); }
};
template <typename T>
struct VectorInlineStorage<T, 0> {
    T* Get() { return nullptr; }
};

/// The storage record of a vector of trivially copyable elements, in bytes.
struct VectorBytes {
    void* data;
    uint32_t len;
    uint32_t cap;
};

/// The element type of a vector whose storage changes go through the byte-wise functions below:
/// its elements are copied and moved by copying their bytes and need no destructor.
template <typename T>
inline constexpr bool kVectorOfBytes = std::is_trivially_copyable_v<T>;

/// The element type of a vector whose value-initialised elements are all-zero bytes.
template <typename T>
inline constexpr bool kVectorOfZeroableBytes =
    std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>;

/// The storage changes of Vector<T, N> for trivially copyable T, compiled once for every element
/// type and inline length (each takes the element's size and alignment and the vector's inline
/// storage), so that the many vectors of pointers and numbers do not each generate their own copy
/// in every file that grows one. Each returns the vector's new storage record and behaves as the
/// element-wise code of Vector does.

/// Reallocate(): moves the elements into storage for @p n (the inline storage when n fits in it)
/// and frees the old heap array; returns @p vec unchanged when the storage would be the same.
VectorBytes VectorReallocate(VectorBytes vec,
                             void* inline_data,
                             size_t inline_length,
                             size_t n,
                             size_t size,
                             size_t align);

/// CopyFrom(): replaces the elements with a copy of the @p len elements at @p from; the storage
/// is replaced only when it is too small.
VectorBytes VectorAssign(VectorBytes vec,
                         const void* from,
                         size_t len,
                         void* inline_data,
                         size_t inline_length,
                         size_t size,
                         size_t align);

/// Resize() of elements whose value-initialised form is all-zero bytes.
VectorBytes VectorResizeZeroed(VectorBytes vec,
                               void* inline_data,
                               size_t inline_length,
                               size_t n,
                               size_t size,
                               size_t align);

/// FreeHeap(): frees the heap array of a vector whose storage is @p data, of @p cap elements.
void VectorFreeHeap(void* data, uint32_t cap, void* inline_data, size_t size, size_t align);

}  // namespace detail

/// A growable array whose first N elements live inside the object. Growth doubles the capacity
/// (N, 2N, 4N, ...; 2, 4, 8, ... for N = 0). Moving a heap vector hands over its array and leaves
/// the source empty with capacity 0; moving an inline one moves the elements one by one.
template <typename T, size_t N>
class Vector {
  public:
    using value_type = T;
    static constexpr size_t kInlineLength = N;

    Vector() { impl_ = lumo::Slice<T>{InlineData(), 0, N}; }

    Vector(std::initializer_list<T> elements) : Vector() {
        Reserve(elements.size());
        for (const T& el : elements) {
            new (&impl_.data[impl_.len++]) T(el);
        }
    }

    /// Copies the elements of [first, last).
    template <typename IT, typename = decltype(*std::declval<IT>(), ++std::declval<IT&>())>
    Vector(IT first, IT last) : Vector() {
        Reserve(static_cast<size_t>(std::distance(first, last)));
        for (; first != last; ++first) {
            new (&impl_.data[impl_.len++]) T(*first);
        }
    }

    Vector(const Vector& other) : Vector() { CopyFrom(other.impl_); }
    template <size_t N2>
    Vector(const Vector<T, N2>& other) : Vector() {
        CopyFrom(other.impl_);
    }
    explicit Vector(const lumo::Slice<T>& slice) : Vector() { CopyFrom(slice); }

    Vector(Vector&& other) : Vector() { MoveFrom(other); }
    template <size_t N2>
    Vector(Vector<T, N2>&& other) : Vector() {
        MoveFrom(other);
    }

    /// Takes over the referenced heap array when the reference allows it, else copies.
    Vector(const VectorRef<T>& ref) : Vector() { AssignFromRef(ref); }

    ~Vector() {
        DestroyElements();
        FreeHeap();
    }

    Vector& operator=(const Vector& other) {
        if (&other != this) {
            CopyFrom(other.impl_);
        }
        return *this;
    }
    template <size_t N2>
    Vector& operator=(const Vector<T, N2>& other) {
        CopyFrom(other.impl_);
        return *this;
    }
    Vector& operator=(Vector&& other) {
        if (&other != this) {
            MoveFrom(other);
        }
        return *this;
    }
    template <size_t N2>
    Vector& operator=(Vector<T, N2>&& other) {
        MoveFrom(other);
        return *this;
    }
    Vector& operator=(const VectorRef<T>& ref) {
        if (ref.slice_ != &impl_) {
            AssignFromRef(ref);
        }
        return *this;
    }

    T& operator[](size_t i) { return impl_[i]; }
    const T& operator[](size_t i) const { return impl_[i]; }

    size_t Length() const { return impl_.Length(); }
    size_t Capacity() const { return impl_.Capacity(); }
    bool IsEmpty() const { return impl_.IsEmpty(); }
    T& Front() { return impl_.Front(); }
    const T& Front() const { return impl_.Front(); }
    T& Back() { return impl_.Back(); }
    const T& Back() const { return impl_.Back(); }

    /// @returns the slice that describes this vector's storage.
    lumo::Slice<T>& Slice() { return impl_; }
    const lumo::Slice<T>& Slice() const { return impl_; }

    /// Appends @p value, growing when full; @returns the new element.
    T& Push(const T& value) {
        if (impl_.len >= impl_.cap) {
            Grow();
        }
        return *new (&impl_.data[impl_.len++]) T(value);
    }
    T& Push(T&& value) {
        if (impl_.len >= impl_.cap) {
            Grow();
        }
        return *new (&impl_.data[impl_.len++]) T(std::move(value));
    }

    /// Constructs a new last element from @p args; @returns it.
    template <typename... ARGS>
    T& Emplace(ARGS&&... args) {
        if (impl_.len >= impl_.cap) {
            Grow();
        }
        return *new (&impl_.data[impl_.len++]) T(std::forward<ARGS>(args)...);
    }

    /// Removes and returns the last element; an empty vector is an internal compiler error.
    T Pop() {
        LUMO_ASSERT(!IsEmpty());
        T& last = impl_.data[--impl_.len];
        T out = std::move(last);
        last.~T();
        return out;
    }

    /// Destroys the elements in index order; keeps the storage.
    void Clear() {
        DestroyElements();
        impl_.len = 0;
    }

    /// Ensures room for @p n elements; does nothing when the capacity is already enough.
    void Reserve(size_t n) {
        if (impl_.cap < n) {
            Reallocate(n);
        }
    }

    /// Sets the length to @p n: new elements are value-initialised, surplus ones destroyed.
    void Resize(size_t n) {
        if constexpr (detail::kVectorOfZeroableBytes<T>) {
            // Within the capacity (nearly every call) the zeroing or the cut is done here: the
            // shared out-of-line code is only for a change of storage.
            if (n <= impl_.cap) {
                if (n > impl_.len) {
                    std::memset(static_cast<void*>(impl_.data + impl_.len), 0,
                                (n - impl_.len) * sizeof(T));
                }
                impl_.len = static_cast<uint32_t>(n);
                return;
            }
            SetBytes(
                detail::VectorResizeZeroed(Bytes(), InlineData(), N, n, sizeof(T), alignof(T)));
        } else {
            ResizeWith(n, [](T* p) { new (p) T(); });
        }
    }
    /// Sets the length to @p n: new elements are copies of @p value.
    void Resize(size_t n, const T& value) {
        ResizeWith(n, [&](T* p) { new (p) T(value); });
    }

    /// Inserts @p value so that it becomes element @p before (which may equal the length).
    void Insert(size_t before, const T& value) {
        LUMO_ASSERT(before <= Length());
        Push(value);
        std::rotate(begin() + before, end() - 1, end());
    }

    /// Removes @p count elements starting at @p start.
    void Erase(size_t start, size_t count = 1) {
        LUMO_ASSERT(start + count <= Length());
        std::move(begin() + start + count, end(), begin() + start);
        for (size_t i = 0; i < count; i++) {
            impl_.data[--impl_.len].~T();
        }
    }

    /// Sorts the elements with <.
    void Sort() { std::sort(begin(), end()); }
    template <typename LESS>
    void Sort(LESS&& less) {
        std::sort(begin(), end(), std::forward<LESS>(less));
    }

    template <typename PRED>
    bool Any(PRED&& pred) const {
        return std::any_of(begin(), end(), std::forward<PRED>(pred));
    }
    template <typename PRED>
    bool All(PRED&& pred) const {
        return std::all_of(begin(), end(), std::forward<PRED>(pred));
    }

    template <size_t N2>
    bool operator==(const Vector<T, N2>& other) const {
        return std::equal(begin(), end(), other.begin(), other.end());
    }

    T* begin() { return impl_.begin(); }
    const T* begin() const { return impl_.begin(); }
    T* end() { return impl_.end(); }
    const T* end() const { return impl_.end(); }
    auto rbegin() { return impl_.rbegin(); }
    auto rbegin() const { return impl_.rbegin(); }
    auto rend() { return impl_.rend(); }
    auto rend() const { return impl_.rend(); }

    /// True when the elements live in a heap array (not the inline storage, not nothing).
    bool IsHeap() const { return impl_.data != nullptr && impl_.data != InlineData(); }

    lumo::HashCode HashCode() const {
        lumo::HashCode h = Hash(Length());
        for (const T& el : *this) {
            h = HashCombine(h, el);
        }
        return h;
    }

  private:
    template <typename, size_t>
    friend class Vector;
    friend class VectorRef<T>;

    T* InlineData() const { return const_cast<detail::VectorInlineStorage<T, N>&>(inline_).Get(); }

    /// Room for n elements: the inline storage when n fits in it, else a heap array of exactly n.
    /// The caller has emptied the old storage. An array of a huge page or more is a huge-page
    /// mapping (a large program's lists of statements, nodes or ids: its first touch faults in far
    /// fewer pages); whether an array is one follows from its capacity alone, which FreeHeap()
    /// relies on.
    lumo::Slice<T> NewStorage(size_t n) {
        if (n <= N) {
            return lumo::Slice<T>{InlineData(), 0, N};
        }
        if (n > lumo::Slice<T>::kMaxLength) {
            ThrowBadAlloc();
        }
        return lumo::Slice<T>{static_cast<T*>(AllocateElements(n, sizeof(T), alignof(T))), 0,
                              static_cast<uint32_t>(n)};
    }

    void FreeHeap() {
        if constexpr (detail::kVectorOfBytes<T>) {
            // Most vectors never leave their inline storage: only a heap array calls out.
            if (IsHeap()) {
                detail::VectorFreeHeap(impl_.data, impl_.cap, InlineData(), sizeof(T), alignof(T));
            }
        } else if (IsHeap()) {
            FreeElements(impl_.data, impl_.cap, sizeof(T), alignof(T));
        }
        impl_.data = nullptr;
    }

    void DestroyElements() {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (uint64_t i = 0; i < impl_.len; i++) {
                impl_.data[i].~T();
            }
        }
    }

    detail::VectorBytes Bytes() const {
        return detail::VectorBytes{const_cast<std::remove_cv_t<T>*>(impl_.data), impl_.len,
                                   impl_.cap};
    }
    void SetBytes(const detail::VectorBytes& bytes) {
        impl_ = lumo::Slice<T>{static_cast<T*>(bytes.data), bytes.len, bytes.cap};
    }

    void Grow() { Reallocate(std::max<size_t>(impl_.cap, 1) * 2); }

    /// Moves the elements into storage for n and frees the old heap array.
    void Reallocate(size_t n) {
        if constexpr (detail::kVectorOfBytes<T>) {
            SetBytes(detail::VectorReallocate(Bytes(), InlineData(), N, n, sizeof(T), alignof(T)));
        } else {
            lumo::Slice<T> fresh = NewStorage(n);
            if (fresh.data == impl_.data) {
                return;
            }
            for (uint64_t i = 0; i < impl_.len; i++) {
                new (&fresh.data[i]) T(std::move(impl_.data[i]));
                impl_.data[i].~T();
            }
            fresh.len = impl_.len;
            FreeHeap();
            impl_ = fresh;
        }
    }

    template <typename CONSTRUCT>
    void ResizeWith(size_t n, CONSTRUCT&& construct) {
        Reserve(n);
        while (impl_.len > n) {
            impl_.data[--impl_.len].~T();
        }
        while (impl_.len < n) {  // n fits: Reserve took it
            construct(&impl_.data[impl_.len++]);
        }
    }

    /// The elements become a copy of the @p len trivially copyable ones at @p from (which may be
    /// within this vector). Storage that holds them (nearly every call) is written here; only a
    /// change of storage calls the shared out-of-line code.
    void AssignBytes(const T* from, uint32_t len) {
        if (len <= impl_.cap) {
            if (len != 0) {
                // As the element-wise copy would: in index order, to the same or a lower address.
                std::memmove(static_cast<void*>(impl_.data), static_cast<const void*>(from),
                             len * sizeof(T));
            }
            impl_.len = len;
            return;
        }
        SetBytes(detail::VectorAssign(Bytes(), from, len, InlineData(), N, sizeof(T),
                                      alignof(T)));
    }

    /// Copy assignment from a sequence: storage is replaced only when it is too small.
    void CopyFrom(const lumo::Slice<T>& other) {
        if constexpr (detail::kVectorOfBytes<T>) {
            AssignBytes(other.data, other.len);
        } else {
            Clear();
            if (impl_.cap < other.len) {
                FreeHeap();
                impl_ = NewStorage(other.Length());
            }
            for (uint64_t i = 0; i < other.len; i++) {
                new (&impl_.data[i]) T(other.data[i]);
            }
            impl_.len = other.len;
        }
    }

    /// Moves the elements of an inline source one by one and empties it.
    void MoveElementsFrom(lumo::Slice<T>& other) {
        if constexpr (detail::kVectorOfBytes<T>) {
            AssignBytes(other.data, other.len);
            other.len = 0;
        } else {
            Clear();
            if (impl_.cap < other.len) {
                FreeHeap();
                impl_ = NewStorage(other.Length());
            }
            for (uint64_t i = 0; i < other.len; i++) {
                new (&impl_.data[i]) T(std::move(other.data[i]));
                other.data[i].~T();
            }
            impl_.len = other.len;
            other.len = 0;
        }
    }

    /// Takes over a heap slice and leaves it null, 0, 0.
    void TakeSlice(lumo::Slice<T>& other) {
        DestroyElements();
        FreeHeap();
        impl_ = other;
        other = lumo::Slice<T>{};
    }

    template <size_t N2>
    void MoveFrom(Vector<T, N2>& other) {
        if (other.IsHeap()) {
            TakeSlice(other.impl_);
        } else if constexpr (N2 == 0) {
            // Without inline storage, a source not on the heap holds nothing (and its storage
            // pointer is null, which the element copy must not be handed).
            Clear();
        } else {
            MoveElementsFrom(other.impl_);
        }
    }

    void AssignFromRef(const VectorRef<T>& ref) {
        if (ref.can_move_) {
            TakeSlice(*ref.slice_);
        } else {
            CopyFrom(*ref.slice_);
        }
    }

    [[no_unique_address]] detail::VectorInlineStorage<T, N> inline_;
    lumo::Slice<T> impl_;
};

/// A non-owning reference to the elements of any Vector<T, N> (or a lumo::Slice<T>), the form in
/// which functions take lists. A reference made from a vector handed over with std::move whose
/// elements are on the heap may be taken over by a receiving Vector; every other reference is
/// copied from.
template <typename T>
class VectorRef {
  public:
    /// An empty reference.
    VectorRef() : slice_(&EmptySlice()), can_move_(false) {}

    template <size_t N>
    VectorRef(Vector<T, N>& vector)  // NOLINT(runtime/explicit)
        : slice_(&vector.impl_), can_move_(false) {}
    template <size_t N>
    VectorRef(const Vector<T, N>& vector)  // NOLINT(runtime/explicit)
        : slice_(const_cast<lumo::Slice<T>*>(&vector.impl_)), can_move_(false) {}
    template <size_t N>
    VectorRef(Vector<T, N>&& vector)  // NOLINT(runtime/explicit)
        : slice_(&vector.impl_), can_move_(vector.IsHeap()) {}
    VectorRef(const lumo::Slice<T>& slice)  // NOLINT(runtime/explicit)
        : slice_(const_cast<lumo::Slice<T>*>(&slice)), can_move_(false) {}

    VectorRef(const VectorRef&) = default;
    VectorRef(VectorRef&&) = default;
    VectorRef& operator=(const VectorRef&) = delete;

    const T& operator[](size_t i) const { return (*slice_)[i]; }
    size_t Length() const { return slice_->Length(); }
    size_t Capacity() const { return slice_->Capacity(); }
    bool IsEmpty() const { return slice_->IsEmpty(); }
    const T& Front() const { return slice_->Front(); }
    const T& Back() const { return slice_->Back(); }
    /// True when a receiving Vector will take the referenced heap array over.
    bool CanMove() const { return can_move_; }
    /// @returns the referenced elements from @p offset on (never movable).
    lumo::Slice<T> Offset(size_t offset) const { return slice_->Offset(offset); }

    const T* begin() const { return slice_->begin(); }
    const T* end() const { return slice_->end(); }
    auto rbegin() const { return std::as_const(*slice_).rbegin(); }
    auto rend() const { return std::as_const(*slice_).rend(); }

    template <typename PRED>
    bool Any(PRED&& pred) const {
        return std::any_of(begin(), end(), std::forward<PRED>(pred));
    }
    template <typename PRED>
    bool All(PRED&& pred) const {
        return std::all_of(begin(), end(), std::forward<PRED>(pred));
    }

  private:
    template <typename, size_t>
    friend class Vector;

    static lumo::Slice<T>& EmptySlice() {
        static lumo::Slice<T> empty;  // trivially constant-initialised; never written (not movable)
        return empty;
    }

    lumo::Slice<T>* slice_;
    bool can_move_;
};

}  // namespace lumo

#endif  // LUMO_UTILS_CONTAINERS_VECTOR_H_
