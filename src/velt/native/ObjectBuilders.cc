// Builders of internal objects.
#include "velt/native/ObjectBuilders.h"

#include <cstring>
#include <utility>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupValidation.h"
#include "velt/native/Buffer.h"
#include "velt/native/CompilationMessages.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/Formatter.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/Sampler.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/TextureView.h"

namespace velt::native::utils {

// Turns short argument lists into WebGPU C descriptors and passes them to the device's creation
// calls, so internal code need not fill every field itself. Layout entries and depth-stencil
// states are plain values that callers gather and hand to the Make functions, while binding
// records keep the named objects referenced until a bind group is made from them. The descriptors
// live on the stack and borrow the caller's arrays and strings, so those must stay valid until the
// call returns. Creation errors pass to the caller as results, and nothing is cached between
// calls.
BindingInitializationRecord::BindingInitializationRecord(uint32_t bindingIn,
                                                         const Ref<BufferBase>& bufferIn,
                                                         uint64_t offsetIn,
                                                         uint64_t sizeIn)
    : binding(bindingIn), buffer(bufferIn), offset(offsetIn), size(sizeIn) {}

// The chained struct holds a plain handle without a reference of its own. The externalTexture
// member beside it keeps that handle valid for as long as the record lives.
BindingInitializationRecord::BindingInitializationRecord(
    uint32_t bindingIn,
    const Ref<ExternalTextureBase>& externalTextureIn)
    : binding(bindingIn), externalTexture(externalTextureIn) {
    externalTextureEntry.chain.sType = WGPUSType_ExternalTextureBindingEntry;
    externalTextureEntry.externalTexture = ToAPI(externalTexture.Get());
}

// Offset and size keep their member default of 0 here, unlike a buffer record, whose size defaults
// to WGPU_WHOLE_SIZE.
BindingInitializationRecord::BindingInitializationRecord(uint32_t bindingIn,
                                                         const Ref<SamplerBase>& samplerIn)
    : binding(bindingIn), sampler(samplerIn) {}

BindingInitializationRecord::BindingInitializationRecord(uint32_t bindingIn,
                                                         const Ref<TextureViewBase>& textureViewIn)
    : binding(bindingIn), textureView(textureViewIn) {}

// A memberwise copy is enough: the chained struct holds the texture's handle and no pointer into
// its own record, and the copied Ref keeps that texture alive for the copy too.
BindingInitializationRecord::BindingInitializationRecord(const BindingInitializationRecord& other) =
    default;
BindingInitializationRecord& BindingInitializationRecord::operator=(
    const BindingInitializationRecord& other) = default;

// The assignments spell out the order that reverse member declaration would also give, so
// reordering the members in the header does not change it.
BindingInitializationRecord::~BindingInitializationRecord() {
    // The release order of the objects a record names.
    externalTexture = nullptr;
    buffer = nullptr;
    textureView = nullptr;
    sampler = nullptr;
}

namespace {

// Zeroed binding kinds count as not used in webgpu.h, so a caller picks the entry's kind by
// setting the type or sample type of just one of them.
WGPUBindGroupLayoutEntry EmptyLayoutEntry(uint32_t binding, wgpu::ShaderStage visibility) {
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = binding;
    entry.visibility = static_cast<WGPUShaderStage>(visibility);
    entry.texture.viewDimension = WGPUTextureViewDimension_2D;
    entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    return entry;
}

}  // namespace

WGPUBindGroupLayoutEntry BufferLayoutEntry(uint32_t binding,
                                           wgpu::ShaderStage visibility,
                                           wgpu::BufferBindingType type,
                                           bool hasDynamicOffset,
                                           uint64_t minBindingSize) {
    WGPUBindGroupLayoutEntry entry = EmptyLayoutEntry(binding, visibility);
    entry.buffer.type = static_cast<WGPUBufferBindingType>(type);
    entry.buffer.hasDynamicOffset = hasDynamicOffset ? 1 : 0;
    entry.buffer.minBindingSize = minBindingSize;
    return entry;
}

WGPUBindGroupLayoutEntry SamplerLayoutEntry(uint32_t binding,
                                            wgpu::ShaderStage visibility,
                                            wgpu::SamplerBindingType type) {
    WGPUBindGroupLayoutEntry entry = EmptyLayoutEntry(binding, visibility);
    entry.sampler.type = static_cast<WGPUSamplerBindingType>(type);
    return entry;
}

WGPUBindGroupLayoutEntry TextureLayoutEntry(uint32_t binding,
                                            wgpu::ShaderStage visibility,
                                            wgpu::TextureSampleType sampleType,
                                            wgpu::TextureViewDimension viewDimension,
                                            bool multisampled) {
    WGPUBindGroupLayoutEntry entry = EmptyLayoutEntry(binding, visibility);
    entry.texture.sampleType = static_cast<WGPUTextureSampleType>(sampleType);
    // Replaces the 2D preset for the sampled texture only; the storage texture part keeps its 2D.
    entry.texture.viewDimension = static_cast<WGPUTextureViewDimension>(viewDimension);
    entry.texture.multisampled = multisampled ? 1 : 0;
    return entry;
}

ResultOrError<Ref<ShaderModuleBase>> CreateShaderModule(
    DeviceBase* device,
    const char* source,
    const std::vector<lumo::wgsl::Extension>& internalExtensions) {
    ShaderSourceWGSL wgsl = {};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    // WGPU_STRLEN has the length taken from the terminating zero, so source must be neither null
    // nor unterminated.
    wgsl.code = {source, WGPU_STRLEN};
    ShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = &wgsl.chain;
    descriptor.label = kNullStringView;
    // The creation call needs somewhere to put its messages; this local holder drops them on
    // return, on success and on error alike.
    auto messages = std::make_unique<OwnedCompilationMessages>();
    return device->CreateShaderModule(&descriptor, internalExtensions, &messages);
}

ResultOrError<Ref<BufferBase>> CreateBufferFromData(DeviceBase* device,
                                                    std::string_view label,
                                                    wgpu::BufferUsage usage,
                                                    const void* data,
                                                    uint64_t size) {
    BufferDescriptor descriptor = {};
    descriptor.label = {label.data(), label.size()};
    descriptor.usage = static_cast<WGPUBufferUsage>(usage);
    descriptor.size = size;
    // Mapping at creation lets the CPU fill the buffer directly, so usage needs no copy or map
    // flag just for the upload.
    descriptor.mappedAtCreation = 1;
    Ref<BufferBase> buffer;
    VELT_TRY_ASSIGN(buffer, device->CreateBuffer(&descriptor));
    // With size 0 there is nothing to map or copy, so data may be null; the buffer is still
    // unmapped below.
    if (size > 0) {
        void* mapped = buffer->GetMappedRangeInternal(0, static_cast<size_t>(size),
                                                      /*writable=*/true);
        if (mapped == nullptr) {
            return VELT_INTERNAL_ERROR("%s could not be written after its creation.", buffer.Get());
        }
        std::memcpy(mapped, data, static_cast<size_t>(size));
    }
    // Has to follow the copy, since the mapped pointer is valid only until the unmap. On failure
    // the local Ref drops the buffer.
    VELT_TRY(buffer->Unmap());
    return buffer;
}

ResultOrError<Ref<BindGroupLayoutBase>> MakeBindGroupLayout(
    DeviceBase* device,
    const std::vector<WGPUBindGroupLayoutEntry>& entries,
    bool allowInternalBinding) {
    BindGroupLayoutDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    return device->CreateBindGroupLayout(&descriptor, allowInternalBinding);
}

ResultOrError<Ref<PipelineLayoutBase>> MakePipelineLayout(
    DeviceBase* device,
    const std::vector<Ref<BindGroupLayoutBase>>& bindGroupLayouts,
    uint32_t immediateDataRangeByteSize) {
    std::vector<WGPUBindGroupLayout> layouts;
    layouts.reserve(bindGroupLayouts.size());
    for (const Ref<BindGroupLayoutBase>& layout : bindGroupLayouts) {
        // A null layout still takes its slot, so later groups keep their index: {A, null, B} gives
        // a count of 3 with B at group 2. The handles are borrowed from the caller's Refs.
        layouts.push_back(ToAPI(layout.Get()));
    }
    PipelineLayoutDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.bindGroupLayoutCount = layouts.size();
    descriptor.bindGroupLayouts = layouts.data();
    descriptor.immediateDataRangeByteSize = immediateDataRangeByteSize;
    return device->CreatePipelineLayout(&descriptor, /*pipelineCompatibilityToken=*/0);
}

WGPUDepthStencilState NoWriteDepthStencilState(WGPUTextureFormat format,
                                               WGPUCompareFunction depthCompare) {
    WGPUDepthStencilState depthStencil = {};
    depthStencil.format = format;
    // The field is a three-state value, so off is stated explicitly instead of being left
    // undefined. The depth test itself still runs with depthCompare.
    depthStencil.depthWriteEnabled = WGPUOptionalBool_False;
    depthStencil.depthCompare = depthCompare;
    for (WGPUStencilFaceState* face : {&depthStencil.stencilFront, &depthStencil.stencilBack}) {
        face->compare = WGPUCompareFunction_Always;
        face->failOp = WGPUStencilOperation_Keep;
        face->depthFailOp = WGPUStencilOperation_Keep;
        face->passOp = WGPUStencilOperation_Keep;
    }
    depthStencil.stencilReadMask = 0xFFFFFFFF;
    // A full write mask changes nothing here, because the Keep operations leave the stored stencil
    // value as it is.
    depthStencil.stencilWriteMask = 0xFFFFFFFF;
    return depthStencil;
}

// With no vertex buffers set, the vertex shader must derive its positions itself, for example from
// the vertex index. The fragment and depth-stencil states are borrowed through pointers and must
// outlive the call.
ResultOrError<Ref<RenderPipelineBase>> MakeHelperRenderPipeline(
    DeviceBase* device,
    const HelperRenderPipelineDesc& desc) {
    RenderPipelineDescriptor descriptor = {};
    descriptor.label = desc.label;
    descriptor.layout = ToAPI(desc.layout);
    descriptor.vertex.module = ToAPI(desc.vertexModule);
    descriptor.vertex.entryPoint = desc.vertexEntryPoint;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.depthStencil = desc.depthStencil;
    descriptor.multisample.count = desc.sampleCount;
    // Must be set explicitly: the zeroed descriptor would have a mask of 0, which discards every
    // sample.
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.multisample.alphaToCoverageEnabled = false;
    descriptor.fragment = desc.fragment;
    return device->CreateRenderPipeline(&descriptor, desc.allowInternalBinding);
}

ResultOrError<Ref<BindGroupBase>> MakeBindGroup(
    DeviceBase* device,
    const Ref<BindGroupLayoutBase>& layout,
    const std::vector<BindingInitializationRecord>& records,
    UsageValidationMode mode) {
    std::vector<WGPUBindGroupEntry> entries;
    entries.reserve(records.size());
    // Iterating by reference matters: the chain pointer taken below points into the caller's
    // record, and a per-iteration copy would be gone before CreateBindGroup reads it.
    for (const BindingInitializationRecord& record : records) {
        WGPUBindGroupEntry entry = {};
        if (record.externalTexture != nullptr) {
            // The cast is needed because the records are const while the C field takes a mutable
            // pointer.
            entry.nextInChain = const_cast<WGPUChainedStruct*>(&record.externalTextureEntry.chain);
        }
        // The fields are copied whatever the record's kind, and those it does not use stay null or
        // 0. A buffer record for binding 2 at offset 256 with no size given yields binding 2,
        // offset 256, WGPU_WHOLE_SIZE and null sampler and view.
        entry.binding = record.binding;
        entry.buffer = ToAPI(record.buffer.Get());
        entry.offset = record.offset;
        entry.size = record.size;
        entry.sampler = ToAPI(record.sampler.Get());
        entry.textureView = ToAPI(record.textureView.Get());
        entries.push_back(entry);
    }
    BindGroupDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.layout = ToAPI(layout.Get());
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    return device->CreateBindGroup(&descriptor, mode);
}

}  // namespace velt::native::utils
