// core.RenameConflicts: renames declarations whose names clash with another visible declaration
// or hide a type, access mode, address space or builtin function name where that name is used.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_RENAME_CONFLICTS_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_RENAME_CONFLICTS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Walks @p ir with a stack of lexical scopes that follows the nesting of blocks (a loop's
/// initializer encloses its body, which encloses its continuing block) and gives a fresh name
/// (the old name, "_" and a number, from the module's symbol table) to:
/// - a named value, function or structure declared while another declaration of that name is
///   visible (the new declaration is renamed, never the old one);
/// - every visible declaration named like a type, access mode or address space that a later
///   instruction spells ("vec3", "mat2x4", "f32", "array", "read_write", "function", ...) or like
///   a builtin function that a later instruction calls ("min").
/// Module-scope structures, variables and functions are declared before any function is walked.
/// Structures whose names begin with "__" (the builtins' result structures) are never declared.
/// Unnamed values take no part.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> RenameConflicts(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_RENAME_CONFLICTS_H_
