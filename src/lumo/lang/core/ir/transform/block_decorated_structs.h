// core.BlockDecoratedStructs: gives every buffer variable a block-flagged structure to point at.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_BLOCK_DECORATED_STRUCTS_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_BLOCK_DECORATED_STRUCTS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Makes the store type of every module-scope variable in the push_constant, storage and uniform
/// address spaces a structure flagged core::type::StructFlag::kBlock, so that the SPIR-V printer
/// can decorate it as a Block:
/// - a structure already flagged is left alone;
/// - an unflagged structure without a fixed footprint (ending in a runtime-sized array) is
///   flagged in place, so every variable of it shares the one block structure;
/// - any other store type is wrapped in a new structure "<var name>_block" (a fresh symbol;
///   "lumo_symbol" for an unnamed variable) with one member "inner" at offset 0; the variable is
///   replaced by an unnamed one of the wrapper with the same binding point, and each former use
///   reads through an access of index 0 placed right before it, typed as the old pointer.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> BlockDecoratedStructs(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_BLOCK_DECORATED_STRUCTS_H_
