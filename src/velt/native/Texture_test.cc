// Texture objects on the null backend: label texts, getters, internal
// usages, subresource indexing and initialisation, sizes per aspect and mip,
// destruction and submit checks.
#include "velt/native/Texture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "velt/native/Device.h"
#include "velt/native/Formatter.h"
#include "velt/native/TextureTestHelpers.h"
#include "velt/native/TextureView.h"

namespace velt::native {
namespace {

// The cast to the base pointer makes StrFormat use the formatting for ApiObjectBase, so the tests
// see the text any API object prints, including the "Invalid" prefix of error objects.
std::string TextureText(TextureBase* texture) {
    return absl::StrFormat("%s", static_cast<const ApiObjectBase*>(texture));
}

// Gives each test a fresh Core device that can create the formats used below: block-compressed
// ones for MipSizes and two-plane ones for PlaneSizesHalveOnlyValuesAboveOne. Dropping a feature
// from the list would make Make() report an error in those tests.
class TextureTest : public TextureTestBase {
  protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        mDevice =
            MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_TextureCompressionBC,
                                                WGPUFeatureName_VeltMultiPlanarFormats,
                                                WGPUFeatureName_MultiPlanarFormatExtendedUsages,
                                                WGPUFeatureName_MultiPlanarFormatNv16});
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use
        // mDevice without checking it again.
        ASSERT_NE(mDevice, nullptr);
    }

    // A texture that must be valid.
    TextureBase* Make(const WGPUTextureDescriptor& descriptor) {
        CaughtError error;
        WGPUTexture texture = CreateTexture(mDevice, descriptor, &error);
        // EXPECT rather than ASSERT because ASSERT macros return without a value and so only
        // compile in void functions. After a failure here the caller still gets the texture and
        // carries on, so look at this message first when later checks fail too.
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        return FromAPI(texture);
    }

    // Dimension, usage and sample count stay as ValidDescriptor() sets them. Tests that need
    // another dimension or usage fill in a descriptor and call the overload above.
    TextureBase* Make(WGPUTextureFormat format, WGPUExtent3D size, uint32_t mips = 1) {
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        descriptor.format = format;
        descriptor.size = size;
        descriptor.mipLevelCount = mips;
        return Make(descriptor);
    }

    // Shared by the helpers of one test. Tests that need other features or toggles create their
    // own device, because both are fixed when the device is made.
    WGPUDevice mDevice = nullptr;
};

TEST_F(TextureTest, LabelTexts) {
    // The layer part appears only when there is more than one layer: six layers give ", 6 layer",
    // while the single-layer texture below prints just its width and height.
    EXPECT_EQ(TextureText(Make(WGPUTextureFormat_RGBA8Unorm, {64, 32, 6})),
              "[Texture (unlabeled 64x32 px, 6 layer, TextureFormat::RGBA8Unorm)]");
    EXPECT_EQ(TextureText(Make(WGPUTextureFormat_RGBA8Unorm, {64, 32, 1})),
              "[Texture (unlabeled 64x32 px, TextureFormat::RGBA8Unorm)]");

    WGPUTextureDescriptor descriptor = ValidDescriptor();
    descriptor.dimension = WGPUTextureDimension_3D;
    // For a 3D texture the third value is a depth, so it joins the size as "8x4x2" and is not
    // reported as two layers.
    descriptor.size = {8, 4, 2};
    EXPECT_EQ(TextureText(Make(descriptor)),
              "[Texture (unlabeled 8x4x2 px, TextureFormat::RGBA8Unorm)]");

    descriptor.label = {"sky", WGPU_STRLEN};
    // A label replaces the size and format entirely.
    EXPECT_EQ(TextureText(Make(descriptor)), "[Texture \"sky\"]");

    // Error textures print no size: it may be what made them invalid.
    descriptor.mipLevelCount = 0;
    // The descriptor is reused from the labelled case, so the label has to be cleared or the text
    // would also contain "sky".
    descriptor.label = {nullptr, WGPU_STRLEN};
    WGPUTexture invalid = CreateTexture(mDevice, descriptor);
    EXPECT_EQ(TextureText(FromAPI(invalid)), "[Invalid Texture]");
}

