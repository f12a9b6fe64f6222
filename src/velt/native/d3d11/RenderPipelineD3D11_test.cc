// Direct3D 11 render pipelines on DXVK: the six native state objects made
// from a validated pipeline (shaders from DXBC the embedder's cache holds,
// since Wine's FXC refuses the generated HLSL), read back through the
// objects' descriptions and the device context they are bound to.
#include "velt/native/d3d11/RenderPipelineD3D11.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11PipelineTestHelpers.h"
#include "velt/native/d3d11/PipelineLayoutD3D11.h"
#include "velt/native/d3d11/ShaderModuleD3D11.h"

namespace velt::native::d3d11 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The WGSL entry points the tests choose between by name. SeedCache holds one HLSL function for
// each with the same interface, so locations 0 and 3 of `vsAttributes` are TEXCOORD0 and TEXCOORD3
// there, and the fragment output locations are the SV_Target indices. Changing an entry point here
// means changing its counterpart there. The two slot variants exist to put a colour attachment on
// either side of a limit of four.
constexpr char kRenderWgsl[] = R"(
@vertex fn vsPlain() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }
@vertex fn vsAttributes(@location(0) a : vec4f, @location(3) b : vec4f) -> @builtin(position) vec4f {
    return a + b;
}
@fragment fn fsColor() -> @location(0) vec4f { return vec4f(1.0); }
@fragment fn fsSlot3() -> @location(3) vec4f { return vec4f(1.0); }
@fragment fn fsSlot4() -> @location(4) vec4f { return vec4f(1.0); }
)";

// The parts of a render pipeline descriptor; Wire points the descriptor at
// them, so a spec stays where it is once wired.
struct RenderSpec {
    // The defaults form a complete pipeline without vertex buffers, depth or blending, so a test
    // sets just the fields it examines.
    const char* vertexEntryPoint = "vsPlain";
    const char* fragmentEntryPoint = "fsColor";
    // Wire overwrites the attribute count and pointer of each layout, so tests leave them as 0 and
    // null.
    std::vector<WGPUVertexBufferLayout> buffers;
    // Parallel to `buffers`: entry i holds the attributes of buffer i. Wire indexes it for each
    // buffer, so it must be at least as long as `buffers`.
    std::vector<std::vector<WGPUVertexAttribute>> attributes;
    WGPUPrimitiveState primitive = {nullptr,
                                    WGPUPrimitiveTopology_TriangleList,
                                    WGPUIndexFormat_Undefined,
                                    WGPUFrontFace_CCW,
                                    WGPUCullMode_None,
                                    0};
    // When empty, the descriptor gets a null depth-stencil pointer.
    std::optional<WGPUDepthStencilState> depthStencil;
    std::vector<WGPUColorTargetState> targets = {
        {nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All}};
    // Parallel to `targets` but allowed to be shorter: a target past the end, or with an empty
    // entry, gets no blending.
    std::vector<std::optional<WGPUBlendState>> blends = {std::nullopt};
    // Borrowed: whoever sets it keeps the layout alive until the pipeline is created. Null asks
    // WebGPU for a layout derived from the shaders.
    WGPUPipelineLayout layout = nullptr;

    // Written by Wire alone. The descriptor and the targets point into these members, so they have
    // to live as long as the descriptor is in use.
    std::vector<WGPUBlendState> blendStorage;
    WGPUFragmentState fragment = {};
    WGPURenderPipelineDescriptor descriptor = {};

    // Rebuilds each internal pointer from the current contents and returns a reference to the
    // member descriptor. The result holds until the spec is changed, moved or destroyed. Calling
    // it again is fine, and is necessary after copying a spec, because the copied pointers still
    // lead into the source object.
    const WGPURenderPipelineDescriptor& Wire(WGPUShaderModule module) {
        for (size_t i = 0; i < buffers.size(); ++i) {
            buffers[i].attributeCount = attributes[i].size();
            buffers[i].attributes = attributes[i].data();
        }
        // Sized in full before any address is taken: growing it inside the loop could reallocate
        // and leave the `blend` pointers of earlier targets dangling.
        blendStorage.assign(targets.size(), {});
        for (size_t i = 0; i < targets.size(); ++i) {
            // Cleared first so that a pointer from an earlier wiring, or from the spec this one
            // was copied from, does not survive for a target without blending.
            targets[i].blend = nullptr;
            if (i < blends.size() && blends[i].has_value()) {
                blendStorage[i] = *blends[i];
                targets[i].blend = &blendStorage[i];
            }
        }
        // Starts from zero so that fields not assigned below, such as the extension chain and the
        // constants, stay empty on a repeated call.
        fragment = {};
        fragment.module = module;
        // WGPU_STRLEN marks the name as null-terminated, so no length has to be given.
        fragment.entryPoint = {fragmentEntryPoint, WGPU_STRLEN};
        fragment.targetCount = targets.size();
        fragment.targets = targets.data();
        descriptor = {};
        descriptor.layout = layout;
        descriptor.vertex.module = module;
        descriptor.vertex.entryPoint = {vertexEntryPoint, WGPU_STRLEN};
        descriptor.vertex.bufferCount = buffers.size();
        descriptor.vertex.buffers = buffers.data();
        descriptor.primitive = primitive;
        // Points into the optional itself, so the optional must not be reset while the descriptor
        // is in use.
        descriptor.depthStencil = depthStencil ? &*depthStencil : nullptr;
        // One sample, all mask bits set and no alpha-to-coverage. The tests rely on this when they
        // expect multisampling and alpha-to-coverage off and 0xFFFFFFFF as the bound sample mask.
        descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
        descriptor.fragment = &fragment;
        return descriptor;
    }
};

