// The null backend's render pipeline: the frontend state and nothing else;
// its initialisation has nothing to build and always succeeds.
#ifndef VELT_NATIVE_NULL_RENDERPIPELINENULL_H_
#define VELT_NATIVE_NULL_RENDERPIPELINENULL_H_

#include "velt/native/RenderPipeline.h"

namespace velt::native::null {

class RenderPipeline final : public RenderPipelineBase {
  public:
    RenderPipeline(DeviceBase* device, const Unpacked<RenderPipelineDescriptor>& descriptor);

  private:
    ~RenderPipeline() override;

    MaybeError InitializeImpl() override;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_RENDERPIPELINENULL_H_
