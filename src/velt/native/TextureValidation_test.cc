// The texture descriptor rules and their exact messages, through
// wgpuDeviceCreateTexture on the null backend.
#include "velt/native/TextureValidation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureTestHelpers.h"

namespace velt::native {
namespace {

using Mutation = void (*)(WGPUTextureDescriptor&);

// One row of the table. The test takes a valid descriptor, lets the row change it and compares the
// resulting error, so a row states only what differs from a valid 16x16x1 RGBA8Unorm texture with
// one mip level and TextureBinding usage. The last two fields have defaults and may be left out.
struct TextureDescriptorCase {
    const char* name;
    // A plain function pointer, so the row lambdas cannot capture. Whatever a row points the
    // descriptor at must therefore have static storage, as the descriptor is read after the lambda
    // has returned.
    Mutation mutate;
    // The error's first line; empty when the descriptor is valid.
    std::string expected;
    // Picks the device the row runs on; limits, view-format rules and binding-dimension rules
    // differ between the two levels used here.
    FeatureLevelKind level = FeatureLevelKind::Core;
    // Features the device is created with. Rows are filled by position, so a row that lists
    // features must also spell out its level, even when that is Core.
    std::vector<WGPUFeatureName> features = {};
};

// Chained structures the rows hang off their descriptors; they must outlive
// the call.
WGPUTextureBindingViewDimensionDescriptor* BindingDimension(WGPUTextureViewDimension dimension) {
    // A single object shared by all calls: each call overwrites the last one's value and returns
    // the same address. Two of them cannot be linked into one descriptor.
    static WGPUTextureBindingViewDimensionDescriptor chained;
    // Clears what an earlier row left behind, including any link to a further chained structure.
    chained = {};
    // The implementation recognises a chained structure by this tag, since the descriptor holds
    // just a pointer to its chain header.
    chained.chain.sType = WGPUSType_TextureBindingViewDimensionDescriptor;
    chained.textureBindingViewDimension = dimension;
    return &chained;
}

// Shares its base format with the default RGBA8Unorm, so core mode accepts it as a view format,
// while compatibility mode rejects it for not being the same format.
const WGPUTextureFormat kSrgbViewFormat[] = {WGPUTextureFormat_RGBA8UnormSrgb};
// Has another base format than RGBA8Unorm, so it fails as a view format. The context test below
// uses it too.
const WGPUTextureFormat kR8ViewFormat[] = {WGPUTextureFormat_R8Unorm};

// Since the first failing rule is the one reported, a row should break one rule and keep the rest
// satisfied, unless it means to pin which rule comes first. The expected text is compared exactly,
// down to whether it ends in a period.
const std::vector<TextureDescriptorCase> kTextureDescriptorCases = {
    // Mip level counts: floor(log2(largest dimension)) + 1.
    {"MipsFiveOn16x8",
     [](auto& d) {
         // The larger side decides: log2(16) + 1 = 5, for the levels 16x8, 8x4, 4x2, 2x1 and 1x1.
         d.size = {16, 8, 1}, d.mipLevelCount = 5;
     },
     ""},
    {"MipsSixOn16x8",
     [](auto& d) {
         d.size = {16, 8, 1}, d.mipLevelCount = 6;
     },
     "Texture mip level count (6) exceeds the maximum (5) for its size ([Extent3D width:16, "
     "height:8, depthOrArrayLayers:1])."},
    {"MipsSevenOn3D4x4x64",
     [](auto& d) {
         // Depth counts as a dimension in 3D, so 64 gives log2(64) + 1 = 7 although width and
         // height alone would give 3.
         d.dimension = WGPUTextureDimension_3D, d.size = {4, 4, 64}, d.mipLevelCount = 7;
     },
     ""},
    {"MipsEightOn3D4x4x64",
     [](auto& d) {
         d.dimension = WGPUTextureDimension_3D, d.size = {4, 4, 64}, d.mipLevelCount = 8;
     },
     "Texture mip level count (8) exceeds the maximum (7) for its size ([Extent3D width:4, "
     "height:4, depthOrArrayLayers:64])."},
    {"ArrayLayersDoNotRaiseTheMipMaximum",
     [](auto& d) {
         // In a 2D texture the 64 is a layer count and is ignored here: the maximum is log2(4) + 1
         // = 3, where the 3D rows above get 7 from the same size.
         d.size = {4, 4, 64}, d.mipLevelCount = 4;
     },
     "Texture mip level count (4) exceeds the maximum (3) for its size ([Extent3D width:4, "
     "height:4, depthOrArrayLayers:64])."},
    {"MipsTwoOn1D",
     [](auto& d) {
         // By size alone a width of 16 would allow five levels, so the failure comes from the
         // separate 1D rule.
         d.dimension = WGPUTextureDimension_1D, d.size = {16, 1, 1}, d.mipLevelCount = 2;
     },
     "Texture mip level count (2) is more than 1 when its dimension is TextureDimension::e1D."},
    {"EmptySize",
     [](auto& d) {
         // One zero extent is enough to make the size empty. The same message covers a zero mip
         // count, which is why it prints both values.
         d.size = {0, 16, 1};
     },
     "The texture size ([Extent3D width:0, height:16, depthOrArrayLayers:1]) or mipLevelCount (1) "
     "is empty."},
    {"NoMips", [](auto& d) { d.mipLevelCount = 0; },
     "The texture size ([Extent3D width:16, height:16, depthOrArrayLayers:1]) or mipLevelCount "
     "(0) is empty."},
    {"TooWide",
     [](auto& d) {
         // One past the 8192 limit, with the height well inside it, so the width alone fails.
         d.size = {8193, 16, 1};
     },
     "Texture size ([Extent3D width:8193, height:16, depthOrArrayLayers:1]) exceeded maximum "
     "texture size ([Extent3D width:8192, height:8192, depthOrArrayLayers:256])."},
    {"WiderThanCompatibilityLimitGetsTheAdapterHint",
     [](auto& d) {
         // Lies between this device's limit of 4096 and the adapter's 8192, so asking for a higher
         // limit would help and the hint is added.
         d.size = {5000, 16, 1};
     },
     "Texture size ([Extent3D width:5000, height:16, depthOrArrayLayers:1]) exceeded maximum "
     "texture size ([Extent3D width:4096, height:4096, depthOrArrayLayers:256]). This adapter "
     "supports a higher maxTextureDimension2D of 8192, which can be specified in requiredLimits "
     "when calling requestDevice(). Limits differ by hardware, so always check the adapter limits "
     "prior to requesting a higher limit.",
     FeatureLevelKind::Compatibility},
    {"WiderThanTheAdapterGetsNoHint",
     [](auto& d) {
         // Exceeds the adapter's 8192 as well as the device's 4096. No requested limit could admit
         // it, so the message ends without the hint.
         d.size = {8193, 16, 1};
     },
     "Texture size ([Extent3D width:8193, height:16, depthOrArrayLayers:1]) exceeded maximum "
     "texture size ([Extent3D width:4096, height:4096, depthOrArrayLayers:256]).",
     FeatureLevelKind::Compatibility},

    // Compressed formats.
    {"BcNotBlockMultiple",
     [](auto& d) {
         // The height of 8 is two whole blocks, but 6 leaves a remainder of 2 when divided by the
         // block width of 4.
         d.format = WGPUTextureFormat_BC1RGBAUnorm, d.size = {6, 8, 1};
     },
     "The size ([Extent3D width:6, height:8, depthOrArrayLayers:1]) of the texture is not a "
     "multiple of the block width (4) and height (4) of the texture format "
     "(TextureFormat::BC1RGBAUnorm).",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TextureCompressionBC}},
    {"BcBlockMultiple",
     [](auto& d) {
         d.format = WGPUTextureFormat_BC1RGBAUnorm, d.size = {8, 8, 1};
     },
     "",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TextureCompressionBC}},
    {"BcWithoutFeature", [](auto& d) { d.format = WGPUTextureFormat_BC1RGBAUnorm; },
     "Unsupported texture format TextureFormat::BC1RGBAUnorm, reason: requires feature "
     "FeatureName::TextureCompressionBC."},
    {"Bc3DWithoutSlicedFeature",
     [](auto& d) {
         // The BC feature is enabled so that the format itself is accepted, and 8x8 fits the 4x4
         // blocks. That leaves the missing sliced 3D feature as the cause.
         d.format = WGPUTextureFormat_BC1RGBAUnorm, d.dimension = WGPUTextureDimension_3D;
         d.size = {8, 8, 4};
     },
     "A texture with a BC compressed format (TextureFormat::BC1RGBAUnorm) only supports 3D if "
     "FeatureName::TextureCompressionBCSliced3D is enabled.",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TextureCompressionBC}},
    {"Bc3DWithSlicedFeature",
     [](auto& d) {
         d.format = WGPUTextureFormat_BC1RGBAUnorm, d.dimension = WGPUTextureDimension_3D;
         d.size = {8, 8, 4};
     },
     "",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TextureCompressionBC, WGPUFeatureName_TextureCompressionBCSliced3D}},
    {"Astc3D",
     [](auto& d) {
         // ASTC gets the general compressed-format message, which names no feature that would lift
         // the restriction, unlike the BC one.
         d.format = WGPUTextureFormat_ASTC4x4Unorm, d.dimension = WGPUTextureDimension_3D;
         d.size = {8, 8, 4};
     },
     "A texture with a compressed format (TextureFormat::ASTC4x4Unorm) does not support 3D.",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TextureCompressionASTC}},
    {"Compressed1D",
     [](auto& d) {
         // A height of 1 is no multiple of the block height 4 either. The expected message thus
         // also pins that the dimension rule is reported ahead of the block-size rule.
         d.format = WGPUTextureFormat_BC1RGBAUnorm, d.dimension = WGPUTextureDimension_1D;
         d.size = {8, 1, 1};
     },
     "A texture with a compressed format (TextureFormat::BC1RGBAUnorm) does not support 1D.",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TextureCompressionBC}},
    {"CompressedRenderAttachment",
     [](auto& d) {
         // The default 16x16 size is a multiple of the block size, so the usage is what fails.
         d.format = WGPUTextureFormat_BC1RGBAUnorm, d.usage = WGPUTextureUsage_RenderAttachment;
     },
     "The texture usage (TextureUsage::RenderAttachment) is incompatible with the compressed "
     "texture format (TextureFormat::BC1RGBAUnorm).",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TextureCompressionBC}},

    {"InvalidDimension", [](auto& d) { d.dimension = static_cast<WGPUTextureDimension>(7); },
     "Value 7 is invalid for WGPUTextureDimension."},

    // Depth and stencil formats are 2D only.
    {"Depth3D",
     [](auto& d) {
         // The default 16x16x1 size is also a valid 3D size, which leaves the pairing of format
         // and dimension as the failure.
         d.format = WGPUTextureFormat_Depth24Plus, d.dimension = WGPUTextureDimension_3D;
     },
     "The dimension (TextureDimension::e3D) of a texture with a depth/stencil format "
     "(TextureFormat::Depth24Plus) is not 2D."},

    // Sample counts.
    {"MultisampledAttachment",
     [](auto& d) {
         d.sampleCount = 4;
         // CopySrc is there to show that a multisampled texture must include RenderAttachment but
         // may have other usages beside it.
         d.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_RenderAttachment;
     },
     ""},
    {"MultisampledWithoutAttachment", [](auto& d) { d.sampleCount = 4; },
     "The usage (TextureUsage::TextureBinding) of a multisampled texture doesn't include "
     "(TextureUsage::RenderAttachment)."},
    {"SampleCountTwo", [](auto& d) { d.sampleCount = 2; },
     "The sample count (2) of the texture is not supported."},
    {"MultisampledMips",
     [](auto& d) {
         // Two levels are fine for 16x16, whose maximum is 5, so the rejection comes from the
         // sample count. RenderAttachment keeps the missing-attachment rule from firing instead.
         d.sampleCount = 4, d.mipLevelCount = 2, d.usage = WGPUTextureUsage_RenderAttachment;
     },
     "The mip level count (2) of a multisampled texture is not 1."},
    {"MultisampledLayers",
     [](auto& d) {
         d.sampleCount = 4, d.size = {16, 16, 2}, d.usage = WGPUTextureUsage_RenderAttachment;
     },
     "The depthOrArrayLayers (2) of a multisampled texture is not 1."},
    {"MultisampledStorage",
     [](auto& d) {
         d.sampleCount = 4;
         // RenderAttachment satisfies the multisampling usage rule, leaving StorageBinding as the
         // conflict.
         d.usage = WGPUTextureUsage_StorageBinding | WGPUTextureUsage_RenderAttachment;
     },
     "The sample count (4) of a storage texture is not 1."},

    // Usages per format and dimension.
    {"NoUsage", [](auto& d) { d.usage = WGPUTextureUsage_None; },
     "The texture usage must not be 0."},
    {"UnknownUsageBit", [](auto& d) { d.usage = 0x100; },
     "Value 256 is invalid for WGPUTextureUsage."},
    {"RenderAttachmentOfSnorm",
     [](auto& d) {
         d.format = WGPUTextureFormat_RGBA8Snorm, d.usage = WGPUTextureUsage_RenderAttachment;
     },
     "The texture usage (TextureUsage::RenderAttachment) includes TextureUsage::RenderAttachment, "
     "which is incompatible with the non-renderable format (TextureFormat::RGBA8Snorm)."},
    {"RenderAttachment1D",
     [](auto& d) {
         // The height is reduced to 1 to suit a 1D texture; the default of 16 would break a size
         // rule as well.
         d.dimension = WGPUTextureDimension_1D, d.size = {16, 1, 1};
         d.usage = WGPUTextureUsage_RenderAttachment;
     },
     "The texture usage (TextureUsage::RenderAttachment) includes TextureUsage::RenderAttachment, "
     "which is incompatible with the texture dimension (TextureDimension::e1D)."},
    {"StorageOfSrgb",
     [](auto& d) {
         d.format = WGPUTextureFormat_RGBA8UnormSrgb;
         // TextureBinding is allowed for this format and is added to show that the message prints
         // the whole usage before naming the offending bit.
         d.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding;
     },
     "The texture usage (TextureUsage::(TextureBinding|StorageBinding)) includes "
     "TextureUsage::StorageBinding, which is incompatible with the format "
     "(TextureFormat::RGBA8UnormSrgb)."},
    {"TransientWithoutFeature",
     [](auto& d) {
         // The same pair passes in the TransientAttachment row below, where the feature is
         // enabled.
         d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TransientAttachment;
     },
     "The texture usage (TextureUsage::(RenderAttachment|TransientAttachment)) includes "
     "TextureUsage::TransientAttachment, which requires the FeatureName::TransientAttachments "
     "feature to be set"},
    {"TransientAlone",
     [](auto& d) { d.usage = WGPUTextureUsage_TransientAttachment; },
     "The texture usage is only TextureUsage::TransientAttachment (which always requires another "
     "attachment usage).",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TransientAttachments}},
    {"TransientWithBinding",
     [](auto& d) {
         // RenderAttachment meets the need for another attachment usage, so TextureBinding is the
         // bit at fault and the one in the last parentheses. The message lists bits in its own
         // order, not in the order they are combined here.
         d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TransientAttachment |
                   WGPUTextureUsage_TextureBinding;
     },
     "The texture usage (TextureUsage::(TextureBinding|RenderAttachment|TransientAttachment)) "
     "includes both TextureUsage::TransientAttachment and non-attachment usages "
     "(TextureUsage::TextureBinding).",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TransientAttachments}},
    {"TransientAttachment",
     [](auto& d) {
         d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TransientAttachment;
     },
     "",
     FeatureLevelKind::Core,
     {WGPUFeatureName_TransientAttachments}},

    // Formats.
    {"UnknownFormat", [](auto& d) { d.format = static_cast<WGPUTextureFormat>(0x1234); },
     "Unknown texture format TextureFormat::4660."},
    {"MultiPlanarNotAllowed",
     [](auto& d) { d.format = WGPUTextureFormat_R8BG8Biplanar420Unorm; },
     "Creation of multiplanar texture format TextureFormat::R8BG8Biplanar420Unorm is not "
     "allowed.",
     FeatureLevelKind::Core,
     {WGPUFeatureName_VeltMultiPlanarFormats}},
    {"MultiPlanarTransientAttachment",
     [](auto& d) {
         d.format = WGPUTextureFormat_R8BG8Biplanar420Unorm;
         // All the features these usages and this format could need are enabled, so what remains
         // is the multi-planar usage rule itself.
         d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TransientAttachment;
     },
     "The texture usage (TextureUsage::(RenderAttachment|TransientAttachment)) is incompatible "
     "with the multi-planar format (TextureFormat::R8BG8Biplanar420Unorm).",
     FeatureLevelKind::Core,
     {WGPUFeatureName_VeltMultiPlanarFormats, WGPUFeatureName_MultiPlanarFormatExtendedUsages,
      WGPUFeatureName_MultiPlanarRenderTargets, WGPUFeatureName_TransientAttachments}},
    {"MultiPlanarCopyDst",
     [](auto& d) {
         // With VeltMultiPlanarFormats alone, as in MultiPlanarNotAllowed, creation is refused;
         // adding MultiPlanarFormatExtendedUsages lets it through. The default size has one layer
         // and one mip level, as direct creation requires.
         d.format = WGPUTextureFormat_R8BG8Biplanar420Unorm;
         d.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
     },
     "",
     FeatureLevelKind::Core,
     {WGPUFeatureName_VeltMultiPlanarFormats, WGPUFeatureName_MultiPlanarFormatExtendedUsages}},
    {"InternalUsageWithoutFeature",
     [](auto& d) {
         // Static because the descriptor keeps a pointer to it after the lambda returns, and both
         // entry points read it.
         static WGPUVeltTextureInternalUsageDescriptor internal = {};
         internal.chain.sType = WGPUSType_VeltTextureInternalUsageDescriptor;
         internal.internalUsage = WGPUTextureUsage_CopySrc;
         d.nextInChain = &internal.chain;
     },
     "The internalUsageDesc is not empty while the velt-internal-usages feature is not "
     "enabled"},

    // View formats.
    {"SrgbViewFormat", [](auto& d) { d.viewFormatCount = 1, d.viewFormats = kSrgbViewFormat; }, ""},
    {"OtherFamilyViewFormat", [](auto& d) { d.viewFormatCount = 1, d.viewFormats = kR8ViewFormat; },
     "The texture view format (TextureFormat::R8Unorm) is not texture view format compatible "
     "with the texture format (TextureFormat::RGBA8Unorm)."},
    {"SrgbViewFormatInCompatibilityMode",
     [](auto& d) { d.viewFormatCount = 1, d.viewFormats = kSrgbViewFormat; },
     "viewFormat (TextureFormat::RGBA8UnormSrgb) must match format (TextureFormat::RGBA8Unorm) "
     "in compatibility mode.",
     FeatureLevelKind::Compatibility},

    // The texture binding view dimension of compatibility mode.
    {"CubeBindingWithSixLayers",
     [](auto& d) {
         // Exactly the six layers a Cube binding dimension needs.
         d.size = {16, 16, 6};
         d.nextInChain = &BindingDimension(WGPUTextureViewDimension_Cube)->chain;
     },
     "", FeatureLevelKind::Compatibility},
    {"CubeBindingWithFourLayers",
     [](auto& d) {
         d.size = {16, 16, 4};
         d.nextInChain = &BindingDimension(WGPUTextureViewDimension_Cube)->chain;
     },
     "A resolved TextureViewDimension of Cube is only compatible with depthOrArrayLayers equals "
     "6.",
     FeatureLevelKind::Compatibility},
    {"Default2DBindingWithSixLayers",
     [](auto& d) {
         // With nothing chained, the dimension follows from the layer count. Six layers pass, so
         // the default here cannot be e2D, which would demand one layer.
         d.size = {16, 16, 6};
     },
     "", FeatureLevelKind::Compatibility},
    {"Chained2DBindingWithSixLayers",
     [](auto& d) {
         d.size = {16, 16, 6};
         // The same size as the row above, but the chained value takes precedence over the
         // default, and e2D needs a single layer.
         d.nextInChain = &BindingDimension(WGPUTextureViewDimension_2D)->chain;
     },
     "A resolved TextureViewDimension of e2D is only compatible with depthOrArrayLayers equals 1.",
     FeatureLevelKind::Compatibility},
    {"Chained3DBindingOn2D",
     [](auto& d) { d.nextInChain = &BindingDimension(WGPUTextureViewDimension_3D)->chain; },
     "The textureBindingViewDimension (TextureViewDimension::e3D) is not compatible with the "
     "dimension (TextureDimension::e2D)",
     FeatureLevelKind::Compatibility},
    {"InvalidChainedBindingDimension",
     [](auto& d) {
         // An out-of-range enum value is reported as such, before any check against the texture's
         // dimension or layers.
         d.nextInChain = &BindingDimension(static_cast<WGPUTextureViewDimension>(9))->chain;
     },
     "Value 9 is invalid for WGPUTextureViewDimension.", FeatureLevelKind::Compatibility},
    {"ChainedCubeIgnoredInCoreMode",
     [](auto& d) {
         // The same descriptor fails in CubeBindingWithFourLayers. A core device allows flexible
         // views, so the dimension resolves to Undefined and the six-layer rule does not apply.
         d.size = {16, 16, 4};
         d.nextInChain = &BindingDimension(WGPUTextureViewDimension_Cube)->chain;
     },
     ""},
};

