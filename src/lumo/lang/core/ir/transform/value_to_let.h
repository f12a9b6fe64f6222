// core.ValueToLet: binds to lets the values a printer that writes expressions where they are used
// must not move: values used several times or in another block, and values whose evaluation
// would otherwise cross a conflicting memory access.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_VALUE_TO_LET_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_VALUE_TO_LET_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// The options of ValueToLet.
struct ValueToLetConfig {
    /// Removes every let of a pointer (its uses take the pointer itself) and never binds an
    /// access that yields a pointer, for targets without pointer values.
    bool replace_pointer_lets = false;
};

/// Puts an instruction result of @p ir into a Let placed right after its instruction when it has
/// several uses, when its one use is in another block, when an instruction with a conflicting
/// memory access (a store after a pending load or store, a load after a pending store) comes
/// between it and its use, or when it has no use but its instruction writes memory (calls other
/// than constructions and conversions excepted). A result whose instruction neither touches
/// memory nor consumes a value that does stays a plain value. A control instruction counts as
/// touching the memory that the instructions in its blocks touch. The let takes the value's name.
/// @returns success; the pass has no failure of its own. An instruction with several results is
/// an internal compiler error.
Result<SuccessType> ValueToLet(Module& ir, const ValueToLetConfig& config);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_VALUE_TO_LET_H_
