// spirv.MergeReturn: functions other than entry points end in one return.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_MERGE_RETURN_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_MERGE_RETURN_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// Rewrites every function of @p ir that is not an entry point and has a return nested in a
/// control instruction, so that it leaves only through the return that ends its body. A nested
/// return becomes a store of false into the function variable "continue_execution", a store of
/// the value into "return_value" (for non-void functions) and an exit of the enclosing control
/// instruction; the code after a control instruction that may return moves into a guard `if` on
/// the flag, and exits unwind block by block to the body, whose final return returns a load of
/// "return_value". Values that a block's exit carried travel out through every guard `if` of
/// the block. The flag is removed again when nothing reads it.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> MergeReturn(core::ir::Module& ir);

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_MERGE_RETURN_H_
