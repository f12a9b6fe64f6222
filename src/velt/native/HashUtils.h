// Folding plain values into the 64-bit content hashes of cached objects and
// the keys of helper-pipeline maps.
#ifndef VELT_NATIVE_HASHUTILS_H_
#define VELT_NATIVE_HASHUTILS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace velt {

namespace detail {

// 64-bit FNV-1a over `size` bytes.
constexpr uint64_t kFnv1aOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnv1aPrime = 0x100000001b3ull;

inline uint64_t Fnv1a64(const unsigned char* bytes, size_t size) {
    uint64_t hash = kFnv1aOffset;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * kFnv1aPrime;
    }
    return hash;
}

}  // namespace detail

// Folds `value` into `*seed`. The value's bytes are hashed as they lie in
// memory (least significant first for integers) with FNV-1a, so even a 64-bit
// integer is spread before it is mixed. Content hashes start from a seed of 0.
//
// The added constant ends in ...7c16 on purpose: changing it would change
// every content hash (and every cache key built from them).
// Floats must go through native::HashCombineFloat so that +0 and -0, which
// compare equal, also hash equal.
template <typename T>
void HashCombine(uint64_t* seed, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "HashCombine hashes the bytes of plain values");
    static_assert(!std::is_floating_point_v<T>, "use native::HashCombineFloat for floats");
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    const uint64_t hash = detail::Fnv1a64(bytes, sizeof(T));
    *seed ^= hash + 0x9e3779b97f4a7c16ull + (*seed << 6) + (*seed >> 2);
}

// Folds several values in order, each into the seed the previous one left.
template <typename T, typename... Rest>
void HashCombine(uint64_t* seed, const T& value, const Rest&... rest) {
    HashCombine(seed, value);
    (HashCombine(seed, rest), ...);
}

}  // namespace velt

namespace velt::native {

// Folds a 32-bit float: +0.0 and -0.0 hash as +0.0 so that values that compare
// equal also share a hash; every other value (NaNs included) by its bits.
inline void HashCombineFloat(uint64_t* seed, float value) {
    uint32_t bits = 0;
    if (value != 0.0f) {
        std::memcpy(&bits, &value, sizeof(bits));
    }
    HashCombine(seed, bits);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_HASHUTILS_H_
