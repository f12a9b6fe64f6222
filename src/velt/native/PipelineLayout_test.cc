// Pipeline layouts through the C interface on the null backend: the empty
// layouts, the pipeline-layout cache, the groups' prefix compatibility,
// pixel-local-storage slots and the validation messages, binding limits
// included with and without the adapter hint.
#include "velt/native/PipelineLayout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BindGroupTestHelpers.h"
#include "velt/native/Device.h"

namespace velt::native {
namespace {

// Each test builds bind group layouts with the base fixture's helpers, passes them to
// MakePipelineLayout and then looks at either the error it caught or the object behind the
// returned handle. MakePipelineLayout goes through the C entry point, so validation, error
// reporting and the cache take part as they do for an application. FromAPI then turns the handle
// into a PipelineLayoutBase, whose masks, groups and slots the tests read directly. Handles are
// collected in the fixture and released at teardown, so a test that releases one itself has to
// take it off that list.
const char kHintTail[] =
    ", which can be specified in requiredLimits when calling requestDevice(). Limits differ by "
    "hardware, so always check the adapter limits prior to requesting a higher limit.";

// Adds pipeline layouts to what the base fixture provides. The default device, the bind group
// layout helpers and the error catching come from BindGroupTestBase.
class PipelineLayoutTest : public BindGroupTestBase {
  protected:
    // The pipeline layouts are released before the base teardown runs, because they hold
    // references to bind group layouts and belong to devices that the base fixture deals with.
    void TearDown() override {
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        BindGroupTestBase::TearDown();
    }

    // Creates a layout and records the outcome. Without `error` the creation is expected to
    // succeed and an error fails the test; with `error` nothing is asserted here, so the caller
    // must check the message itself. `groups` may contain null handles, which leave that group
    // empty. A null `device` stands for mDevice, and `chain` must stay alive until the call
    // returns.
    WGPUPipelineLayout MakePipelineLayout(const std::vector<WGPUBindGroupLayout>& groups,
                                          CaughtError* error = nullptr,
                                          WGPUDevice device = nullptr,
                                          uint32_t immediateDataRangeByteSize = 0,
                                          WGPUChainedStruct* chain = nullptr) {
        device = device != nullptr ? device : mDevice;
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.label = {"layout", WGPU_STRLEN};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        descriptor.immediateDataRangeByteSize = immediateDataRangeByteSize;
        // The lambda writes the handle through its reference capture, while CatchError returns the
        // error raised on `device` during the call. Passing a different device here than the one
        // creating the layout would leave the error uncaught.
        WGPUPipelineLayout layout = nullptr;
        CaughtError caught = CatchError(
            device, [&] { layout = Procs().deviceCreatePipelineLayout(device, &descriptor); });
        // `error` is overwritten on success too, so a test can reuse one CaughtError for several
        // calls and each check sees the latest outcome only.
        if (error != nullptr) {
            *error = caught;
        } else {
            EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
        }
        // Failed creations are recorded as well: they return an error layout, which is an object
        // with a reference to release like a valid one.
        mPipelineLayouts.push_back(layout);
        return layout;
    }

    // A bind group layout on `device` made outside the fixture's helper.
    WGPUBindGroupLayout MakeLayoutOn(WGPUDevice device,
                                     const std::vector<WGPUBindGroupLayoutEntry>& entries) {
        WGPUBindGroupLayoutDescriptor descriptor = {};
        // A null pointer with WGPU_STRLEN is the null string, not an empty one, which is why
        // messages name these layouts "(unlabeled)".
        descriptor.label = {nullptr, WGPU_STRLEN};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        // Not wrapped in CatchError, so `entries` should be valid for `device`; a creation error
        // would not be reported back to the test from here.
        WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(device, &descriptor);
        mLayouts.push_back(layout);
        return layout;
    }

