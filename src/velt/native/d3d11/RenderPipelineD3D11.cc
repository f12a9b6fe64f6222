// Direct3D 11 render pipelines.
#include "velt/native/d3d11/RenderPipelineD3D11.h"

#include <bitset>
#include <optional>

#include "velt/native/BitSetIterator.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Format.h"
#include "velt/native/ShaderCompatibility.h"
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

// The result is stored once by the constructor and reused at each bind, so this translation never
// runs while commands are recorded. Undefined has a case of its own, so the switch needs no
// default.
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

// Front and back map straight across because which winding counts as front is set separately,
// through FrontCounterClockwise in InitializeRasterizerState. The two settings together decide
// which triangles are dropped.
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

// Format code of a pixel-local storage attachment in the generated HLSL.
lumo::hlsl::writer::PixelLocalFormat ToPixelLocalFormat(wgpu::TextureFormat format) {
    // Only the 32-bit member type behind the format matters here, not the format itself. Two
    // formats that share a member type get the same code.
    switch (ExpectedPixelLocalMemberType(format)) {
        case PixelLocalMemberType::U32:
            return lumo::hlsl::writer::PixelLocalFormat::kR32Uint;
        case PixelLocalMemberType::F32:
            return lumo::hlsl::writer::PixelLocalFormat::kR32Float;
        case PixelLocalMemberType::I32:
            return lumo::hlsl::writer::PixelLocalFormat::kR32Sint;
    }
    return lumo::hlsl::writer::PixelLocalFormat::kR32Sint;
}

}  // namespace

// The element layout logic is a template over the description type, so this wrapper supplies only
// the Direct3D 11 struct and its two classification constants, one for buffers stepped per vertex
// and one for buffers stepped per instance. The result is empty when the pipeline has no vertex
// attributes, which InitializeInputLayout checks for.
std::vector<D3D11_INPUT_ELEMENT_DESC> MakeInputElementDescs(const RenderPipelineBase* pipeline) {
    return d3d::MakeInputElements<D3D11_INPUT_ELEMENT_DESC>(*pipeline, D3D11_INPUT_PER_VERTEX_DATA,
                                                            D3D11_INPUT_PER_INSTANCE_DATA);
}

// Creation has two steps because a constructor cannot return a MaybeError. The object returned
// here holds no Direct3D objects yet; InitializeImpl must succeed before the pipeline is bound.
// AcquireRef takes over the reference the new object starts with instead of adding another.
Ref<RenderPipeline> RenderPipeline::CreateUninitialized(
    Device* device,
    const Unpacked<RenderPipelineDescriptor>& descriptor) {
    return AcquireRef(new RenderPipeline(device, descriptor));
}

// The base class is constructed before mPrimitiveTopology, so GetPrimitiveTopology() can already
// be read in the initializer list.
RenderPipeline::RenderPipeline(Device* device, const Unpacked<RenderPipelineDescriptor>& descriptor)
    : RenderPipelineBase(device, descriptor),
      mPrimitiveTopology(ToD3D11PrimitiveTopology(GetPrimitiveTopology())) {}

RenderPipeline::~RenderPipeline() = default;

// Builds the state objects one after another. VELT_TRY returns at the first error, so a failed
// call can leave later members unset and the pipeline must not be used. The input layout has no
// step here because InitializeShaders creates it from the vertex bytecode.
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
    // Finds one past the highest attachment in use, not the number of attachments, because gaps
    // still take up output slots. With attachments 0 and 2 set, usedSlots ends at 3. With none set
    // it stays 0 and the check below cannot fail.
    for (uint32_t slot = 0; slot < colorAttachments.size(); ++slot) {
        if (colorAttachments[slot]) {
            usedSlots = slot + 1;
        }
    }
    const uint32_t uavStart = layout->GetUavStartIndex(SingleShaderStage::Fragment);
    // Equality is allowed: with usedSlots at 3, a UAV start of 3 puts the first UAV right after
    // the last target, while a start of 2 would make both claim slot 2 and is reported as a
    // validation error.
    VELT_INVALID_IF(usedSlots > uavStart,
                    "The pipeline uses up to color attachment %u, but there are only %u "
                    "remaining slots because the pipeline uses %u UAVs",
                    usedSlots, uavStart, layout->GetUavCount(SingleShaderStage::Fragment));

    // Names are attached to the Direct3D objects themselves, so this has to come after all of them
    // have been created.
    SetLabelImpl();
    return {};
}