// A depth-stencil state whose stencil part has no effect: both faces compare with Always and keep
// the stored value on every outcome. Although the format has a stencil aspect, the native stencil
// test is therefore expected to be off until a test replaces the face states.
WGPUDepthStencilState DepthStencil(WGPUOptionalBool writes, WGPUCompareFunction compare) {
    WGPUDepthStencilState state = {};
    state.format = WGPUTextureFormat_Depth24PlusStencil8;
    state.depthWriteEnabled = writes;
    state.depthCompare = compare;
    state.stencilFront = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                          WGPUStencilOperation_Keep, WGPUStencilOperation_Keep};
    // Copied after the front face is filled in, so both faces start out the same.
    state.stencilBack = state.stencilFront;
    state.stencilReadMask = 0xFFFFFFFF;
    state.stencilWriteMask = 0xFFFFFFFF;
    return state;
}

// Supplies the seeded shader cache and the module shared by the tests. SetUp fills the cache,
// SeededDevice attaches it to a device and makes the module, and Create builds a pipeline from
// that module. Create therefore needs SeededDevice to have run, or `mModule` to have been set by
// hand.
class D3D11RenderPipelineTest : public D3D11PipelineTest {
  protected:
    // Seeds the cache with DXBC for every entry point of kRenderWgsl; fails
    // when the system's FXC cannot compile these.
    void SeedCache() {
        // Each row is stored under its stage and WGSL entry point name, while the HLSL function
        // itself is called `velt_entry_point` in all rows. The input and output semantics have to
        // agree with the WGSL declarations, since the input layout and the colour targets are
        // matched against them.
        const struct {
            SingleShaderStage stage;
            const char* entryPoint;
            const char* hlsl;
            const char* profile;
        } kShaders[] = {
            {SingleShaderStage::Vertex, "vsPlain",
             "float4 velt_entry_point() : SV_Position { return float4(0.0, 0.0, 0.0, 1.0); }",
             "vs_5_0"},
            {SingleShaderStage::Vertex, "vsAttributes",
             "float4 velt_entry_point(float4 a : TEXCOORD0, float4 b : TEXCOORD3) : SV_Position "
             "{ return a + b; }",
             "vs_5_0"},
            {SingleShaderStage::Fragment, "fsColor",
             "float4 velt_entry_point() : SV_Target0 { return float4(1.0, 1.0, 1.0, 1.0); }",
             "ps_5_0"},
            {SingleShaderStage::Fragment, "fsSlot3",
             "float4 velt_entry_point() : SV_Target3 { return float4(1.0, 1.0, 1.0, 1.0); }",
             "ps_5_0"},
            {SingleShaderStage::Fragment, "fsSlot4",
             "float4 velt_entry_point() : SV_Target4 { return float4(1.0, 1.0, 1.0, 1.0); }",
             "ps_5_0"},
        };
        for (const auto& shader : kShaders) {
            std::string messages =
                mCache.Add(shader.stage, shader.entryPoint, shader.hlsl, shader.profile);
            // Text of any kind from the compiler counts as a refusal, warnings included. The
            // assertion leaves just this function, so the caller has to check for the failure too.
            ASSERT_EQ(messages, "") << "the system's FXC refused " << shader.entryPoint;
        }
    }

    void SetUp() override {
        D3D11PipelineTest::SetUp();
        // A skip in the base SetUp returns from that function alone. Without this check the
        // seeding would still run, and could fail, on a system where the test is meant to be
        // skipped.
        if (IsSkipped()) {
            return;
        }
        // Turns a fatal failure inside SeedCache into one of SetUp, after which googletest does
        // not run the test body.
        ASSERT_NO_FATAL_FAILURE(SeedCache());
    }

    // A device with the seeded cache and `options`, with its module.
    WGPUDevice SeededDevice(DeviceOptions options = {}) {
        // Replaces whatever cache the caller put in `options`, which is a by-value copy. The other
        // options, such as toggles and the cache descriptor, go through as given.
        options.cache = &mCache;
        WGPUDevice device = MakeDevice(options);
        // A null device is handed back without making a module, so callers assert on the result
        // before using it.
        if (device != nullptr) {
            mModule = MakeModule(device, kRenderWgsl);
        }
        return device;
    }

    // The pipeline, or null with the scope's error in `*error`.
    RenderPipeline* Create(WGPUDevice device, RenderSpec* spec, ScopeError* error = nullptr) {
        // The scope encloses just the creation call, so the error popped below belongs to this
        // pipeline.
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
        // Wires the spec anew on each call, which is why tests can edit or copy a spec between two
        // calls.
        WGPURenderPipeline created =
            Procs().deviceCreateRenderPipeline(device, &spec->Wire(mModule));
        // Recorded before the outcome is known, because WebGPU returns a handle for a failed
        // creation as well. The pointer returned below carries no reference of its own.
        mRenderPipelines.push_back(created);
        ScopeError scopeError = PopError(device);
        if (error != nullptr) {
            *error = scopeError;
        } else {
            // A caller that passes no `error` expects success, so an error fails the test here
            // with its message. One that passes it judges the error itself.
            EXPECT_EQ(scopeError.type, WGPUErrorType_NoError) << scopeError.message;
        }
        auto* pipeline = static_cast<RenderPipeline*>(FromAPI(created));
        // An error pipeline becomes null, so callers need a single null check before they read
        // native state.
        return pipeline->IsError() ? nullptr : pipeline;
    }

    // Its `hits` counter shows whether shaders came from the cache: a pipeline with a vertex and a
    // fragment stage is expected to add two.
    d3d::CompiledShaderCacheForTesting mCache;
    // The module Create uses for both stages. SeededDevice sets it.
    WGPUShaderModule mModule = nullptr;
};