    // Returns `count` entries with bindings 0 to count - 1, visible to the given stages. They are
    // not dynamic, so they add to the per-stage storage buffer count without touching the limit on
    // dynamic buffers.
    static std::vector<WGPUBindGroupLayoutEntry> StorageBuffers(
        uint32_t count,
        WGPUShaderStage visibility = WGPUShaderStage_Compute) {
        std::vector<WGPUBindGroupLayoutEntry> entries;
        for (uint32_t i = 0; i < count; ++i) {
            entries.push_back(
                BufferEntry(i, WGPUBufferBindingType_Storage, /*dynamic=*/false, visibility));
        }
        return entries;
    }

    // One entry per creation call, not per object. Two calls that hit the cache store the same
    // pointer twice, and each occurrence stands for one reference to release.
    std::vector<WGPUPipelineLayout> mPipelineLayouts;
};

// The comparison is by pointer: a descriptor without groups has to find the layout the device
// already keeps, not build an equal second one.
TEST_F(PipelineLayoutTest, NoGroupsIsTheDevicesEmptyLayout) {
    DeviceBase* device = FromAPI(mDevice);
    WGPUPipelineLayout layout = MakePipelineLayout({});
    ASSERT_NE(device->GetEmptyPipelineLayout(), nullptr);
    EXPECT_EQ(FromAPI(layout), device->GetEmptyPipelineLayout());
    EXPECT_TRUE(FromAPI(layout)->GetBindGroupLayoutsMask().none());
    // All four groups are read although none was given, since an omitted group holds the device's
    // empty bind group layout. Null groups occur only in error layouts.
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        EXPECT_EQ(FromAPI(layout)->GetFrontendBindGroupLayout(group),
                  device->GetEmptyBindGroupLayout());
    }
    EXPECT_TRUE(device->GetEmptyBindGroupLayout()->IsEmpty());
}

TEST_F(PipelineLayoutTest, NullAndEmptyGroupsStayOutOfTheMask) {
    WGPUBindGroupLayout textures = MakeLayout({TextureEntry(0)});
    WGPUBindGroupLayout empty = MakeLayout({});
    WGPUPipelineLayout layout = MakePipelineLayout({textures, nullptr, empty});
    const PipelineLayoutBase* base = FromAPI(layout);
    // Bit i stands for group i. Group 1 is null and group 2 has no entries, so out of three groups
    // given only bit 0 is set.
    EXPECT_EQ(base->GetBindGroupLayoutsMask(), BindGroupMask(0b0001));
    EXPECT_EQ(base->GetFrontendBindGroupLayout(0), FromAPI(textures));
    EXPECT_EQ(base->GetFrontendBindGroupLayout(1), FromAPI(mDevice)->GetEmptyBindGroupLayout());
    // An empty layout passed explicitly is kept as the object given, unlike the null group 1 and
    // the omitted group 3, which get the device's own. It still stays out of the mask and so does
    // not affect equality.
    EXPECT_EQ(base->GetFrontendBindGroupLayout(2), FromAPI(empty));
    EXPECT_EQ(base->GetFrontendBindGroupLayout(3), FromAPI(mDevice)->GetEmptyBindGroupLayout());
    // The frontend object is what the application passed; the internal layout behind it is what
    // the cache compares.
    EXPECT_EQ(base->GetBindGroupLayout(0), FromAPI(textures)->GetInternalBindGroupLayout());
    // Only the mask's groups decide equality: the same layout as one group.
    EXPECT_EQ(MakePipelineLayout({textures}), layout);
}

TEST_F(PipelineLayoutTest, EqualContentSharesOneCachedLayout) {
    // `a` and `b` differ in their label only. Equality looks at the internal layouts, so
    // exchanging one for the other below still finds the first pipeline layout.
    WGPUBindGroupLayout a = MakeLayout({TextureEntry(0)}, nullptr, "a");
    WGPUBindGroupLayout b = MakeLayout({TextureEntry(0)}, nullptr, "b");
    WGPUBindGroupLayout buffers = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform)});
    WGPUPipelineLayout first = MakePipelineLayout({a, buffers});
    EXPECT_EQ(MakePipelineLayout({b, buffers}), first);
    // The same two layouts in the other order are different content, because equality goes group
    // by group.
    EXPECT_NE(MakePipelineLayout({buffers, a}), first);
    // Here the masks differ already: 0b0001 against 0b0011.
    EXPECT_NE(MakePipelineLayout({a}), first);
}

