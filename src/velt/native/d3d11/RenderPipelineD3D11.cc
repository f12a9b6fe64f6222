// Direct3D 11 render pipelines.
#include "velt/native/d3d11/RenderPipelineD3D11.h"

#include <bitset>
#include <optional>

#include "velt/native/BitSetIterator.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Format.h"
#include "velt/native/d3d/BlendStencilD3D.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/InputLayoutD3D.h"
#include "velt/native/d3d/UtilsD3D.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/PipelineLayoutD3D11.h"
#include "velt/native/d3d11/SamplerD3D11.h"
#include "velt/native/d3d11/ShaderModuleD3D11.h"

namespace velt::native::d3d11 {

namespace {

D3D11_PRIMITIVE_TOPOLOGY ToD3D11PrimitiveTopology(wgpu::PrimitiveTopology topology) {
    switch (topology) {
        case wgpu::PrimitiveTopology::PointList:
            return D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
        case wgpu::PrimitiveTopology::LineList:
            return D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
        case wgpu::PrimitiveTopology::LineStrip:
            return D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP;
        case wgpu::PrimitiveTopology::TriangleList:
            return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        case wgpu::PrimitiveTopology::TriangleStrip:
            return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
        // Defaulted to TriangleList before the pipeline is made.
        case wgpu::PrimitiveTopology::Undefined:
            break;
    }
    return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
}

D3D11_CULL_MODE ToD3D11CullMode(wgpu::CullMode mode) {
    switch (mode) {
        case wgpu::CullMode::None:
            return D3D11_CULL_NONE;
        case wgpu::CullMode::Front:
            return D3D11_CULL_FRONT;
        case wgpu::CullMode::Back:
            return D3D11_CULL_BACK;
        // Defaulted to None before the pipeline is made.
        case wgpu::CullMode::Undefined:
            break;
    }
    return D3D11_CULL_BACK;
}

D3D11_DEPTH_STENCILOP_DESC ToD3D11StencilFace(const WGPUStencilFaceState& face) {
    D3D11_DEPTH_STENCILOP_DESC desc = {};
    desc.StencilFailOp = d3d::D3DStencilOperation(face.failOp);
    desc.StencilDepthFailOp = d3d::D3DStencilOperation(face.depthFailOp);
    desc.StencilPassOp = d3d::D3DStencilOperation(face.passOp);
    desc.StencilFunc = ToD3D11ComparisonFunc(face.compare);
    return desc;
}

// Format code of a pixel-local storage attachment in the generated HLSL.
lumo::hlsl::writer::PixelLocalFormat ToPixelLocalFormat(wgpu::TextureFormat format) {
    switch (format) {
        case wgpu::TextureFormat::Undefined:  // An implicit attachment: R32Uint.
        case wgpu::TextureFormat::R32Uint:
            return lumo::hlsl::writer::PixelLocalFormat::kR32Uint;
        case wgpu::TextureFormat::R32Float:
            return lumo::hlsl::writer::PixelLocalFormat::kR32Float;
        case wgpu::TextureFormat::R32Sint:
            return lumo::hlsl::writer::PixelLocalFormat::kR32Sint;
        // No slot has these: the layout accepts only storage attachment formats.
        case wgpu::TextureFormat::R8Unorm:
        case wgpu::TextureFormat::R8Snorm:
        case wgpu::TextureFormat::R8Uint:
        case wgpu::TextureFormat::R8Sint:
        case wgpu::TextureFormat::R16Uint:
        case wgpu::TextureFormat::R16Sint:
        case wgpu::TextureFormat::R16Float:
        case wgpu::TextureFormat::RG8Unorm:
        case wgpu::TextureFormat::RG8Snorm:
        case wgpu::TextureFormat::RG8Uint:
        case wgpu::TextureFormat::RG8Sint:
        case wgpu::TextureFormat::RG16Uint:
        case wgpu::TextureFormat::RG16Sint:
        case wgpu::TextureFormat::RG16Float:
        case wgpu::TextureFormat::RGBA8Unorm:
        case wgpu::TextureFormat::RGBA8UnormSrgb:
        case wgpu::TextureFormat::RGBA8Snorm:
        case wgpu::TextureFormat::RGBA8Uint:
        case wgpu::TextureFormat::RGBA8Sint:
        case wgpu::TextureFormat::BGRA8Unorm:
        case wgpu::TextureFormat::BGRA8UnormSrgb:
        case wgpu::TextureFormat::RGB10A2Uint:
        case wgpu::TextureFormat::RGB10A2Unorm:
        case wgpu::TextureFormat::RG11B10Ufloat:
        case wgpu::TextureFormat::RGB9E5Ufloat:
        case wgpu::TextureFormat::RG32Float:
        case wgpu::TextureFormat::RG32Uint:
        case wgpu::TextureFormat::RG32Sint:
        case wgpu::TextureFormat::RGBA16Uint:
        case wgpu::TextureFormat::RGBA16Sint:
        case wgpu::TextureFormat::RGBA16Float:
        case wgpu::TextureFormat::RGBA32Float:
        case wgpu::TextureFormat::RGBA32Uint:
        case wgpu::TextureFormat::RGBA32Sint:
        case wgpu::TextureFormat::Stencil8:
        case wgpu::TextureFormat::Depth16Unorm:
        case wgpu::TextureFormat::Depth24Plus:
        case wgpu::TextureFormat::Depth24PlusStencil8:
        case wgpu::TextureFormat::Depth32Float:
        case wgpu::TextureFormat::Depth32FloatStencil8:
        case wgpu::TextureFormat::BC1RGBAUnorm:
        case wgpu::TextureFormat::BC1RGBAUnormSrgb:
        case wgpu::TextureFormat::BC2RGBAUnorm:
        case wgpu::TextureFormat::BC2RGBAUnormSrgb:
        case wgpu::TextureFormat::BC3RGBAUnorm:
        case wgpu::TextureFormat::BC3RGBAUnormSrgb:
        case wgpu::TextureFormat::BC4RUnorm:
        case wgpu::TextureFormat::BC4RSnorm:
        case wgpu::TextureFormat::BC5RGUnorm:
        case wgpu::TextureFormat::BC5RGSnorm:
        case wgpu::TextureFormat::BC6HRGBUfloat:
        case wgpu::TextureFormat::BC6HRGBFloat:
        case wgpu::TextureFormat::BC7RGBAUnorm:
        case wgpu::TextureFormat::BC7RGBAUnormSrgb:
        case wgpu::TextureFormat::ETC2RGB8Unorm:
        case wgpu::TextureFormat::ETC2RGB8UnormSrgb:
        case wgpu::TextureFormat::ETC2RGB8A1Unorm:
        case wgpu::TextureFormat::ETC2RGB8A1UnormSrgb:
        case wgpu::TextureFormat::ETC2RGBA8Unorm:
        case wgpu::TextureFormat::ETC2RGBA8UnormSrgb:
        case wgpu::TextureFormat::EACR11Unorm:
        case wgpu::TextureFormat::EACR11Snorm:
        case wgpu::TextureFormat::EACRG11Unorm:
        case wgpu::TextureFormat::EACRG11Snorm:
        case wgpu::TextureFormat::ASTC4x4Unorm:
        case wgpu::TextureFormat::ASTC4x4UnormSrgb:
        case wgpu::TextureFormat::ASTC5x4Unorm:
        case wgpu::TextureFormat::ASTC5x4UnormSrgb:
        case wgpu::TextureFormat::ASTC5x5Unorm:
        case wgpu::TextureFormat::ASTC5x5UnormSrgb:
        case wgpu::TextureFormat::ASTC6x5Unorm:
        case wgpu::TextureFormat::ASTC6x5UnormSrgb:
        case wgpu::TextureFormat::ASTC6x6Unorm:
        case wgpu::TextureFormat::ASTC6x6UnormSrgb:
        case wgpu::TextureFormat::ASTC8x5Unorm:
        case wgpu::TextureFormat::ASTC8x5UnormSrgb:
        case wgpu::TextureFormat::ASTC8x6Unorm:
        case wgpu::TextureFormat::ASTC8x6UnormSrgb:
        case wgpu::TextureFormat::ASTC8x8Unorm:
        case wgpu::TextureFormat::ASTC8x8UnormSrgb:
        case wgpu::TextureFormat::ASTC10x5Unorm:
        case wgpu::TextureFormat::ASTC10x5UnormSrgb:
        case wgpu::TextureFormat::ASTC10x6Unorm:
        case wgpu::TextureFormat::ASTC10x6UnormSrgb:
        case wgpu::TextureFormat::ASTC10x8Unorm:
        case wgpu::TextureFormat::ASTC10x8UnormSrgb:
        case wgpu::TextureFormat::ASTC10x10Unorm:
        case wgpu::TextureFormat::ASTC10x10UnormSrgb:
        case wgpu::TextureFormat::ASTC12x10Unorm:
        case wgpu::TextureFormat::ASTC12x10UnormSrgb:
        case wgpu::TextureFormat::ASTC12x12Unorm:
        case wgpu::TextureFormat::ASTC12x12UnormSrgb:
        case wgpu::TextureFormat::R16Unorm:
        case wgpu::TextureFormat::RG16Unorm:
        case wgpu::TextureFormat::RGBA16Unorm:
        case wgpu::TextureFormat::R16Snorm:
        case wgpu::TextureFormat::RG16Snorm:
        case wgpu::TextureFormat::RGBA16Snorm:
        case wgpu::TextureFormat::R8BG8Biplanar420Unorm:
        case wgpu::TextureFormat::R10X6BG10X6Biplanar420Unorm:
        case wgpu::TextureFormat::R8BG8A8Triplanar420Unorm:
        case wgpu::TextureFormat::R8BG8Biplanar422Unorm:
        case wgpu::TextureFormat::R8BG8Biplanar444Unorm:
        case wgpu::TextureFormat::R10X6BG10X6Biplanar422Unorm:
        case wgpu::TextureFormat::R10X6BG10X6Biplanar444Unorm:
        case wgpu::TextureFormat::External:
            break;
    }
    return lumo::hlsl::writer::PixelLocalFormat::kR32Sint;
}

}  // namespace

std::vector<D3D11_INPUT_ELEMENT_DESC> MakeInputElementDescs(const RenderPipelineBase* pipeline) {
    return d3d::MakeInputElements<D3D11_INPUT_ELEMENT_DESC>(*pipeline, D3D11_INPUT_PER_VERTEX_DATA,
                                                            D3D11_INPUT_PER_INSTANCE_DATA);
}

Ref<RenderPipeline> RenderPipeline::CreateUninitialized(
    Device* device,
    const Unpacked<RenderPipelineDescriptor>& descriptor) {
    return AcquireRef(new RenderPipeline(device, descriptor));
}

RenderPipeline::RenderPipeline(Device* device, const Unpacked<RenderPipelineDescriptor>& descriptor)
    : RenderPipelineBase(device, descriptor),
      mPrimitiveTopology(ToD3D11PrimitiveTopology(GetPrimitiveTopology())) {}

RenderPipeline::~RenderPipeline() = default;

MaybeError RenderPipeline::InitializeImpl() {
    VELT_TRY(InitializeRasterizerState());
    VELT_TRY(InitializeBlendState());
    VELT_TRY(InitializeShaders());
    VELT_TRY(InitializeDepthStencilState());

    // The output merger's slots hold the render targets from the bottom and
    // the pixel stage's UAVs above them (OMSetRenderTargetsAndUnorderedAccessViews:
    // UAVStartSlot is at least NumRTVs).
    const auto* layout = static_cast<const PipelineLayout*>(GetLayout());
    const ColorAttachmentMask colorAttachments = GetColorAttachmentsMask();
    uint32_t usedSlots = 0;
    for (uint32_t slot = 0; slot < colorAttachments.size(); ++slot) {
        if (colorAttachments[slot]) {
            usedSlots = slot + 1;
        }
    }
    const uint32_t uavStart = layout->GetUavStartIndex(SingleShaderStage::Fragment);
    VELT_INVALID_IF(usedSlots > uavStart,
                    "The pipeline uses up to color attachment %u, but there are only %u "
                    "remaining slots because the pipeline uses %u UAVs",
                    usedSlots, uavStart, layout->GetUavCount(SingleShaderStage::Fragment));

    SetLabelImpl();
    return {};
}

MaybeError RenderPipeline::InitializeRasterizerState() {
    D3D11_RASTERIZER_DESC desc = {};
    desc.FillMode = D3D11_FILL_SOLID;
    desc.CullMode = ToD3D11CullMode(GetCullMode());
    desc.FrontCounterClockwise = GetFrontFace() == wgpu::FrontFace::CCW ? TRUE : FALSE;
    desc.DepthBias = GetDepthBias();
    desc.DepthBiasClamp = GetDepthBiasClamp();
    desc.SlopeScaledDepthBias = GetDepthBiasSlopeScale();
    desc.DepthClipEnable = HasUnclippedDepth() ? FALSE : TRUE;
    // Render passes always set a scissor rectangle (the whole attachment by
    // default).
    desc.ScissorEnable = TRUE;
    desc.MultisampleEnable = GetSampleCount() > 1 ? TRUE : FALSE;
    desc.AntialiasedLineEnable = FALSE;
    auto* device = static_cast<Device*>(GetDevice());
    return d3d::CheckHRESULTImpl(
        device->GetD3D11Device()->CreateRasterizerState(&desc, &mRasterizerState),
        "ID3D11Device::CreateRasterizerState");
}

MaybeError RenderPipeline::InitializeBlendState() {
    auto* device = static_cast<Device*>(GetDevice());
    D3D11_BLEND_DESC desc = {};
    desc.AlphaToCoverageEnable = IsAlphaToCoverageEnabled() ? TRUE : FALSE;
    desc.IndependentBlendEnable = TRUE;
    for (uint32_t slot = 0; slot < 8; ++slot) {
        D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[slot];
        target = {
            FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
            D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
        const ColorTargetState* state = GetColorTargetState(slot);
        if (state->blend != nullptr) {
            const WGPUBlendState& blend = *state->blend;
            target.BlendEnable = TRUE;
            target.SrcBlend = d3d::D3DBlendFactor(blend.color.srcFactor);
            // A target without an alpha channel reads its destination alpha
            // as 1 in WebGPU; Direct3D would read whatever the format
            // leaves there.
            if (target.SrcBlend == D3D11_BLEND_DEST_ALPHA &&
                device->LookUpFormat(static_cast<wgpu::TextureFormat>(state->format))
                        .componentCount < 4) {
                target.SrcBlend = D3D11_BLEND_ONE;
            }
            target.DestBlend = d3d::D3DBlendFactor(blend.color.dstFactor);
            target.BlendOp = d3d::D3DBlendOperation(blend.color.operation);
            target.SrcBlendAlpha = d3d::D3DBlendFactorAlpha(blend.alpha.srcFactor);
            target.DestBlendAlpha = d3d::D3DBlendFactorAlpha(blend.alpha.dstFactor);
            target.BlendOpAlpha = d3d::D3DBlendOperation(blend.alpha.operation);
        }
        // WGPUColorWriteMask's Red, Green, Blue and Alpha bits are
        // D3D11_COLOR_WRITE_ENABLE's.
        target.RenderTargetWriteMask = static_cast<UINT8>(state->writeMask & 0xF);
    }
    return d3d::CheckHRESULTImpl(device->GetD3D11Device()->CreateBlendState(&desc, &mBlendState),
                                 "ID3D11Device::CreateBlendState");
}

MaybeError RenderPipeline::InitializeShaders() {
    auto* device = static_cast<Device*>(GetDevice());
    const auto* layout = static_cast<const PipelineLayout*>(GetLayout());

    std::optional<std::bitset<32>> interStageLocations;
    if (HasStage(SingleShaderStage::Fragment)) {
        const ProgrammableStage& fragment = GetStage(SingleShaderStage::Fragment);
        if (fragment.metadata != nullptr) {
            interStageLocations =
                UsedInterStageLocations(fragment.metadata->usedInterStageVariables);
        }
    }

    if (HasStage(SingleShaderStage::Vertex)) {
        const ProgrammableStage& vertex = GetStage(SingleShaderStage::Vertex);
        auto* module = static_cast<ShaderModule*>(vertex.module.Get());
        d3d::CompiledShaderOutput compiled;
        VELT_TRY_ASSIGN(compiled,
                        module->Compile(vertex, SingleShaderStage::Vertex, layout,
                                        GetD3D11CompileFlags(device, module), interStageLocations));
        VELT_TRY(d3d::CheckHRESULTImpl(device->GetD3D11Device()->CreateVertexShader(
                                           compiled.bytecodeBlob.Data(),
                                           compiled.bytecodeBlob.Size(), nullptr, &mVertexShader),
                                       "D3D11 create vertex shader"));
        VELT_TRY(InitializeInputLayout(compiled.bytecodeBlob));
        mReadsVertexIndex = compiled.readsVertexIndex;
        mReadsInstanceIndex = compiled.readsInstanceIndex;
    }

    if (HasStage(SingleShaderStage::Fragment)) {
        lumo::hlsl::writer::PixelLocalOptions pixelLocal;
        const AttachmentState* attachments = GetAttachmentState();
        if (attachments->HasPixelLocalStorage()) {
            // The storage attachments take the top of the fragment stage's
            // UAV range.
            const std::vector<wgpu::TextureFormat>& slots =
                attachments->GetStorageAttachmentSlots();
            const uint32_t top = layout->GetUavStartIndex(SingleShaderStage::Fragment) +
                                 layout->GetUavCount(SingleShaderStage::Fragment);
            const auto slotCount = static_cast<uint32_t>(slots.size());
            for (uint32_t i = 0; i < slotCount; ++i) {
                pixelLocal.attachments[i] = {top - slotCount + i, ToPixelLocalFormat(slots[i])};
            }
        }
        const ProgrammableStage& fragment = GetStage(SingleShaderStage::Fragment);
        auto* module = static_cast<ShaderModule*>(fragment.module.Get());
        d3d::CompiledShaderOutput compiled;
        VELT_TRY_ASSIGN(compiled, module->Compile(fragment, SingleShaderStage::Fragment, layout,
                                                  GetD3D11CompileFlags(device, module),
                                                  interStageLocations, pixelLocal));
        VELT_TRY(d3d::CheckHRESULTImpl(
            device->GetD3D11Device()->CreatePixelShader(
                compiled.bytecodeBlob.Data(), compiled.bytecodeBlob.Size(), nullptr, &mPixelShader),
            "D3D11 create pixel shader"));
    }
    return {};
}

MaybeError RenderPipeline::InitializeInputLayout(const Blob& vertexBytecode) {
    const std::vector<D3D11_INPUT_ELEMENT_DESC> elements = MakeInputElementDescs(this);
    if (elements.empty()) {
        return {};
    }
    auto* device = static_cast<Device*>(GetDevice());
    return d3d::CheckHRESULTImpl(device->GetD3D11Device()->CreateInputLayout(
                                     elements.data(), static_cast<UINT>(elements.size()),
                                     vertexBytecode.Data(), vertexBytecode.Size(), &mInputLayout),
                                 "ID3D11Device::CreateInputLayout");
}

MaybeError RenderPipeline::InitializeDepthStencilState() {
    const DepthStencilState* state = GetDepthStencilState();
    const bool writesDepth = state->depthWriteEnabled == WGPUOptionalBool_True;
    D3D11_DEPTH_STENCIL_DESC desc = {};
    // Compare Always without writes leaves the depth buffer alone: turning
    // the test off saves the read.
    desc.DepthEnable =
        (state->depthCompare != WGPUCompareFunction_Always || writesDepth) ? TRUE : FALSE;
    desc.DepthWriteMask = writesDepth ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    desc.DepthFunc = ToD3D11ComparisonFunc(state->depthCompare);
    desc.StencilEnable = StencilTestEnabled() ? TRUE : FALSE;
    desc.StencilReadMask = static_cast<UINT8>(state->stencilReadMask & 0xFF);
    desc.StencilWriteMask = static_cast<UINT8>(state->stencilWriteMask & 0xFF);
    desc.FrontFace = ToD3D11StencilFace(state->stencilFront);
    desc.BackFace = ToD3D11StencilFace(state->stencilBack);
    auto* device = static_cast<Device*>(GetDevice());
    return d3d::CheckHRESULTImpl(
        device->GetD3D11Device()->CreateDepthStencilState(&desc, &mDepthStencilState),
        "ID3D11Device::CreateDepthStencilState");
}

void RenderPipeline::SetLabelImpl() {
    DeviceBase* device = GetDevice();
    const std::string& label = GetLabel();
    AttachDebugName(device, mRasterizerState.Get(), "Velt_RenderPipeline", label);
    AttachDebugName(device, mInputLayout.Get(), "Velt_RenderPipeline", label);
    AttachDebugName(device, mVertexShader.Get(), "Velt_RenderPipeline", label);
    AttachDebugName(device, mPixelShader.Get(), "Velt_RenderPipeline", label);
    AttachDebugName(device, mBlendState.Get(), "Velt_RenderPipeline", label);
    AttachDebugName(device, mDepthStencilState.Get(), "Velt_RenderPipeline", label);
}

void RenderPipeline::BindToContext(const ScopedCommandRecordingContext* context,
                                   const float blendColor[4],
                                   uint32_t stencilReference) const {
    ID3D11DeviceContext3* deviceContext = context->GetD3D11DeviceContext3();
    deviceContext->IASetPrimitiveTopology(mPrimitiveTopology);
    // Null without vertex attributes: no input layout is bound then.
    deviceContext->IASetInputLayout(mInputLayout.Get());
    deviceContext->RSSetState(mRasterizerState.Get());
    deviceContext->VSSetShader(mVertexShader.Get(), nullptr, 0);
    deviceContext->PSSetShader(mPixelShader.Get(), nullptr, 0);
    BindBlendState(context, blendColor);
    BindDepthStencilState(context, stencilReference);
}

void RenderPipeline::BindBlendState(const ScopedCommandRecordingContext* context,
                                    const float blendColor[4]) const {
    context->GetD3D11DeviceContext3()->OMSetBlendState(mBlendState.Get(), blendColor,
                                                       GetSampleMask());
}

void RenderPipeline::BindDepthStencilState(const ScopedCommandRecordingContext* context,
                                           uint32_t stencilReference) const {
    context->GetD3D11DeviceContext3()->OMSetDepthStencilState(mDepthStencilState.Get(),
                                                              stencilReference);
}

}  // namespace velt::native::d3d11