// Gives the rasterizer and depth-stencil fields values unlike the spec's defaults, so a field that
// is dropped or swapped shows up. It first reads the native descriptions back from the objects,
// then binds the pipeline and asks the context what is bound.
TEST_F(D3D11RenderPipelineTest, NativeStatesAreMadeAndBoundInOrder) {
    WGPUDevice device = SeededDevice();
    ASSERT_NE(device, nullptr);
    RenderSpec spec;
    spec.primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
    spec.primitive.frontFace = WGPUFrontFace_CW;
    spec.primitive.cullMode = WGPUCullMode_Front;
    spec.depthStencil = DepthStencil(WGPUOptionalBool_True, WGPUCompareFunction_Less);
    spec.depthStencil->depthBias = 3;
    spec.depthStencil->depthBiasSlopeScale = 2.0f;
    spec.depthStencil->depthBiasClamp = 0.5f;
    // The fields are compare, fail, depth-fail and pass, whereas the native face lists the
    // function last. The four operations across the two faces are chosen to differ, so mixing up
    // faces or positions is noticed. IncrementWrap becomes INCR and DecrementClamp becomes
    // DECR_SAT, as D3D11 wraps unless the name says SAT.
    spec.depthStencil->stencilFront = {WGPUCompareFunction_Equal, WGPUStencilOperation_Replace,
                                       WGPUStencilOperation_IncrementWrap,
                                       WGPUStencilOperation_DecrementClamp};
    spec.depthStencil->stencilBack = {WGPUCompareFunction_NotEqual, WGPUStencilOperation_Invert,
                                      WGPUStencilOperation_Zero, WGPUStencilOperation_Keep};
    // WebGPU masks have 32 bits and D3D11 masks 8, so just the low byte counts: 0x1F0 gives 0xF0,
    // and 0xFFFFFF0F below gives 0x0F.
    spec.depthStencil->stencilReadMask = 0x1F0;
    spec.depthStencil->stencilWriteMask = 0xFFFFFF0F;
    RenderPipeline* pipeline = Create(device, &spec);
    ASSERT_NE(pipeline, nullptr);

    EXPECT_EQ(pipeline->GetD3D11PrimitiveTopology(), D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    ASSERT_NE(pipeline->GetD3D11RasterizerState(), nullptr);
    ASSERT_NE(pipeline->GetD3D11VertexShader(), nullptr);
    ASSERT_NE(pipeline->GetD3D11PixelShader(), nullptr);
    ASSERT_NE(pipeline->GetD3D11BlendState(), nullptr);
    ASSERT_NE(pipeline->GetD3D11DepthStencilState(), nullptr);
    // No vertex buffers: no input layout.
    EXPECT_EQ(pipeline->GetD3D11InputLayout(), nullptr);
    EXPECT_TRUE(MakeInputElementDescs(pipeline).empty());
    EXPECT_FALSE(pipeline->ReadsVertexIndex());
    EXPECT_FALSE(pipeline->ReadsInstanceIndex());
    // One lookup answered for the vertex shader and one for the pixel shader, so neither came from
    // compiling the generated HLSL.
    EXPECT_EQ(mCache.hits, 2);

    D3D11_RASTERIZER_DESC rasterizer = {};
    pipeline->GetD3D11RasterizerState()->GetDesc(&rasterizer);
    EXPECT_EQ(rasterizer.FillMode, D3D11_FILL_SOLID);
    EXPECT_EQ(rasterizer.CullMode, D3D11_CULL_FRONT);
    // The spec asks for clockwise front faces. Its default, counter-clockwise, would give TRUE.
    EXPECT_EQ(rasterizer.FrontCounterClockwise, FALSE);
    EXPECT_EQ(rasterizer.DepthBias, 3);
    EXPECT_EQ(rasterizer.SlopeScaledDepthBias, 2.0f);
    EXPECT_EQ(rasterizer.DepthBiasClamp, 0.5f);
    // Follows from the last field of the primitive state being 0, which asks for ordinary depth
    // clipping.
    EXPECT_EQ(rasterizer.DepthClipEnable, TRUE);
    // WebGPU sets the scissor rectangle on the pass, not on the pipeline, so the native state has
    // to leave the test switched on for that rectangle to take effect.
    EXPECT_EQ(rasterizer.ScissorEnable, TRUE);
    EXPECT_EQ(rasterizer.MultisampleEnable, FALSE);
    EXPECT_EQ(rasterizer.AntialiasedLineEnable, FALSE);

    D3D11_DEPTH_STENCIL_DESC depthStencil = {};
    pipeline->GetD3D11DepthStencilState()->GetDesc(&depthStencil);
    EXPECT_EQ(depthStencil.DepthEnable, TRUE);
    EXPECT_EQ(depthStencil.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ALL);
    EXPECT_EQ(depthStencil.DepthFunc, D3D11_COMPARISON_LESS);
    // On because the face states above do something. Compare the depth tests further down, where
    // neutral faces are expected to turn it off.
    EXPECT_EQ(depthStencil.StencilEnable, TRUE);
    EXPECT_EQ(depthStencil.StencilReadMask, 0xF0);
    EXPECT_EQ(depthStencil.StencilWriteMask, 0x0F);
    EXPECT_EQ(depthStencil.FrontFace.StencilFailOp, D3D11_STENCIL_OP_REPLACE);
    EXPECT_EQ(depthStencil.FrontFace.StencilDepthFailOp, D3D11_STENCIL_OP_INCR);
    EXPECT_EQ(depthStencil.FrontFace.StencilPassOp, D3D11_STENCIL_OP_DECR_SAT);
    EXPECT_EQ(depthStencil.FrontFace.StencilFunc, D3D11_COMPARISON_EQUAL);
    EXPECT_EQ(depthStencil.BackFace.StencilFailOp, D3D11_STENCIL_OP_INVERT);
    EXPECT_EQ(depthStencil.BackFace.StencilDepthFailOp, D3D11_STENCIL_OP_ZERO);
    EXPECT_EQ(depthStencil.BackFace.StencilPassOp, D3D11_STENCIL_OP_KEEP);
    EXPECT_EQ(depthStencil.BackFace.StencilFunc, D3D11_COMPARISON_NOT_EQUAL);

    // The scoped context stays alive to the end of the test, and the native context is used within
    // that scope.
    ScopedCommandRecordingContext context =
        DeviceOf(device)->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
    ID3D11DeviceContext3* native = context.GetD3D11DeviceContext3();
    // Four different components, so swapped channels would be noticed when the colour is read
    // back.
    const float blendColor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    pipeline->BindToContext(&context, blendColor, 7);

    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    native->IAGetPrimitiveTopology(&topology);
    EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // The Get calls of the device context add a reference to what they return. Receiving the
    // objects in ComPtr variables releases those references at the end of the test.
    Microsoft::WRL::ComPtr<ID3D11InputLayout> inputLayout;
    native->IAGetInputLayout(&inputLayout);
    // Null is the right binding for a pipeline without vertex attributes.
    EXPECT_EQ(inputLayout, nullptr);
    Microsoft::WRL::ComPtr<ID3D11RasterizerState> rasterizerState;
    native->RSGetState(&rasterizerState);
    EXPECT_EQ(rasterizerState.Get(), pipeline->GetD3D11RasterizerState());
    Microsoft::WRL::ComPtr<ID3D11VertexShader> vertexShader;
    // The two null arguments decline the class instances, which the comparison does not need.
    native->VSGetShader(&vertexShader, nullptr, nullptr);
    EXPECT_EQ(vertexShader.Get(), pipeline->GetD3D11VertexShader());
    Microsoft::WRL::ComPtr<ID3D11PixelShader> pixelShader;
    native->PSGetShader(&pixelShader, nullptr, nullptr);
    EXPECT_EQ(pixelShader.Get(), pipeline->GetD3D11PixelShader());
    Microsoft::WRL::ComPtr<ID3D11BlendState> blendState;
    float boundColor[4] = {};
    // Starts at 0, unlike the expected mask, so a call that wrote nothing would fail the check.
    // The stencil reference below works the same way.
    UINT sampleMask = 0;
    native->OMGetBlendState(&blendState, boundColor, &sampleMask);
    EXPECT_EQ(blendState.Get(), pipeline->GetD3D11BlendState());
    // Copied into vectors so that the values are compared, since comparing the arrays directly
    // would compare their addresses.
    EXPECT_EQ(std::vector<float>(boundColor, boundColor + 4),
              std::vector<float>(blendColor, blendColor + 4));
    // Comes from the multisample mask that Wire sets, not from an argument of BindToContext.
    EXPECT_EQ(sampleMask, 0xFFFFFFFFu);
    Microsoft::WRL::ComPtr<ID3D11DepthStencilState> depthStencilState;
    UINT stencilReference = 0;
    native->OMGetDepthStencilState(&depthStencilState, &stencilReference);
    EXPECT_EQ(depthStencilState.Get(), pipeline->GetD3D11DepthStencilState());
    EXPECT_EQ(stencilReference, 7u);
    // Unbinds the pipeline's objects, so the context does not keep references to them after the
    // test.
    native->ClearState();
}

// One colour target and the native blend description it should produce. When
// `expected.BlendEnable` is FALSE, just the write mask is compared and the factors in the row are
// fillers.
struct BlendCase {
    // Becomes the suffix of the test name, so it must be unique in its table and consist of
    // letters and digits.
    const char* name;
    WGPUTextureFormat format;
    std::optional<WGPUBlendState> blend;
    WGPUColorWriteMask writeMask;
    D3D11_RENDER_TARGET_BLEND_DESC expected;
};

// Adds the parameter to the common fixture, so that each row gets its own seeded cache and device.
class D3D11BlendStateTest : public D3D11RenderPipelineTest,
                            public ::testing::WithParamInterface<BlendCase> {};

// Puts the row into target 0 of an otherwise default spec and compares the matching entry of the
// native blend description.
TEST_P(D3D11BlendStateTest, TargetBlendOfTheNativeState) {
    const BlendCase& c = GetParam();
    WGPUDevice device = SeededDevice();
    ASSERT_NE(device, nullptr);
    RenderSpec spec;
    spec.targets[0].format = c.format;
    spec.targets[0].writeMask = c.writeMask;
    spec.blends[0] = c.blend;
    RenderPipeline* pipeline = Create(device, &spec);
    ASSERT_NE(pipeline, nullptr);

    D3D11_BLEND_DESC desc = {};
    pipeline->GetD3D11BlendState()->GetDesc(&desc);
    // Expected even for a single target. With FALSE, D3D11 would apply entry 0 to all targets and
    // ignore the others.
    EXPECT_EQ(desc.IndependentBlendEnable, TRUE);
    EXPECT_EQ(desc.AlphaToCoverageEnable, FALSE);
    const D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
    EXPECT_EQ(target.BlendEnable, c.expected.BlendEnable);
    EXPECT_EQ(target.RenderTargetWriteMask, c.expected.RenderTargetWriteMask);
    // With blending off, the factors and operations have no effect, so their values are left open.
    if (c.expected.BlendEnable) {
        EXPECT_EQ(target.SrcBlend, c.expected.SrcBlend);
        EXPECT_EQ(target.DestBlend, c.expected.DestBlend);
        EXPECT_EQ(target.BlendOp, c.expected.BlendOp);
        EXPECT_EQ(target.SrcBlendAlpha, c.expected.SrcBlendAlpha);
        EXPECT_EQ(target.DestBlendAlpha, c.expected.DestBlendAlpha);
        EXPECT_EQ(target.BlendOpAlpha, c.expected.BlendOpAlpha);
    }
}

// Takes the colour part first, then the alpha part. Each component lists operation, source factor,
// destination factor, while the native description in the same row lists source, destination,
// operation.
WGPUBlendState Blend(WGPUBlendComponent color, WGPUBlendComponent alpha) {
    return {color, alpha};
}

// The first two rows differ just in the format: the same DstAlpha factor becomes ONE on R8Unorm
// and DEST_ALPHA on RGBA8Unorm. The Max row uses One for both factors because WebGPU accepts
// nothing else with Max. In the last row red (1) and alpha (8) give the mask 0x9, which must hold
// although blending is off.
INSTANTIATE_TEST_SUITE_P(
    ,
    D3D11BlendStateTest,
    ::testing::ValuesIn(std::vector<BlendCase>{
        // A format without alpha reads destination alpha as 1.
        {"DstAlphaOnR8Unorm",
         WGPUTextureFormat_R8Unorm,
         Blend({WGPUBlendOperation_Add, WGPUBlendFactor_DstAlpha, WGPUBlendFactor_Zero},
               {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}),
         WGPUColorWriteMask_All,
         {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
          D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0xF}},
        {"DstAlphaOnRGBA8Unorm",
         WGPUTextureFormat_RGBA8Unorm,
         Blend({WGPUBlendOperation_Add, WGPUBlendFactor_DstAlpha, WGPUBlendFactor_Zero},
               {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}),
         WGPUColorWriteMask_All,
         {TRUE, D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
          D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0xF}},
        // Colour factors in the alpha part take their alpha forms.
        {"AlphaFactorsTakeTheirAlphaForms",
         WGPUTextureFormat_RGBA8Unorm,
         Blend({WGPUBlendOperation_Add, WGPUBlendFactor_Src, WGPUBlendFactor_OneMinusSrc},
               {WGPUBlendOperation_Subtract, WGPUBlendFactor_Src, WGPUBlendFactor_OneMinusDst}),
         WGPUColorWriteMask_All,
         {TRUE, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_OP_ADD,
          D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_OP_SUBTRACT, 0xF}},
        {"ConstantsAndReverseSubtract",
         WGPUTextureFormat_RGBA8Unorm,
         Blend({WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_Constant,
                WGPUBlendFactor_OneMinusConstant},
               {WGPUBlendOperation_Max, WGPUBlendFactor_One, WGPUBlendFactor_One}),
         WGPUColorWriteMask_All,
         {TRUE, D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_INV_BLEND_FACTOR, D3D11_BLEND_OP_REV_SUBTRACT,
          D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX, 0xF}},
        {"NoBlendKeepsTheWriteMask",
         WGPUTextureFormat_RGBA8Unorm,
         std::nullopt,
         WGPUColorWriteMask_Red | WGPUColorWriteMask_Alpha,
         {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
          D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0x9}},
    }),
    [](const ::testing::TestParamInfo<BlendCase>& info) { return info.param.name; });

// Depth writes and compare function as WebGPU states them, then the native values expected.
// `writeMask` and `func` are looked at just when `depthEnable` is TRUE.
struct DepthCase {
    const char* name;
    WGPUOptionalBool writes;
    WGPUCompareFunction compare;
    BOOL depthEnable;
    D3D11_DEPTH_WRITE_MASK writeMask;
    D3D11_COMPARISON_FUNC func;
};

// Runs each row on the common fixture with a device of its own.
class D3D11DepthStateTest : public D3D11RenderPipelineTest,
                            public ::testing::WithParamInterface<DepthCase> {};

// Builds a pipeline whose stencil part is neutral and checks how the write flag and compare
// function together decide whether the native depth test is on.
TEST_P(D3D11DepthStateTest, DepthTestOfTheNativeState) {
    const DepthCase& c = GetParam();
    WGPUDevice device = SeededDevice();
    ASSERT_NE(device, nullptr);
    RenderSpec spec;
    spec.depthStencil = DepthStencil(c.writes, c.compare);
    RenderPipeline* pipeline = Create(device, &spec);
    ASSERT_NE(pipeline, nullptr);
    D3D11_DEPTH_STENCIL_DESC desc = {};
    pipeline->GetD3D11DepthStencilState()->GetDesc(&desc);
    EXPECT_EQ(desc.DepthEnable, c.depthEnable);
    // DXVK reports its own defaults for the mask and function of a disabled
    // depth test.
    if (c.depthEnable) {
        EXPECT_EQ(desc.DepthWriteMask, c.writeMask);
        EXPECT_EQ(desc.DepthFunc, c.func);
    }
    // The format has a stencil aspect, but faces that compare with Always and keep the value make
    // the stencil test pointless, so it is expected off.
    EXPECT_EQ(desc.StencilEnable, FALSE);
}

// Always without writes neither rejects a fragment nor changes the buffer, so the test can be off.
// Always with writes must stay enabled, because D3D11 writes no depth while the depth test is
// disabled. Less without writes must stay enabled for its comparison.
INSTANTIATE_TEST_SUITE_P(
    ,
    D3D11DepthStateTest,
    ::testing::ValuesIn(std::vector<DepthCase>{
        {"AlwaysWithoutWritesDisablesDepth", WGPUOptionalBool_False, WGPUCompareFunction_Always,
         FALSE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_ALWAYS},
        {"AlwaysWithWrites", WGPUOptionalBool_True, WGPUCompareFunction_Always, TRUE,
         D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_ALWAYS},
        {"LessWithoutWrites", WGPUOptionalBool_False, WGPUCompareFunction_Less, TRUE,
         D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS},
    }),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return info.param.name; });

