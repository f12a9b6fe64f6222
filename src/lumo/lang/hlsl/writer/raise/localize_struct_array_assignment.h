// hlsl.LocalizeStructArrayAssignment: a store into an array inside a structure, at a run-time
// index, goes through a local copy of the array (FXC miscompiles the direct store).
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_LOCALIZE_STRUCT_ARRAY_ASSIGNMENT_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_LOCALIZE_STRUCT_ARRAY_ASSIGNMENT_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// For every store into function or private memory whose access chain starts at a structure and
/// reaches an array whose next index is not a constant: copies that array (the first such one
/// along the chain) into a function variable "lumo_array_copy", stores through the rest of the
/// chain into the copy, and stores the copy back over the array. Pointer lets are removed
/// first, so chains through them are one chain. Other stores are unchanged.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> LocalizeStructArrayAssignment(core::ir::Module& ir);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_LOCALIZE_STRUCT_ARRAY_ASSIGNMENT_H_