// Bakes the fixed rasterizer settings into one immutable state object. A failed HRESULT becomes an
// error that carries the name of the call.
MaybeError RenderPipeline::InitializeRasterizerState() {
    D3D11_RASTERIZER_DESC desc = {};
    desc.FillMode = D3D11_FILL_SOLID;
    desc.CullMode = ToD3D11CullMode(GetCullMode());
    desc.FrontCounterClockwise = GetFrontFace() == wgpu::FrontFace::CCW ? TRUE : FALSE;
    desc.DepthBias = GetDepthBias();
    desc.DepthBiasClamp = GetDepthBiasClamp();
    desc.SlopeScaledDepthBias = GetDepthBiasSlopeScale();
    // The two flags have opposite meanings: unclipped depth in WebGPU is depth clipping turned off
    // in Direct3D.
    desc.DepthClipEnable = HasUnclippedDepth() ? FALSE : TRUE;
    // Render passes always set a scissor rectangle (the whole attachment by
    // default).
    desc.ScissorEnable = TRUE;
    // A sample count of 1 gives FALSE, and 4 gives TRUE.
    desc.MultisampleEnable = GetSampleCount() > 1 ? TRUE : FALSE;
    desc.AntialiasedLineEnable = FALSE;
    auto* device = static_cast<Device*>(GetDevice());
    return d3d::CheckHRESULTImpl(
        device->GetD3D11Device()->CreateRasterizerState(&desc, &mRasterizerState),
        "ID3D11Device::CreateRasterizerState");
}

