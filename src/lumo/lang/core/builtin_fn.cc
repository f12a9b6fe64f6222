// Names and properties of the core builtin functions.
#include "lumo/lang/core/builtin_fn.h"

#include <iterator>

namespace lumo::core {
namespace {

constexpr const char* kBuiltinFnNames[] = {
#define LUMO_BUILTIN_FN(enumerator, spelling) spelling,
#include "lumo/lang/core/builtin_fn_autogen.inc"
#undef LUMO_BUILTIN_FN
    "<none>",
};
static_assert(std::size(kBuiltinFnNames) == static_cast<size_t>(BuiltinFn::kNone) + 1);

}  // namespace

const char* ToString(BuiltinFn value) {
    const auto index = static_cast<size_t>(value);
    return index < std::size(kBuiltinFnNames) ? kBuiltinFnNames[index] : "<unknown>";
}

bool HasSideEffects(BuiltinFn value) {
    // The atomics from atomicStore to atomicCompareExchangeWeak are contiguous and all write.
    return value == BuiltinFn::kTextureStore ||
           (value >= BuiltinFn::kAtomicStore && value <= BuiltinFn::kAtomicCompareExchangeWeak);
}

}  // namespace lumo::core