TEST_F(TextureTest, GettersReturnTheApplicationsValues) {
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    // An undefined dimension is replaced by the 2D default on creation, and the getter below must
    // return that resolved value, not Undefined.
    descriptor.dimension = WGPUTextureDimension_Undefined;
    descriptor.size = {32, 16, 3};
    descriptor.mipLevelCount = 4;
    descriptor.usage = WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc;
    WGPUTexture texture = ToAPI(Make(descriptor));
    EXPECT_EQ(Procs().textureGetWidth(texture), 32u);
    EXPECT_EQ(Procs().textureGetHeight(texture), 16u);
    EXPECT_EQ(Procs().textureGetDepthOrArrayLayers(texture), 3u);
    EXPECT_EQ(Procs().textureGetMipLevelCount(texture), 4u);
    EXPECT_EQ(Procs().textureGetSampleCount(texture), 1u);
    EXPECT_EQ(Procs().textureGetDimension(texture), WGPUTextureDimension_2D);
    EXPECT_EQ(Procs().textureGetFormat(texture), WGPUTextureFormat_RGBA8Unorm);
    // The storage tracking bits stay internal.
    EXPECT_EQ(Procs().textureGetUsage(texture),
              WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc);
    // StorageBinding does not say how shaders will access the texture, so both the read-only and
    // the write-only tracking bits are added internally. CopySrc adds nothing.
    EXPECT_EQ(FromAPI(texture)->GetInternalUsage(),
              wgpu::TextureUsage::StorageBinding | wgpu::TextureUsage::CopySrc |
                  kWriteOnlyStorageTextureUsage | kReadOnlyStorageTextureUsage);
    // StorageBinding permits shader writes, so it alone is enough to make the texture not
    // read-only.
    EXPECT_FALSE(FromAPI(texture)->IsReadOnly());
}

TEST_F(TextureTest, InternalUsageChainNeedsItsFeature) {
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_VeltInternalUsages});
    WGPUVeltTextureInternalUsageDescriptor internal = {};
    internal.chain.sType = WGPUSType_VeltTextureInternalUsageDescriptor;
    internal.internalUsage = WGPUTextureUsage_CopyDst;
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    // The chained struct is only linked by pointer, so it must stay alive until CreateTexture has
    // returned.
    descriptor.nextInChain = &internal.chain;
    CaughtError error;
    TextureBase* texture = FromAPI(CreateTexture(device, descriptor, &error));
    EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    EXPECT_EQ(texture->GetUsage(), wgpu::TextureUsage::TextureBinding);
    // The chained usage is merged into the internal set only; the public getter above still
    // reports TextureBinding alone.
    EXPECT_EQ(texture->GetInternalUsage(),
              wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopyDst);
    // Read-only status follows the public usage: it holds here although the internal set contains
    // CopyDst.
    EXPECT_TRUE(texture->IsReadOnly());
}

// One device setup and texture, with the internal usage expected from them. The public usage must
// come back unchanged in every case, so it needs no expected value of its own.
struct InternalUsageCase {
    // Becomes the last part of the googletest name, so it must be unique within the table and use
    // only letters, digits and underscores.
    const char* name;
    std::vector<const char*> toggles;
    std::vector<WGPUFeatureName> features;
    WGPUTextureFormat format;
    WGPUTextureUsage usage;
    uint32_t sampleCount;
    uint32_t mipLevelCount;
    wgpu::TextureUsage expectedInternal;
};

using wgpu::TextureUsage;