class TextureDescriptorTest : public TextureTestBase,
                              public ::testing::WithParamInterface<TextureDescriptorCase> {};

// Runs each row through creation and, when an error is expected, through the validate-only entry
// as well, so the two cannot drift apart in which rule they report first.
TEST_P(TextureDescriptorTest, CreationGivesTheRulesMessage) {
    const TextureDescriptorCase& c = GetParam();
    WGPUDevice device = MakeDevice(c.level, c.features);
    ASSERT_NE(device, nullptr);
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    c.mutate(descriptor);

    CaughtError error;
    WGPUTexture texture = CreateTexture(device, descriptor, &error);
    // Creation hands back a texture object even when validation fails, so this holds for valid and
    // invalid rows alike.
    ASSERT_NE(texture, nullptr);
    if (c.expected.empty()) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        // Checked apart from the error scope, so that an error texture returned without a reported
        // error would still be noticed.
        EXPECT_FALSE(FromAPI(texture)->IsError());
        // Valid rows end here and do not go through the validate-only entry.
        return;
    }
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    // Only the first line is compared, because the context lines after it depend on the entry
    // point; ContextsAreInnermostFirst covers those.
    EXPECT_EQ(error.FirstLine(), c.expected) << error.message;

    // The validate-only entry reports the same first failure.
    CaughtError validated =
        CatchError(device, [&] { Procs().deviceValidateTextureDescriptor(device, &descriptor); });
    // The descriptor is read a second time here, so its chained structures must still be alive.
    // The validate-only entry permits more layers of multi-planar formats than creation does, so a
    // row relying on the single-layer rule would fail at this point and belongs in a test of its
    // own.
    EXPECT_EQ(validated.FirstLine(), c.expected) << validated.message;
}

