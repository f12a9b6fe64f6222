// The compiler's 32-bit hashes: pointers by mixed address, scalars and strings by 64-bit FNV-1a.
#ifndef LUMO_UTILS_MATH_HASH_H_
#define LUMO_UTILS_MATH_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace lumo {

/// A 32-bit hash value.
using HashCode = uint32_t;

/// The seed of multi-value hashes.
constexpr HashCode kHashSeed = 102931;  // 0x19213

namespace detail {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

/// 64-bit FNV-1a over @p size bytes, truncated to 32 bits.
inline HashCode FnvHash(const void* bytes, size_t size) {
    uint64_t hash = kFnvOffsetBasis;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ p[i]) * kFnvPrime;
    }
    return static_cast<HashCode>(hash);
}

template <typename T, typename = void>
struct HasHashCodeMember : std::false_type {};
template <typename T>
struct HasHashCodeMember<T, std::void_t<decltype(std::declval<const T&>().HashCode())>>
    : std::true_type {};

}  // namespace detail

/// Hasher<T> gives the hash of one key. Specialise it for a key type, or give the type a
/// `HashCode()` member (its result is truncated to 32 bits).
template <typename T, typename = void>
struct Hasher {
    HashCode operator()(const T& value) const {
        if constexpr (detail::HasHashCodeMember<T>::value) {
            return static_cast<HashCode>(value.HashCode());
        } else if constexpr (std::is_floating_point_v<T>) {
            // -0.0 == 0.0, so both must land in one bucket.
            T v = value == T(0) ? T(0) : value;
            return detail::FnvHash(&v, sizeof(v));
        } else {
            static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>,
                          "no Hasher for this type: specialise Hasher or add HashCode()");
            return detail::FnvHash(&value, sizeof(value));
        }
    }
};

namespace detail {

/// Mixes every bit of a 64-bit address into the low 32 bits: an xor-shift folds the high half
/// down, the multiply spreads each bit upwards, and the second xor-shift brings the well-mixed high
/// bits back down. Neighbouring allocations (addresses a few multiples of 16 apart) land in
/// unrelated buckets, and two addresses never collide just because their set bits overlap.
inline HashCode MixAddress(uint64_t p) {
    p ^= p >> 33;
    p *= 0xff51afd7ed558ccdull;
    p ^= p >> 33;
    return static_cast<HashCode>(p);
}

}  // namespace detail

/// Pointers hash by address, every bit of it mixed into the result.
template <typename T>
struct Hasher<T*> {
    HashCode operator()(const T* ptr) const {
        return detail::MixAddress(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ptr)));
    }
};

template <>
struct Hasher<std::string_view> {
    HashCode operator()(std::string_view str) const {
        return detail::FnvHash(str.data(), str.size());
    }
};

/// Strings hash by content, so a std::string key can be looked up with a view or a C string.
template <>
struct Hasher<std::string> : Hasher<std::string_view> {};

template <typename T>
HashCode Hash(const T& value);

template <typename... ARGS>
HashCode Hash(const ARGS&... values);

template <typename A, typename B>
struct Hasher<std::pair<A, B>> {
    HashCode operator()(const std::pair<A, B>& p) const { return Hash(p.first, p.second); }
};

template <typename... TYPES>
struct Hasher<std::tuple<TYPES...>> {
    HashCode operator()(const std::tuple<TYPES...>& t) const {
        return std::apply([](const auto&... v) { return Hash(v...); }, t);
    }
};

/// Folds the hashes of @p values into @p hash, in order.
template <typename... ARGS>
HashCode HashCombine(HashCode hash, const ARGS&... values) {
    ((hash ^= Hasher<std::decay_t<ARGS>>{}(values) + ((hash >> 2) ^ 0x7f4a7c16u)), ...);
    return hash;
}

/// The hash of one value.
template <typename T>
HashCode Hash(const T& value) {
    return Hasher<std::decay_t<T>>{}(value);
}

/// The hash of a key of several parts: HashCombine from kHashSeed.
template <typename... ARGS>
HashCode Hash(const ARGS&... values) {
    return HashCombine(kHashSeed, values...);
}

/// Equality used by the hash containers: the key type's own ==.
template <typename T>
struct EqualTo {
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return a == b;
    }
};

}  // namespace lumo

#endif  // LUMO_UTILS_MATH_HASH_H_