TEST_F(PipelineLayoutTest, ReleasedLayoutLeavesTheCache) {
    WGPUBindGroupLayout textures = MakeLayout({TextureEntry(0)});
    WGPUPipelineLayout first = MakePipelineLayout({textures});
    // The hash is copied out now, because `first` may not be read once its reference is released.
    const uint64_t hash = FromAPI(first)->GetContentHash();
    Procs().pipelineLayoutRelease(first);
    // Takes the released handle off the list, so that TearDown does not release it a second time.
    // Clearing everything is fine here because it is the only entry.
    mPipelineLayouts.clear();
    WGPUPipelineLayout second = MakePipelineLayout({textures});
    // The test compares hash and mask and not the pointers: the new layout may be allocated at the
    // old one's address, so neither equal nor different pointers would prove anything.
    EXPECT_EQ(FromAPI(second)->GetContentHash(), hash);
    EXPECT_EQ(FromAPI(second)->GetBindGroupLayoutsMask(), BindGroupMask(0b0001));
}

TEST_F(PipelineLayoutTest, CompatibleGroupsPrefixMask) {
    WGPUBindGroupLayout textures = MakeLayout({TextureEntry(0)});
    WGPUBindGroupLayout uniforms = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform)});
    WGPUBindGroupLayout storage = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Storage)});
    const PipelineLayoutBase* first = FromAPI(MakePipelineLayout({textures, uniforms}));
    const PipelineLayoutBase* second = FromAPI(MakePipelineLayout({textures, storage}));
    // Group 0 holds the same object in both, group 1 does not, so the run ends at k = 1 and leaves
    // bit 0.
    EXPECT_EQ(first->CompatibleGroupsPrefixMask(second), BindGroupMask(0b0001));
    // Even against itself the run ends at group 2, the first one outside the mask, giving 0b0011
    // and not all four bits.
    EXPECT_EQ(first->CompatibleGroupsPrefixMask(first), BindGroupMask(0b0011));
    const PipelineLayoutBase* empty = FromAPI(MakePipelineLayout({}));
    // With no groups in its mask, the empty layout ends the run at group 0.
    EXPECT_EQ(empty->CompatibleGroupsPrefixMask(first), BindGroupMask());
}

// Bindings made under one layout stay valid under another up to the first
// group where the layouts differ; a group neither layout has does not end
// that run, a group only one of them has does.
TEST_F(PipelineLayoutTest, InheritedGroupsMask) {
    // Made once and shared by all cases, since the comparison is by bind group layout object.
    WGPUBindGroupLayout t = MakeLayout({TextureEntry(0)});
    WGPUBindGroupLayout u = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform)});
    WGPUBindGroupLayout s = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Storage)});
    // `a` and `b` are the groups of the two layouts, null marking a hole; bit i of `inherited` is
    // set when group i is expected to carry over.
    struct Case {
        const char* name;
        std::vector<WGPUBindGroupLayout> a;
        std::vector<WGPUBindGroupLayout> b;
        uint32_t inherited;
    };
    // "HoleInBothRunsOn" passes group 0 (same object) and group 1 (in neither), then stops at
    // group 2, where u meets s: 0b0011. "HoleInOneEndsTheRun" stops at group 1, which only b has:
    // 0b0001. In "Same" groups 2 and 3 are in neither layout, so the result is 0b1111 where
    // CompatibleGroupsPrefixMask would give 0b0011.
    const Case cases[] = {
        {"Same", {t, u}, {t, u}, 0b1111},
        {"SecondGroupDiffers", {t, u}, {t, s}, 0b0001},
        {"FirstGroupDiffers", {t, u}, {u, u}, 0b0000},
        {"HoleInBothRunsOn", {t, nullptr, u}, {t, nullptr, s}, 0b0011},
        {"HoleInOneEndsTheRun", {t, nullptr, u}, {t, t, u}, 0b0001},
        {"LongerLayoutEndsAtItsExtraGroup", {t}, {t, u}, 0b0001},
        {"EmptyAgainstOneWithoutGroupZero", {}, {nullptr, u}, 0b0001},
        {"EmptyAgainstEmpty", {}, {}, 0b1111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PipelineLayoutBase* a = FromAPI(MakePipelineLayout(c.a));
        const PipelineLayoutBase* b = FromAPI(MakePipelineLayout(c.b));
        // Checked in both directions, because a group that only one layout has must end the run
        // whichever side it is on.
        EXPECT_EQ(a->InheritedGroupsMask(b), BindGroupMask(c.inherited));
        EXPECT_EQ(b->InheritedGroupsMask(a), BindGroupMask(c.inherited));
    }
}

