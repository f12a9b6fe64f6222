// hlsl.BuiltinPolyfill: bitcasts and the core builtin calls that HLSL cannot express one to one
// become HLSL builtin calls, texture methods, conditional expressions or helper functions.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_BUILTIN_POLYFILL_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_BUILTIN_POLYFILL_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// Collects every bitcast and every core builtin call the pass has a rewrite for, in creation
/// order, then rewrites all bitcasts before any call, each right before the instruction it
/// replaces, which is destroyed (nothing a rewrite makes is rewritten again):
/// - a bitcast between equal types is replaced by its operand; one from or to f16 data calls a
///   helper "lumo_bitcast_from_f16" or "lumo_bitcast_to_f16" made once per (source, result) type
///   pair; any other becomes asint, asuint or asfloat;
/// - countOneBits, reverseBits and subgroupAnd/Or/Xor of signed integers compute on asuint of the
///   argument (unsigned calls stay as they are); quantizeToF16, select, sign and trunc take their
///   HLSL forms;
/// - the texture sampling, gather, query, load and store builtins become texture methods (Sample,
///   Gather..., GetDimensions, Load) or the dialect's textureStore.
/// @returns success, or the validation hook's failure unchanged (the module is then untouched).
Result<SuccessType> BuiltinPolyfill(core::ir::Module& module);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_BUILTIN_POLYFILL_H_
