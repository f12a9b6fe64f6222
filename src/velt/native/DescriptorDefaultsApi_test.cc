// Descriptor defaults through the C interface: for the rows of the defaults
// table, the object made with the undefined value is made exactly as with the
// default: texture and view dimensions and aspects, the feature level, binding
// layouts, and the render pipeline's blend components, stencil faces and
// primitive state.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Adapter.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/Device.h"
#include "velt/native/Format.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/RenderPipelineTestHelpers.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureTestHelpers.h"
#include "velt/native/TextureView.h"

namespace velt::native {
namespace {

// Drives the C entry points with enum fields left undefined and looks at what comes out. Views and
// bind group layouts are made twice, once with the undefined value and once with the default, and
// the two results are compared; textures, adapters and render pipelines are checked against the
// expected default itself. Objects of the device are created under an error catcher, so an error
// fails the test, and FromAPI then turns a handle into the internal object to read. This fixture
// serves the texture, view, adapter and layout tests, while the pipeline tests have their own
// further down.
class DescriptorDefaultsApiTest : public TextureTestBase {
  protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        mDevice = MakeDevice(FeatureLevelKind::Core);
        ASSERT_NE(mDevice, nullptr);
    }

    // A texture of `dimension` (with `layers` layers or depth) of `format`.
    WGPUTexture Texture(WGPUTextureDimension dimension,
                        WGPUTextureFormat format,
                        uint32_t layers,
                        WGPUTextureUsage usage = WGPUTextureUsage_TextureBinding) {
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        descriptor.dimension = dimension;
        descriptor.format = format;
        descriptor.usage = usage;
        // A 1D texture has one row and one layer, so `layers` is ignored for it. The undefined
        // dimension takes the other branch and gets the size of its default: with 6 layers, 16 x
        // 16 x 6.
        descriptor.size = dimension == WGPUTextureDimension_1D ? WGPUExtent3D{16, 1, 1}
                                                               : WGPUExtent3D{16, 16, layers};
        CaughtError error;
        WGPUTexture texture = CreateTexture(mDevice, descriptor, &error);
        // An EXPECT lets the helper go on and return, which an ASSERT can't do in a method with a
        // result; the callers check for null.
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        return texture;
    }

    WGPUDevice mDevice = nullptr;
};

// What a view is, as far as the descriptor can change it.
struct ViewState {
    wgpu::TextureViewDimension dimension;
    wgpu::TextureFormat format;
    Aspect aspects;
    // Read back from the internal view after creation, so counts left undefined in the descriptor
    // are real numbers by then and can be compared.
    uint32_t baseLayer, layerCount, baseMip, mipCount;