// Bits are added only when a toggle or feature meets a texture that needs them, so some rows pair
// a hit with a near miss. With use_blit_for_b2t, RGBA8Unorm gains RenderAttachment but RG8Uint
// does not. The resolve toggle adds both copy usages at two mip levels and nothing at one. Blits
// that write the texture need RenderAttachment, and blits that read it need TextureBinding.
const std::vector<InternalUsageCase> kInternalUsageCases = {
    {"NothingAdded",
     {},
     {},
     WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc,
     1,
     1,
     TextureUsage::CopyDst | TextureUsage::CopySrc},
    {"BlitBufferToTexture",
     {"use_blit_for_b2t"},
     {},
     WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureUsage_CopyDst,
     1,
     1,
     TextureUsage::CopyDst | TextureUsage::RenderAttachment},
    {"BlitBufferToTextureUnsupportedFormat",
     {"use_blit_for_b2t"},
     {},
     WGPUTextureFormat_RG8Uint,
     WGPUTextureUsage_CopyDst,
     1,
     1,
     TextureUsage::CopyDst},
    {"BlitBufferToDepth",
     {"use_blit_for_buffer_to_depth_texture_copy"},
     {},
     WGPUTextureFormat_Depth32Float,
     WGPUTextureUsage_CopyDst,
     1,
     1,
     TextureUsage::CopyDst | TextureUsage::RenderAttachment},
    {"BlitSnormToBuffer",
     {"use_blit_for_snorm_texture_to_buffer_copy"},
     {},
     WGPUTextureFormat_RGBA8Snorm,
     WGPUTextureUsage_CopySrc,
     1,
     1,
     TextureUsage::CopySrc | TextureUsage::TextureBinding},
    {"BlitStencilToBuffer",
     {"use_blit_for_stencil_texture_to_buffer_copy"},
     {},
     WGPUTextureFormat_Stencil8,
     WGPUTextureUsage_CopySrc,
     1,
     1,
     TextureUsage::CopySrc | TextureUsage::TextureBinding},
    {"ResolveIntoLevelZero",
     {"always_resolve_into_zero_level_and_layer"},
     {},
     WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureUsage_RenderAttachment,
     1,
     2,
     TextureUsage::RenderAttachment | TextureUsage::CopySrc | TextureUsage::CopyDst},
    {"ResolveIntoLevelZeroSingleLevel",
     {"always_resolve_into_zero_level_and_layer"},
     {},
     WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureUsage_RenderAttachment,
     1,
     1,
     TextureUsage::RenderAttachment},
    {"PartialLoadResolve",
     {},
     {WGPUFeatureName_VeltPartialLoadResolveTexture},
     WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureUsage_RenderAttachment,
     4,
     1,
     TextureUsage::RenderAttachment | TextureUsage::TextureBinding},
};

// Derives from TextureTestBase and not TextureTest because each case builds a device from its own
// toggles and features, which would leave the shared mDevice unused.
class TextureInternalUsageTest : public TextureTestBase,
                                 public ::testing::WithParamInterface<InternalUsageCase> {};

TEST_P(TextureInternalUsageTest, TogglesAndFeaturesAddUsages) {
    const InternalUsageCase& c = GetParam();
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, c.features, c.toggles);
    ASSERT_NE(device, nullptr);
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    descriptor.format = c.format;
    descriptor.usage = c.usage;
    descriptor.sampleCount = c.sampleCount;
    descriptor.mipLevelCount = c.mipLevelCount;
    CaughtError error;
    TextureBase* texture = FromAPI(CreateTexture(device, descriptor, &error));
    // Stops here on an error, since comparing usages would say little about a texture that failed
    // to be created.
    ASSERT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    EXPECT_EQ(texture->GetInternalUsage(), c.expectedInternal);
    // The cast relies on the C and C++ usage enums sharing their bit values. The check proves that
    // the added bits do not leak into the public usage.
    EXPECT_EQ(texture->GetUsage(), static_cast<TextureUsage>(c.usage));
}