// Locations 3 and 0 give two elements, location 0 first, each named
// TEXCOORD with its location as index; DXVK matches them against the vertex
// shader's input signature.
TEST_F(D3D11RenderPipelineTest, InputLayoutElementsFollowTheLocations) {
    WGPUDevice device = SeededDevice();
    ASSERT_NE(device, nullptr);
    RenderSpec spec;
    spec.vertexEntryPoint = "vsAttributes";
    // The first buffer advances per vertex with a stride of 32 bytes, the second per instance with
    // a stride of 16.
    spec.buffers = {{nullptr, WGPUVertexStepMode_Vertex, 32, 0, nullptr},
                    {nullptr, WGPUVertexStepMode_Instance, 16, 0, nullptr}};
    // Location 3 is in buffer 0 at offset 16, its 16 bytes ending exactly at the stride of 32.
    // Location 0 is in buffer 1. Buffer order is thus the reverse of location order, so elements
    // listed buffer by buffer would fail the checks below.
    spec.attributes = {{{nullptr, WGPUVertexFormat_Float32x4, 16, 3}},
                       {{nullptr, WGPUVertexFormat_Float32x4, 0, 0}}};
    RenderPipeline* pipeline = Create(device, &spec);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_NE(pipeline->GetD3D11InputLayout(), nullptr);

    // Builds the descriptions again from the pipeline, as the native input layout cannot be asked
    // for its elements.
    const std::vector<D3D11_INPUT_ELEMENT_DESC> elements = MakeInputElementDescs(pipeline);
    // Fatal on a wrong size, because the lines below index both elements.
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_STREQ(elements[0].SemanticName, "TEXCOORD");
    EXPECT_EQ(elements[0].SemanticIndex, 0u);
    EXPECT_EQ(elements[0].Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
    // The input slot is the index of the vertex buffer, not the location: location 0 reads from
    // buffer 1.
    EXPECT_EQ(elements[0].InputSlot, 1u);
    EXPECT_EQ(elements[0].AlignedByteOffset, 0u);
    EXPECT_EQ(elements[0].InputSlotClass, D3D11_INPUT_PER_INSTANCE_DATA);
    // One step per instance. The per-vertex element below has 0, the value D3D11 demands for
    // per-vertex data.
    EXPECT_EQ(elements[0].InstanceDataStepRate, 1u);
    EXPECT_STREQ(elements[1].SemanticName, "TEXCOORD");
    EXPECT_EQ(elements[1].SemanticIndex, 3u);
    EXPECT_EQ(elements[1].InputSlot, 0u);
    EXPECT_EQ(elements[1].AlignedByteOffset, 16u);
    EXPECT_EQ(elements[1].InputSlotClass, D3D11_INPUT_PER_VERTEX_DATA);
    EXPECT_EQ(elements[1].InstanceDataStepRate, 0u);
}

// With 8 UAV slots (feature level 11.0) 4 fragment UAVs take the top four
// output-merger slots, leaving the colour attachments slots 0 to 3. DXVK's
// devices are at 11.1: the layout is made with 8 slots.
TEST_F(D3D11RenderPipelineTest, ColorAttachmentsAboveTheFragmentUavsFail) {
    WGPUDevice device = SeededDevice();
    ASSERT_NE(device, nullptr);
    // Four writable storage buffers visible to the fragment stage, each of which needs a UAV.
    std::vector<WGPUBindGroupLayoutEntry> storage;
    for (uint32_t binding = 0; binding < 4; ++binding) {
        storage.push_back(
            BufferEntry(binding, WGPUShaderStage_Fragment, WGPUBufferBindingType_Storage));
    }
    WGPUBindGroupLayoutDescriptor groupDescriptor = {};
    groupDescriptor.entryCount = storage.size();
    groupDescriptor.entries = storage.data();
    WGPUBindGroupLayout group = Procs().deviceCreateBindGroupLayout(device, &groupDescriptor);
    PipelineLayoutDescriptor descriptor = {};
    descriptor.bindGroupLayoutCount = 1;
    descriptor.bindGroupLayouts = &group;
    Ref<PipelineLayout> layout = PipelineLayout::CreateWithUavSlotCountForTesting(
        DeviceOf(device), ValidateAndUnpack(&descriptor).AcquireSuccess(), 8);
    Procs().bindGroupLayoutRelease(group);
    // 8 slots less 4 UAVs: the UAVs hold slots 4 to 7. Checked first, since both cases below
    // depend on this limit.
    ASSERT_EQ(layout->GetUavStartIndex(SingleShaderStage::Fragment), 4u);

    RenderSpec inRange;
    // Passes the handle without adding a reference. The local `layout` keeps the object alive for
    // both pipelines.
    inRange.layout = ToAPI(layout.Get());
    inRange.fragmentEntryPoint = "fsSlot3";
    // Slots 0 to 2 stay empty, with an undefined format and no writes, so the highest used slot
    // decides the outcome and not the number of attachments. Slot 3 is the last one below the
    // UAVs.
    inRange.targets.assign(4, {nullptr, WGPUTextureFormat_Undefined, nullptr, 0});
    inRange.targets[3] = {nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    EXPECT_NE(Create(device, &inRange), nullptr);

    // The copy still points into `inRange`, until Create wires it afresh.
    RenderSpec beyond = inRange;
    beyond.fragmentEntryPoint = "fsSlot4";
    // Moves the single attachment from slot 3 to slot 4, the first slot taken by a UAV. Slot 3 is
    // emptied so that there is again just one attachment.
    beyond.targets.resize(5, {nullptr, WGPUTextureFormat_Undefined, nullptr, 0});
    beyond.targets[3].format = WGPUTextureFormat_Undefined;
    beyond.targets[3].writeMask = 0;
    beyond.targets[4] = {nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    ScopeError error;
    EXPECT_EQ(Create(device, &beyond, &error), nullptr);
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    // The message counts from one: slot 4 is attachment 5. Only the start is compared, so the text
    // after it may vary.
    EXPECT_THAT(error.message,
                StartsWith("The pipeline uses up to color attachment 5, but there are only 4 "
                           "remaining slots because the pipeline uses 4 UAVs"));
}

// Forwards every lookup to the seeded cache and records its key.
struct RecordingSeededCache {
    // Static because the cache interface takes a plain function pointer. The recorder comes back
    // through `userdata`.
    static size_t Load(const void* key,
                       size_t keySize,
                       void* value,
                       size_t valueSize,
                       void* userdata) {
        auto* self = static_cast<RecordingSeededCache*>(userdata);
        // Stored with its explicit size, as a binary key may contain zero bytes. It is recorded
        // before the lookup, so keys the cache does not hold are kept as well.
        self->keys.emplace(static_cast<const char*>(key), keySize);
        // Hands the seeded cache its own user data, not the recorder's, and returns its result
        // unchanged so that the size and data reach the device as usual.
        return self->seeded.loadDataFunction(key, keySize, value, valueSize,
                                             self->seeded.functionUserdata);
    }
    // The descriptor of the cache that answers the lookups. It must be set before the first one.
    WGPUVeltCacheDeviceDescriptor seeded = {};
    // A set, so repeated lookups of one key leave a single entry.
    std::set<std::string> keys;
};

// The storage attachments of pixel local storage take the top of the
// fragment stage's UAV range, in slot order, with their formats' codes (an
// implicit slot is R32Uint): with 8 slots, 2 storage attachments and one
// fragment storage buffer, registers 6 and 7.
TEST_F(D3D11RenderPipelineTest, PixelLocalStorageTakesTheTopFragmentUavs) {
    // The chosen registers cannot be read from the finished pipeline, so the test checks them
    // through the cache key. It records the keys looked up during creation, builds a compilation
    // request with the expected registers and formats, and looks for that request's key among
    // them.
    RecordingSeededCache recorder;
    recorder.seeded = *mCache.Descriptor();
    // Starts as a copy of the seeded descriptor and then has its load function and user data
    // redirected to the recorder. The recorder keeps the unmodified one for forwarding.
    WGPUVeltCacheDeviceDescriptor cache = recorder.seeded;
    // Cuts the copy off from any chain the original belonged to.
    cache.chain.next = nullptr;
    cache.loadDataFunction = &RecordingSeededCache::Load;
    cache.functionUserdata = &recorder;
    // Nor can a fragment stage use pixel local storage without the feature:
    // the pipeline is made without validation.
    DeviceOptions options;
    options.enabledToggles = {"skip_validation"};
    options.cacheDescriptor = &cache;
    WGPUDevice device = SeededDevice(options);
    ASSERT_NE(device, nullptr);

    WGPUBindGroupLayoutEntry storage =
        BufferEntry(0, WGPUShaderStage_Fragment, WGPUBufferBindingType_Storage);
    WGPUBindGroupLayoutDescriptor groupDescriptor = {};
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &storage;
    WGPUBindGroupLayout group = Procs().deviceCreateBindGroupLayout(device, &groupDescriptor);
    WGPUPipelineLayoutStorageAttachment attachment = {};
    attachment.offset = 0;
    attachment.format = WGPUTextureFormat_R32Float;
    WGPUPipelineLayoutPixelLocalStorage pls = {};
    pls.chain.sType = WGPUSType_PipelineLayoutPixelLocalStorage;
    // 8 bytes make two 4-byte slots. The single explicit attachment at offset 0 covers slot 0,
    // which leaves slot 1 implicit.
    pls.totalPixelLocalStorageSize = 8;
    pls.storageAttachmentCount = 1;
    pls.storageAttachments = &attachment;
    PipelineLayoutDescriptor descriptor = {};
    // The pixel local storage part reaches the layout through the extension chain, so `pls` and
    // `attachment` have to outlive the creation below.
    descriptor.nextInChain = &pls.chain;
    descriptor.bindGroupLayoutCount = 1;
    descriptor.bindGroupLayouts = &group;
    // The pixel-local storage feature is missing on DXVK's adapter: the
    // layout is made without the frontend's validation.
    Ref<PipelineLayout> layout = PipelineLayout::CreateWithUavSlotCountForTesting(
        DeviceOf(device), ValidateAndUnpack(&descriptor).AcquireSuccess(), 8);
    Procs().bindGroupLayoutRelease(group);
    // One storage buffer and two storage attachments make 3 UAVs, and 8 - 3 = 5. The buffer takes
    // register 5, which leaves 6 and 7 to the attachments.
    ASSERT_EQ(layout->GetUavStartIndex(SingleShaderStage::Fragment), 5u);
    ASSERT_EQ(layout->GetUavCount(SingleShaderStage::Fragment), 3u);

    RenderSpec spec;
    spec.layout = ToAPI(layout.Get());
    RenderPipeline* pipeline = Create(device, &spec);
    ASSERT_NE(pipeline, nullptr);
    ASSERT_TRUE(pipeline->GetAttachmentState()->HasPixelLocalStorage());

    // Indexed by slot: slot 0 with its explicit format at register 6, the implicit slot 1 at
    // register 7.
    lumo::hlsl::writer::PixelLocalOptions expected;
    expected.attachments[0] = {6, lumo::hlsl::writer::PixelLocalFormat::kR32Float};
    expected.attachments[1] = {7, lumo::hlsl::writer::PixelLocalFormat::kR32Uint};
    const ProgrammableStage& fragment = pipeline->GetStage(SingleShaderStage::Fragment);
    auto* module = static_cast<ShaderModule*>(fragment.module.Get());
    // Repeats the pipeline's own compilation request with the stage, layout, flags and inter-stage
    // locations taken from the same objects. The expected pixel local options are the one part
    // written out by hand, so a difference in them is what a missing key would point to.
    auto request = module->BuildCompilationRequest(
        fragment, SingleShaderStage::Fragment, layout.Get(),
        GetD3D11CompileFlags(FromAPI(device), module),
        UsedInterStageLocations(fragment.metadata->usedInterStageVariables), expected);
    // Must come before AcquireSuccess, which needs a successful result.
    ASSERT_FALSE(request.IsError());
    const CacheKey key = request.AcquireSuccess().CreateCacheKey(FromAPI(device));
    // The set holds a key at most once, so 1 means that creation looked up exactly this request,
    // and 0 means it used other inputs.
    EXPECT_EQ(
        recorder.keys.count(std::string(reinterpret_cast<const char*>(key.data()), key.size())),
        1u);
}

// With dump_shaders each stage is dumped even when it came from the cache:
// the flags the pipeline compiled with, then the DXBC disassembled.
TEST_F(D3D11RenderPipelineTest, DumpShadersDumpsCachedStages) {
    DeviceOptions options;
    options.enabledToggles = {"dump_shaders"};
    WGPUDevice device = SeededDevice(options);
    ASSERT_NE(device, nullptr);
    std::vector<std::string> lines;
    WGPULoggingCallbackInfo logging = {};
    // Captures nothing, so that it converts to the C function pointer. The vector arrives through
    // `userdata1`, and messages other than Info are dropped so that they do not disturb the count
    // of lines.
    logging.callback = [](WGPULoggingType type, WGPUStringView message, void* userdata1, void*) {
        if (type == WGPULoggingType_Info) {
            static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(message));
        }
    };
    logging.userdata1 = &lines;
    // Installed before the pipeline is created, because the dumps are logged during creation.
    Procs().deviceSetLoggingCallback(device, logging);

    RenderSpec spec;
    ASSERT_NE(Create(device, &spec), nullptr);
    // Shows that both stages came from the cache, which is the case this test is about.
    EXPECT_EQ(mCache.hits, 2);
    // One message per stage, the vertex shader's first. Fatal on a wrong count, as both are
    // indexed below.
    ASSERT_EQ(lines.size(), 2u);
    // The profile is appended to this text when comparing, so the disassembly has to start
    // directly after its heading. That ties the flags and the stage to the same message.
    const std::string flags =
        "/* FXC compile flags */\n"
        "D3DCOMPILE_PACK_MATRIX_ROW_MAJOR\nD3DCOMPILE_IEEE_STRICTNESS\n"
        "D3DCOMPILE_OPTIMIZATION_LEVEL0\n\n/* Dumped disassembled DXBC */\n";
    EXPECT_THAT(lines[0], HasSubstr(flags + "vs_5_0"));
    EXPECT_THAT(lines[1], HasSubstr(flags + "ps_5_0"));
}

// Without the cache the generated HLSL is compiled (Wine 10's compiler at
// shader model 5.0): the pipeline is made, synchronously and on a worker.
TEST_F(D3D11RenderPipelineTest, GeneratedHlslMakesThePipeline) {
    // Uses MakeDevice directly, so `mCache` is not attached to the device. That is also why the
    // module has to be set by hand before Create.
    WGPUDevice device = MakeDevice({});
    ASSERT_NE(device, nullptr);
    mModule = MakeModule(device, kRenderWgsl);
    RenderSpec spec;
    ScopeError error;
    EXPECT_NE(Create(device, &spec, &error), nullptr);
    EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;

    // Starts as cancelled with a null pipeline, so a callback that never ran fails the checks
    // below instead of passing unnoticed.
    struct Outcome {
        WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_CallbackCancelled;
        WGPURenderPipeline pipeline = nullptr;
        std::string message;
    } outcome;
    WGPUCreateRenderPipelineAsyncCallbackInfo info = {};
    // The callback runs only inside a wait on the returned future, so `outcome` is not written
    // behind the test's back and can be read once Wait returns.
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    // Copies the message into a string, because the view is valid just for the duration of the
    // callback.
    info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                       WGPUStringView message, void* out, void*) {
        *static_cast<Outcome*>(out) = {status, pipeline, ToString(message)};
    };
    info.userdata1 = &outcome;
    // Wires the same spec again, so the asynchronous path gets the same description as the
    // synchronous one.
    Wait(Procs().deviceCreateRenderPipelineAsync(device, &spec.Wire(mModule), info));
    EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success) << outcome.message;
    EXPECT_NE(outcome.pipeline, nullptr);
    // This pipeline did not go through Create and is not in `mRenderPipelines`, so the test
    // releases it itself.
    if (outcome.pipeline != nullptr) {
        Procs().renderPipelineRelease(outcome.pipeline);
    }
}

}  // namespace
}  // namespace velt::native::d3d11
