// lumo::core::ir::Evaluate: folds IR values whose inputs are all constants, and
// lumo::core::ir::CheckConstantOperands: the pipeline-creation errors of operations whose
// operands became constants.
#ifndef SRC_LUMO_LANG_CORE_IR_EVALUATOR_H_
#define SRC_LUMO_LANG_CORE_IR_EVALUATOR_H_

#include <cstdint>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir {

/// Folds @p value into a constant with the constant evaluator, looking the folding function of
/// each operator, builtin and constructor up in the core intrinsic table at the override stage.
/// Function and block parameters, loads, calls of user functions and every other instruction
/// without a constant form are not foldable, and so is any expression that uses one.
/// @returns the module's Constant for the folded value, null when @p value is not foldable (not an
/// error), or a failure holding the evaluator's diagnostics (at the module's source of the
/// failing instruction) when folding hits a WGSL error. The module changes only by gaining
/// Constants.
Result<Constant*> Evaluate(Builder& b, Value* value);

/// Folds the single result of @p inst ("LUMO_ASSERT(res.Length() == 1u)" otherwise), as above.
Result<Constant*> Evaluate(Builder& b, Instruction* inst);

/// How Evaluate treats operations WGSL rejects in constant expressions.
enum class EvaluationRules : uint8_t {
    /// WGSL's constant-expression rules: overflow, shifts of 32 or more and the like fail.
    kConstant,
    /// Run-time results where WGSL defines them: integer arithmetic and shifts wrap, shift counts
    /// are taken modulo the bit width. Used to check that an expansion computes at run time what
    /// the builtin it replaces would.
    kRuntime,
};

/// Evaluate under @p rules.
Result<Constant*> Evaluate(Builder& b, Value* value, EvaluationRules rules);

/// Reports, for every live instruction of @p ir in creation order, the errors WGSL raises at
/// pipeline creation for operands that are constants: an integer division or remainder by a
/// constant with a zero element, a shift by a constant not below the bit width, and the
/// argument rules of clamp, extractBits, insertBits, ldexp, pack2x16float, quantizeToF16,
/// smoothstep and the subgroup shuffles. Collects every error before it fails.
/// @returns success, or a failure whose reason is the plain text of every error.
Result<SuccessType> CheckConstantOperands(Module& ir);

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_EVALUATOR_H_
