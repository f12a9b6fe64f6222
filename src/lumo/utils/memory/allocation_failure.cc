// The allocation failures of the compiler's allocators: the only throw statements of the build.
// This file compiles with exceptions (see src/lumo/utils/CMakeLists.txt); the frames a thrown
// exception passes through, compiled without them, still have unwind tables.
#include <new>

#include "lumo/utils/memory/huge_pages.h"

namespace lumo {

void ThrowBadAlloc() {
    throw std::bad_alloc();
}

void ThrowBadArrayNewLength() {
    throw std::bad_array_new_length();
}

}  // namespace lumo
