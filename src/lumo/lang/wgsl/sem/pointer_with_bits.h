// lumo::sem::PointerWithBits: a pointer that keeps a few small values in the low bits its
// target's alignment leaves zero, so that a semantic node's flags cost no word of their own.

#ifndef LUMO_LANG_WGSL_SEM_POINTER_WITH_BITS_H_
#define LUMO_LANG_WGSL_SEM_POINTER_WITH_BITS_H_

#include <cstdint>

#include "lumo/utils/ice/assert.h"

namespace lumo::sem {

/// A pointer to T (null allowed) and a value of kBits bits in one word. T may be incomplete where
/// the pointer is only read; SetPointer() needs it complete, to check that T's alignment leaves
/// the bits free. The pointer and the bits are set independently of each other.
template <typename T, unsigned kBits>
class PointerWithBits {
  public:
    static_assert(kBits >= 1 && kBits <= 3, "an 8-byte aligned pointer has three free bits");
    static constexpr uintptr_t kBitsMask = (uintptr_t{1} << kBits) - 1;

    PointerWithBits() = default;
    PointerWithBits(T* pointer, uintptr_t bits)
        : word_(CheckedAddress(pointer) | (bits & kBitsMask)) {}

    T* Pointer() const { return reinterpret_cast<T*>(word_ & ~kBitsMask); }
    void SetPointer(T* pointer) { word_ = CheckedAddress(pointer) | (word_ & kBitsMask); }

    uintptr_t Bits() const { return word_ & kBitsMask; }
    /// Keeps only the low kBits bits of @p bits.
    void SetBits(uintptr_t bits) { word_ = (word_ & ~kBitsMask) | (bits & kBitsMask); }

  private:
    static uintptr_t CheckedAddress(T* pointer) {
        static_assert(alignof(T) > kBitsMask, "the pointed-to type leaves too few free bits");
        const auto address = reinterpret_cast<uintptr_t>(pointer);
        LUMO_DASSERT((address & kBitsMask) == 0);
        return address;
    }

    uintptr_t word_ = 0;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_POINTER_WITH_BITS_H_