TEST_F(PipelineLayoutTest, TooManyGroups) {
    WGPUBindGroupLayout textures = MakeLayout({TextureEntry(0)});
    CaughtError error;
    // Five groups, one more than kMaxBindGroups.
    WGPUPipelineLayout layout =
        MakePipelineLayout({textures, textures, textures, textures, textures}, &error);
    // Compares the whole message, including the context line with the label; the other tests look
    // at the first line only.
    EXPECT_EQ(error.message,
              "bindGroupLayoutCount (5) is larger than the maximum allowed (4).\n"
              " - While calling [Device].CreatePipelineLayout([PipelineLayoutDescriptor "
              "\"layout\"]).\n");
    // A failed creation still returns a usable handle: an error layout that keeps the descriptor's
    // label.
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(FromAPI(layout)->IsError());
    EXPECT_EQ(FromAPI(layout)->GetLabel(), "layout");
}

TEST_F(PipelineLayoutTest, InvalidAndForeignGroups) {
    CaughtError ignored;
    // The entry names a binding and a stage but no kind of resource, so this creation fails too.
    // Its error goes to `ignored`; the test is about using the resulting error object.
    WGPUBindGroupLayout invalid = MakeLayout({Entry(0, WGPUShaderStage_Fragment)}, &ignored);
    CaughtError error;
    MakePipelineLayout({invalid}, &error);
    EXPECT_EQ(error.FirstLine(), "[Invalid BindGroupLayout (unlabeled)] is invalid.");

    // Neither device has a label, so the message below shows "[Device]" twice although two
    // different devices are meant.
    WGPUDevice other = MakeDevice();
    WGPUBindGroupLayout foreign = MakeLayoutOn(other, {TextureEntry(0)});
    MakePipelineLayout({foreign}, &error);
    EXPECT_EQ(error.FirstLine(),
              "[BindGroupLayout (unlabeled)] is associated with [Device], and cannot be used with "
              "[Device].");
}

