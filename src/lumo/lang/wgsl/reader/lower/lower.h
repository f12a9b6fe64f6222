// wgsl.Lower: rewrites the WGSL dialect's builtin calls of a lowered module into core IR.
#ifndef SRC_LUMO_LANG_WGSL_READER_LOWER_LOWER_H_
#define SRC_LUMO_LANG_WGSL_READER_LOWER_LOWER_H_

#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/result/result.h"

namespace lumo::wgsl::ir {
class BuiltinCall;
}  // namespace lumo::wgsl::ir

namespace lumo::wgsl::reader {

/// @returns the core builtin of the same name as @p fn. bitcast, workgroupUniformLoad,
/// "__lumo_materialize" and kNone have none: an internal compiler error ("unhandled builtin
/// function: " and the name).
core::BuiltinFn ConvertBuiltinFn(BuiltinFn fn);

/// Replaces every lumo::wgsl::ir::BuiltinCall of @p ir with core IR: a core builtin call of the
/// same function, arguments, result and explicit template types, or, for workgroupUniformLoad,
/// workgroupBarrier, a load (atomicLoad of an atomic) that takes over the call's result, and
/// workgroupBarrier again. A module without such calls is left as it is.
/// @returns success, or the validation hook's failure with the module untouched.
Result<SuccessType> Lower(core::ir::Module& ir);

/// Lower(@p ir), given the module's WGSL builtin calls: @p calls holds every one of them, in the
/// order they were made. The same rewrite without a walk over every instruction of the module.
Result<SuccessType> Lower(core::ir::Module& ir, VectorRef<ir::BuiltinCall*> calls);

}  // namespace lumo::wgsl::reader

#endif  // SRC_LUMO_LANG_WGSL_READER_LOWER_LOWER_H_
