// The null backend's compute pipeline: nothing is compiled for a target, but
// initialisation runs the shader through the compiler's IR once, with the
// pipeline's override constants substituted, to check the final workgroup
// size and workgroup storage against the device's limits.
#ifndef VELT_NATIVE_NULL_COMPUTEPIPELINENULL_H_
#define VELT_NATIVE_NULL_COMPUTEPIPELINENULL_H_

#include <cstdint>
#include <unordered_map>

#include "velt/native/ComputePipeline.h"

namespace velt::native::null {

class ComputePipeline final : public ComputePipelineBase {
  public:
    using ComputePipelineBase::ComputePipelineBase;

  private:
    ~ComputePipeline() override;

    MaybeError InitializeImpl() override;
};

}  // namespace velt::native::null

namespace velt::native {

// The stage's constants (keyed by override name or decimal id) as a map from
// override id to value, through the entry point's override table. Keys the
// table lacks are skipped (validation refuses them).
std::unordered_map<uint16_t, double> BuildOverrideIdValueMap(const ProgrammableStage& stage);

}  // namespace velt::native

#endif  // VELT_NATIVE_NULL_COMPUTEPIPELINENULL_H_
