// The device's record of what it builds for its own helper passes, each
// built on first use and kept until the device is destroyed.
#ifndef VELT_NATIVE_INTERNALPIPELINESTORE_H_
#define VELT_NATIVE_INTERNALPIPELINESTORE_H_

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "velt/foundation/Ref.h"
#include "velt/native/BlitDepthStencil.h"
#include "velt/native/BlitTextureToBuffer.h"
#include "velt/native/ClearWithDraw.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ExpandResolveByDrawing.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BufferBase;
class ComputePipelineBase;
class DeviceBase;
class RenderPipelineBase;
class ShaderModuleBase;

// A buffer that helper passes reuse across passes and command buffers. It
// only grows, and its contents are never zero-initialised: every user writes
// what it reads.
class ScratchBuffer {
  public:
    // `device` must outlive the scratch buffer. No buffer exists until the
    // first EnsureCapacity.
    ScratchBuffer(DeviceBase* device, WGPUBufferUsage usage);
    ~ScratchBuffer();
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // Replaces the buffer by one of exactly `capacity` bytes when there is
    // none or it is smaller; a creation failure is returned and the old
    // buffer stays.
    MaybeError EnsureCapacity(uint64_t capacity);
    // Null before the first successful EnsureCapacity.
    BufferBase* GetBuffer() const;

  private:
    DeviceBase* mDevice;
    WGPUBufferUsage mUsage;
    Ref<BufferBase> mBuffer;
};

// One per device. The members are public: each helper looks its object up,
// builds it when missing and stores it.
struct InternalPipelines {
    explicit InternalPipelines(DeviceBase* device);
    ~InternalPipelines();
    InternalPipelines(const InternalPipelines&) = delete;
    InternalPipelines& operator=(const InternalPipelines&) = delete;

    // The fragment stage of vertex-only render pipelines (entry point "fs_empty_main"); made by
    // the device's initialisation, and only when the toggle
    // use_placeholder_fragment_in_vertex_only_pipeline is enabled.
    Ref<ShaderModuleBase> placeholderFragmentShaderModule;

    // The check of indirect dispatches' workgroup counts
    // (GetIndirectDispatchCheckPipeline).
    Ref<ComputePipelineBase> indirectDispatchCheckPipeline;

    // The validation of indirect draws (IndirectDrawValidationEncoder.h):
    // one module with an entry point for single draws and one for
    // multi-draws.
    Ref<ShaderModuleBase> indirectDrawValidationShaderModule;
    Ref<ComputePipelineBase> singleDrawValidationPipeline;
    Ref<ComputePipelineBase> multiDrawValidationPipeline;

    // The conversion of resolved timestamps to nanoseconds
    // (TimestampConversion.h).
    Ref<ShaderModuleBase> timestampShaderModule;
    Ref<ComputePipelineBase> timestampComputePipeline;

    // The texture-to-buffer blits (GetOrCreateTextureToBufferBlitPipeline).
    absl::flat_hash_map<TextureToBufferBlitKey,
                        Ref<ComputePipelineBase>,
                        TextureToBufferBlitKey::Hash>
        textureToBufferBlitPipelines;

    // The pipelines that clear colour attachments by drawing, one per
    // attachment configuration (ClearWithDraw.h).
    std::unordered_map<ClearWithDrawKey, Ref<RenderPipelineBase>, ClearWithDrawKey::Hash>
        clearWithDrawPipelines;

    // The pipelines that expand resolve targets into multisampled attachments
    // by drawing (ExpandResolveByDrawing.h, or the backend's own expansion
    // inside its render passes; one device uses only one of the two).
    std::unordered_map<ExpandResolvePipelineKey,
                       Ref<RenderPipelineBase>,
                       ExpandResolvePipelineKey::Hash>
        expandResolvePipelines;
    // The pipelines that resolve a multisampled view by drawing, by
    // destination format and sample count (ExpandResolveByDrawing.h).
    std::unordered_map<MultisampleResolvePipelineKey,
                       Ref<RenderPipelineBase>,
                       MultisampleResolvePipelineKey::Hash>
        multisampleResolvePipelines;

    // The buffer-to-texture blits by destination format
    // (GetOrCreateBlitBufferToTexturePipeline).
    absl::flat_hash_map<wgpu::TextureFormat, Ref<RenderPipelineBase>> blitBufferToTexturePipelines;

    // The depth and stencil blits (BlitDepthStencil.h): the Depth16Unorm
    // pipeline, the stencil pipelines by destination format and source view
    // dimension, the depth-to-depth pipelines by destination format.
    Ref<RenderPipelineBase> depthBlitPipeline;
    absl::flat_hash_map<std::pair<wgpu::TextureFormat, wgpu::TextureViewDimension>,
                        StencilBlitPipelines>
        stencilBlitPipelines;
    absl::flat_hash_map<wgpu::TextureFormat, Ref<RenderPipelineBase>> depthToDepthBlitPipelines;

    // The copies for browsers (CopyTextureForBrowserHelper.h): one shader
    // module, and the pipelines of its two fragment entry points by
    // destination format.
    Ref<ShaderModuleBase> copyForBrowserShaderModule;
    absl::flat_hash_map<wgpu::TextureFormat, Ref<RenderPipelineBase>>
        copyTextureForBrowserPipelines;
    absl::flat_hash_map<wgpu::TextureFormat, Ref<RenderPipelineBase>>
        copyExternalTextureForBrowserPipelines;

    // The batch descriptions that indirect-draw validation reads.
    ScratchBuffer storageScratchBuffer;
    // The validated draw and dispatch parameters, then read as the indirect
    // buffer of the draws and dispatches.
    ScratchBuffer indirectScratchBuffer;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_INTERNALPIPELINESTORE_H_
