// The process-wide generation counter and the generation-id check.
#include "lumo/utils/symbol/generation_id.h"

#include <atomic>

#include "lumo/utils/ice/ice.h"

namespace lumo {

GenerationID GenerationID::New() {
    // The only process-wide mutable state of the compiler foundation; 0 stays the invalid id.
    static std::atomic<uint32_t> next_id{1};
    return GenerationID(next_id.fetch_add(1, std::memory_order_relaxed));
}

namespace detail {

void AssertGenerationIDsEqual(GenerationID a,
                              GenerationID b,
                              bool if_valid,
                              const char* msg,
                              const char* file,
                              size_t line) {
    if (a == b) {
        return;
    }
    if (if_valid && (!a.IsValid() || !b.IsValid())) {
        return;
    }
    InternalCompilerError(file, line) << msg;
}

}  // namespace detail
}  // namespace lumo