TEST_F(PipelineLayoutTest, LayoutOfADefaultLayoutIsRefused) {
    WGPUBindGroupLayoutEntry entry = TextureEntry(0);
    WGPUBindGroupLayoutDescriptor descriptor = {};
    descriptor.label = {nullptr, WGPU_STRLEN};
    descriptor.entryCount = 1;
    descriptor.entries = &entry;
    DeviceBase* device = FromAPI(mDevice);
    Ref<BindGroupLayoutBase> implicit;
    // Tries the creation once and drops the result, so that AcquireSuccess below is reached only
    // if this descriptor is valid. The two calls take separate tokens, and `implicit` carries the
    // second.
    ASSERT_FALSE(
        device->GetOrCreateBindGroupLayout(&descriptor, device->IncrementPipelineLayoutCounter())
            .IsError());
    implicit =
        device->GetOrCreateBindGroupLayout(&descriptor, device->IncrementPipelineLayoutCounter())
            .AcquireSuccess();
    CaughtError error;
    // The C entry point creates explicit layouts, whose token is 0, so the nonzero token of
    // `implicit` does not match.
    MakePipelineLayout({ToAPI(implicit.Get())}, &error);
    EXPECT_EQ(error.FirstLine(),
              "bindGroupLayouts[0] ([BindGroupLayout (unlabeled)]) is used to create a pipeline "
              "layout but it was created as part of a pipeline's default layout.");

    // With the same token (as a default layout is made) the layout passes and
    // is not cached.
    std::vector<WGPUBindGroupLayout> groups = {ToAPI(implicit.Get())};
    WGPUPipelineLayoutDescriptor layoutDescriptor = {};
    layoutDescriptor.label = {nullptr, WGPU_STRLEN};
    layoutDescriptor.bindGroupLayoutCount = 1;
    layoutDescriptor.bindGroupLayouts = groups.data();
    const uint64_t token = implicit->GetPipelineCompatibilityToken();
    // Calls the device directly, because the C descriptor has no field for the token. The Refs
    // release these layouts themselves, so they are not added to mPipelineLayouts.
    Ref<PipelineLayoutBase> first =
        device->CreatePipelineLayout(&layoutDescriptor, token).AcquireSuccess();
    Ref<PipelineLayoutBase> second =
        device->CreatePipelineLayout(&layoutDescriptor, token).AcquireSuccess();
    // Both layouts are alive at this point, so different pointers do prove that the second call
    // was not served from the cache.
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(first->GetBindGroupLayoutsMask(), BindGroupMask(0b0001));
}

TEST_F(PipelineLayoutTest, BindingCountsAddUpAcrossGroupsWithoutHint) {
    // Each group alone is within the limit of 8 storage buffers per stage;
    // the adapter supports no more than the device.
    WGPUBindGroupLayout five = MakeLayout(StorageBuffers(5));
    // Binding numbers start at 0 in both layouts without clashing, as they are scoped to their
    // group. The counts add up to 5 + 4 = 9 in the compute stage.
    WGPUBindGroupLayout four = MakeLayout(StorageBuffers(4));
    CaughtError error;
    MakePipelineLayout({five, four}, &error);
    EXPECT_EQ(error.FirstLine(),
              "The number of storage buffers (9) in the Compute stage exceeds the maximum "
              "per-stage limit (8).");
}

TEST_F(PipelineLayoutTest, BindingCountsAddUpAcrossGroupsWithHint) {
    // A compatibility device allows 4 storage buffers in the fragment stage
    // where the adapter allows 8.
    WGPUDevice compat = MakeDevice(FeatureLevelKind::Compatibility);
    // Both layouts must be made on `compat`, or the call would fail for foreign objects as in
    // InvalidAndForeignGroups before reaching the limits. Each passes alone; together they count 3
    // + 2 = 5 against 4.
    WGPUBindGroupLayout three = MakeLayoutOn(compat, StorageBuffers(3, WGPUShaderStage_Fragment));
    WGPUBindGroupLayout two = MakeLayoutOn(compat, StorageBuffers(2, WGPUShaderStage_Fragment));
    CaughtError error;
    MakePipelineLayout({three, two}, &error, compat);
    // When the adapter could offer more, the message takes another form: it names the limit to
    // request and the adapter's value, and ends with the general advice in kHintTail.
    EXPECT_EQ(error.FirstLine(),
              std::string("number of storage buffers used in fragment stage (5) exceeds "
                          "maxStorageBuffersInFragmentStage (4). This adapter supports a higher "
                          "maxStorageBuffersInFragmentStage of 8") +
                  kHintTail);
}

TEST_F(PipelineLayoutTest, DynamicBuffersAreLimitedPerPipelineLayout) {
    std::vector<WGPUBindGroupLayoutEntry> entries;
    for (uint32_t i = 0; i < 3; ++i) {
        entries.push_back(BufferEntry(i, WGPUBufferBindingType_ReadOnlyStorage, /*dynamic=*/true,
                                      WGPUShaderStage_Compute));
    }
    WGPUBindGroupLayout three = MakeLayout(entries);
    CaughtError error;
    // The same layout in two groups counts twice, 3 + 3 = 6 dynamic buffers. Six storage buffers
    // are still within the 8 allowed per stage, so the dynamic limit is the one that fails.
    MakePipelineLayout({three, three}, &error);
    EXPECT_EQ(error.FirstLine(),
              "The number of dynamic storage buffers (6) exceeds the maximum per-pipeline-layout "
              "limit (4).");
}

