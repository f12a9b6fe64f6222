// core.CombineAccessInstructions: folds chains of accesses into single accesses.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_COMBINE_ACCESS_INSTRUCTIONS_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_COMBINE_ACCESS_INSTRUCTIONS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Rewrites every access whose object is another access's result to start from that other
/// access's object, with the two index lists joined, and destroys accesses left without uses.
/// After it no access takes its object (operand 0) from another access, whatever the creation
/// order of the chain; an access used as another's index, or loaded or stored through, stays.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> CombineAccessInstructions(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_COMBINE_ACCESS_INSTRUCTIONS_H_
