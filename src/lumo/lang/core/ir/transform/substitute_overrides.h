// core.SubstituteOverrides: gives every override its final value and folds what depends on it.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_SUBSTITUTE_OVERRIDES_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_SUBSTITUTE_OVERRIDES_H_

#include <cstdint>
#include <unordered_map>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// The values of the pipeline's overridable constants.
struct SubstituteOverridesConfig {
    /// The value requested for each override id.
    std::unordered_map<uint16_t, double> map;
};

/// Gives each override of @p ir the value @p cfg holds for its id, or else its initializer;
/// folds every expression that then becomes constant, keeps only the taken block of each
/// constant-expression if, makes compute workgroup sizes constants and override-sized arrays
/// fixed-size arrays, and removes the overrides and every root-block instruction but variables.
/// Afterwards checks the operations whose operands became constants (CheckConstantOperands).
/// @returns success, or a failure holding the WGSL errors: a value not representable in its
/// override's type, an override with neither value nor initializer, an array count below 1 or an
/// array too large for 32 bits, or any folding or constant-operand error; after one of the last
/// kinds, a note for each override @p cfg gave a value, naming its id, the value and its bits.
/// After a failure the module is partly rewritten and must be discarded.
Result<SuccessType> SubstituteOverrides(Module& ir, const SubstituteOverridesConfig& cfg);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_SUBSTITUTE_OVERRIDES_H_
