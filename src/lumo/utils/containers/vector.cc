// The storage changes of lumo::Vector for trivially copyable elements.
#include "lumo/utils/containers/vector.h"

#include <cstring>
#include <new>

namespace lumo::detail {
namespace {

bool IsHeapArray(const void* data, const void* inline_data) {
    return data != nullptr && data != inline_data;
}

/// Room for @p n elements: the inline storage when n fits in it, else a heap array of exactly n.
VectorBytes NewStorage(size_t n,
                       void* inline_data,
                       size_t inline_length,
                       size_t size,
                       size_t align) {
    if (n <= inline_length) {
        return VectorBytes{inline_data, 0, static_cast<uint32_t>(inline_length)};
    }
    if (n > Slice<unsigned char>::kMaxLength) {
        ThrowBadAlloc();
    }
    return VectorBytes{AllocateElements(n, size, align), 0, static_cast<uint32_t>(n)};
}

}  // namespace

void VectorFreeHeap(void* data, uint32_t cap, void* inline_data, size_t size, size_t align) {
    if (IsHeapArray(data, inline_data)) {
        FreeElements(data, cap, size, align);
    }
}

VectorBytes VectorReallocate(VectorBytes vec,
                             void* inline_data,
                             size_t inline_length,
                             size_t n,
                             size_t size,
                             size_t align) {
    VectorBytes fresh = NewStorage(n, inline_data, inline_length, size, align);
    if (fresh.data == vec.data) {
        return vec;
    }
    if (vec.len != 0) {
        std::memcpy(fresh.data, vec.data, vec.len * size);
    }
    fresh.len = vec.len;
    VectorFreeHeap(vec.data, vec.cap, inline_data, size, align);
    return fresh;
}

VectorBytes VectorAssign(VectorBytes vec,
                         const void* from,
                         size_t len,
                         void* inline_data,
                         size_t inline_length,
                         size_t size,
                         size_t align) {
    if (vec.cap < len) {
        VectorFreeHeap(vec.data, vec.cap, inline_data, size, align);
        vec = NewStorage(len, inline_data, inline_length, size, align);
    }
    if (len != 0) {
        // A source within this vector's own elements (a slice of it) is copied as the
        // element-wise copy would: in index order, to the same or a lower address.
        std::memmove(vec.data, from, len * size);
    }
    vec.len = static_cast<uint32_t>(len);
    return vec;
}

VectorBytes VectorResizeZeroed(VectorBytes vec,
                               void* inline_data,
                               size_t inline_length,
                               size_t n,
                               size_t size,
                               size_t align) {
    if (vec.cap < n) {
        vec = VectorReallocate(vec, inline_data, inline_length, n, size, align);
    }
    if (vec.len < n) {  // n fits: the storage above holds it
        std::memset(static_cast<unsigned char*>(vec.data) + vec.len * size, 0,
                    (n - vec.len) * size);
    }
    vec.len = static_cast<uint32_t>(n);
    return vec;
}

}  // namespace lumo::detail
