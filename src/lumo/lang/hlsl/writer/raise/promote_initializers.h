// hlsl.PromoteInitializers: structure and array values become lets before their users.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_PROMOTE_INITIALIZERS_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_PROMOTE_INITIALIZERS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// Binds every structure- or array-typed operand that is an instruction result (not a let's) or
/// a constant to a let placed before its first user in the block, one let per value per block
/// (the value's name moves to the let). Lets' own operands and function-scope var initialisers
/// are left alone. A module-scope var initialised with a structure constant gets that constant
/// rebuilt as constructs of its element constants, one construct and let per nesting level,
/// innermost first; arrays are never split.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> PromoteInitializers(core::ir::Module& ir);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_PROMOTE_INITIALIZERS_H_
