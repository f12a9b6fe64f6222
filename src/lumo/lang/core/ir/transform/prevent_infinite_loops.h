// core.PreventInfiniteLoops: bounds every loop that is not proven to end.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_PREVENT_INFINITE_LOOPS_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_PREVENT_INFINITE_LOOPS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::core::ir::transform {

/// How PreventInfiniteLoops builds its guards.
struct PreventInfiniteLoopsConfig {
    /// When set, makes each guard's test as one instruction of a backend's own (in no block), of
    /// one bool result: whether the counter variable's pointer @p counter holds @p end, the zero
    /// vector, in both halves; the pass places it where the load, the comparison and the all()
    /// would go, before the exit it guards.
    Instruction* (*make_check)(Module& ir, Value* counter, Value* end) = nullptr;
    /// When set, makes each guard's decrement as one instruction of a backend's own (in no
    /// block), given the counter variable's pointer and the names of the low half after the
    /// decrement and of the borrow, made as the core instructions' would be; the pass places it
    /// where the eight core instructions would go. A module of thousands of guarded loops then
    /// holds one instruction a guard in their place.
    Instruction* (*make_decrement)(Module& ir,
                                   Value* counter,
                                   Symbol low_inc,
                                   Symbol carry) = nullptr;
};

/// Gives every loop of @p ir that the loop analysis does not prove to end a 64-bit down-counter:
/// a function variable "lumo_loop_idx" (vec2<u32>: low half, high half) declared in the loop's
/// initializer and starting at (0xFFFFFFFF, 0xFFFFFFFF), an exit at the top of the body once
/// both halves are zero, and a decrement with carry ("lumo_low_inc", "lumo_carry") at the top of
/// the continuing block, through which every iteration passes. Loops proven to end are left
/// unchanged. @p config may have the decrement made otherwise.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> PreventInfiniteLoops(Module& ir, const PreventInfiniteLoopsConfig& config = {});

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_PREVENT_INFINITE_LOOPS_H_
