// spirv.BuiltinPolyfill: rewrites core builtin calls into the SPIR-V dialect's calls.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_BUILTIN_POLYFILL_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_BUILTIN_POLYFILL_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// Gives every texture value (function parameters and first results, also behind pointers) its
/// SPIR-V image type, then replaces each call of a core builtin whose SPIR-V form differs from
/// the core call: arrayLength, the atomics (scope Device for storage, Workgroup for workgroup,
/// relaxed semantics), dot, the packed 4x8 dot products, vector quantizeToF16, select, the
/// broadcast and shuffle ids, the subgroup-matrix builtins, and every texture and
/// input-attachment builtin (a sampled image, coordinates that carry the array index, an
/// image-operands mask literal followed by the operands it announces, queries reshaped into the
/// core results). @p use_vulkan_memory_model adds NonPrivateTexel to textureLoad and
/// textureStore of read_write storage images. The replacements take over the calls' result
/// values, so users need no change. IR that breaks the builtins' argument rules is an internal
/// compiler error.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> BuiltinPolyfill(core::ir::Module& ir, bool use_vulkan_memory_model);

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_BUILTIN_POLYFILL_H_
