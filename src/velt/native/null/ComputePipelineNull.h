// The null backend's compute pipeline: nothing is compiled for a target, but
// initialisation runs the shader through the compiler's IR once, with the
// pipeline's override constants substituted, to check the final workgroup
// size and workgroup storage against the device's limits.
#ifndef VELT_NATIVE_NULL_COMPUTEPIPELINENULL_H_
#define VELT_NATIVE_NULL_COMPUTEPIPELINENULL_H_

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

#endif  // VELT_NATIVE_NULL_COMPUTEPIPELINENULL_H_
