// Direct3D 12 render pipelines.
#include "velt/native/d3d12/RenderPipelineD3D12.h"

#include <bitset>
#include <cstring>
#include <optional>

#include "velt/native/BitSetIterator.h"
#include "velt/native/CacheKey.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Format.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/BlendStencilD3D.h"
#include "velt/native/d3d/InputLayoutD3D.h"
#include "velt/native/d3d/ShaderUtils.h"
#include "velt/native/d3d/UtilsD3D.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"
#include "velt/native/d3d12/PipelineStateCacheD3D12.h"
#include "velt/native/d3d12/SamplerD3D12.h"
#include "velt/native/d3d12/ShaderModuleD3D12.h"

namespace velt::native::d3d12 {

namespace {

// Undefined culls nothing, like None, which is WebGPU's default.
D3D12_CULL_MODE ToD3D12CullMode(wgpu::CullMode mode) {
    switch (mode) {
        case wgpu::CullMode::Front:
            return D3D12_CULL_MODE_FRONT;
        case wgpu::CullMode::Back:
            return D3D12_CULL_MODE_BACK;
        case wgpu::CullMode::Undefined:
        case wgpu::CullMode::None:
            break;
    }
    return D3D12_CULL_MODE_NONE;
}

// The pipeline state holds only the broad kind of primitive, so lists and strips map to the same
// value. The exact topology is set on the command list, from ToD3D12PrimitiveTopology, and must be
// of this kind: LineStrip gives LINE here and LINESTRIP there.
D3D12_PRIMITIVE_TOPOLOGY_TYPE ToD3D12PrimitiveTopologyType(wgpu::PrimitiveTopology topology) {
    switch (topology) {
        case wgpu::PrimitiveTopology::PointList:
            return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
        case wgpu::PrimitiveTopology::LineList:
        case wgpu::PrimitiveTopology::LineStrip:
            return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
        case wgpu::PrimitiveTopology::Undefined:
        case wgpu::PrimitiveTopology::TriangleList:
        case wgpu::PrimitiveTopology::TriangleStrip:
            break;
    }
    return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
}

// The cut value only matters to strips: list topologies restart nothing, and
// the runtime refuses a cut value for them.
D3D12_INDEX_BUFFER_STRIP_CUT_VALUE StripCutValue(const RenderPipelineBase& pipeline) {
    const wgpu::PrimitiveTopology topology = pipeline.GetPrimitiveTopology();
    if (topology != wgpu::PrimitiveTopology::LineStrip &&
        topology != wgpu::PrimitiveTopology::TriangleStrip) {
        return D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
    }
    // WebGPU fixes the restart index as the highest value of the index format: 0xFFFF for Uint16,
    // 0xFFFFFFFF for Uint32. A strip pipeline without a format has no value to compare with, so
    // the cut is off.
    switch (pipeline.GetStripIndexFormat()) {
        case wgpu::IndexFormat::Uint16:
            return D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF;
        case wgpu::IndexFormat::Uint32:
            return D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFFFFFF;
        case wgpu::IndexFormat::Undefined:
            break;
    }
    return D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
}

// Plain casts work because Direct3D 11 and 12 number their stencil operations and comparison
// functions alike, from 1 for KEEP and NEVER up to 8 for DECR and ALWAYS.
D3D12_DEPTH_STENCILOP_DESC ToD3D12StencilFace(const D3D11_DEPTH_STENCILOP_DESC& face) {
    D3D12_DEPTH_STENCILOP_DESC desc = {};
    desc.StencilFailOp = static_cast<D3D12_STENCIL_OP>(face.StencilFailOp);
    desc.StencilDepthFailOp = static_cast<D3D12_STENCIL_OP>(face.StencilDepthFailOp);
    desc.StencilPassOp = static_cast<D3D12_STENCIL_OP>(face.StencilPassOp);
    desc.StencilFunc = static_cast<D3D12_COMPARISON_FUNC>(face.StencilFunc);
    return desc;
}

D3D12_RENDER_TARGET_BLEND_DESC ToD3D12TargetBlend(const DeviceBase* device,
                                                  const ColorTargetState& target) {
    // Targets without blending keep zeroed factors; the runtime reads them
    // only with BlendEnable.
    D3D12_RENDER_TARGET_BLEND_DESC desc = {};
    // Zero would name D3D12_LOGIC_OP_CLEAR, so NOOP is written explicitly even though
    // LogicOpEnable stays FALSE.
    desc.LogicOp = D3D12_LOGIC_OP_NOOP;
    // WGPUColorWriteMask's Red, Green, Blue and Alpha bits are
    // D3D12_COLOR_WRITE_ENABLE's.
    desc.RenderTargetWriteMask = static_cast<UINT8>(target.writeMask & 0xF);
    // Without a blend state the target is still written, through its write mask, with BlendEnable
    // FALSE. For example, a mask of 0xB writes red, green and alpha.
    if (target.blend == nullptr) {
        return desc;
    }
    const WGPUBlendState& blend = *target.blend;
    desc.BlendEnable = TRUE;
    desc.SrcBlend = static_cast<D3D12_BLEND>(d3d::D3DBlendFactor(blend.color.srcFactor));
    desc.DestBlend = static_cast<D3D12_BLEND>(d3d::D3DBlendFactor(blend.color.dstFactor));
    desc.BlendOp = static_cast<D3D12_BLEND_OP>(d3d::D3DBlendOperation(blend.color.operation));
    // The alpha factors have a conversion of their own because Direct3D 12 does not accept color
    // factors such as SRC_COLOR in the alpha fields.
    desc.SrcBlendAlpha = static_cast<D3D12_BLEND>(d3d::D3DBlendFactorAlpha(blend.alpha.srcFactor));
    desc.DestBlendAlpha = static_cast<D3D12_BLEND>(d3d::D3DBlendFactorAlpha(blend.alpha.dstFactor));
    desc.BlendOpAlpha = static_cast<D3D12_BLEND_OP>(d3d::D3DBlendOperation(blend.alpha.operation));

    // WebGPU reads the destination alpha of a format without alpha as 1;
    // Direct3D would read whatever the format leaves there. Only the colour
    // source factor: the alpha part of such a target is never written.
    if (desc.SrcBlend == D3D12_BLEND_DEST_ALPHA &&
        device->LookUpFormat(static_cast<wgpu::TextureFormat>(target.format)).componentCount < 4) {
        desc.SrcBlend = D3D12_BLEND_ONE;
    }
    // src * dstAlpha + dst * 0 equals src * dstAlpha - dst * 0; some drivers
    // blend the former wrongly.
    if (device->IsToggleEnabled(
            Toggle::D3d12ReplaceAddWithMinusWhenDstFactorIsZeroAndSrcFactorIsDstAlpha) &&
        desc.SrcBlend == D3D12_BLEND_DEST_ALPHA && desc.SrcBlendAlpha == D3D12_BLEND_DEST_ALPHA &&
        desc.BlendOp == D3D12_BLEND_OP_ADD && desc.BlendOpAlpha == D3D12_BLEND_OP_ADD &&
        desc.DestBlend == D3D12_BLEND_ZERO && desc.DestBlendAlpha == D3D12_BLEND_ZERO) {
        // Both operations change together, and only when color and alpha both match. The rewrite
        // for formats without alpha ran first, so a target whose source factor became ONE no
        // longer matches and keeps ADD.
        desc.BlendOp = D3D12_BLEND_OP_SUBTRACT;
        desc.BlendOpAlpha = D3D12_BLEND_OP_SUBTRACT;
    }
    return desc;
}

// The shared state in Direct3D 12's types (BlendStencilD3D.h).
D3D12_DEPTH_STENCIL_DESC ToD3D12DepthStencil(const RenderPipelineBase& pipeline) {
    const D3D11_DEPTH_STENCIL_DESC shared =
        d3d::D3DDepthStencilDesc(*pipeline.GetDepthStencilState(), pipeline.StencilTestEnabled());
    // The depth and stencil rules live in the shared helper. This function only changes types,
    // again relying on equal enum values in the two APIs, so a change of behavior belongs in the
    // helper.
    D3D12_DEPTH_STENCIL_DESC desc = {};
    desc.DepthEnable = shared.DepthEnable;
    desc.DepthWriteMask = static_cast<D3D12_DEPTH_WRITE_MASK>(shared.DepthWriteMask);
    desc.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(shared.DepthFunc);
    desc.StencilEnable = shared.StencilEnable;
    desc.StencilReadMask = shared.StencilReadMask;
    desc.StencilWriteMask = shared.StencilWriteMask;
    desc.FrontFace = ToD3D12StencilFace(shared.FrontFace);
    desc.BackFace = ToD3D12StencilFace(shared.BackFace);
    return desc;
}

// Cache-key writers for what CacheKey has no method of its own.
void WriteKeyU8(CacheKey* key, uint8_t value) {
    *static_cast<uint8_t*>(key->GetSpace(1)) = value;
}

// The length goes first so that neighbouring fields cannot run together: "AB" then "C" is written
// as 2, AB, 1, C, while "A" then "BC" is 1, A, 2, BC. An empty field still writes its zero length.
void WriteKeyBytes(CacheKey* key, const void* bytes, size_t size) {
    key->WriteU64(size);
    if (size > 0) {
        std::memcpy(key->GetSpace(size), bytes, size);
    }
}

// An absent stage counts as length zero whatever its BytecodeLength says, so a null pointer is
// never read.
void WriteKeyBytecode(CacheKey* key, const D3D12_SHADER_BYTECODE& bytecode) {
    WriteKeyBytes(key, bytecode.pShaderBytecode,
                  bytecode.pShaderBytecode != nullptr ? bytecode.BytecodeLength : 0);
}

// Stores the bit pattern, not a converted number: 1.0f is written as 0x3F800000, and 0.5f does not
// collapse to 0. Values that compare equal but differ in bits, such as 0.0f and -0.0f, give
// different keys.
void WriteKeyFloat(CacheKey* key, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    key->WriteU32(bits);
}

// Writes the characters, not the pointer, since an address says nothing about the name and can
// change from run to run.
void WriteKeySemanticName(CacheKey* key, const char* name) {
    WriteKeyBytes(key, name, name != nullptr ? std::strlen(name) : 0);
}

// Shared by the front and back faces, so both are always written with the same fields in the same
// order.
void WriteKeyStencilFace(CacheKey* key, const D3D12_DEPTH_STENCILOP_DESC& face) {
    key->WriteU32(face.StencilFailOp);
    key->WriteU32(face.StencilDepthFailOp);
    key->WriteU32(face.StencilPassOp);
    key->WriteU32(face.StencilFunc);
}

}  // namespace

// The returned vector owns the elements. MakeGraphicsPipelineStateDesc stores a pointer into it,
// so it has to be kept alive as long as the description is used.
std::vector<D3D12_INPUT_ELEMENT_DESC> MakeInputElementDescs(const RenderPipelineBase& pipeline) {
    return d3d::MakeInputElements<D3D12_INPUT_ELEMENT_DESC>(
        pipeline, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
        D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA);
}

// The exact topology for the input assembler, which unlike the pipeline state tells lists from
// strips. The constructor stores the result, so it is not worked out again for each draw.
D3D12_PRIMITIVE_TOPOLOGY ToD3D12PrimitiveTopology(wgpu::PrimitiveTopology topology) {
    switch (topology) {
        case wgpu::PrimitiveTopology::PointList:
            return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
        case wgpu::PrimitiveTopology::LineList:
            return D3D_PRIMITIVE_TOPOLOGY_LINELIST;
        case wgpu::PrimitiveTopology::LineStrip:
            return D3D_PRIMITIVE_TOPOLOGY_LINESTRIP;
        case wgpu::PrimitiveTopology::TriangleList:
            return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        case wgpu::PrimitiveTopology::Undefined:
        case wgpu::PrimitiveTopology::TriangleStrip:
            break;
    }
    return D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
}

// Fills in everything that follows from the pipeline's own state. The root signature, shader
// bytecode and cached blob stay empty for InitializeImpl to add. `inputElements` is referenced,
// not copied, and must outlive the result.
D3D12_GRAPHICS_PIPELINE_STATE_DESC MakeGraphicsPipelineStateDesc(
    const RenderPipelineBase& pipeline,
    const std::vector<D3D12_INPUT_ELEMENT_DESC>& inputElements) {
    const DeviceBase* device = pipeline.GetDevice();
    // The same options are used for depth-stencil and color formats, so the toggle for packed
    // depth formats is read once here.
    d3d::DXGIFormatOptions formatOptions;
    formatOptions.usePackedDepth24UnormStencil8 =
        device->IsToggleEnabled(Toggle::UsePackedDepth24UnormStencil8Format);

    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
    // With no vertex buffers the layout stays a null pointer with a count of zero, which is valid
    // for shaders that make their vertices from the vertex index.
    if (!inputElements.empty()) {
        desc.InputLayout.pInputElementDescs = inputElements.data();
        desc.InputLayout.NumElements = static_cast<UINT>(inputElements.size());
    }
    desc.IBStripCutValue = StripCutValue(pipeline);

    D3D12_RASTERIZER_DESC& rasterizer = desc.RasterizerState;
    rasterizer.FillMode = D3D12_FILL_MODE_SOLID;
    rasterizer.CullMode = ToD3D12CullMode(pipeline.GetCullMode());
    rasterizer.FrontCounterClockwise = pipeline.GetFrontFace() == wgpu::FrontFace::CCW;
    rasterizer.DepthBias = pipeline.GetDepthBias();
    rasterizer.DepthBiasClamp = pipeline.GetDepthBiasClamp();
    rasterizer.SlopeScaledDepthBias = pipeline.GetDepthBiasSlopeScale();
    // Direct3D states the opposite of WebGPU's option: unclipped depth means depth clipping is
    // off.
    rasterizer.DepthClipEnable = !pipeline.HasUnclippedDepth();
    rasterizer.MultisampleEnable = pipeline.GetSampleCount() > 1;
    rasterizer.AntialiasedLineEnable = FALSE;
    rasterizer.ForcedSampleCount = 0;
    rasterizer.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;

    // Without an attachment DSVFormat keeps its zero value, DXGI_FORMAT_UNKNOWN, which tells the
    // runtime that no depth-stencil view will be bound.
    if (pipeline.HasDepthStencilAttachment()) {
        desc.DSVFormat = d3d::ToDXGITextureFormat(formatOptions, pipeline.GetDepthStencilFormat());
    }

    // Slots between attachments still take a render target: they get a
    // format the runtime accepts, and a zero write mask keeps them unwritten.
    const ColorAttachmentMask attachments = pipeline.GetColorAttachmentsMask();
    // The last hit wins, so this ends at the highest attachment plus one. Attachments in slots 0
    // and 2 give 3 render targets, the same count that RenderPassDescriptions reaches for the
    // pass.
    for (uint32_t slot = 0; slot < attachments.size(); ++slot) {
        if (attachments[slot]) {
            desc.NumRenderTargets = slot + 1;
        }
    }
    // Defaults go in first and the real targets overwrite them below, so the order of the two
    // loops matters. With slots 0 and 2 used, slot 1 keeps the default format and a zero write
    // mask, while slots 3 to 7 keep an unknown format.
    for (uint32_t slot = 0; slot < 8; ++slot) {
        desc.BlendState.RenderTarget[slot].LogicOp = D3D12_LOGIC_OP_NOOP;
        if (slot < desc.NumRenderTargets) {
            desc.RTVFormats[slot] = DXGI_FORMAT_R8G8B8A8_UNORM;
        }
    }
    for (uint32_t slot : IterateBitSet(attachments)) {
        const ColorTargetState* target = pipeline.GetColorTargetState(slot);
        desc.RTVFormats[slot] = d3d::ToDXGITextureFormat(
            formatOptions, static_cast<wgpu::TextureFormat>(target->format));
        desc.BlendState.RenderTarget[slot] = ToD3D12TargetBlend(device, *target);
    }
    desc.BlendState.AlphaToCoverageEnable = pipeline.IsAlphaToCoverageEnabled();
    // Without this Direct3D applies RenderTarget[0] to every slot, and the write masks and
    // blending of the other slots would be ignored.
    desc.BlendState.IndependentBlendEnable = TRUE;

    desc.DepthStencilState = ToD3D12DepthStencil(pipeline);
    desc.SampleMask = pipeline.GetSampleMask();
    desc.PrimitiveTopologyType = ToD3D12PrimitiveTopologyType(pipeline.GetPrimitiveTopology());
    desc.SampleDesc.Count = pipeline.GetSampleCount();
    desc.SampleDesc.Quality = 0;
    desc.NodeMask = 0;
    desc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
    return desc;
}

// Writes the description field by field instead of copying the struct, which holds pointers and
// padding bytes that differ between equal pipelines. A field added to the description must be
// added here too, or two different pipelines could share a key. The root signature goes in as
// serialized bytes; neither its pointer nor CachedPSO is written.
void AppendGraphicsPipelineStateKey(CacheKey* key,
                                    const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                                    const void* rootSignature,
                                    size_t rootSignatureSize) {
    // Each stage is written even when empty, so the position in the key tells which stage the
    // bytes belong to.
    WriteKeyBytecode(key, desc.VS);
    WriteKeyBytecode(key, desc.PS);
    WriteKeyBytecode(key, desc.DS);
    WriteKeyBytecode(key, desc.HS);
    WriteKeyBytecode(key, desc.GS);

    const D3D12_STREAM_OUTPUT_DESC& streamOutput = desc.StreamOutput;
    // The count that is written is the count that is looped over, and it is zero for a null array
    // whatever NumEntries says. MakeGraphicsPipelineStateDesc sets no stream output, so its
    // descriptions write zero here and for the strides.
    const UINT entryCount = streamOutput.pSODeclaration != nullptr ? streamOutput.NumEntries : 0;
    key->WriteU64(entryCount);
    for (UINT i = 0; i < entryCount; ++i) {
        const D3D12_SO_DECLARATION_ENTRY& entry = streamOutput.pSODeclaration[i];
        key->WriteU32(entry.Stream);
        WriteKeySemanticName(key, entry.SemanticName);
        key->WriteU32(entry.SemanticIndex);
        WriteKeyU8(key, entry.StartComponent);
        WriteKeyU8(key, entry.ComponentCount);
        WriteKeyU8(key, entry.OutputSlot);
    }
    const UINT strideCount = streamOutput.pBufferStrides != nullptr ? streamOutput.NumStrides : 0;
    key->WriteU64(strideCount);
    for (UINT i = 0; i < strideCount; ++i) {
        key->WriteU32(streamOutput.pBufferStrides[i]);
    }
    key->WriteU32(streamOutput.RasterizedStream);

    key->WriteU32(desc.BlendState.AlphaToCoverageEnable);
    key->WriteU32(desc.BlendState.IndependentBlendEnable);
    // Covers all 8 targets, not just those in use, so no count is needed in front.
    for (const D3D12_RENDER_TARGET_BLEND_DESC& target : desc.BlendState.RenderTarget) {
        key->WriteU32(target.BlendEnable);
        key->WriteU32(target.LogicOpEnable);
        key->WriteU32(target.SrcBlend);
        key->WriteU32(target.DestBlend);
        key->WriteU32(target.BlendOp);
        key->WriteU32(target.SrcBlendAlpha);
        key->WriteU32(target.DestBlendAlpha);
        key->WriteU32(target.BlendOpAlpha);
        key->WriteU32(target.LogicOp);
        WriteKeyU8(key, target.RenderTargetWriteMask);
    }

    key->WriteU32(desc.SampleMask);

    const D3D12_RASTERIZER_DESC& rasterizer = desc.RasterizerState;
    key->WriteU32(rasterizer.FillMode);
    key->WriteU32(rasterizer.CullMode);
    key->WriteU32(rasterizer.FrontCounterClockwise);
    // The bias is signed; the cast keeps its bits, so -1 is written as 0xFFFFFFFF and stays
    // distinct from 1.
    key->WriteU32(static_cast<uint32_t>(rasterizer.DepthBias));
    WriteKeyFloat(key, rasterizer.DepthBiasClamp);
    WriteKeyFloat(key, rasterizer.SlopeScaledDepthBias);
    key->WriteU32(rasterizer.DepthClipEnable);
    key->WriteU32(rasterizer.MultisampleEnable);
    key->WriteU32(rasterizer.AntialiasedLineEnable);
    key->WriteU32(rasterizer.ForcedSampleCount);
    key->WriteU32(rasterizer.ConservativeRaster);

    const D3D12_DEPTH_STENCIL_DESC& depthStencil = desc.DepthStencilState;
    key->WriteU32(depthStencil.DepthEnable);
    key->WriteU32(depthStencil.DepthWriteMask);
    key->WriteU32(depthStencil.DepthFunc);
    key->WriteU32(depthStencil.StencilEnable);
    WriteKeyU8(key, depthStencil.StencilReadMask);
    WriteKeyU8(key, depthStencil.StencilWriteMask);
    WriteKeyStencilFace(key, depthStencil.FrontFace);
    WriteKeyStencilFace(key, depthStencil.BackFace);

    const UINT elementCount =
        desc.InputLayout.pInputElementDescs != nullptr ? desc.InputLayout.NumElements : 0;
    // The elements are written in array order, so the same attributes in another order make a
    // different key.
    key->WriteU64(elementCount);
    for (UINT i = 0; i < elementCount; ++i) {
        const D3D12_INPUT_ELEMENT_DESC& element = desc.InputLayout.pInputElementDescs[i];
        WriteKeySemanticName(key, element.SemanticName);
        key->WriteU32(element.SemanticIndex);
        key->WriteU32(element.Format);
        key->WriteU32(element.InputSlot);
        key->WriteU32(element.AlignedByteOffset);
        key->WriteU32(element.InputSlotClass);
        key->WriteU32(element.InstanceDataStepRate);
    }

    key->WriteU32(desc.IBStripCutValue);
    key->WriteU32(desc.PrimitiveTopologyType);
    // The runtime reads no more than 8 formats.
    const UINT targetCount = desc.NumRenderTargets <= 8 ? desc.NumRenderTargets : 8;
    key->WriteU64(targetCount);
    for (UINT i = 0; i < targetCount; ++i) {
        key->WriteU32(desc.RTVFormats[i]);
    }
    key->WriteU32(desc.DSVFormat);
    key->WriteU32(desc.SampleDesc.Count);
    key->WriteU32(desc.SampleDesc.Quality);
    key->WriteU32(desc.NodeMask);
    key->WriteU32(desc.Flags);

    // Comes last and carries its own length. Without a root signature it is just a zero length.
    WriteKeyBytes(key, rootSignature, rootSignature != nullptr ? rootSignatureSize : 0);
}

Ref<RenderPipeline> RenderPipeline::CreateUninitialized(
    Device* device,
    const Unpacked<RenderPipelineDescriptor>& descriptor) {
    // The object has no pipeline state yet: InitializeImpl must succeed before it can be bound.
    // AcquireRef takes over the reference that the new object starts with instead of adding one.
    return AcquireRef(new RenderPipeline(device, descriptor));
}

RenderPipeline::RenderPipeline(Device* device, const Unpacked<RenderPipelineDescriptor>& descriptor)
    : RenderPipelineBase(device, descriptor),
      mPrimitiveTopology(ToD3D12PrimitiveTopology(GetPrimitiveTopology())) {}

RenderPipeline::~RenderPipeline() = default;

ResultOrError<ID3D12CommandSignature*> RenderPipeline::GetDrawIndirectCommandSignature() const {
    // In Direct3D 12, SV_VertexID and SV_InstanceID leave out the first vertex and first instance
    // of the draw. Pipelines that read either index therefore take the layout's command signature,
    // and the others share the device's. The flag is set by InitializeImpl, so ask only after
    // that.
    if (mUsesVertexOrInstanceIndex) {
        return static_cast<PipelineLayout*>(GetLayout())->GetDrawIndirectCommandSignature();
    }
    return static_cast<Device*>(GetDevice())->GetDrawIndirectSignature().Get();
}

ResultOrError<ID3D12CommandSignature*> RenderPipeline::GetDrawIndexedIndirectCommandSignature()
    const {
    // Makes the same choice as the non-indexed getter; the two must stay in step, since both
    // depend on what the vertex shader reads.
    if (mUsesVertexOrInstanceIndex) {
        return static_cast<PipelineLayout*>(GetLayout())->GetDrawIndexedIndirectCommandSignature();
    }
    return static_cast<Device*>(GetDevice())->GetDrawIndexedIndirectSignature().Get();
}

void RenderPipeline::SetLabelImpl() {
    AttachDebugName(static_cast<Device*>(GetDevice()), mPipelineState.Get(), "Velt_RenderPipeline",
                    GetLabel());
}

void RenderPipeline::DestroyImpl() {
    RenderPipelineBase::DestroyImpl();
    if (mPipelineState != nullptr) {
        // Direct3D 12 command lists hold no references to the pipeline states they use, so
        // releasing this one while the GPU still runs such a list would be an error. The temporary
        // ComPtr adds a reference that the device receives before the member lets go of its own.
        // Nothing is handed over if initialization never produced a state.
        static_cast<Device*>(GetDevice())
            ->RetainUntilCompleted(ComPtr<IUnknown>(mPipelineState.Get()));
        mPipelineState = nullptr;
    }
}

MaybeError RenderPipeline::InitializeImpl() {
    auto* device = static_cast<Device*>(GetDevice());
    auto* layout = static_cast<PipelineLayout*>(GetLayout());
    const uint32_t baseFlags = ComputeBaseCompileFlags(device);

    // The vertex stage writes only the outputs the fragment stage reads.
    std::optional<std::bitset<32>> interStageLocations;
    // Left unset when there is no fragment stage or no metadata for it. That is different from an
    // empty set, which says that a fragment stage exists and reads nothing.
    if (HasStage(SingleShaderStage::Fragment)) {
        const ProgrammableStage& fragment = GetStage(SingleShaderStage::Fragment);
        if (fragment.metadata != nullptr) {
            interStageLocations =
                d3d::UsedInterStageLocations(fragment.metadata->usedInterStageVariables);
        }
    }

    const ProgrammableStage& vertex = GetStage(SingleShaderStage::Vertex);
    auto* vertexModule = static_cast<ShaderModule*>(vertex.module.Get());
    d3d::CompiledShaderOutput vertexOutput;
    VELT_TRY_ASSIGN(vertexOutput,
                    vertexModule->Compile(vertex, SingleShaderStage::Vertex, layout,
                                          AddStageCompileFlags(baseFlags, device, vertexModule),
                                          interStageLocations));
    // Taken from the compiler's result, so it can be set only after the vertex stage is compiled.
    // Reading either index is enough.
    mUsesVertexOrInstanceIndex = vertexOutput.readsVertexIndex || vertexOutput.readsInstanceIndex;

    d3d::CompiledShaderOutput fragmentOutput;
    // Without a fragment stage the output keeps its empty blob, which the check before desc.PS
    // relies on.
    if (HasStage(SingleShaderStage::Fragment)) {
        const ProgrammableStage& fragment = GetStage(SingleShaderStage::Fragment);
        auto* fragmentModule = static_cast<ShaderModule*>(fragment.module.Get());
        VELT_TRY_ASSIGN(
            fragmentOutput,
            fragmentModule->Compile(fragment, SingleShaderStage::Fragment, layout,
                                    AddStageCompileFlags(baseFlags, device, fragmentModule)));
    }

    // The description points into this vector and into the two bytecode blobs, so all three are
    // locals that live until the pipeline state has been created.
    const std::vector<D3D12_INPUT_ELEMENT_DESC> inputElements = MakeInputElementDescs(*this);
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = MakeGraphicsPipelineStateDesc(*this, inputElements);
    desc.pRootSignature = layout->GetRootSignature();
    desc.VS = {vertexOutput.bytecodeBlob.Data(), vertexOutput.bytecodeBlob.Size()};
    // A null pixel shader is valid: the pipeline then writes only depth and stencil.
    if (!fragmentOutput.bytecodeBlob.Empty()) {
        desc.PS = {fragmentOutput.bytecodeBlob.Data(), fragmentOutput.bytecodeBlob.Size()};
    }

    ID3DBlob* rootSignature = layout->GetRootSignatureBlob();
    // Runs after the bytecode is in the description and before CachedPSO is set, so the key covers
    // the shaders but does not depend on whether a cached blob was found.
    AppendGraphicsPipelineStateKey(
        GetMutableCacheKey(), desc,
        rootSignature != nullptr ? rootSignature->GetBufferPointer() : nullptr,
        rootSignature != nullptr ? rootSignature->GetBufferSize() : 0);

    const PipelineStateNames names = {"D3D12.CreateGraphicsPipelineState",
                                      "D3D12 create graphics pipeline state",
                                      "D3D12 render pipeline state get cached blob"};
    ID3D12Device* d3d12Device = device->GetD3D12Device();
    VELT_TRY(CreatePipelineStateThroughCache(
        device, GetCacheKey(), names,
        [&](const D3D12_CACHED_PIPELINE_STATE& cachedBlob, ID3D12PipelineState** pipelineState) {
            // `desc` is captured by reference, so each call puts in the blob it was given and
            // replaces that of an earlier call. The other fields remain those the key was built
            // from.
            desc.CachedPSO = cachedBlob;
            return d3d12Device->CreateGraphicsPipelineState(
                &desc, __uuidof(ID3D12PipelineState), reinterpret_cast<void**>(pipelineState));
        },
        &mPipelineState));

    // The debug name is attached to the Direct3D object itself, so this has to wait until
    // mPipelineState is set. An earlier failure returns before reaching it.
    SetLabelImpl();
    return {};
}

}  // namespace velt::native::d3d12
