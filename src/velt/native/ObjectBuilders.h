// Builders for the objects Velt creates for its own use (helper pipelines,
// external-texture parameter buffers, backend utilities): they fill the
// descriptors with fixed defaults and call the device's internal creations,
// so no device lock is taken and errors come back as results.
#ifndef VELT_NATIVE_OBJECTBUILDERS_H_
#define VELT_NATIVE_OBJECTBUILDERS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace lumo::wgsl {
enum class Extension : uint8_t;
}  // namespace lumo::wgsl

namespace velt::native {

class BindGroupBase;
class BindGroupLayoutBase;
class BufferBase;
class DeviceBase;
class ExternalTextureBase;
class PipelineLayoutBase;
class RenderPipelineBase;
class SamplerBase;
class ShaderModuleBase;
class TextureViewBase;
enum class UsageValidationMode : uint8_t;

namespace utils {

// One entry of a bind group to make. It holds a reference on each object it
// names.
struct BindingInitializationRecord {
    BindingInitializationRecord(uint32_t binding,
                                const Ref<BufferBase>& buffer,
                                uint64_t offset = 0,
                                uint64_t size = WGPU_WHOLE_SIZE);
    BindingInitializationRecord(uint32_t binding, const Ref<ExternalTextureBase>& externalTexture);
    BindingInitializationRecord(uint32_t binding, const Ref<SamplerBase>& sampler);
    BindingInitializationRecord(uint32_t binding, const Ref<TextureViewBase>& textureView);
    BindingInitializationRecord(const BindingInitializationRecord& other);
    BindingInitializationRecord& operator=(const BindingInitializationRecord& other);
    ~BindingInitializationRecord();

    uint32_t binding = 0;
    Ref<SamplerBase> sampler;
    Ref<TextureViewBase> textureView;
    Ref<BufferBase> buffer;
    Ref<ExternalTextureBase> externalTexture;
    // Chained on the made entry when the record names an external texture.
    WGPUExternalTextureBindingEntry externalTextureEntry = {};
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Bind group layout entries: chain null, the given visibility, both view
// dimensions 2D (also in entries of other kinds), everything else 0 but the
// kind's own fields.
WGPUBindGroupLayoutEntry BufferLayoutEntry(uint32_t binding,
                                           wgpu::ShaderStage visibility,
                                           wgpu::BufferBindingType type,
                                           bool hasDynamicOffset = false,
                                           uint64_t minBindingSize = 0);
WGPUBindGroupLayoutEntry SamplerLayoutEntry(uint32_t binding,
                                            wgpu::ShaderStage visibility,
                                            wgpu::SamplerBindingType type);
WGPUBindGroupLayoutEntry TextureLayoutEntry(
    uint32_t binding,
    wgpu::ShaderStage visibility,
    wgpu::TextureSampleType sampleType,
    wgpu::TextureViewDimension viewDimension = wgpu::TextureViewDimension::e2D,
    bool multisampled = false);

// A buffer of `size` bytes mapped at creation, filled with `data` and
// unmapped. The creation's or the unmap's error is returned.
ResultOrError<Ref<BufferBase>> CreateBufferFromData(DeviceBase* device,
                                                    std::string_view label,
                                                    wgpu::BufferUsage usage,
                                                    const void* data,
                                                    uint64_t size);

// A shader module of the WGSL text `source` (zero-terminated), which may enable
// `internalExtensions` besides the device's extensions. Its compilation messages are discarded;
// a parse error is returned with the diagnostics in its message.
ResultOrError<Ref<ShaderModuleBase>> CreateShaderModule(
    DeviceBase* device,
    const char* source,
    const std::vector<lumo::wgsl::Extension>& internalExtensions = {});

ResultOrError<Ref<BindGroupLayoutBase>> MakeBindGroupLayout(
    DeviceBase* device,
    const std::vector<WGPUBindGroupLayoutEntry>& entries,
    bool allowInternalBinding);

// An explicit pipeline layout (token 0) of `bindGroupLayouts` in group order
// and `immediateDataRangeByteSize` bytes of immediate data; null entries take
// the empty bind group layout.
ResultOrError<Ref<PipelineLayoutBase>> MakePipelineLayout(
    DeviceBase* device,
    const std::vector<Ref<BindGroupLayoutBase>>& bindGroupLayouts,
    uint32_t immediateDataRangeByteSize = 0);

// A depth-stencil state of `format` that writes neither aspect: depth
// writes off with `depthCompare`, both stencil faces always passing and
// keeping the stencil, every stencil bit in both masks.
WGPUDepthStencilState NoWriteDepthStencilState(WGPUTextureFormat format,
                                               WGPUCompareFunction depthCompare);

// What differs between the helper render pipelines; the rest is fixed.
struct HelperRenderPipelineDesc {
    WGPUStringView label = {nullptr, WGPU_STRLEN};
    // Null takes the default layout.
    PipelineLayoutBase* layout = nullptr;
    ShaderModuleBase* vertexModule = nullptr;
    WGPUStringView vertexEntryPoint = {nullptr, WGPU_STRLEN};
    const WGPUFragmentState* fragment = nullptr;
    // Null: no depth-stencil attachment.
    const WGPUDepthStencilState* depthStencil = nullptr;
    uint32_t sampleCount = 1;
    // Lets the default layout hold internal binding types.
    bool allowInternalBinding = false;
};

// A helper render pipeline of `desc` drawing triangle lists without vertex
// buffers, counter-clockwise front faces and no culling, every sample
// enabled and no alpha to coverage. The creation's error is returned.
ResultOrError<Ref<RenderPipelineBase>> MakeHelperRenderPipeline(
    DeviceBase* device,
    const HelperRenderPipelineDesc& desc);

// The entries keep the records' order.
ResultOrError<Ref<BindGroupBase>> MakeBindGroup(
    DeviceBase* device,
    const Ref<BindGroupLayoutBase>& layout,
    const std::vector<BindingInitializationRecord>& records,
    UsageValidationMode mode);

}  // namespace utils

}  // namespace velt::native

#endif  // VELT_NATIVE_OBJECTBUILDERS_H_