// Row names become the test name suffixes, so googletest needs them unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(,
                         TextureDescriptorTest,
                         ::testing::ValuesIn(kTextureDescriptorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fixture without a parameter, as TEST_F cannot supply one to TextureDescriptorTest.
class TextureDescriptorContextTest : public TextureTestBase {};

// The failing rule comes first, then the creation's context, then the entry's.
TEST_F(TextureDescriptorContextTest, ContextsAreInnermostFirst) {
    WGPUDevice device = MakeDevice();
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    // WGPU_STRLEN marks the label as null-terminated. The label reappears in the context lines,
    // which shows which descriptor they refer to.
    descriptor.label = {"bad", WGPU_STRLEN};
    descriptor.viewFormatCount = 1;
    descriptor.viewFormats = kR8ViewFormat;
    CaughtError error;
    WGPUTexture texture = CreateTexture(device, descriptor, &error);
    // Compares the full message, including the newline after the last context, so a reordered,
    // missing or additional context fails the test.
    EXPECT_EQ(error.message,
              "The texture view format (TextureFormat::R8Unorm) is not texture view format "
              "compatible with the texture format (TextureFormat::RGBA8Unorm).\n"
              " - While validating viewFormats[0]\n"
              " - While validating [TextureDescriptor \"bad\"].\n"
              " - While calling [Device].CreateTexture([TextureDescriptor \"bad\"]).\n");
    // The error texture keeps what the descriptor said.
    EXPECT_EQ(Procs().textureGetWidth(texture), 16u);
    // The getters answer from the descriptor even though creation failed, and the format is the
    // texture's own, not that of the rejected view.
    EXPECT_EQ(Procs().textureGetFormat(texture), WGPUTextureFormat_RGBA8Unorm);
}

// Creation allows one layer of a multi-planar format, the validate-only entry
// any number.
TEST_F(TextureDescriptorContextTest, ValidateOnlyAllowsMultiPlanarLayers) {
    WGPUDevice device = MakeDevice(
        FeatureLevelKind::Core,
        {WGPUFeatureName_VeltMultiPlanarFormats, WGPUFeatureName_MultiPlanarFormatExtendedUsages});
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    descriptor.format = WGPUTextureFormat_R8BG8Biplanar420Unorm;
    // Two layers separate the two permissions: SingleLayerOnly rejects them and Allowed accepts
    // them, while the single mip level and 2D dimension satisfy both.
    descriptor.size = {16, 16, 2};
    CaughtError validated =
        CatchError(device, [&] { Procs().deviceValidateTextureDescriptor(device, &descriptor); });
    EXPECT_EQ(validated.type, WGPUErrorType_NoError) << validated.message;
    CaughtError created;
    CreateTexture(device, descriptor, &created);
    // One message covers the whole shape rule, so a surplus layer is reported with this text
    // although it speaks of mip levels and dimension.
    EXPECT_EQ(created.FirstLine(),
              "Multiplanar texture must be non-mipmapped & 2D in order to be created directly.");
}

// A null descriptor takes the same route as any invalid one: a validation message and an error
// texture, which the caller still owns.
TEST_F(TextureDescriptorContextTest, NullDescriptorIsAnErrorNotACrash) {
    WGPUDevice device = MakeDevice();
    // Starts as null so that the later check proves the call returned an object.
    WGPUTexture texture = nullptr;
    CaughtError error =
        CatchError(device, [&] { texture = Procs().deviceCreateTexture(device, nullptr); });
    EXPECT_EQ(error.FirstLine(), "The texture descriptor must not be null.");
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(FromAPI(texture)->IsError());
    // The texture came straight from deviceCreateTexture, so the test gives up the reference
    // itself; error textures are released like valid ones.
    Procs().textureRelease(texture);
}

}  // namespace
}  // namespace velt::native
