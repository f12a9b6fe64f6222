// The asynchronous creation of render pipelines: what the creation event
// needs of them. Included where the event is instantiated: the frontend,
// and the backends that initialise pipelines on a worker.
#ifndef VELT_NATIVE_RENDERPIPELINEASYNCTRAITS_H_
#define VELT_NATIVE_RENDERPIPELINEASYNCTRAITS_H_

#include <utility>

#include "velt/native/CreatePipelineAsyncEvent.h"
#include "velt/native/Device.h"
#include "velt/native/RenderPipeline.h"

namespace velt::native {

template <>
struct PipelineAsyncTraits<RenderPipelineBase> {
    using CallbackInfo = WGPUCreateRenderPipelineAsyncCallbackInfo;
    static constexpr const char* kTimeHistogram = "CreateRenderPipelineUS";
    static constexpr const char* kSuccessHistogram = "CreateRenderPipelineSuccess";
    static Ref<RenderPipelineBase> MakeError(DeviceBase* device, StringView label) {
        return RenderPipelineBase::MakeError(device, label);
    }
    static Ref<RenderPipelineBase> AddOrGetCachedIfAlive(DeviceBase* device,
                                                         Ref<RenderPipelineBase> pipeline) {
        return device->AddOrGetCachedRenderPipelineIfAlive(std::move(pipeline));
    }
    static WGPURenderPipeline ToHandle(RenderPipelineBase* pipeline) { return ToAPI(pipeline); }
};

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERPIPELINEASYNCTRAITS_H_
