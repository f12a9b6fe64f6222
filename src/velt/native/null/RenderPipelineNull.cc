// The null backend's render pipelines and the device hook that makes them.
#include "velt/native/null/RenderPipelineNull.h"

#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

RenderPipeline::RenderPipeline(DeviceBase* device,
                               const Unpacked<RenderPipelineDescriptor>& descriptor)
    : RenderPipelineBase(device, descriptor) {}

RenderPipeline::~RenderPipeline() = default;

MaybeError RenderPipeline::InitializeImpl() {
    return {};
}

ResultOrError<Ref<RenderPipelineBase>> Device::CreateUninitializedRenderPipelineImpl(
    const Unpacked<RenderPipelineDescriptor>& descriptor) {
    return AcquireRef<RenderPipelineBase>(new RenderPipeline(this, descriptor));
}

}  // namespace velt::native::null
