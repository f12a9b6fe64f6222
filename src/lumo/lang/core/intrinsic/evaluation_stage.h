// lumo::core::EvaluationStage: the earliest stage at which an expression can be evaluated.
#ifndef SRC_LUMO_LANG_CORE_INTRINSIC_EVALUATION_STAGE_H_
#define SRC_LUMO_LANG_CORE_INTRINSIC_EVALUATION_STAGE_H_

#include <cstdint>

namespace lumo::core {

/// Ordered: stages combine by taking the larger. Abstract numbers survive only up to kConstant.
enum class EvaluationStage : uint32_t {
    kNotEvaluated = 0,
    kConstant = 1,
    kOverride = 2,
    kRuntime = 3,
};

}  // namespace lumo::core

#endif  // SRC_LUMO_LANG_CORE_INTRINSIC_EVALUATION_STAGE_H_