// The empty prefix drops the leading "prefix/" from the test names, and the lambda replaces the
// numeric suffix with the case name, as in ".../BlitBufferToDepth".
INSTANTIATE_TEST_SUITE_P(,
                         TextureInternalUsageTest,
                         ::testing::ValuesIn(kInternalUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Expected flat index of one subresource and the total count. For mip 2 of layer 1, depth gives 2
// + (1 + 0) × 4 = 6 and stencil gives 2 + (1 + 3) × 4 = 18. Two aspect slots give 4 × 3 × 2 = 24
// subresources, one gives 12.
struct SubresourceCase {
    const char* name;
    WGPUTextureFormat format;
    Aspect aspect;
    uint32_t mip;
    uint32_t layer;
    uint32_t expectedIndex;
    uint32_t expectedCount;
};

// 4 mips, 3 layers: index = mip + (layer + 3 × aspectIndex) × 4.
const std::vector<SubresourceCase> kSubresourceCases = {
    {"ColorFirst", WGPUTextureFormat_RGBA8Unorm, Aspect::Color, 0, 0, 0, 12},
    {"ColorLast", WGPUTextureFormat_RGBA8Unorm, Aspect::Color, 3, 2, 11, 12},
    {"Depth", WGPUTextureFormat_Depth24PlusStencil8, Aspect::Depth, 2, 1, 6, 24},
    {"StencilOfDepthStencil", WGPUTextureFormat_Depth24PlusStencil8, Aspect::Stencil, 2, 1, 18, 24},
    // A stencil-only format still reserves the depth slot.
    {"StencilOnly", WGPUTextureFormat_Stencil8, Aspect::Stencil, 2, 1, 18, 24},
    {"StencilOnlyLast", WGPUTextureFormat_Stencil8, Aspect::Stencil, 3, 2, 23, 24},
};

// Inherits TextureTest to reuse its device and Make(), as the cases differ only in format and
// subresource.
class TextureSubresourceTest : public TextureTest,
                               public ::testing::WithParamInterface<SubresourceCase> {};

TEST_P(TextureSubresourceTest, IndexAndInitialisation) {
    const SubresourceCase& c = GetParam();
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    descriptor.format = c.format;
    // The three layers here and the four mip levels below are built into the expected numbers of
    // kSubresourceCases, so change them together.
    descriptor.size = {16, 16, 3};
    descriptor.mipLevelCount = 4;
    TextureBase* texture = Make(descriptor);
    EXPECT_EQ(texture->GetSubresourceIndex(c.mip, c.layer, c.aspect), c.expectedIndex);
    EXPECT_EQ(texture->GetSubresourceCount(), c.expectedCount);

    // Marking exactly one subresource initialises it and nothing else.
    const SubresourceRange single = SubresourceRange::MakeSingle(c.aspect, c.layer, c.mip);
    EXPECT_FALSE(texture->IsSubresourceInitialized(single));
    texture->SetSubresourceInitialized(true, single);
    EXPECT_TRUE(texture->IsSubresourceInitialized(single));
    // The whole texture counts as initialised only when all of its subresources are, and at least
    // eleven are still unmarked here.
    EXPECT_FALSE(texture->IsInitialized());
    texture->SetInitialized(true);
    EXPECT_TRUE(texture->IsInitialized());
    // The reverse direction: with everything marked, clearing one subresource must be enough to
    // make the whole texture uninitialised again.
    texture->SetSubresourceInitialized(false, single);
    EXPECT_FALSE(texture->IsInitialized());
    // Checks a different mip of the same layer and aspect: mip 1 when the case uses mip 0,
    // otherwise mip 0. The two can never coincide, so this shows that the clear did not spread.
    EXPECT_TRUE(texture->IsSubresourceInitialized(
        SubresourceRange::MakeSingle(c.aspect, c.layer, c.mip == 0 ? 1 : 0)));
}

INSTANTIATE_TEST_SUITE_P(,
                         TextureSubresourceTest,
                         ::testing::ValuesIn(kSubresourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextureTest, PlaneSizesHalveOnlyValuesAboveOne) {
    struct Row {
        WGPUTextureFormat format;
        WGPUExtent3D size;
        WGPUExtent3D plane1;
    };
    // Halving rounds down, so 5 becomes 2, but a value of 1 stays 1 instead of dropping to 0. Each
    // dimension is handled separately: 8x1 becomes 4x1. The 4:2:2 format halves only the width, so
    // 5x5 becomes 2x5.
    const Row rows[] = {
        {WGPUTextureFormat_R8BG8Biplanar420Unorm, {5, 5, 1}, {2, 2, 1}},
        {WGPUTextureFormat_R8BG8Biplanar420Unorm, {1, 1, 1}, {1, 1, 1}},
        {WGPUTextureFormat_R8BG8Biplanar420Unorm, {8, 1, 1}, {4, 1, 1}},
        {WGPUTextureFormat_R8BG8Biplanar422Unorm, {5, 5, 1}, {2, 5, 1}},
    };
    for (const Row& row : rows) {
        TextureBase* texture = Make(row.format, row.size);
        const Extent3D plane0 = texture->GetAspectSize(Aspect::Plane0);
        const Extent3D plane1 = texture->GetAspectSize(Aspect::Plane1);
        EXPECT_EQ(plane0.width, row.size.width);
        EXPECT_EQ(plane0.height, row.size.height);
        EXPECT_EQ(plane1.width, row.plane1.width) << row.format << " " << row.size.width;
        EXPECT_EQ(plane1.height, row.plane1.height) << row.format << " " << row.size.height;
    }
}

TEST_F(TextureTest, MipSizes) {
    // 3D: every dimension shrinks and stops at 1.
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    descriptor.dimension = WGPUTextureDimension_3D;
    descriptor.size = {16, 4, 8};
    descriptor.mipLevelCount = 5;
    TextureBase* volume = Make(descriptor);
    // Level 3 shifts each dimension right by three: 16 gives 2, 4 gives 0 and is raised to 1, and
    // 8 gives 1.
    Extent3D size = volume->GetMipLevelVirtualSize(3, Aspect::Color);
    EXPECT_EQ(size.width, 2u);
    EXPECT_EQ(size.height, 1u);
    EXPECT_EQ(size.depthOrArrayLayers, 1u);
    // Level 1 measures 8x2x4, so a copy of depth 3 leaves one slice untouched and must not count
    // as full coverage.
    EXPECT_TRUE(volume->CoversFullSubresource(1, Aspect::Color, {8, 2, 4}));
    EXPECT_FALSE(volume->CoversFullSubresource(1, Aspect::Color, {8, 2, 3}));

    // 2D arrays keep their layers only in the subresource form.
    TextureBase* array = Make(WGPUTextureFormat_RGBA8Unorm, {16, 16, 6}, 3);
    // The plain form describes a single layer and reports 1, while the subresource form keeps all
    // 6. Width shrinks the same way in both, from 16 to 4 at level 2.
    EXPECT_EQ(array->GetMipLevelVirtualSize(2, Aspect::Color).depthOrArrayLayers, 1u);
    EXPECT_EQ(array->GetMipLevelSubresourceVirtualSize(2, Aspect::Color).depthOrArrayLayers, 6u);
    EXPECT_EQ(array->GetMipLevelSubresourceVirtualSize(2, Aspect::Color).width, 4u);
    EXPECT_EQ(array->GetSizeLabel(), "16x16 px, 6 layer");

    // Compressed levels round up to whole blocks physically.
    TextureBase* compressed = Make(WGPUTextureFormat_BC1RGBAUnorm, {12, 12, 1}, 3);
    // BC1 uses 4x4 blocks. Level 1 of a 12x12 texture is 6x6 texels, which takes two blocks each
    // way and so 8x8 physically. Level 0 is already a multiple of 4 and stays at 12.
    const Extent3D virtualSize = compressed->GetMipLevelVirtualSize(1, Aspect::Color);
    const Extent3D physicalSize = compressed->GetMipLevelPhysicalSize(1, Aspect::Color);
    EXPECT_EQ(virtualSize.width, 6u);
    EXPECT_EQ(physicalSize.width, 8u);
    EXPECT_EQ(physicalSize.height, 8u);
    EXPECT_EQ(compressed->GetMipLevelPhysicalSize(0, Aspect::Color).width, 12u);
    // Coverage is measured against the physical size, so a compressed copy has to span whole
    // blocks: 8x8 covers the level and the virtual 6x6 does not.
    EXPECT_TRUE(compressed->CoversFullSubresource(1, Aspect::Color, {8, 8, 1}));
    EXPECT_FALSE(compressed->CoversFullSubresource(1, Aspect::Color, {6, 6, 1}));
}

TEST_F(TextureTest, DestroyedAndInaccessibleTexturesFailSubmitChecks) {
    TextureBase* texture = Make(WGPUTextureFormat_RGBA8Unorm, {4, 4, 1});
    EXPECT_FALSE(texture->ValidateCanUseInSubmitNow().IsError());

    texture->SetLastUsageSerial(ExecutionSerial(7));
    // Ending access hands back the last usage serial and resets it, which is why the second call
    // returns kBeginningOfGPUTime. It also takes access away, so the next submit check fails.
    EXPECT_EQ(texture->OnEndAccess(), ExecutionSerial(7));
    EXPECT_EQ(texture->OnEndAccess(), kBeginningOfGPUTime);
    MaybeError noAccess = texture->ValidateCanUseInSubmitNow();
    ASSERT_TRUE(noAccess.IsError());
    EXPECT_EQ(noAccess.AcquireError()->GetMessage(),
              "[Texture (unlabeled 4x4 px, TextureFormat::RGBA8Unorm)] used in a submit without "
              "current access.");
    // Restores access first, so the failure checked after the destroy can only come from the
    // destruction.
    texture->OnBeginAccess();
    EXPECT_TRUE(texture->HasAccess());

    // Destroying changes the state but does not free the object, so the pointer stays usable for
    // the checks below.
    Procs().textureDestroy(ToAPI(texture));
    EXPECT_TRUE(texture->IsDestroyed());
    MaybeError destroyed = texture->ValidateCanUseInSubmitNow();
    ASSERT_TRUE(destroyed.IsError());
    EXPECT_EQ(destroyed.AcquireError()->GetMessage(),
              "Destroyed texture [Texture (unlabeled 4x4 px, TextureFormat::RGBA8Unorm)] used in a "
              "submit.");
}

TEST_F(TextureTest, DestroyingTheDeviceDestroysTexturesAndViews) {
    TextureBase* texture = Make(WGPUTextureFormat_RGBA8Unorm, {4, 4, 1});
    // A null descriptor asks for the default view of the whole texture.
    WGPUTextureView view = Procs().textureCreateView(ToAPI(texture), nullptr);
    EXPECT_TRUE(FromAPI(view)->IsInLiveList());
    Procs().deviceDestroy(mDevice);
    EXPECT_TRUE(texture->IsDestroyed());
    // The view leaves the live list although the test still holds its handle. That reference keeps
    // the object readable here and is given up at the end of the test.
    EXPECT_FALSE(FromAPI(view)->IsInLiveList());

    // Creation on the destroyed device yields an error texture.
    CaughtError error;
    WGPUTexture late = CreateTexture(mDevice, ValidDescriptor(), &error);
    // The call still returns an object, which must be marked as an error and not be null.
    EXPECT_TRUE(FromAPI(late)->IsError());
    Procs().textureViewRelease(view);
}

TEST_F(TextureTest, ErrorTextureKeepsTheDescriptorAndRefusesViews) {
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    descriptor.label = {"broken", WGPU_STRLEN};
    descriptor.size = {7, 9, 2};
    WGPUTexture texture = Procs().deviceCreateErrorTexture(mDevice, &descriptor);
    // This texture comes straight from the proc table and not from the CreateTexture helper, so
    // the test adds it to the fixture's list itself.
    mTextures.push_back(texture);
    EXPECT_TRUE(FromAPI(texture)->IsError());
    // Error textures answer the getters from the descriptor they were given, even though their
    // printed text leaves the size out.
    EXPECT_EQ(Procs().textureGetHeight(texture), 9u);
    EXPECT_EQ(Procs().textureGetDepthOrArrayLayers(texture), 2u);

    WGPUTextureView view = nullptr;
    CaughtError error =
        CatchError(mDevice, [&] { view = Procs().textureCreateView(texture, nullptr); });
    EXPECT_EQ(error.message,
              "[Invalid Texture \"broken\"] is invalid.\n"
              " - While calling [Invalid Texture \"broken\"].CreateView([null]).\n");
    // Failed view creation still returns an object. The ASSERT guards the dereference on the next
    // line, and the error view needs releasing like any other.
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(FromAPI(view)->IsError());
    Procs().textureViewRelease(view);
}

TEST_F(TextureTest, SkipValidationStillRefusesViewsOfErrorTextures) {
    // The toggle descriptor only points to this array, so it must outlive the device request.
    static const char* const kToggles[] = {"skip_validation"};
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    toggles.enabledToggleCount = 1;
    toggles.enabledToggles = kToggles;
    WGPUDeviceDescriptor deviceDescriptor = {};
    deviceDescriptor.nextInChain = &toggles.chain;
    WGPUDevice device = RequestDevice(&deviceDescriptor);
    ASSERT_NE(device, nullptr);
    // The device was requested by hand, so it is added to the fixture's list here.
    mDevices.push_back(device);

    // Unchecked: the null backend makes what it is asked for.
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    descriptor.mipLevelCount = 9;
    CaughtError error;
    WGPUTexture unchecked = CreateTexture(device, descriptor, &error);
    EXPECT_EQ(error.type, WGPUErrorType_NoError);
    EXPECT_FALSE(FromAPI(unchecked)->IsError());

    WGPUTexture invalid = Procs().deviceCreateErrorTexture(device, &descriptor);
    mTextures.push_back(invalid);
    WGPUTextureView view = nullptr;
    // Skipping validation does not turn an error object into a usable one, so creating a view from
    // it must still report the error.
    error = CatchError(device, [&] { view = Procs().textureCreateView(invalid, nullptr); });
    // Compares only the first line, leaving out the context lines that follow it in the full
    // message.
    EXPECT_EQ(error.FirstLine(), "[Invalid Texture] is invalid.");
    Procs().textureViewRelease(view);
}

}  // namespace
}  // namespace velt::native
