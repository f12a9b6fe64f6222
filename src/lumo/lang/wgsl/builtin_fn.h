// The builtin functions that WGSL source can call, with their spellings and the
// classifications that the resolver and the writers ask about.

#ifndef LUMO_LANG_WGSL_BUILTIN_FN_H_
#define LUMO_LANG_WGSL_BUILTIN_FN_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace lumo::wgsl {

/// A WGSL builtin function. The enumerators follow the builtins of the WGSL dialect's intrinsic
/// table, which they index, in the order of the definition file (not alphabetical). The
/// classification predicates below go by the builtin families. The last builtin, kLumoMaterialize
/// ("__lumo_materialize"), is internal: it forces the materialization of an abstract value.
enum class BuiltinFn : uint8_t {
#define LUMO_BUILTIN_FN(enumerator, spelling) enumerator,
#include "lumo/lang/wgsl/builtin_fn_autogen.inc"
#undef LUMO_BUILTIN_FN
    /// No builtin at all.
    kNone,
};

// BuiltinFamily, FamilyOf(BuiltinFn), and per family an enumeration of its builtins (such as
// TextureBuiltin) with As<Family>(BuiltinFn) and ToBuiltinFn.
#include "lumo/lang/wgsl/builtin_family_autogen.inc"

/// Returns the builtin spelled exactly `name`, or BuiltinFn::kNone when no builtin has that
/// spelling ("<none>" included).
BuiltinFn ParseBuiltinFn(std::string_view name);

/// Returns the spelling of `fn`: "<none>" for kNone and "<unknown>" for a value beyond it.
const char* BuiltinFnName(BuiltinFn fn);

/// True for the texture family (textureDimensions to inputAttachmentLoad; textureBarrier is a
/// synchronization builtin).
bool IsTexture(BuiltinFn fn);
/// True for the atomic family, atomicLoad to atomicCompareExchangeWeak.
bool IsAtomic(BuiltinFn fn);
/// True for the builtins of the packed_4x8_integer_dot_product language feature.
bool IsPacked4x8IntegerBuiltin(BuiltinFn fn);
/// True for storageBarrier, workgroupBarrier and textureBarrier.
bool IsBarrier(BuiltinFn fn);
/// True for pack2x16float to pack4x8unorm.
bool IsDataPacking(BuiltinFn fn);
/// True for unpack2x16float to unpack4x8unorm.
bool IsDataUnpacking(BuiltinFn fn);
/// True for the derivative family: dpdx, dpdy and fwidth in their variants.
bool IsDerivative(BuiltinFn fn);
/// True for the subgroup family, subgroupBallot to quadSwapDiagonal.
bool IsSubgroup(BuiltinFn fn);
/// True for the subgroup matrix builtins.
bool IsSubgroupMatrix(BuiltinFn fn);
/// True for the builtins whose call has an effect beyond its result (derivatives, which imply
/// uniform control flow, workgroupUniformLoad, the implicit-derivative texture samples,
/// textureStore and every atomic but atomicLoad).
bool HasSideEffects(BuiltinFn fn);

}  // namespace lumo::wgsl

#endif  // LUMO_LANG_WGSL_BUILTIN_FN_H_
