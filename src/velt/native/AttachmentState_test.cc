// Attachment states on the null device: what each descriptor kind puts in a
// state, the device's cache (equal states are one object, released ones
// leave), and the state's message text.
#include "velt/native/AttachmentState.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroupTestHelpers.h"
#include "velt/native/Device.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/PipelineLayout.h"

namespace velt::native {
namespace {

// The device offers pixel local storage and load-resolve, so that their
// parts of a state can be built and printed.
class AttachmentStateTest : public BindGroupTestBase {
  protected:
    // Runs TextureTestBase's set-up and then points mDevice at a Core device made with the two
    // features. The load-resolve feature is named through the C++ enum and cast to the C type that
    // the list holds.
    void SetUp() override {
        TextureTestBase::SetUp();
        mDevice =
            MakeDevice(FeatureLevelKind::Core,
                       {WGPUFeatureName_PixelLocalStorageCoherent,
                        static_cast<WGPUFeatureName>(wgpu::FeatureName::VeltLoadResolveTexture)});
        // A fatal failure here keeps the test body from running, so the tests can use the device
        // without checking it again.
        ASSERT_NE(mDevice, nullptr);
    }

    DeviceBase* Device() const { return FromAPI(mDevice); }

    // A state from a render bundle encoder descriptor, the simplest form.
    Ref<AttachmentState> FromBundle(
        std::vector<WGPUTextureFormat> colorFormats,
        WGPUTextureFormat depthStencilFormat = WGPUTextureFormat_Undefined,
        uint32_t sampleCount = 1) {
        // The descriptor only borrows the vector's storage, which lives until this function
        // returns; the state copies the formats it needs. An empty vector gives a count of 0, so
        // its data pointer is not read.
        WGPURenderBundleEncoderDescriptor descriptor = {};
        descriptor.colorFormatCount = colorFormats.size();
        descriptor.colorFormats = colorFormats.data();
        descriptor.depthStencilFormat = depthStencilFormat;
        descriptor.sampleCount = sampleCount;
        return Device()->GetOrCreateAttachmentState(&descriptor);
    }

    // The sample count matters as much as the format here: a pass takes its count from the texture
    // behind the view, not from a field of its descriptor.
    WGPUTextureView MakeAttachment(WGPUTextureFormat format, uint32_t sampleCount = 1) {
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        descriptor.usage = WGPUTextureUsage_RenderAttachment;
        descriptor.format = format;
        descriptor.sampleCount = sampleCount;
        return MakeView(descriptor);
    }

