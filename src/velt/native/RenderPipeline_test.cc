// Render pipelines through the C interface on the null backend: the state a
// pipeline keeps (defaults applied), the render-pipeline cache with its
// equality, the placeholder fragment stage, the sample's triangle pipeline,
// and creation with validation switched off.
#include "velt/native/RenderPipeline.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/EventManager.h"
#include "velt/native/Instance.h"
#include "velt/native/RenderPipelineTestHelpers.h"

namespace velt::native {
namespace {

// The sample's shader, as the sample passes it.
const char kPipelineShaderWgsl[] = R"(
        @vertex fn vs(@builtin(vertex_index) VertexIndex : u32)
                            -> @builtin(position) vec4f {
            var pos = array(
                vec2f( 0.0,  0.5),
                vec2f(-0.5, -0.5),
                vec2f( 0.5, -0.5)
            );
            return vec4f(pos[VertexIndex], 0, 1);
        }

        @fragment fn fs() -> @location(0) vec4f {
            return vec4f(1, 0, 0, 1);
        }
    )";

// Tests work with the bare pointers that Create returns, while the fixture holds the API
// references behind them until TearDown. A test can therefore compare pipelines by address without
// an earlier one being freed and its address reused.
class RenderPipelineTest : public RenderPipelineTestBase {
  protected:
    // The base teardown runs last because the releases still go through its Procs(). Pipelines go
    // before the layouts they may have been created with.
    void TearDown() override {
        for (WGPURenderPipeline pipeline : mPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        mPipelines.clear();
        for (WGPUPipelineLayout layout : mLayoutsToRelease) {
            Procs().pipelineLayoutRelease(layout);
        }
        mLayoutsToRelease.clear();
        RenderPipelineTestBase::TearDown();
    }

    // Creates the pipeline of `spec` on `device`; expects no error.
    RenderPipelineBase* Create(PipelineSpec* spec, WGPUDevice device = nullptr) {
        // A non-static member cannot be a default argument, so null stands for mDevice.
        device = device != nullptr ? device : mDevice;
        // Wiring happens here, after the test has finished editing the spec and just before its
        // descriptor is read. Tests that call the API directly have to call Wire themselves.
        Wire(device, spec);
        WGPURenderPipeline pipeline = nullptr;
        CaughtError error = CatchError(device, [&] {
            pipeline = Procs().deviceCreateRenderPipeline(device, &spec->descriptor);
        });
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a pointer. Callers that need a valid pipeline assert on
        // IsError() themselves.
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        // Every successful creation hands out a reference of its own, also when the cache returns
        // an existing object. The same handle can thus be listed several times and is released
        // once for each entry.
        mPipelines.push_back(pipeline);
        return FromAPI(pipeline);
    }

    // An explicit empty layout, so that equal pipelines are cached.
    WGPUPipelineLayout EmptyLayout() {
        // The zeroed descriptor names no bind group layouts, which is what makes the layout empty.
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.label = kUndefinedView;
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(mDevice, &descriptor);
        mLayoutsToRelease.push_back(layout);
        return layout;
    }

    // One entry for each reference owned, so duplicates are expected and must not be removed.
    std::vector<WGPURenderPipeline> mPipelines;
    std::vector<WGPUPipelineLayout> mLayoutsToRelease;
};

// Undefined members take their defaults; unused slots stay out of the sets.
TEST_F(RenderPipelineTest, VertexStateIsStoredWithDefaults) {
    PipelineSpec spec;
    // The two vectors run in parallel: attributes[i] belongs to buffers[i]. Slot 0 keeps the
    // content a new spec starts with, including the attribute at location 0 that the location mask
    // below counts.
    spec.buffers.resize(3);
    spec.attributes.resize(3);
    // Slot 0: two attributes; slot 1: unused; slot 2: Undefined step mode
    // with an attribute, stored as a vertex-stepped buffer.
    spec.buffers[0].arrayStride = 64;
    // The arguments are format, offset and shader location: two 32-bit floats at byte 16, read at
    // location 1.
    spec.attributes[0].push_back(PipelineSpec::Attribute(WGPUVertexFormat_Float32x2, 16, 1));
    spec.buffers[1].stepMode = WGPUVertexStepMode_Undefined;
    // A stride alone does not make a slot used: this one has no attributes and an Undefined step
    // mode, so it must stay out of the masks.
    spec.buffers[1].arrayStride = 8;
    spec.buffers[2].stepMode = WGPUVertexStepMode_Undefined;
    spec.buffers[2].arrayStride = 4;
    spec.attributes[2].push_back(PipelineSpec::Attribute(WGPUVertexFormat_Uint8x4, 0, 2));
    const RenderPipelineBase* pipeline = Create(&spec);
    // The count covers the unused slot in the middle, while the masks do not: 0b101 is slots 0 and
    // 2.
    EXPECT_EQ(pipeline->GetVertexBufferCount(), 3u);
    EXPECT_EQ(pipeline->GetVertexBuffersUsed(), VertexBufferMask(0b101));
    EXPECT_EQ(pipeline->GetVertexBuffersUsedAsVertexBuffer(), VertexBufferMask(0b101));
    EXPECT_TRUE(pipeline->GetVertexBuffersUsedAsInstanceBuffer().none());
    EXPECT_EQ(pipeline->GetVertexBuffer(2).stepMode, wgpu::VertexStepMode::Vertex);
    // Both values come from where the furthest attribute ends, not from the stride of 64: offset
    // 16 plus 8 bytes for Float32x2 gives 24.
    EXPECT_EQ(pipeline->GetVertexBuffer(0).usedBytesInStride, 24u);
    EXPECT_EQ(pipeline->GetVertexBuffer(0).lastStride, 24u);
    // Locations 0 and 1 come from slot 0 and location 2 from slot 2.
    EXPECT_EQ(pipeline->GetAttributeLocationsUsed(), VertexAttributeLocationMask(0b111));
    EXPECT_EQ(pipeline->GetAttribute(2).vertexBufferSlot, 2u);
    EXPECT_EQ(pipeline->GetAttribute(1).offset, 16u);

    // No depth-stencil state: compare Always, the rest at its defaults.
    EXPECT_FALSE(pipeline->HasDepthStencilAttachment());
    // The state can be read even though the pipeline has no depth-stencil attachment; it then
    // holds the defaults checked here.
    const DepthStencilState* depthStencil = pipeline->GetDepthStencilState();
    EXPECT_EQ(depthStencil->depthCompare, WGPUCompareFunction_Always);
    // Undefined is kept as it is here, unlike the compare function, which is resolved to Always.
    EXPECT_EQ(depthStencil->depthWriteEnabled, WGPUOptionalBool_Undefined);
    EXPECT_EQ(depthStencil->stencilReadMask, 0xFFFFFFFFu);
    EXPECT_FALSE(pipeline->WritesDepth());
    EXPECT_FALSE(pipeline->WritesStencil());
    EXPECT_FALSE(pipeline->StencilTestEnabled());
    EXPECT_FALSE(pipeline->IsDepthBiasEnabled());
    EXPECT_EQ(pipeline->GetPrimitiveTopology(), wgpu::PrimitiveTopology::TriangleList);
    EXPECT_EQ(pipeline->GetCullMode(), wgpu::CullMode::None);
    EXPECT_EQ(pipeline->GetColorAttachmentsMask(), ColorAttachmentMask(0b1));
    EXPECT_EQ(pipeline->GetSampleCount(), 1u);
}

// One row of the table below: mutate edits a freshly built spec, and the remaining fields are what
// the created pipeline must report.
struct DepthStencilCase {
    const char* name;
    std::function<void(PipelineSpec*)> mutate;
    WGPUCompareFunction depthCompare;
    WGPUOptionalBool depthWriteEnabled;
    bool writesDepth;
    bool writesStencil;
    bool stencilTestEnabled;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name in
// failures instead of the raw bytes of the struct.
void PrintTo(const DepthStencilCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter interface is mixed in beside the existing fixture. TestWithParam would bring in
// ::testing::Test a second time, as RenderPipelineTest already derives from it.
class RenderPipelineDepthStencilTest : public RenderPipelineTest,
                                       public ::testing::WithParamInterface<DepthStencilCase> {};

TEST_P(RenderPipelineDepthStencilTest, StoredState) {
    const DepthStencilCase& c = GetParam();
    PipelineSpec spec;
    c.mutate(&spec);
    const RenderPipelineBase* pipeline = Create(&spec);
    ASSERT_FALSE(pipeline->IsError());
    EXPECT_EQ(pipeline->GetDepthStencilState()->depthCompare, c.depthCompare);
    EXPECT_EQ(pipeline->GetDepthStencilState()->depthWriteEnabled, c.depthWriteEnabled);
    EXPECT_EQ(pipeline->WritesDepth(), c.writesDepth);
    EXPECT_EQ(pipeline->WritesStencil(), c.writesStencil);
    EXPECT_EQ(pipeline->StencilTestEnabled(), c.stencilTestEnabled);
}

// The front face writes through its pass operation and the back face through its fail operation,
// so the cases also show that either kind of operation counts as a stencil write.
void StencilWrite(PipelineSpec* s, WGPUCullMode cull, bool front, bool back) {
    s->SetDepthStencil(WGPUTextureFormat_Depth24PlusStencil8);
    s->primitive.cullMode = cull;
    if (front) {
        s->depthStencil.stencilFront.passOp = WGPUStencilOperation_Replace;
    }
    if (back) {
        s->depthStencil.stencilBack.failOp = WGPUStencilOperation_Zero;
    }
}

// The last three values are writesDepth, writesStencil and stencilTestEnabled. A stencil write
// needs an operation that changes the value, on a face that is not culled, with a non-zero write
// mask. The stencil test counts as enabled from the face states alone, so the culled cases expect
// false for the write but true for the test.
const std::vector<DepthStencilCase> kDepthStencilCases = {
    {"StencilOnlyCompareUndefined",
     [](PipelineSpec* s) {
         s->SetDepthStencil(WGPUTextureFormat_Stencil8);
         s->depthStencil.depthCompare = WGPUCompareFunction_Undefined;
     },
     WGPUCompareFunction_Always, WGPUOptionalBool_False, false, false, false},
    {"DepthCompareUndefinedUnused",
     [](PipelineSpec* s) {
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         // Leaving the compare function undefined is accepted here because depth is not written;
         // it is stored as Always, just as for the stencil-only format.
         s->depthStencil.depthCompare = WGPUCompareFunction_Undefined;
     },
     WGPUCompareFunction_Always, WGPUOptionalBool_False, false, false, false},
    {"DepthWrite",
     [](PipelineSpec* s) {
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         s->depthStencil.depthWriteEnabled = WGPUOptionalBool_True;
         s->depthStencil.depthCompare = WGPUCompareFunction_Less;
     },
     WGPUCompareFunction_Less, WGPUOptionalBool_True, true, false, false},
    {"StencilWriteMaskZero",
     [](PipelineSpec* s) {
         StencilWrite(s, WGPUCullMode_None, true, true);
         // Both faces have a writing operation and neither is culled, so the zero mask alone turns
         // writesStencil off. The test stays enabled.
         s->depthStencil.stencilWriteMask = 0;
     },
     WGPUCompareFunction_Always, WGPUOptionalBool_False, false, false, true},
    {"CulledFrontWrites", [](PipelineSpec* s) { StencilWrite(s, WGPUCullMode_Front, true, false); },
     WGPUCompareFunction_Always, WGPUOptionalBool_False, false, false, true},
    {"CulledBackWrites", [](PipelineSpec* s) { StencilWrite(s, WGPUCullMode_Back, false, true); },
     WGPUCompareFunction_Always, WGPUOptionalBool_False, false, false, true},
    {"BackWritesWhileFrontIsCulled",
     [](PipelineSpec* s) { StencilWrite(s, WGPUCullMode_Front, false, true); },
     WGPUCompareFunction_Always, WGPUOptionalBool_False, false, true, true},
    {"StencilCompareOnly",
     [](PipelineSpec* s) {
         s->SetDepthStencil(WGPUTextureFormat_Depth24PlusStencil8);
         // A compare function other than Always enables the test on its own. The operations are
         // left alone, so nothing is written.
         s->depthStencil.stencilFront.compare = WGPUCompareFunction_Equal;
     },
     WGPUCompareFunction_Always, WGPUOptionalBool_False, false, false, true},
};

// With the empty prefix the names have no leading part, for example
// RenderPipelineDepthStencilTest.StoredState/DepthWrite.
INSTANTIATE_TEST_SUITE_P(,
                         RenderPipelineDepthStencilTest,
                         ::testing::ValuesIn(kDepthStencilCases),
                         [](const ::testing::TestParamInfo<DepthStencilCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must be unique, so a new case has to follow both rules.
                             return std::string(info.param.name);
                         });

// Pipelines with an explicit layout are cached: equal content gives the same
// object, whatever the spelling of the defaults.
TEST_F(RenderPipelineTest, EqualDescriptorsShareOnePipeline) {
    WGPUPipelineLayout layout = EmptyLayout();
    // Each call builds a fresh spec with the same layout handle, so every variant below differs
    // from the first pipeline in just the member it edits.
    auto base = [&] {
        PipelineSpec spec;
        spec.layout = layout;
        spec.SetDepthStencil(WGPUTextureFormat_Depth24Plus);
        spec.depthStencil.depthBiasSlopeScale = 0.0f;
        spec.blends[0] =
            PipelineSpec::Blend(WGPUBlendFactor_One, WGPUBlendFactor_Zero, WGPUBlendOperation_Add);
        return spec;
    };
    PipelineSpec first = base();
    const RenderPipelineBase* pipeline = Create(&first);
    ASSERT_FALSE(pipeline->IsError());

    PipelineSpec same = base();
    // Equality is checked by address: a cache hit must return the very same object, not merely an
    // equal one.
    EXPECT_EQ(Create(&same), pipeline);

    PipelineSpec negativeZero = base();
    // The two zeros compare equal but differ in their sign bit, so hashing or comparing raw bytes
    // would miss the cached pipeline.
    negativeZero.depthStencil.depthBiasSlopeScale = -0.0f;
    EXPECT_EQ(Create(&negativeZero), pipeline);

    PipelineSpec undefinedBlend = base();
    WGPUBlendState allUndefined = {};
    // Undefined factors and operation resolve to One, Zero and Add, the values base() spells out,
    // so the key has to be built after defaults are applied.
    undefinedBlend.blends[0] = allUndefined;
    EXPECT_EQ(Create(&undefinedBlend), pipeline);

    PipelineSpec unusedSlotStride = base();
    unusedSlotStride.buffers.resize(2);
    unusedSlotStride.buffers[1].stepMode = WGPUVertexStepMode_Undefined;
    // Neither the extra unused slot nor its stride of 128 may take part in the comparison.
    unusedSlotStride.buffers[1].arrayStride = 128;
    EXPECT_EQ(Create(&unusedSlotStride), pipeline);

    PipelineSpec otherFormat = base();
    otherFormat.targets[0].format = WGPUTextureFormat_BGRA8Unorm;
    EXPECT_NE(Create(&otherFormat), pipeline);

    PipelineSpec noBlend = base();
    // One, Zero, Add computes source * 1 + destination * 0, the same colour as no blending, yet
    // having a blend state at all keeps the pipelines apart.
    noBlend.blends[0] = std::nullopt;
    EXPECT_NE(Create(&noBlend), pipeline);

    PipelineSpec otherBias = base();
    otherBias.depthStencil.depthBias = 1;
    EXPECT_NE(Create(&otherBias), pipeline);
}

TEST_F(RenderPipelineTest, PlaceholderFragmentStageForVertexOnlyPipelines) {
    for (bool toggle : {true, false}) {
        // Toggles are given when a device is made, so the case with the toggle needs a device of
        // its own.
        WGPUDevice device = toggle
                                ? MakeDevice(FeatureLevelKind::Core, {},
                                             {"use_placeholder_fragment_in_vertex_only_pipeline"})
                                : mDevice;
        PipelineSpec spec;
        spec.hasFragment = false;
        // Without a fragment stage there are no colour targets, and a pipeline with no attachment
        // at all is rejected, so depth supplies the one it needs.
        spec.SetDepthStencil(WGPUTextureFormat_Depth24Plus);
        const RenderPipelineBase* pipeline = Create(&spec, device);
        ASSERT_FALSE(pipeline->IsError());
        EXPECT_EQ(pipeline->HasStage(SingleShaderStage::Fragment), toggle);
        if (toggle) {
            EXPECT_EQ(pipeline->GetStage(SingleShaderStage::Fragment).entryPoint, "fs_empty_main");
        }
        // The placeholder must not be visible in the pipeline's outputs: with or without it there
        // is no colour attachment and no fragment depth.
        EXPECT_TRUE(pipeline->GetColorAttachmentsMask().none());
        EXPECT_FALSE(pipeline->UsesFragDepth());
    }
}

TEST_F(RenderPipelineTest, SampleTrianglePipeline) {
    for (WGPUTextureFormat format : {WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_RGBA8Unorm}) {
        PipelineSpec spec;
        spec.vertexCode = kPipelineShaderWgsl;
        spec.fragmentCode = kPipelineShaderWgsl;
        // The shader takes its positions from an array indexed by vertex_index, so the pipeline
        // has no vertex buffers.
        spec.buffers.clear();
        spec.attributes.clear();
        spec.targets[0].format = format;
        const RenderPipelineBase* pipeline = Create(&spec);
        ASSERT_FALSE(pipeline->IsError());
        EXPECT_EQ(pipeline->GetStage(SingleShaderStage::Vertex).entryPoint, "vs");
        EXPECT_EQ(pipeline->GetStage(SingleShaderStage::Fragment).entryPoint, "fs");
        EXPECT_EQ(pipeline->GetColorAttachmentFormat(0), static_cast<wgpu::TextureFormat>(format));
    }
}

// With validation switched off nothing bounds the descriptor: slots,
// locations and targets past the internal caps must be left out, not written
// past the pipeline's records (the sanitizers watch the writes).
TEST_F(RenderPipelineTest, SkippedValidationKeepsIndicesInBounds) {
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {}, {"skip_validation"});
    PipelineSpec spec;
    spec.buffers.resize(12);
    spec.attributes.resize(12);
    // Slot 0 keeps its starting attribute at location 0. The others ask for locations 31 (30 + 1)
    // to 41 (30 + 11), none of which may show up in the location mask.
    for (size_t i = 1; i < spec.buffers.size(); ++i) {
        spec.buffers[i].stepMode = WGPUVertexStepMode_Instance;
        spec.attributes[i].push_back(
            PipelineSpec::Attribute(WGPUVertexFormat_Float32, 0, static_cast<uint32_t>(30 + i)));
    }
    while (spec.targets.size() < 11) {
        spec.AddTarget(WGPUTextureFormat_RGBA8Unorm, PipelineSpec::Blend(WGPUBlendFactor_One));
    }
    // With validation off this raw value reaches the pipeline as well; creation must still succeed
    // and report no depth write.
    spec.SetDepthStencil(static_cast<WGPUTextureFormat>(0x7777));
    const RenderPipelineBase* pipeline = Create(&spec, device);
    ASSERT_FALSE(pipeline->IsError());
    // The count is stored as given, while the mask stops at eight slots, so code that loops up to
    // the count must not index per-slot records with it unchecked. Slots 1 to 7 stay in the mask
    // even though their attributes were dropped.
    EXPECT_EQ(pipeline->GetVertexBufferCount(), 12u);
    EXPECT_EQ(pipeline->GetVertexBuffersUsed(), VertexBufferMask(0xFF));
    EXPECT_EQ(pipeline->GetAttributeLocationsUsed(), VertexAttributeLocationMask(0b1));
    // Of the eleven targets only the first eight, bits 0 to 7, are kept.
    EXPECT_EQ(pipeline->GetColorAttachmentsMask(), ColorAttachmentMask(0xFF));
    EXPECT_FALSE(pipeline->WritesDepth());
}

TEST_F(RenderPipelineTest, InvalidDescriptorGivesAnErrorPipeline) {
    PipelineSpec spec;
    spec.multisample.count = 3;
    // Create() expects no error, so this test wires the spec and calls the API itself.
    Wire(mDevice, &spec);
    WGPURenderPipeline pipeline = nullptr;
    CaughtError error = CatchError(
        mDevice, [&] { pipeline = Procs().deviceCreateRenderPipeline(mDevice, &spec.descriptor); });
    // Stored before the first ASSERT, which would otherwise leave the test early without the
    // handle being released.
    mPipelines.push_back(pipeline);
    ASSERT_NE(pipeline, nullptr);
    // Synchronous creation reports a failure through the device and still returns an object,
    // marked as an error, that the caller must release.
    EXPECT_TRUE(FromAPI(pipeline)->IsError());
    EXPECT_EQ(FromAPI(pipeline)->GetType(), ObjectType::RenderPipeline);
    // The cause comes first, followed by the contexts from the innermost outwards.
    EXPECT_EQ(error.message,
              "Multisample count (3) is not supported.\n"
              " - While validating multisample state.\n"
              " - While calling [Device].CreateRenderPipeline([RenderPipelineDescriptor]).\n");
}

// Destroying a pipeline drops its attachment state, even while the
// application still holds the pipeline.
TEST_F(RenderPipelineTest, DestroyedPipelineDropsItsAttachmentState) {
    PipelineSpec spec;
    const RenderPipelineBase* pipeline = Create(&spec);
    ASSERT_FALSE(pipeline->IsError());
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
    // A render bundle with the same formats and sample count describes the same attachments, so
    // the device returns the state object the pipeline uses, and the test gains a reference for
    // counting.
    WGPURenderBundleEncoderDescriptor bundle = {};
    bundle.colorFormatCount = 1;
    bundle.colorFormats = &format;
    bundle.sampleCount = 1;
    Ref<AttachmentState> state = FromAPI(mDevice)->GetOrCreateAttachmentState(&bundle);
    ASSERT_EQ(state.Get(), pipeline->GetAttachmentState());
    // One reference is the local one and the other the pipeline's; the device's lookup adds none
    // of its own.
    EXPECT_EQ(state->GetRefCountForTesting(), 2u);
    // mPipelines still owns its reference, so the drop to one must come from destroying the
    // pipeline, not from freeing it.
    Procs().deviceDestroy(mDevice);
    EXPECT_EQ(state->GetRefCountForTesting(), 1u);
}

// What one asynchronous creation reported.
struct AsyncOutcome {
    // Counted rather than flagged, so that a second delivery is noticed.
    int calls = 0;
    WGPUCreatePipelineAsyncStatus status = {};
    WGPURenderPipeline pipeline = nullptr;
    // An owned copy, because the string view passed to the callback is not valid after it returns.
    std::string message;
};

class RenderPipelineAsyncTest : public RenderPipelineTest {
  protected:
    // The callback writes into a local variable, so it has to run before this returns; processing
    // events here makes sure of that.
    AsyncOutcome CreateAsync(PipelineSpec* spec, WGPUDevice device = nullptr) {
        device = device != nullptr ? device : mDevice;
        Wire(device, spec);
        AsyncOutcome outcome;
        WGPUCreateRenderPipelineAsyncCallbackInfo info = {};
        info.mode = WGPUCallbackMode_AllowProcessEvents;
        // It captures nothing, as it must convert to a plain C function pointer; the outcome
        // travels through userdata1 instead.
        info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                           WGPUStringView message, void* userdata1, void*) {
            auto* out = static_cast<AsyncOutcome*>(userdata1);
            ++out->calls;
            out->status = status;
            out->pipeline = pipeline;
            out->message = ToString(message);
        };
        info.userdata1 = &outcome;
        Procs().deviceCreateRenderPipelineAsync(device, &spec->descriptor, info);
        // Ready at once on the null device, but delivered only here.
        EXPECT_EQ(outcome.calls, 0);
        Procs().instanceProcessEvents(mInstance);
        EXPECT_EQ(outcome.calls, 1);
        // The callback receives a reference of its own, which the fixture takes over. On failure
        // there is none to release.
        if (outcome.pipeline != nullptr) {
            mPipelines.push_back(outcome.pipeline);
        }
        return outcome;
    }
};

TEST_F(RenderPipelineAsyncTest, ReportsTheCachedPipeline) {
    PipelineSpec spec;
    spec.layout = EmptyLayout();
    const RenderPipelineBase* created = Create(&spec);
    PipelineSpec same;
    // The handle must be the same one, as the layout is part of what makes two pipelines equal.
    same.layout = spec.layout;
    AsyncOutcome outcome = CreateAsync(&same);
    EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success);
    EXPECT_EQ(FromAPI(outcome.pipeline), created);
    EXPECT_EQ(outcome.message, "");
}

TEST_F(RenderPipelineAsyncTest, NewPipelineIsCachedWhenReported) {
    PipelineSpec spec;
    spec.layout = EmptyLayout();
    AsyncOutcome outcome = CreateAsync(&spec);
    ASSERT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success);
    ASSERT_FALSE(FromAPI(outcome.pipeline)->IsError());
    PipelineSpec same;
    same.layout = spec.layout;
    // The reverse of the previous test: a synchronous creation finds the pipeline that the
    // asynchronous one put in the cache.
    EXPECT_EQ(Create(&same), FromAPI(outcome.pipeline));
}

