// Whether the build runs under AddressSanitizer (LUMO_ADDRESS_SANITIZER, with clang or g++), and
// marking memory a pool keeps for reuse as off limits while it is kept.
#ifndef LUMO_UTILS_MEMORY_ADDRESS_SANITIZER_H_
#define LUMO_UTILS_MEMORY_ADDRESS_SANITIZER_H_

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(LUMO_ADDRESS_SANITIZER)
#define LUMO_ADDRESS_SANITIZER 1
#endif
#if defined(LUMO_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace lumo {

/// Makes AddressSanitizer report any access to the @p bytes at @p memory (nothing without it).
inline void PoisonMemory([[maybe_unused]] const void* memory, [[maybe_unused]] size_t bytes) {
#if defined(LUMO_ADDRESS_SANITIZER)
    ASAN_POISON_MEMORY_REGION(memory, bytes);
#endif
}

/// Makes the @p bytes at @p memory usable again after PoisonMemory.
inline void UnpoisonMemory([[maybe_unused]] const void* memory, [[maybe_unused]] size_t bytes) {
#if defined(LUMO_ADDRESS_SANITIZER)
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
}

}  // namespace lumo

#endif  // LUMO_UTILS_MEMORY_ADDRESS_SANITIZER_H_
