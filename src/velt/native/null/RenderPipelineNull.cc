// The null backend's render pipelines and the device hooks that make them.
#include "velt/native/null/RenderPipelineNull.h"

#include "velt/native/CreatePipelineAsyncEvent.h"
#include "velt/native/RenderPipelineAsyncTraits.h"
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
    // Comes back uninitialised: a caller must run the initialisation before using the pipeline,
    // even though that step builds nothing here.
    return AcquireRef<RenderPipelineBase>(new RenderPipeline(this, descriptor));
}

void Device::InitializeRenderPipelineAsyncImpl(
    Ref<CreatePipelineAsyncEvent<RenderPipelineBase>> event) {
    // Nothing is handed to a worker, so the event's initialisation has already run when this
    // returns, and it needs no later tick of the device to progress.
    event->InitializeSync();
}

}  // namespace velt::native::null