TEST_F(RenderPipelineAsyncTest, InvalidDescriptorReportsTheFullMessage) {
    PipelineSpec spec;
    // This removes the colour target, and no depth-stencil state is set, so no attachment is left.
    spec.hasFragment = false;
    AsyncOutcome outcome = CreateAsync(&spec);
    EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_ValidationError);
    // Unlike synchronous creation, a validation error here gives a null pipeline, and the reason
    // arrives in the message.
    EXPECT_EQ(outcome.pipeline, nullptr);
    // Only the first line, the cause, is compared; the context lines after it are left out.
    EXPECT_EQ(outcome.message.substr(0, outcome.message.find('\n')),
              "No attachment was specified.");
}

TEST_F(RenderPipelineAsyncTest, LostDeviceReportsAnErrorPipeline) {
    PipelineSpec spec;
    // Wired while the device is still alive; CreateAsync wires the same spec again after the loss.
    Wire(mDevice, &spec);
    Procs().deviceDestroy(mDevice);
    AsyncOutcome outcome = CreateAsync(&spec);
    // A lost device is not reported as a failure: the status is Success, and only the pipeline
    // itself shows the error.
    EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success);
    ASSERT_NE(outcome.pipeline, nullptr);
    EXPECT_TRUE(FromAPI(outcome.pipeline)->IsError());
}

