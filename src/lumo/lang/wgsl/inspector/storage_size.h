// lumo::inspector::StorageSize: the byte totals of workgroup and push-constant memory, added in
// 64 bits and saturated to 32.

#ifndef LUMO_LANG_WGSL_INSPECTOR_STORAGE_SIZE_H_
#define LUMO_LANG_WGSL_INSPECTOR_STORAGE_SIZE_H_

#include <cstdint>
#include <limits>

namespace lumo::inspector {

/// @returns @p value rounded up to a multiple of @p multiple (not zero), in 64 bits: a 32-bit
/// value near 0xffffffff rounds past it instead of wrapping to a small number.
constexpr uint64_t RoundUp(uint64_t multiple, uint64_t value) {
    return (value + multiple - 1) / multiple * multiple;
}

/// A sum of byte sizes. Each variable's size fits in 32 bits, but their sum (or one size rounded
/// up) need not: a total wrapped around in 32-bit arithmetic would let a shader needing gigabytes
/// pass a device's limit check. The total is therefore kept in 64 bits and reported as
/// 0xffffffff when it does not fit, which exceeds every device limit.
class StorageSize {
  public:
    /// Adds @p bytes; the running total stops at the 64-bit maximum.
    void Add(uint64_t bytes) {
        total_ = bytes > std::numeric_limits<uint64_t>::max() - total_
                     ? std::numeric_limits<uint64_t>::max()
                     : total_ + bytes;
    }

    /// @returns the total, or 0xffffffff when it does not fit in 32 bits.
    uint32_t Saturated() const {
        return total_ > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                             : static_cast<uint32_t>(total_);
    }

  private:
    uint64_t total_ = 0;
};

}  // namespace lumo::inspector

#endif  // LUMO_LANG_WGSL_INSPECTOR_STORAGE_SIZE_H_
