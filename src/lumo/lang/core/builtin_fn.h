// The builtin functions of the core IR.
#ifndef SRC_LUMO_LANG_CORE_BUILTIN_FN_H_
#define SRC_LUMO_LANG_CORE_BUILTIN_FN_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

namespace lumo::core {

/// Builtin functions that the core IR calls. The enumerators follow the builtins of the core
/// dialect's intrinsic table, which they index. kNone marks "no builtin".
enum class BuiltinFn : uint8_t {
#define LUMO_BUILTIN_FN(enumerator, spelling) enumerator,
#include "lumo/lang/core/builtin_fn_autogen.inc"
#undef LUMO_BUILTIN_FN
    kNone,
};

// BuiltinFamily, FamilyOf(BuiltinFn), and per family an enumeration of its builtins (such as
// TextureBuiltin) with As<Family>(BuiltinFn) and ToBuiltinFn.
#include "lumo/lang/core/builtin_family_autogen.inc"

/// The WGSL name of `value`: "<none>" for kNone, "<unknown>" outside the enum.
const char* ToString(BuiltinFn value);

/// True for the builtins that write memory (textureStore and the atomics that store); such calls
/// may not be removed or reordered even when their result is unused.
bool HasSideEffects(BuiltinFn value);

}  // namespace lumo::core

#endif  // SRC_LUMO_LANG_CORE_BUILTIN_FN_H_