TEST_F(PipelineLayoutTest, ExternalTextureCountsAsFourTexturesASamplerAndAUniformBuffer) {
    // 12 sampled textures and one external texture make 16: the limit.
    std::vector<WGPUBindGroupLayoutEntry> textures;
    for (uint32_t i = 0; i < 12; ++i) {
        textures.push_back(TextureEntry(i));
    }
    WGPUBindGroupLayout twelve = MakeLayout(textures);
    WGPUBindGroupLayout external = MakeLayout({ExternalEntry(0)});
    // No `error` is passed, so this call also asserts success exactly at the limit: 12 + 4 = 16.
    MakePipelineLayout({twelve, external});

    // A 13th texture is one too many.
    textures.push_back(TextureEntry(12));
    WGPUBindGroupLayout thirteen = MakeLayout(textures);
    CaughtError error;
    MakePipelineLayout({thirteen, external}, &error);
    // 13 + 4 = 17: the external texture adds its four to the textures of the other group.
    EXPECT_EQ(error.FirstLine(),
              std::string("The number of sampled textures (17) in the Fragment stage exceeds the "
                          "maximum per-stage limit (16)."));

    // 15 samplers and the external texture's make 16; a 16th is one too many.
    std::vector<WGPUBindGroupLayoutEntry> samplers;
    for (uint32_t i = 0; i < 16; ++i) {
        // Visible to the fragment stage so that the samplers are counted together with the
        // external texture's, giving 16 + 1 = 17.
        WGPUBindGroupLayoutEntry sampler = Entry(i, WGPUShaderStage_Fragment);
        sampler.sampler.type = WGPUSamplerBindingType_Filtering;
        samplers.push_back(sampler);
    }
    WGPUBindGroupLayout sixteenSamplers = MakeLayout(samplers);
    MakePipelineLayout({sixteenSamplers, external}, &error);
    EXPECT_EQ(error.FirstLine(),
              "The number of samplers (17) in the Fragment stage exceeds the maximum per-stage "
              "limit (16).");

    // 11 uniform buffers and the external texture's parameters make 12.
    std::vector<WGPUBindGroupLayoutEntry> uniforms;
    for (uint32_t i = 0; i < 12; ++i) {
        uniforms.push_back(BufferEntry(i, WGPUBufferBindingType_Uniform));
    }
    // Twelve uniform buffers are accepted on their own; the one the external texture adds makes
    // 13.
    WGPUBindGroupLayout twelveUniforms = MakeLayout(uniforms);
    MakePipelineLayout({twelveUniforms, external}, &error);
    EXPECT_EQ(error.FirstLine(),
              "The number of uniform buffers (13) in the Fragment stage exceeds the maximum "
              "per-stage limit (12).");
}

TEST_F(PipelineLayoutTest, ImmediateData) {
    CaughtError error;
    MakePipelineLayout({}, &error, mDevice, 16);
    EXPECT_EQ(error.FirstLine(),
              "Set non-zero immediateDatRangeByteSize without "
              "FeatureName::QuorvexExperimentalImmediateData feature is not allowed.");

    WGPUDevice device =
        MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_QuorvexExperimentalImmediateData});
    // 16 bytes is exactly the maximum, so this succeeds, while 20 further down does not.
    WGPUPipelineLayout layout = MakePipelineLayout({}, nullptr, device, 16);
    EXPECT_EQ(FromAPI(layout)->GetImmediateDataRangeByteSize(), 16u);
    // Having no groups is not enough to share the device's empty layout: the immediate data size
    // is part of equality, and 16 differs from 0.
    EXPECT_NE(FromAPI(layout), FromAPI(device)->GetEmptyPipelineLayout());
    MakePipelineLayout({}, &error, device, 20);
    EXPECT_EQ(error.FirstLine(),
              "immediateDataRangeByteSize (20) is larger than the maximum allowed (16).");
}