// Fills one blend description per render target slot, then creates a single state object for all
// of them. The sample mask and the blend color are not part of that object; BindBlendState
// supplies them.
MaybeError RenderPipeline::InitializeBlendState() {
    auto* device = static_cast<Device*>(GetDevice());
    D3D11_BLEND_DESC desc = {};
    desc.AlphaToCoverageEnable = IsAlphaToCoverageEnabled() ? TRUE : FALSE;
    // Without this flag Direct3D 11 applies RenderTarget[0] to all targets and ignores the other
    // entries, so per-target blending and write masks would be lost.
    desc.IndependentBlendEnable = TRUE;
    // Covers the whole RenderTarget array, which has eight entries in Direct3D 11, whether or not
    // the pipeline writes to each slot.
    for (uint32_t slot = 0; slot < 8; ++slot) {
        D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[slot];
        // Starts from blending off with a pass-through equation, source times one plus destination
        // times zero. The zeroes left by the initializer of desc would not do, since zero is not a
        // valid blend factor or operation.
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
                // With destination alpha taken as 1, source times destination alpha is just source
                // times 1, so ONE gives the same result without reading the target's alpha.
                target.SrcBlend = D3D11_BLEND_ONE;
            }
            target.DestBlend = d3d::D3DBlendFactor(blend.color.dstFactor);
            target.BlendOp = d3d::D3DBlendOperation(blend.color.operation);
            // The alpha factors go through their own conversion because Direct3D 11 does not
            // accept the color-based factors, such as D3D11_BLEND_SRC_COLOR, in the alpha fields.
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

// Compiles the stages that are present, vertex first, and creates their shader objects. Either
// block is skipped when its stage is absent, which leaves that shader member null.
MaybeError RenderPipeline::InitializeShaders() {
    auto* device = static_cast<Device*>(GetDevice());
    const auto* layout = static_cast<const PipelineLayout*>(GetLayout());

    // Worked out before either compile because the vertex stage needs to know what the fragment
    // stage reads. The optional stays empty when there is no fragment stage or it has no metadata,
    // which is distinct from a set with no bits. Both Compile calls get the same value.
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
        // Must run while the compiled bytecode is still in scope, since CreateInputLayout checks
        // the elements against the input signature stored in it.
        VELT_TRY(InitializeInputLayout(compiled.bytecodeBlob));
        // What the compiler reported about the built-in indices is kept on the pipeline, because
        // compiled goes away at the end of this block.
        mReadsVertexIndex = compiled.readsVertexIndex;
        mReadsInstanceIndex = compiled.readsInstanceIndex;
    }

    if (HasStage(SingleShaderStage::Fragment)) {
        // Passed to Compile in either case; without pixel-local storage it keeps its default
        // contents.
        lumo::hlsl::writer::PixelLocalOptions pixelLocal;
        const AttachmentState* attachments = GetAttachmentState();
        if (attachments->HasPixelLocalStorage()) {
            // The storage attachments take the top of the fragment stage's
            // UAV range.
            const std::vector<wgpu::TextureFormat>& slots =
                attachments->GetStorageAttachmentSlots();
            // One past the last UAV of the fragment stage. With a start of 5 and a count of 3, top
            // is 8, so two storage attachments get registers 6 and 7 and register 5 is left for
            // the other UAVs. The layout's UAV count must already include the storage attachments,
            // or they would overlap other bindings.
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

// Runs only as part of the vertex stage setup. An empty element list is not an error: the method
// returns success and mInputLayout stays null, which BindToContext relies on.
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

// The stencil reference is not part of this object. It is given at bind time, so one state object
// serves any reference value.
MaybeError RenderPipeline::InitializeDepthStencilState() {
    const D3D11_DEPTH_STENCIL_DESC desc =
        d3d::D3DDepthStencilDesc(*GetDepthStencilState(), StencilTestEnabled());
    auto* device = static_cast<Device*>(GetDevice());
    return d3d::CheckHRESULTImpl(
        device->GetD3D11Device()->CreateDepthStencilState(&desc, &mDepthStencilState),
        "ID3D11Device::CreateDepthStencilState");
}

// All objects share the same prefix and label, so a debugger shows which pipeline they belong to.
// mInputLayout is null here when there are no vertex attributes, and mPixelShader when there is no
// fragment stage.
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

// Sets the state this pipeline owns on the context: input assembly, rasterizer, shaders, blend and
// depth-stencil. Render targets, UAVs, vertex buffers, viewport and scissor are not touched, so
// the caller has to set them. The blend color and stencil reference come from the caller because
// they can change between draws without a new pipeline.
void RenderPipeline::BindToContext(const ScopedCommandRecordingContext* context,
                                   const float blendColor[4],
                                   uint32_t stencilReference) const {
    ID3D11DeviceContext3* deviceContext = context->GetD3D11DeviceContext3();
    deviceContext->IASetPrimitiveTopology(mPrimitiveTopology);
    // Null without vertex attributes: no input layout is bound then.
    deviceContext->IASetInputLayout(mInputLayout.Get());
    deviceContext->RSSetState(mRasterizerState.Get());
    deviceContext->VSSetShader(mVertexShader.Get(), nullptr, 0);
    // Set even when null, so that a pipeline without a fragment stage unbinds the pixel shader
    // left by the previous one.
    deviceContext->PSSetShader(mPixelShader.Get(), nullptr, 0);
    BindBlendState(context, blendColor);
    BindDepthStencilState(context, stencilReference);
}

// OMSetBlendState takes the state object, blend color and sample mask in one call, so a new blend
// color means passing all three again. Being separate from BindToContext, this can be done without
// rebinding the rest of the pipeline.
void RenderPipeline::BindBlendState(const ScopedCommandRecordingContext* context,
                                    const float blendColor[4]) const {
    context->GetD3D11DeviceContext3()->OMSetBlendState(mBlendState.Get(), blendColor,
                                                       GetSampleMask());
}

// The same split as for blending: Direct3D 11 sets the stencil reference together with the state
// object, so a changed reference needs only this call.
void RenderPipeline::BindDepthStencilState(const ScopedCommandRecordingContext* context,
                                           uint32_t stencilReference) const {
    context->GetD3D11DeviceContext3()->OMSetDepthStencilState(mDepthStencilState.Get(),
                                                              stencilReference);
}

}  // namespace velt::native::d3d11
