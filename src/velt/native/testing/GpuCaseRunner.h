// The runner of the GPU case table's rows (GpuCaseTable.h): the objects of
// one row on one device made through the C interface and released with the
// runner, submissions, readbacks of buffers and texture rows, and the
// device's errors from the runner's start to its end.
#ifndef VELT_NATIVE_TESTING_GPUCASERUNNER_H_
#define VELT_NATIVE_TESTING_GPUCASERUNNER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "webgpu/webgpu.h"

namespace velt::native::gpu_cases {

// The objects of one row on one device, released with it; records the
// device's errors from its construction until Finish.
class GpuCaseRunner {
  public:
    GpuCaseRunner(WGPUInstance instance, WGPUDevice device);
    ~GpuCaseRunner();
    GpuCaseRunner(const GpuCaseRunner&) = delete;
    GpuCaseRunner& operator=(const GpuCaseRunner&) = delete;

    WGPUDevice Device() const { return mDevice; }
    WGPUQueue Queue() const { return mQueue; }

    // A buffer of `size` bytes (rounded up to 4) holding `data` when given.
    WGPUBuffer Buffer(uint64_t size, WGPUBufferUsage usage, const void* data = nullptr);
    template <typename T>
    WGPUBuffer BufferOf(const std::vector<T>& data, WGPUBufferUsage usage) {
        return Buffer(data.size() * sizeof(T), usage, data.data());
    }
    WGPUTexture Texture(WGPUTextureFormat format,
                        uint32_t width,
                        uint32_t height,
                        WGPUTextureUsage usage,
                        uint32_t samples = 1);
    WGPUTextureView View(WGPUTexture texture, WGPUTextureAspect aspect = WGPUTextureAspect_All);
    WGPUSampler NearestSampler();
    WGPUShaderModule Module(const std::string& wgsl);
    WGPUShaderModule SpirvModule(const std::vector<uint32_t>& words);
    WGPUQuerySet QuerySet(WGPUQueryType type, uint32_t count);

    // A pipeline of `module`'s entry points "vs" and "fs" (or "main" of a
    // compute module) with the layout the shader implies
    // unless `layout` is given.
    struct RenderOptions {
        std::vector<WGPUVertexBufferLayout> buffers;
        WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
        const WGPUBlendState* blend = nullptr;
        const WGPUDepthStencilState* depthStencil = nullptr;
        uint32_t samples = 1;
        WGPUPipelineLayout layout = nullptr;
        WGPUPrimitiveTopology topology = WGPUPrimitiveTopology_TriangleList;
    };
    WGPURenderPipeline RenderPipeline(WGPUShaderModule module, const RenderOptions& options);
    WGPUComputePipeline ComputePipeline(WGPUShaderModule module);
    WGPUBindGroupLayout BindGroupLayout(const std::vector<WGPUBindGroupLayoutEntry>& entries);
    WGPUPipelineLayout PipelineLayout(const std::vector<WGPUBindGroupLayout>& groups);
    WGPUBindGroup BindGroup(WGPUBindGroupLayout layout,
                            const std::vector<WGPUBindGroupEntry>& entries);
    WGPUBindGroupLayout GroupLayoutOf(WGPURenderPipeline pipeline, uint32_t group);
    WGPUBindGroupLayout GroupLayoutOf(WGPUComputePipeline pipeline, uint32_t group);

    WGPUCommandEncoder Encoder();
    // Finishes and submits `encoder` (and releases it).
    void Submit(WGPUCommandEncoder encoder);

    // The first `size` bytes of `buffer` (which needs CopySrc), through a
    // copy into a mapped buffer.
    std::vector<uint8_t> ReadBuffer(WGPUBuffer buffer, uint64_t size);
    // Dispatches one workgroup of the compute pipeline of `module` with
    // group 0 binding 0 a storage buffer of `size` zeroed bytes, and gives
    // what the buffer then holds.
    std::vector<uint8_t> DispatchOnceOverZeroes(WGPUShaderModule module, uint64_t size);
    // Records into `encoder` a copy of `width` x `height` texels of
    // `texture`'s `aspect` into a new buffer with rows of 256 bytes; the
    // tightly packed bytes come from ReadRows once submitted.
    WGPUBuffer CopyOut(WGPUCommandEncoder encoder,
                       WGPUTexture texture,
                       uint32_t width,
                       uint32_t height,
                       WGPUTextureAspect aspect = WGPUTextureAspect_All);
    std::vector<uint8_t> ReadRows(WGPUBuffer rows,
                                  uint32_t width,
                                  uint32_t height,
                                  uint32_t bytesPerTexel);

    // Clears a `width` x `height` RGBA8Unorm target (of `samples` samples,
    // resolved into a single-sampled one when more than 1) to `clear`,
    // records `draw` into the pass and reads the (resolved) target back.
    std::vector<uint8_t> DrawRgba8(
        uint32_t width,
        uint32_t height,
        WGPUColor clear,
        const std::function<void(WGPURenderPassEncoder)>& draw,
        const WGPURenderPassDepthStencilAttachment* depthStencil = nullptr,
        uint32_t samples = 1,
        WGPUQuerySet occlusion = nullptr);

    // Waits for `future` on the instance.
    void Wait(WGPUFuture future);
    // Pops the error scopes: the messages of every error since the runner was
    // made (none when all went well).
    std::vector<std::string> Finish();

  private:
    WGPUInstance mInstance;
    WGPUDevice mDevice;
    WGPUQueue mQueue;
    bool mFinished = false;
    std::vector<std::string> mErrors;
    std::vector<std::function<void()>> mReleases;
};

}  // namespace velt::native::gpu_cases

#endif  // VELT_NATIVE_TESTING_GPUCASERUNNER_H_