TEST_F(PipelineLayoutTest, PixelLocalStorageSlots) {
    WGPUPipelineLayoutStorageAttachment attachment = {};
    // Slots are 4 bytes wide, so offset 8 is slot 2, and the total of 16 set below makes four
    // slots.
    attachment.offset = 8;
    attachment.format = WGPUTextureFormat_R32Float;
    WGPUPipelineLayoutPixelLocalStorage pls = {};
    pls.chain.sType = WGPUSType_PipelineLayoutPixelLocalStorage;
    pls.totalPixelLocalStorageSize = 16;
    pls.storageAttachmentCount = 1;
    // `pls` points at `attachment` and does not copy it, so later changes to the format and offset
    // take effect at the next creation call.
    pls.storageAttachments = &attachment;

    // Without the feature no format supports storage attachments; the
    // feature itself is checked once the attachments passed.
    CaughtError error;
    MakePipelineLayout({}, &error, mDevice, 0, &pls.chain);
    EXPECT_EQ(error.FirstLine(),
              "storageAttachments[0]'s format (TextureFormat::R32Float) cannot be used with "
              "TextureUsage::StorageAttachment.");
    // With no attachments to reject, validation gets as far as the check for the feature. The
    // count is set back right after the call for the cases that follow.
    pls.storageAttachmentCount = 0;
    MakePipelineLayout({}, &error, mDevice, 0, &pls.chain);
    pls.storageAttachmentCount = 1;
    EXPECT_EQ(error.FirstLine(),
              "Pixel Local Storage feature used without either of the "
              "pixel-local-storage-coherent or pixel-local-storage-non-coherent features "
              "enabled.");

    // Either of the two pixel local storage features is enough; this device enables the coherent
    // one.
    WGPUDevice device =
        MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_PixelLocalStorageCoherent});
    const PipelineLayoutBase* layout =
        FromAPI(MakePipelineLayout({}, nullptr, device, 0, &pls.chain));
    EXPECT_TRUE(layout->HasPixelLocalStorage());
    EXPECT_TRUE(layout->HasAnyStorageAttachments());
    EXPECT_EQ(layout->GetStorageAttachmentSlots(),
              (std::vector<wgpu::TextureFormat>{
                  wgpu::TextureFormat::Undefined, wgpu::TextureFormat::Undefined,
                  wgpu::TextureFormat::R32Float, wgpu::TextureFormat::Undefined}));

    // The feature does not open storage attachments to every format: this one is refused with the
    // same message as R32Float without the feature.
    attachment.format = WGPUTextureFormat_RGBA8Unorm;
    MakePipelineLayout({}, &error, device, 0, &pls.chain);
    EXPECT_EQ(error.FirstLine(),
              "storageAttachments[0]'s format (TextureFormat::RGBA8Unorm) cannot be used with "
              "TextureUsage::StorageAttachment.");

    attachment.format = WGPUTextureFormat_R32Float;
    // The attachment takes 4 bytes, so at offset 16 it covers [16, 20), past the total of 16. The
    // last offset that fits is 12.
    attachment.offset = 16;
    MakePipelineLayout({}, &error, device, 0, &pls.chain);
    EXPECT_EQ(error.FirstLine(),
              "storageAttachments[0]'s footprint [16, 20) does not fit in the total pixel local "
              "storage size (16).");

    WGPUPipelineLayoutStorageAttachment twice[2] = {attachment, attachment};
    // The copies carry offset 16 from the case above, which would fail the size check first.
    // Offset 4 fits, and giving it to both puts them in slot 1 together.
    twice[0].offset = twice[1].offset = 4;
    pls.storageAttachmentCount = 2;
    pls.storageAttachments = twice;
    MakePipelineLayout({}, &error, device, 0, &pls.chain);
    EXPECT_EQ(error.FirstLine(), "storageAttachments[0] and storageAttachment[1] conflict.");
}

}  // namespace
}  // namespace velt::native