TEST_F(RenderPipelineAsyncTest, DroppedEventsAreCancelledOnce) {
    PipelineSpec spec;
    Wire(mDevice, &spec);
    AsyncOutcome outcome;
    WGPUCreateRenderPipelineAsyncCallbackInfo info = {};
    // CreateAsync() would process events and expect a delivery. In this mode processing events
    // does not run the callback, so the event is still pending when it is dropped.
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                       WGPUStringView message, void* userdata1, void*) {
        auto* out = static_cast<AsyncOutcome*>(userdata1);
        ++out->calls;
        out->status = status;
        out->pipeline = pipeline;
        out->message = ToString(message);
    };
    info.userdata1 = &outcome;
    Procs().deviceCreateRenderPipelineAsync(mDevice, &spec.descriptor, info);
    EXPECT_EQ(outcome.calls, 0);
    // Drops the pending events directly, so that the instance stays alive for the call to process
    // events afterwards.
    reinterpret_cast<InstanceBase*>(mInstance)->GetEventManager()->ReleaseAllEvents();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_CallbackCancelled);
    EXPECT_EQ(outcome.pipeline, nullptr);
    EXPECT_EQ(outcome.message, "Instance dropped");
    // Processing events afterwards delivers nothing more.
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(outcome.calls, 1);
}

}  // namespace
}  // namespace velt::native
