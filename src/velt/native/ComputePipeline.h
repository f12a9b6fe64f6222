// The object behind WGPUComputePipeline: a pipeline with exactly one stage,
// Compute. Pipelines with an explicit layout are shared through the device's
// compute-pipeline cache.
#ifndef VELT_NATIVE_COMPUTEPIPELINE_H_
#define VELT_NATIVE_COMPUTEPIPELINE_H_

#include "velt/foundation/Ref.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectCache.h"
#include "velt/native/Pipeline.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class DeviceBase;

// The layout when one is given, then the compute stage (its errors under
// "validating compute stage (%s, entryPoint: %s).").
MaybeError ValidateComputePipelineDescriptor(DeviceBase* device,
                                             const ComputePipelineDescriptor* descriptor);

class ComputePipelineBase : public PipelineBase,
                            public ContentLessObjectCacheable<ComputePipelineBase> {
  public:
    struct EqualityFunc {
        bool operator()(const ComputePipelineBase* a, const ComputePipelineBase* b) const {
            return PipelineBase::ContentEquals(a, b);
        }
    };

    // An error pipeline: no stage, no layout; never initialised nor cached.
    static Ref<ComputePipelineBase> MakeError(DeviceBase* device, StringView label);

    ObjectType GetType() const override;

    // What every backend's compute pipeline runs first: the one stage, the
    // content hash, the device's list and the start of the cache key (type
    // 0, then the device's key). `descriptor` names its layout (the default
    // one when the application gave none).
    ComputePipelineBase(DeviceBase* device, const ComputePipelineDescriptor* descriptor);
    ComputePipelineBase(DeviceBase* device, ErrorTag tag, StringView label);

  protected:
    ~ComputePipelineBase() override;

    // Removes the pipeline from the device's cache when it is cached.
    void DestroyImpl() override;
};

// The type a pipeline's cache key starts with.
enum class CacheKeyType : uint32_t { ComputePipeline = 0, RenderPipeline = 1 };

inline WGPUComputePipeline ToAPI(ComputePipelineBase* pipeline) {
    return reinterpret_cast<WGPUComputePipeline>(pipeline);
}
inline ComputePipelineBase* FromAPI(WGPUComputePipeline pipeline) {
    return reinterpret_cast<ComputePipelineBase*>(pipeline);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_COMPUTEPIPELINE_H_