    bool operator==(const ViewState&) const = default;
};

// One row of the view test. `layers` is the depth for a 3D texture, and the view dimension must
// suit the texture: 6 layers for Cube, 12 for the two cubes of CubeArray.
struct DefaultsViewCase {
    const char* name;
    WGPUTextureDimension textureDimension;
    WGPUTextureFormat format;
    uint32_t layers;
    WGPUTextureViewDimension viewDimension;
};

class UndefinedViewAspectTest : public DescriptorDefaultsApiTest,
                                public ::testing::WithParamInterface<DefaultsViewCase> {};

// Makes two views of one texture that differ only in the aspect, undefined and All, and expects
// the same ViewState. For Depth24PlusStencil8, All takes in both depth and stencil, so a default
// of just one of them would show up there.
TEST_P(UndefinedViewAspectTest, IsAll) {
    const DefaultsViewCase& param = GetParam();
    WGPUTexture texture = Texture(param.textureDimension, param.format, param.layers);
    ASSERT_NE(texture, nullptr);
    auto makeView = [&](WGPUTextureAspect aspect, ViewState* state) {
        WGPUTextureViewDescriptor descriptor = {};
        descriptor.label = {nullptr, WGPU_STRLEN};
        descriptor.dimension = param.viewDimension;
        // Both counts get their undefined values, so the view takes what the texture has. The
        // zeros from the initialiser would instead ask for no levels and no layers, which isn't
        // valid.
        descriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
        descriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
        descriptor.aspect = aspect;
        WGPUTextureView view = nullptr;
        CaughtError error =
            CatchError(mDevice, [&] { view = Procs().textureCreateView(texture, &descriptor); });
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        // A failed ASSERT leaves only the lambda, which has to return void for it. The state then
        // stays as the caller initialised it.
        ASSERT_NE(view, nullptr);
        const TextureViewBase* base = FromAPI(view);
        *state = {base->GetDimension(),      base->GetFormat().format, base->GetAspects(),
                  base->GetBaseArrayLayer(), base->GetLayerCount(),    base->GetBaseMipLevel(),
                  base->GetLevelCount()};
        Procs().textureViewRelease(view);
    };
    ViewState undefinedAspect{};
    ViewState allAspects{};
    makeView(WGPUTextureAspect_Undefined, &undefinedAspect);
    makeView(WGPUTextureAspect_All, &allAspects);
    EXPECT_TRUE(undefinedAspect == allAspects);
}

// The suite has no prefix, so a test is named like UndefinedViewAspectTest.IsAll/Cube. The names
// in the rows must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(,
                         UndefinedViewAspectTest,
                         ::testing::ValuesIn(std::vector<DefaultsViewCase>{
                             {"OneD", WGPUTextureDimension_1D, WGPUTextureFormat_RGBA8Unorm, 1,
                              WGPUTextureViewDimension_1D},
                             {"TwoD", WGPUTextureDimension_2D, WGPUTextureFormat_RGBA8Unorm, 1,
                              WGPUTextureViewDimension_2D},
                             {"TwoDArray", WGPUTextureDimension_2D, WGPUTextureFormat_RGBA8Unorm, 4,
                              WGPUTextureViewDimension_2DArray},
                             {"Cube", WGPUTextureDimension_2D, WGPUTextureFormat_RGBA8Unorm, 6,
                              WGPUTextureViewDimension_Cube},
                             {"CubeArray", WGPUTextureDimension_2D, WGPUTextureFormat_RGBA8Unorm,
                              12, WGPUTextureViewDimension_CubeArray},
                             {"ThreeD", WGPUTextureDimension_3D, WGPUTextureFormat_RGBA8Unorm, 4,
                              WGPUTextureViewDimension_3D},
                             {"DefaultDimension", WGPUTextureDimension_2D,
                              WGPUTextureFormat_RGBA8Unorm, 6, WGPUTextureViewDimension_Undefined},
                             {"DepthStencil", WGPUTextureDimension_2D,
                              WGPUTextureFormat_Depth24PlusStencil8, 1,
                              WGPUTextureViewDimension_2D},
                             {"Depth", WGPUTextureDimension_2D, WGPUTextureFormat_Depth32Float, 1,
                              WGPUTextureViewDimension_2D},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// An undefined texture dimension is 2D.
TEST_F(DescriptorDefaultsApiTest, UndefinedTextureDimensionIs2D) {
    for (WGPUTextureDimension dimension :
         {WGPUTextureDimension_Undefined, WGPUTextureDimension_2D}) {
        WGPUTexture texture = Texture(dimension, WGPUTextureFormat_RGBA8Unorm, 6);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(Procs().textureGetDimension(texture), WGPUTextureDimension_2D);
        EXPECT_EQ(Procs().textureGetDepthOrArrayLayers(texture), 6u);
    }
}

// An undefined feature level in the adapter options is Core.
TEST_F(DescriptorDefaultsApiTest, UndefinedFeatureLevelIsCore) {
    for (WGPUFeatureLevel level : {WGPUFeatureLevel_Undefined, WGPUFeatureLevel_Core}) {
        WGPUAdapter adapter = RequestAdapter(level);
        ASSERT_NE(adapter, nullptr);
        EXPECT_EQ(FromAPI(adapter)->GetFeatureLevel(), wgpu::FeatureLevel::Core);
        EXPECT_TRUE(Procs().adapterHasFeature(adapter, WGPUFeatureName_CoreFeaturesAndLimits));
        Procs().adapterRelease(adapter);
    }
}

// Binding layout entries: an undefined type, sample type, access or view
// dimension gives the same internal layout as its default.
struct DefaultsLayoutCase {
    const char* name;
    // Each function fills an entry that starts as zeros. The two must differ only in the field
    // under test, so that a mismatch points at that field.
    std::function<void(WGPUBindGroupLayoutEntry*)> undefinedValue;
    std::function<void(WGPUBindGroupLayoutEntry*)> defaultValue;
};

class UndefinedLayoutEntryTest : public DescriptorDefaultsApiTest,
                                 public ::testing::WithParamInterface<DefaultsLayoutCase> {};

// Makes one layout from the undefined value and one from the default, and compares their internal
// layouts by pointer. That works because equal contents share one internal layout: a default
// applied too late, or not at all, gives two different pointers.
TEST_P(UndefinedLayoutEntryTest, IsTheDefault) {
    auto makeLayout = [&](const std::function<void(WGPUBindGroupLayoutEntry*)>& fill) {
        // Zero is BindingNotUsed for the buffer, sampler, texture and storage texture members, so
        // `fill` turns on just one kind of binding. An entry with none or with two of them
        // wouldn't be valid.
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = 0;
        entry.visibility = WGPUShaderStage_Fragment;
        fill(&entry);
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.label = {nullptr, WGPU_STRLEN};
        descriptor.entryCount = 1;
        descriptor.entries = &entry;
        WGPUBindGroupLayout layout = nullptr;
        CaughtError error = CatchError(
            mDevice, [&] { layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor); });
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        return layout;
    };
    WGPUBindGroupLayout undefinedLayout = makeLayout(GetParam().undefinedValue);
    WGPUBindGroupLayout defaultLayout = makeLayout(GetParam().defaultValue);
    ASSERT_NE(undefinedLayout, nullptr);
    ASSERT_NE(defaultLayout, nullptr);
    // Equal contents share one internal layout.
    EXPECT_EQ(FromAPI(undefinedLayout)->GetInternalBindGroupLayout(),
              FromAPI(defaultLayout)->GetInternalBindGroupLayout());
    // Released only after the comparison. If the first layout went before the second was made, its
    // internal layout could be freed and a new one could land at the same address.
    Procs().bindGroupLayoutRelease(undefinedLayout);
    Procs().bindGroupLayoutRelease(defaultLayout);
}

INSTANTIATE_TEST_SUITE_P(
    ,
    UndefinedLayoutEntryTest,
    ::testing::ValuesIn(std::vector<DefaultsLayoutCase>{
        {"BufferType",
         [](WGPUBindGroupLayoutEntry* e) { e->buffer.type = WGPUBufferBindingType_Undefined; },
         [](WGPUBindGroupLayoutEntry* e) { e->buffer.type = WGPUBufferBindingType_Uniform; }},
        {"SamplerType",
         [](WGPUBindGroupLayoutEntry* e) { e->sampler.type = WGPUSamplerBindingType_Undefined; },
         [](WGPUBindGroupLayoutEntry* e) { e->sampler.type = WGPUSamplerBindingType_Filtering; }},
        {"TextureSampleType",
         [](WGPUBindGroupLayoutEntry* e) {
             e->texture.sampleType = WGPUTextureSampleType_Undefined;
             // The view dimension is given on both sides, so the sample type is the only
             // difference.
             e->texture.viewDimension = WGPUTextureViewDimension_2D;
         },
         [](WGPUBindGroupLayoutEntry* e) {
             e->texture.sampleType = WGPUTextureSampleType_Float;
             e->texture.viewDimension = WGPUTextureViewDimension_2D;
         }},
        {"TextureViewDimension",
         [](WGPUBindGroupLayoutEntry* e) {
             // Here the sample type marks the entry as a texture and only the view dimension is
             // undefined. Without a sample type the entry would stay BindingNotUsed and no texture
             // binding would be tested.
             e->texture.sampleType = WGPUTextureSampleType_Float;
             e->texture.viewDimension = WGPUTextureViewDimension_Undefined;
         },
         [](WGPUBindGroupLayoutEntry* e) {
             e->texture.sampleType = WGPUTextureSampleType_Float;
             e->texture.viewDimension = WGPUTextureViewDimension_2D;
         }},
        {"StorageAccess",
         [](WGPUBindGroupLayoutEntry* e) {
             e->storageTexture.access = WGPUStorageTextureAccess_Undefined;
             // The format of a storage texture has no default, so both sides must name one that
             // can be written as storage.
             e->storageTexture.format = WGPUTextureFormat_RGBA8Unorm;
             e->storageTexture.viewDimension = WGPUTextureViewDimension_2D;
         },
         [](WGPUBindGroupLayoutEntry* e) {
             e->storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
             e->storageTexture.format = WGPUTextureFormat_RGBA8Unorm;
             e->storageTexture.viewDimension = WGPUTextureViewDimension_2D;
         }},
        {"StorageViewDimension",
         [](WGPUBindGroupLayoutEntry* e) {
             e->storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
             e->storageTexture.format = WGPUTextureFormat_RGBA8Unorm;
             e->storageTexture.viewDimension = WGPUTextureViewDimension_Undefined;
         },
         [](WGPUBindGroupLayoutEntry* e) {
             e->storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
             e->storageTexture.format = WGPUTextureFormat_RGBA8Unorm;
             e->storageTexture.viewDimension = WGPUTextureViewDimension_2D;
         }},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The render pipeline's rows: blend components, stencil faces and the primitive state left
// undefined come out as the defaults.
class PipelineDefaultsApiTest : public RenderPipelineTestBase {
  protected:
    // Creates a pipeline from a spec the test has finished changing, as Wire and the creation both
    // run here. The result is borrowed: the handle goes into mPipelines, which keeps the pipeline
    // and the states read from it alive until TearDown.
    RenderPipelineBase* Make(PipelineSpec* spec) {
        Wire(mDevice, spec);
        WGPURenderPipeline pipeline = nullptr;
        CaughtError error = CatchError(mDevice, [&] {
            pipeline = Procs().deviceCreateRenderPipeline(mDevice, &spec->descriptor);
        });
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        mPipelines.push_back(pipeline);
        return FromAPI(pipeline);
    }

    // Releases the pipelines before the base fixture takes its own things down, so that they don't
    // outlast what they were made with.
    void TearDown() override {
        for (WGPURenderPipeline pipeline : mPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        RenderPipelineTestBase::TearDown();
    }

    std::vector<WGPURenderPipeline> mPipelines;
};

TEST_F(PipelineDefaultsApiTest, UndefinedBlendComponentIsAddOneZero) {
    PipelineSpec spec;
    // All zeros, so the operation and both factors are undefined for color and alpha alike. The
    // blend state itself has to be present: a target without one does no blending and would leave
    // nothing to fill.
    spec.blends[0] = WGPUBlendState{};
    const WGPUBlendState* blend = Make(&spec)->GetColorTargetState(0)->blend;
    ASSERT_NE(blend, nullptr);
    for (const WGPUBlendComponent& component : {blend->color, blend->alpha}) {
        EXPECT_EQ(component.operation, WGPUBlendOperation_Add);
        EXPECT_EQ(component.srcFactor, WGPUBlendFactor_One);
        EXPECT_EQ(component.dstFactor, WGPUBlendFactor_Zero);
    }
}

TEST_F(PipelineDefaultsApiTest, UndefinedStencilFaceIsAlwaysKeep) {
    PipelineSpec spec;
    spec.SetDepthStencil(WGPUTextureFormat_Depth24PlusStencil8);
    // The faces are cleared after SetDepthStencil, so that whatever it put there is gone and the
    // defaults have to come from creating the pipeline.
    spec.depthStencil.stencilFront = {};
    spec.depthStencil.stencilBack = {};
    const DepthStencilState* state = Make(&spec)->GetDepthStencilState();
    for (const WGPUStencilFaceState& face : {state->stencilFront, state->stencilBack}) {
        EXPECT_EQ(face.compare, WGPUCompareFunction_Always);
        EXPECT_EQ(face.failOp, WGPUStencilOperation_Keep);
        EXPECT_EQ(face.depthFailOp, WGPUStencilOperation_Keep);
        EXPECT_EQ(face.passOp, WGPUStencilOperation_Keep);
    }
}

TEST_F(PipelineDefaultsApiTest, UndefinedPrimitiveStateIsTriangleListCcwNoCulling) {
    PipelineSpec spec;
    spec.primitive = {};
    RenderPipelineBase* pipeline = Make(&spec);
    EXPECT_EQ(pipeline->GetPrimitiveTopology(), wgpu::PrimitiveTopology::TriangleList);
    EXPECT_EQ(pipeline->GetFrontFace(), wgpu::FrontFace::CCW);
    EXPECT_EQ(pipeline->GetCullMode(), wgpu::CullMode::None);
}

}  // namespace
}  // namespace velt::native
