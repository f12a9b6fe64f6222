// The asynchronous creation of compute pipelines: what the creation event
// needs of them. Included where the event is instantiated: the frontend,
// and the backends that initialise pipelines on a worker.
#ifndef VELT_NATIVE_COMPUTEPIPELINEASYNCTRAITS_H_
#define VELT_NATIVE_COMPUTEPIPELINEASYNCTRAITS_H_

#include <utility>

#include "velt/native/ComputePipeline.h"
#include "velt/native/CreatePipelineAsyncEvent.h"
#include "velt/native/Device.h"

namespace velt::native {

template <>
struct PipelineAsyncTraits<ComputePipelineBase> {
    using CallbackInfo = WGPUCreateComputePipelineAsyncCallbackInfo;
    static constexpr const char* kTimeHistogram = "CreateComputePipelineUS";
    static constexpr const char* kSuccessHistogram = "CreateComputePipelineSuccess";
    static Ref<ComputePipelineBase> MakeError(DeviceBase* device, StringView label) {
        return ComputePipelineBase::MakeError(device, label);
    }
    static Ref<ComputePipelineBase> AddOrGetCachedIfAlive(DeviceBase* device,
                                                          Ref<ComputePipelineBase> pipeline) {
        return device->AddOrGetCachedComputePipelineIfAlive(std::move(pipeline));
    }
    static WGPUComputePipeline ToHandle(ComputePipelineBase* pipeline) { return ToAPI(pipeline); }
};

}  // namespace velt::native

#endif  // VELT_NATIVE_COMPUTEPIPELINEASYNCTRAITS_H_