    static std::string Text(const AttachmentState* state) { return absl::StrFormat("%s", state); }
};

// Checks that slots keep their index when earlier ones are empty. Slots 0 and 1 are
// zero-initialised and have no view, so the only bit set is bit 2, giving 0b100.
TEST_F(AttachmentStateTest, RenderPassTakesTheAttachmentsWithViews) {
    WGPUTextureView color = MakeAttachment(WGPUTextureFormat_RGBA8Unorm, 4);
    WGPUTextureView resolve = MakeAttachment(WGPUTextureFormat_RGBA8Unorm);
    WGPURenderPassColorAttachment attachments[3] = {};
    // Slot 0 has no view and is skipped; slot 2 has a resolve target but
    // loads normally, so no resolve bit survives.
    attachments[2].view = color;
    attachments[2].resolveTarget = resolve;
    attachments[2].loadOp = WGPULoadOp_Load;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 3;
    descriptor.colorAttachments = attachments;
    Ref<AttachmentState> state = Device()->GetOrCreateAttachmentState(Unpack(&descriptor));
    EXPECT_EQ(state->GetColorAttachmentsMask(), ColorAttachmentMask(0b100));
    EXPECT_EQ(state->GetColorAttachmentFormat(0), wgpu::TextureFormat::Undefined);
    EXPECT_EQ(state->GetColorAttachmentFormat(2), wgpu::TextureFormat::RGBA8Unorm);
    // The 4 comes from the color view's texture. The resolve texture has one sample, but the
    // constructor only tests whether a resolve target is present and does not read its count.
    EXPECT_EQ(state->GetSampleCount(), 4u);
    // Bit 2 was set while the attachments were read and cleared afterwards, because no slot has
    // the expanding load operation.
    EXPECT_TRUE(state->GetExpandResolveInfo()->resolveTargetsMask.none());
    EXPECT_FALSE(state->HasDepthStencilAttachment());
    // The same content from a bundle is the same object.
    EXPECT_EQ(FromBundle({WGPUTextureFormat_Undefined, WGPUTextureFormat_Undefined,
                          WGPUTextureFormat_RGBA8Unorm},
                         WGPUTextureFormat_Undefined, 4)
                  .Get(),
              state.Get());
}

TEST_F(AttachmentStateTest, RenderPassSampleCountSources) {
    // Only a depth-stencil attachment: its texture gives the count.
    WGPUTextureView depth = MakeAttachment(WGPUTextureFormat_Depth24Plus, 4);
    WGPURenderPassDepthStencilAttachment depthAttachment = {};
    depthAttachment.view = depth;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.depthStencilAttachment = &depthAttachment;
    // There is no color attachment, so the count is still 0 when the depth-stencil view is reached
    // and its texture's 4 is taken.
    Ref<AttachmentState> depthOnly = Device()->GetOrCreateAttachmentState(Unpack(&descriptor));
    EXPECT_EQ(depthOnly->GetSampleCount(), 4u);
    EXPECT_EQ(depthOnly->GetDepthStencilFormat(), wgpu::TextureFormat::Depth24Plus);

    // A render-to-single-sampled count above 1 wins over the texture's; 1
    // falls back to it.
    WGPUTextureView color = MakeAttachment(WGPUTextureFormat_RGBA8Unorm);
    // The texture has one sample. With 4 the implicit count is above 1 and replaces it; with 1 the
    // condition fails and the texture's own 1 is used.
    for (uint32_t implicitCount : {4u, 1u}) {
        WGPUVeltRenderPassColorAttachmentRenderToSingleSampled singleSampled = {};
        singleSampled.chain.sType = WGPUSType_VeltRenderPassColorAttachmentRenderToSingleSampled;
        singleSampled.implicitSampleCount = implicitCount;
        WGPURenderPassColorAttachment attachment = {};
        attachment.nextInChain = &singleSampled.chain;
        attachment.view = color;
        WGPURenderPassDescriptor pass = {};
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &attachment;
        // The returned reference is a temporary that lives until the end of the whole expression,
        // so the state is still alive when its count is read.
        EXPECT_EQ(Device()->GetOrCreateAttachmentState(Unpack(&pass))->GetSampleCount(),
                  implicitCount == 4 ? 4u : 1u);
    }
}

// Slot 1 only clears, but has a resolve target. Slot 0 expands, which keeps the whole resolve
// mask, so slot 1's bit survives beside it: expanding is 0b01 and resolving 0b11.
TEST_F(AttachmentStateTest, ExpandResolveKeepsResolveBitsOnlyWhileSomeSlotExpands) {
    WGPUTextureView color = MakeAttachment(WGPUTextureFormat_RGBA8Unorm, 4);
    WGPUTextureView resolve = MakeAttachment(WGPUTextureFormat_RGBA8Unorm);
    WGPURenderPassColorAttachment attachments[2] = {};
    attachments[0].view = color;
    attachments[0].resolveTarget = resolve;
    // The value is taken from the C++ enum and cast to the C type of the field; the constructor
    // casts it back before comparing.
    attachments[0].loadOp = static_cast<WGPULoadOp>(wgpu::LoadOp::ExpandResolveTexture);
    attachments[1].view = color;
    attachments[1].resolveTarget = resolve;
    attachments[1].loadOp = WGPULoadOp_Clear;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 2;
    descriptor.colorAttachments = attachments;
    Ref<AttachmentState> state = Device()->GetOrCreateAttachmentState(Unpack(&descriptor));
    EXPECT_EQ(state->GetExpandResolveInfo()->attachmentsToExpandResolve, ColorAttachmentMask(0b01));
    EXPECT_EQ(state->GetExpandResolveInfo()->resolveTargetsMask, ColorAttachmentMask(0b11));
}

TEST_F(AttachmentStateTest, PixelLocalStorageSlotsFromPassAndLayout) {
    WGPUTextureDescriptor storageDescriptor = ValidDescriptor();
    storageDescriptor.usage = WGPUTextureUsage_StorageAttachment;
    storageDescriptor.format = WGPUTextureFormat_R32Float;
    WGPUTextureView storage = MakeView(storageDescriptor);
    WGPURenderPassStorageAttachment attachment = {};
    // Offset 8 divided by the 4-byte slot size selects slot 2.
    attachment.offset = 8;
    attachment.storage = storage;
    WGPURenderPassPixelLocalStorage pls = {};
    pls.chain.sType = WGPUSType_RenderPassPixelLocalStorage;
    // 16 bytes make four slots, so slots 0, 1 and 3 have no attachment and are expected as
    // Undefined.
    pls.totalPixelLocalStorageSize = 16;
    pls.storageAttachmentCount = 1;
    pls.storageAttachments = &attachment;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.nextInChain = &pls.chain;
    Ref<AttachmentState> state = Device()->GetOrCreateAttachmentState(Unpack(&descriptor));
    EXPECT_TRUE(state->HasPixelLocalStorage());
    EXPECT_EQ(state->GetStorageAttachmentSlots(),
              (std::vector<wgpu::TextureFormat>{
                  wgpu::TextureFormat::Undefined, wgpu::TextureFormat::Undefined,
                  wgpu::TextureFormat::R32Float, wgpu::TextureFormat::Undefined}));
    // With neither color nor depth-stencil attachments, the storage texture is the one that
    // supplies the count.
    EXPECT_EQ(state->GetSampleCount(), 1u);
    // Same formats and sample count without pixel local storage: another state.
    EXPECT_NE(FromBundle({}).Get(), state.Get());
}

// Covers a gap between targets and the chained expand-resolve structure in one pipeline. Target 1
// is Undefined and is skipped, so the mask is 0b101.
TEST_F(AttachmentStateTest, PipelineStateSkipsUndefinedTargetsAndReadsExpandResolve) {
    WGPUColorTargetStateExpandResolveTextureVelt expand = {};
    expand.chain.sType = WGPUSType_ColorTargetStateExpandResolveTextureVelt;
    expand.enabled = 1;
    WGPUColorTargetState targets[3] = {};
    targets[0].format = WGPUTextureFormat_RGBA8Unorm;
    targets[1].format = WGPUTextureFormat_Undefined;
    targets[2].format = WGPUTextureFormat_BGRA8Unorm;
    targets[2].nextInChain = &expand.chain;
    WGPUFragmentState fragment = {};
    fragment.targetCount = 3;
    fragment.targets = targets;
    WGPUDepthStencilState depthStencil = {};
    depthStencil.format = WGPUTextureFormat_Depth24Plus;
    WGPURenderPipelineDescriptor descriptor = {};
    descriptor.fragment = &fragment;
    descriptor.depthStencil = &depthStencil;
    descriptor.multisample.count = 4;
    Ref<AttachmentState> state =
        Device()->GetOrCreateAttachmentState(Unpack(&descriptor), /*layout=*/nullptr);
    EXPECT_EQ(state->GetColorAttachmentsMask(), ColorAttachmentMask(0b101));
    EXPECT_EQ(state->GetSampleCount(), 4u);
    EXPECT_EQ(state->GetDepthStencilFormat(), wgpu::TextureFormat::Depth24Plus);
    EXPECT_EQ(state->GetExpandResolveInfo()->attachmentsToExpandResolve,
              ColorAttachmentMask(0b100));
    // For a pipeline the resolve bit comes from the chained structure, which only target 2 has, so
    // both masks are 0b100.
    EXPECT_EQ(state->GetExpandResolveInfo()->resolveTargetsMask, ColorAttachmentMask(0b100));

    // Without the expand-resolve structure the pipeline matches a bundle
    // whose second format is Undefined.
    targets[2].nextInChain = nullptr;
    Ref<AttachmentState> plain =
        Device()->GetOrCreateAttachmentState(Unpack(&descriptor), /*layout=*/nullptr);
    // `state` is still held, so the two pointers belong to live objects and comparing them is
    // meaningful.
    EXPECT_NE(plain.Get(), state.Get());
    EXPECT_EQ(plain.Get(), FromBundle({WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_Undefined,
                                       WGPUTextureFormat_BGRA8Unorm},
                                      WGPUTextureFormat_Depth24Plus, 4)
                               .Get());
}

// Equality is tested through pointers, which works only while `first` is held: a state that nobody
// references leaves the cache, and its address could be used again.
TEST_F(AttachmentStateTest, CacheSharesEqualStatesAndForgetsReleasedOnes) {
    Ref<AttachmentState> first = FromBundle({WGPUTextureFormat_RGBA8Unorm});
    EXPECT_EQ(FromBundle({WGPUTextureFormat_RGBA8Unorm}).Get(), first.Get());
    EXPECT_NE(FromBundle({WGPUTextureFormat_BGRA8Unorm}).Get(), first.Get());
    // Differs from `first` in the sample count alone, 4 against 1.
    EXPECT_NE(FromBundle({WGPUTextureFormat_RGBA8Unorm}, WGPUTextureFormat_Undefined, 4).Get(),
              first.Get());
    // Saved by value because the state is gone after the next line.
    const uint64_t hash = first->GetContentHash();
    // This drops the last reference, as the temporaries above are already released. DestroySelf
    // then takes the state out of the cache.
    first = nullptr;
    // The released state left the cache: a new equal one is made and cached.
    Ref<AttachmentState> second = FromBundle({WGPUTextureFormat_RGBA8Unorm});
    // The hash depends on content alone, so the new state repeats it. The new pointer is not
    // compared with the old one, since the allocator may hand out the same address again.
    EXPECT_EQ(second->GetContentHash(), hash);
    EXPECT_EQ(FromBundle({WGPUTextureFormat_RGBA8Unorm}).Get(), second.Get());
}

// The texts are compared character by character, including the space after "format:" that an
// Undefined slot has and a used slot lacks.
TEST_F(AttachmentStateTest, FormatterGoldens) {
    EXPECT_EQ(Text(nullptr), "[null]");
    // An empty bundle still prints its target list and sample count, while the depth-stencil
    // format is left out when it is Undefined.
    EXPECT_EQ(Text(FromBundle({}).Get()), "{ colorTargets: [], sampleCount: 1 }");
    // The gap at slot 0 is printed because a later slot is used; the unused slots after the last
    // used one are not.
    EXPECT_EQ(Text(FromBundle({WGPUTextureFormat_Undefined, WGPUTextureFormat_RGBA8Unorm}).Get()),
              "{ colorTargets: [0={format: TextureFormat::Undefined}, "
              "1={format:TextureFormat::RGBA8Unorm}], sampleCount: 1 }");
    EXPECT_EQ(Text(FromBundle({WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_Undefined,
                               WGPUTextureFormat_BGRA8Unorm},
                              WGPUTextureFormat_Depth24Plus, 4)
                       .Get()),
              "{ colorTargets: [0={format:TextureFormat::RGBA8Unorm}, 1={format: "
              "TextureFormat::Undefined}, 2={format:TextureFormat::BGRA8Unorm}], "
              "depthStencilFormat: TextureFormat::Depth24Plus, sampleCount: 4 }");
}

// Has one expanding and one plain target, so that both values of each resolve flag appear in the
// text, together with a storage layout that contains an implicit slot.
TEST_F(AttachmentStateTest, FormatterShowsPixelLocalStorageAndResolveFlags) {
    // Pixel local storage comes from the pipeline's layout.
    WGPUPipelineLayoutStorageAttachment storage[2] = {};
    storage[0].offset = 0;
    storage[0].format = WGPUTextureFormat_R32Uint;
    storage[1].offset = 8;
    storage[1].format = WGPUTextureFormat_R32Float;
    WGPUPipelineLayoutPixelLocalStorage pls = {};
    pls.chain.sType = WGPUSType_PipelineLayoutPixelLocalStorage;
    // 12 bytes make three slots. The attachments at offsets 0 and 8 fill slots 0 and 2, and slot 1
    // stays implicit.
    pls.totalPixelLocalStorageSize = 12;
    pls.storageAttachmentCount = 2;
    pls.storageAttachments = storage;
    WGPUDevice device = mDevice;
    WGPUPipelineLayoutDescriptor layoutDescriptor = {};
    layoutDescriptor.nextInChain = &pls.chain;
    layoutDescriptor.label = {nullptr, WGPU_STRLEN};
    WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(device, &layoutDescriptor);
    // Stops here if the layout was rejected, as the expected text depends on its storage slots.
    ASSERT_FALSE(FromAPI(layout)->IsError());

    WGPUColorTargetStateExpandResolveTextureVelt expand = {};
    expand.chain.sType = WGPUSType_ColorTargetStateExpandResolveTextureVelt;
    expand.enabled = 1;
    WGPUColorTargetState targets[2] = {};
    targets[0].format = WGPUTextureFormat_RGBA8Unorm;
    targets[0].nextInChain = &expand.chain;
    targets[1].format = WGPUTextureFormat_RGBA8Unorm;
    WGPUFragmentState fragment = {};
    fragment.targetCount = 2;
    fragment.targets = targets;
    WGPURenderPipelineDescriptor descriptor = {};
    descriptor.fragment = &fragment;
    descriptor.multisample.count = 4;
    Ref<AttachmentState> state =
        FromAPI(device)->GetOrCreateAttachmentState(Unpack(&descriptor), FromAPI(layout));
    // The flags appear on both targets although only target 0 expands; the texts in the test
    // above, where no slot expands, have none. The implicit slot at offset 4 is not listed, but it
    // still counts in the total of 12.
    EXPECT_EQ(Text(state.Get()),
              "{ colorTargets: [0={format:TextureFormat::RGBA8Unorm, resolve:true, "
              "expandResolve:true}, 1={format:TextureFormat::RGBA8Unorm, resolve:false, "
              "expandResolve:false}], sampleCount: 4, totalPixelLocalStorageSize: 12, "
              "storageAttachments: [ {format: TextureFormat::R32Uint, offset: 0}, {format: "
              "TextureFormat::R32Float, offset: 8}, ] }");
    state = nullptr;
    // Balances the create call above. The state copied the layout's slots and keeps no reference
    // to the layout itself.
    Procs().pipelineLayoutRelease(layout);
}

}  // namespace
}  // namespace velt::native
