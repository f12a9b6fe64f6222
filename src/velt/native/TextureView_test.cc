// Texture views on the null backend: descriptor defaults, the view rules and
// their exact messages, compatibility mode, the sRGB storage deprecation
// warning, labels and lifetime.
#include "velt/native/TextureView.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "velt/native/Device.h"
#include "velt/native/Formatter.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureTestHelpers.h"

namespace velt::native {
namespace {

// A zeroed descriptor is not a default one. Format, dimension and usage do mean "undefined" or
// "none" at zero, but a count of zero is an explicit request that validation refuses, so both
// counts get their undefined markers. Tests change only the fields they are about.
WGPUTextureViewDescriptor DefaultViewDescriptor() {
    WGPUTextureViewDescriptor descriptor = {};
    descriptor.label = {nullptr, WGPU_STRLEN};
    descriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
    descriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    descriptor.aspect = WGPUTextureAspect_All;
    return descriptor;
}

// Gives each test a core device and takes care of releasing views. Views made through View are
// collected in mViews, while a test that calls textureCreateView itself must release the result
// itself.
class TextureViewTest : public TextureTestBase {
  protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        // Tests that need another feature level or extra features make a second device and pass it
        // to Make and View.
        mDevice = MakeDevice(FeatureLevelKind::Core);
        ASSERT_NE(mDevice, nullptr);
    }

    // Creates a texture that is expected to be valid. An error fails the test but does not stop
    // it, so the cause shows up here rather than in a later view check.
    WGPUTexture Make(WGPUDevice device,
                     WGPUTextureFormat format,
                     WGPUExtent3D size,
                     uint32_t mips = 1,
                     WGPUTextureUsage usage = WGPUTextureUsage_TextureBinding) {
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        descriptor.format = format;
        descriptor.size = size;
        descriptor.mipLevelCount = mips;
        descriptor.usage = usage;
        CaughtError error;
        WGPUTexture texture = CreateTexture(device, descriptor, &error);
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        return texture;
    }

    // The view (released at tear-down) and the error its creation raised.
    TextureViewBase* View(WGPUDevice device,
                          WGPUTexture texture,
                          const WGPUTextureViewDescriptor* descriptor,
                          CaughtError* error = nullptr) {
        WGPUTextureView view = nullptr;
        // The call runs inside CatchError so that a validation error raised by view creation is
        // handed back as a value the test can inspect.
        CaughtError caught =
            CatchError(device, [&] { view = Procs().textureCreateView(texture, descriptor); });
        // Passing an error pointer means the caller judges the outcome. Without one, any error
        // fails the test, so tests of valid views need no check of their own.
        if (error != nullptr) {
            *error = caught;
        } else {
            EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
        }
        // Stored even when creation failed, because an error view is an object with a reference to
        // release as well. The returned pointer therefore stays usable until TearDown.
        mViews.push_back(view);
        return FromAPI(view);
    }

    void TearDown() override {
        // Each view holds a reference to its texture, so the views go before the base fixture is
        // torn down.
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        TextureTestBase::TearDown();
    }

    WGPUDevice mDevice = nullptr;
    std::vector<WGPUTextureView> mViews;
};

TEST_F(TextureViewTest, NullDescriptorTakesEverythingFromTheTexture) {
    // Six layers turn the undefined dimension into a 2D array. The expected range reads as base
    // and count: layers {0, 6}, then mip levels {0, 3}.
    TextureViewBase* array =
        View(mDevice, Make(mDevice, WGPUTextureFormat_RGBA8Unorm, {16, 16, 6}, 3), nullptr);
    EXPECT_EQ(array->GetDimension(), wgpu::TextureViewDimension::e2DArray);
    EXPECT_EQ(array->GetFormat().format, wgpu::TextureFormat::RGBA8Unorm);
    EXPECT_EQ(array->GetSubresourceRange(), SubresourceRange(Aspect::Color, {0, 6}, {0, 3}));
    EXPECT_EQ(array->GetUsage(), wgpu::TextureUsage::TextureBinding);

    // With a single layer the same defaults give a plain 2D view. The three mip levels play no
    // part in that choice.
    TextureViewBase* single =
        View(mDevice, Make(mDevice, WGPUTextureFormat_RGBA8Unorm, {16, 16, 1}, 3), nullptr);
    EXPECT_EQ(single->GetDimension(), wgpu::TextureViewDimension::e2D);
    EXPECT_EQ(single->GetLayerCount(), 1u);

    // Undefined counts are what remains after the base.
    WGPUTextureViewDescriptor descriptor = DefaultViewDescriptor();
    // From 6 layers and 3 levels, bases of 2 and 1 leave 6 - 2 = 4 layers and 3 - 1 = 2 levels.
    // The virtual size belongs to the base level, so the width of 16 is halved to 8.
    descriptor.baseMipLevel = 1;
    descriptor.baseArrayLayer = 2;
    TextureViewBase* rest =
        View(mDevice, Make(mDevice, WGPUTextureFormat_RGBA8Unorm, {16, 16, 6}, 3), &descriptor);
    EXPECT_EQ(rest->GetSubresourceRange(), SubresourceRange(Aspect::Color, {2, 4}, {1, 2}));
    EXPECT_EQ(rest->GetVirtualSize().width, 8u);
}

// No format is given in any row, so the view's format has to come from the aspect. One selected
// aspect gives that aspect's own format, and both together give the combined format of the
// texture.
TEST_F(TextureViewTest, AspectSelectsTheDefaultFormat) {
    struct Row {
        WGPUTextureAspect aspect;
        wgpu::TextureFormat format;
        Aspect aspects;
    };
    const Row rows[] = {
        {WGPUTextureAspect_DepthOnly, wgpu::TextureFormat::Depth24Plus, Aspect::Depth},
        {WGPUTextureAspect_StencilOnly, wgpu::TextureFormat::Stencil8, Aspect::Stencil},
        {WGPUTextureAspect_All, wgpu::TextureFormat::Depth24PlusStencil8,
         Aspect::CombinedDepthStencil},
    };
    // One texture serves all the rows, so the differences between the views can only come from the
    // aspect.
    WGPUTexture texture = Make(mDevice, WGPUTextureFormat_Depth24PlusStencil8, {8, 8, 1});
    for (const Row& row : rows) {
        WGPUTextureViewDescriptor descriptor = DefaultViewDescriptor();
        descriptor.aspect = row.aspect;
        TextureViewBase* view = View(mDevice, texture, &descriptor);
        EXPECT_EQ(view->GetFormat().format, row.format) << row.aspect;
        EXPECT_EQ(view->GetAspects(), row.aspects) << row.aspect;
    }
}

// One row of the rule table: the texture to create, the change made to a default view descriptor
// and the outcome. The texture must itself be valid, or the test stops before it reaches the view.
struct ViewCase {
    const char* name;
    WGPUTextureFormat textureFormat;
    WGPUExtent3D size;
    uint32_t sampleCount;
    WGPUTextureUsage textureUsage;
    // A plain function pointer, so the lambdas in the table cannot capture anything and data they
    // point to has to be static.
    void (*mutate)(WGPUTextureViewDescriptor&);
    // The error's first line; empty when the view is valid.
    std::string expected;
    // Comes last with a default so that only rows about another feature level need to name it.
    FeatureLevelKind level = FeatureLevelKind::Core;
};

constexpr WGPUTextureUsage kBinding = WGPUTextureUsage_TextureBinding;
constexpr WGPUTextureUsage kViewAttachmentUsage = WGPUTextureUsage_RenderAttachment;

// Each row breaks one rule while passing the checks before it. The wrap rows pick bases whose
// 32-bit sum would look valid: 4294967295 + 2 would become 1, well within 6 layers. Five layers
// for a cube lie inside the texture, so the cube's own layer rule has to catch them. The
// multisampled row asks for an array of one layer, which meets the layer count and dimension
// rules. The rows expecting an empty string are the valid twins of failing ones.
const std::vector<ViewCase> kViewCases = {
    {"LayerRangeDoesNotWrap",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 6},
     1,
     kBinding,
     [](auto& d) { d.baseArrayLayer = 0xFFFFFFFF, d.arrayLayerCount = 2; },
     "Texture view array layer range (baseArrayLayer: 4294967295, arrayLayerCount: 2) exceeds "
     "the texture's array layer count (6)."},
    {"MipRangeDoesNotWrap",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) { d.baseMipLevel = 0xFFFFFFFF, d.mipLevelCount = 1; },
     "Texture view mip level range (baseMipLevel: 4294967295, mipLevelCount: 1) exceeds the "
     "texture's mip level count (1)."},
    {"ZeroLayers",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 6},
     1,
     kBinding,
     [](auto& d) { d.arrayLayerCount = 0; },
     "The texture view's arrayLayerCount (0) or mipLevelCount (1) is zero."},
    {"CubeNeedsSquare",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 8, 6},
     1,
     kBinding,
     [](auto& d) { d.dimension = WGPUTextureViewDimension_Cube; },
     "A TextureViewDimension::Cube texture view is not compatible with [Texture (unlabeled 16x8 "
     "px, 6 layer, TextureFormat::RGBA8Unorm)] because the texture's width (16) and height (8) "
     "are not equal."},
    {"CubeOfSquare",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 6},
     1,
     kBinding,
     [](auto& d) { d.dimension = WGPUTextureViewDimension_Cube; },
     ""},
    {"CubeWithFiveLayers",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 6},
     1,
     kBinding,
     [](auto& d) { d.dimension = WGPUTextureViewDimension_Cube, d.arrayLayerCount = 5; },
     "The dimension (TextureViewDimension::Cube) of the texture view is not compatible with the "
     "layer count (5) of [Texture (unlabeled 16x16 px, 6 layer, TextureFormat::RGBA8Unorm)]."},
    {"CubeArrayInCore",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 12},
     1,
     kBinding,
     [](auto& d) { d.dimension = WGPUTextureViewDimension_CubeArray; },
     ""},
    {"CubeArrayInCompatibility",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 12},
     1,
     kBinding,
     [](auto& d) { d.dimension = WGPUTextureViewDimension_CubeArray; },
     "A TextureViewDimension::CubeArray texture view for [Texture (unlabeled 16x16 px, 12 layer, "
     "TextureFormat::RGBA8Unorm)] is not supported in compatibility mode",
     FeatureLevelKind::Compatibility},
    {"OneDimensionalViewOf2D",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) { d.dimension = WGPUTextureViewDimension_1D; },
     "The dimension (TextureViewDimension::e1D) of the texture view is not compatible with the "
     "dimension (TextureDimension::e2D) of [Texture (unlabeled 16x16 px, "
     "TextureFormat::RGBA8Unorm)]."},
    {"MultisampledArrayOfOneLayer",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     4,
     kViewAttachmentUsage,
     [](auto& d) { d.dimension = WGPUTextureViewDimension_2DArray; },
     "The dimension (TextureViewDimension::e2DArray) of the multisampled texture view is not "
     "TextureViewDimension::e2D."},
    {"MissingAspect",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) { d.aspect = WGPUTextureAspect_StencilOnly; },
     "Texture format (TextureFormat::RGBA8Unorm) does not have the texture view's selected "
     "aspect (TextureAspect::StencilOnly)."},
    {"InvalidAspect",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) { d.aspect = static_cast<WGPUTextureAspect>(7); },
     "Value 7 is invalid for WGPUTextureAspect."},
    {"InvalidDimension",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) { d.dimension = static_cast<WGPUTextureViewDimension>(9); },
     "Value 9 is invalid for WGPUTextureViewDimension."},
    {"UnlistedSrgb",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) { d.format = WGPUTextureFormat_RGBA8UnormSrgb; },
     "[Texture (unlabeled 16x16 px, TextureFormat::RGBA8Unorm)] was not created with the texture "
     "view format (TextureFormat::RGBA8UnormSrgb) in the list of compatible view formats."},
    {"OtherFamily",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) { d.format = WGPUTextureFormat_R8Unorm; },
     "The texture view format (TextureFormat::R8Unorm) is not compatible with the texture format "
     "(TextureFormat::RGBA8Unorm).The formats must be compatible, and the view format must be "
     "passed in the list of view formats on texture creation."},
    {"WrongAspectFormat",
     WGPUTextureFormat_Depth24PlusStencil8,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) { d.aspect = WGPUTextureAspect_DepthOnly, d.format = WGPUTextureFormat_Stencil8; },
     "The view format (TextureFormat::Stencil8) is not compatible with TextureAspect::DepthOnly "
     "of TextureFormat::Depth24PlusStencil8 (TextureFormat::Depth24Plus)."},
    {"UsageNotSubset",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) { d.usage = WGPUTextureUsage_CopySrc; },
     "The texture view usage (TextureUsage::CopySrc) is not a subset of the texture usage "
     "(TextureUsage::TextureBinding)."},
    {"YCbCrWithoutFeature",
     WGPUTextureFormat_RGBA8Unorm,
     {16, 16, 1},
     1,
     kBinding,
     [](auto& d) {
         // Static because the descriptor keeps a pointer to it after the lambda has returned. The
         // RGBA8Unorm texture would break the External format rule as well, so this row also fixes
         // that the missing feature is reported first.
         static WGPUYCbCrVkDescriptor ycbcr = {};
         ycbcr.chain.sType = WGPUSType_YCbCrVkDescriptor;
         d.nextInChain = &ycbcr.chain;
     },
     "FeatureName::YCbCrVulkanSamplers is not enabled."},
};

// Adds the table row to the common fixture, so the parameterized test gets the same device,
// helpers and clean-up.
class TextureViewRuleTest : public TextureViewTest,
                            public ::testing::WithParamInterface<ViewCase> {};

TEST_P(TextureViewRuleTest, CreationGivesTheRulesMessage) {
    const ViewCase& c = GetParam();
    // Core rows use the fixture's device. Others need their own, since cube arrays are valid in
    // core and refused in compatibility mode.
    WGPUDevice device = c.level == FeatureLevelKind::Core ? mDevice : MakeDevice(c.level);
    ASSERT_NE(device, nullptr);
    WGPUTextureDescriptor textureDescriptor = ValidDescriptor();
    textureDescriptor.format = c.textureFormat;
    textureDescriptor.size = c.size;
    textureDescriptor.sampleCount = c.sampleCount;
    textureDescriptor.usage = c.textureUsage;
    CaughtError textureError;
    WGPUTexture texture = CreateTexture(device, textureDescriptor, &textureError);
    // Stops here if the texture failed, as an error seen afterwards would then say nothing about
    // the view rules.
    ASSERT_EQ(textureError.type, WGPUErrorType_NoError) << textureError.message;

    WGPUTextureViewDescriptor descriptor = DefaultViewDescriptor();
    // Applied to a fresh default descriptor in each run, so no row sees the changes of another.
    c.mutate(descriptor);
    CaughtError error;
    TextureViewBase* view = View(device, texture, &descriptor, &error);
    // Holds for failing rows too: creation hands back an error view instead of null, and the
    // checks below read it.
    ASSERT_NE(view, nullptr);
    // An empty expectation marks a valid row. It has to return here, since the checks below demand
    // a validation error.
    if (c.expected.empty()) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        EXPECT_FALSE(view->IsError());
        return;
    }
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    // Only the first line is compared because it holds the rule's own message. The lines after it
    // carry the contexts, which FailedViewCarriesItsLabelAndTheContexts checks once for all.
    EXPECT_EQ(error.FirstLine(), c.expected) << error.message;
    EXPECT_TRUE(view->IsError());
}

// The suite has no prefix, and each test takes its row's name, as in
// CreationGivesTheRulesMessage/CubeOfSquare. GoogleTest therefore needs the names in the table to
// be unique and made of plain letters and digits.
INSTANTIATE_TEST_SUITE_P(,
                         TextureViewRuleTest,
                         ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextureViewTest, FailedViewCarriesItsLabelAndTheContexts) {
    // Six layers satisfy the cube's layer rule, so the unequal sides of 16 and 8 are what fails.
    WGPUTexture texture = Make(mDevice, WGPUTextureFormat_RGBA8Unorm, {16, 8, 6});
    WGPUTextureViewDescriptor descriptor = DefaultViewDescriptor();
    descriptor.label = {"face", WGPU_STRLEN};
    descriptor.dimension = WGPUTextureViewDimension_Cube;
    CaughtError error;
    TextureViewBase* view = View(mDevice, texture, &descriptor, &error);
    // Compares the whole message. The rule's text comes first, then the contexts from the
    // innermost outwards: the validation step with descriptor and texture, then the CreateView
    // call.
    EXPECT_EQ(error.message,
              "A TextureViewDimension::Cube texture view is not compatible with [Texture "
              "(unlabeled 16x8 px, 6 layer, TextureFormat::RGBA8Unorm)] because the texture's "
              "width (16) and height (8) are not equal.\n"
              " - While validating [TextureViewDescriptor \"face\"] against [Texture (unlabeled "
              "16x8 px, 6 layer, TextureFormat::RGBA8Unorm)].\n"
              " - While calling [Texture (unlabeled 16x8 px, 6 layer, "
              "TextureFormat::RGBA8Unorm)].CreateView([TextureViewDescriptor \"face\"]).\n");
    // The error view keeps the label of the descriptor that failed, so later messages can still
    // name it.
    EXPECT_EQ(absl::StrFormat("%s", static_cast<const ApiObjectBase*>(view)),
              "[Invalid TextureView \"face\"]");

    // The same texture is fine with default settings, because a 2D array need not be square. This
    // view has no label, so its text falls back on that of its texture.
    TextureViewBase* valid = View(mDevice, texture, nullptr);
    EXPECT_EQ(absl::StrFormat("%s", static_cast<const ApiObjectBase*>(valid)),
              "[TextureView of Texture (unlabeled 16x8 px, 6 layer, TextureFormat::RGBA8Unorm)]");
}

// Collects what the logging callback receives. Types and messages are pushed together, so equal
// indexes belong to the same call.
struct LogRecord {
    std::vector<WGPULoggingType> types;
    std::vector<std::string> messages;
};

TEST_F(TextureViewTest, SrgbViewInheritingStorageWarnsOnce) {
    LogRecord log;
    WGPULoggingCallbackInfo logging = {};
    // The C callback type allows no captures, so the record travels through userdata1 and is cast
    // back here.
    logging.callback = [](WGPULoggingType type, WGPUStringView message, void* userdata1, void*) {
        auto* record = static_cast<LogRecord*>(userdata1);
        record->types.push_back(type);
        record->messages.push_back(ToString(message));
    };
    logging.userdata1 = &log;
    // Installed before any view exists, so the warning of the first one is not missed.
    Procs().deviceSetLoggingCallback(mDevice, logging);

    // The sRGB format has to be listed at texture creation, or the view would fail the format rule
    // and never reach the storage usage question.
    static const WGPUTextureFormat kSrgb[] = {WGPUTextureFormat_RGBA8UnormSrgb};
    WGPUTextureDescriptor textureDescriptor = ValidDescriptor();
    textureDescriptor.size = {4, 4, 1};
    // Both usages are inherited by the views. Only storage conflicts with sRGB, which leaves
    // TextureBinding as the expected result.
    textureDescriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding;
    textureDescriptor.viewFormatCount = 1;
    textureDescriptor.viewFormats = kSrgb;
    WGPUTexture texture = CreateTexture(mDevice, textureDescriptor);

    WGPUTextureViewDescriptor descriptor = DefaultViewDescriptor();
    descriptor.format = WGPUTextureFormat_RGBA8UnormSrgb;
    // Two identical views show that the usage is reduced every time while the warning is logged
    // once for the device.
    TextureViewBase* first = View(mDevice, texture, &descriptor);
    TextureViewBase* second = View(mDevice, texture, &descriptor);
    EXPECT_EQ(first->GetUsage(), wgpu::TextureUsage::TextureBinding);
    EXPECT_EQ(second->GetUsage(), wgpu::TextureUsage::TextureBinding);
    // An assertion rather than an expectation, because the lines below index the first entry.
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.types[0], WGPULoggingType_Warning);
    // The text names the usage as inherited, before storage was removed. It also shows that a view
    // can be formatted from within its own constructor.
    EXPECT_EQ(log.messages[0],
              "[TextureView of Texture (unlabeled 4x4 px, TextureFormat::RGBA8Unorm)] with format "
              "(TextureFormat::RGBA8UnormSrgb) and inherited usage "
              "(TextureUsage::(TextureBinding|StorageBinding)) is deprecated. Please request "
              "explicit usages on texture views when the view format is not compatible with all "
              "inherited texture usages.");

    // Asking for the storage usage explicitly is an error instead.
    descriptor.usage = WGPUTextureUsage_StorageBinding;
    // Storage is part of the texture's usage, so the subset rule passes and the format rule gives
    // the error.
    CaughtError error;
    View(mDevice, texture, &descriptor, &error);
    EXPECT_EQ(error.FirstLine(),
              "The texture usage (TextureUsage::StorageBinding) includes "
              "TextureUsage::StorageBinding, which is incompatible with the format "
              "(TextureFormat::RGBA8UnormSrgb).");

    // A linear view keeps the storage usage and says nothing.
    TextureViewBase* linear = View(mDevice, texture, nullptr);
    // The null descriptor takes the texture's own RGBA8Unorm format, which can be stored to, so
    // both inherited usages survive.
    EXPECT_EQ(linear->GetUsage(),
              wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::StorageBinding);
    // Still the single message from the first sRGB view: neither the failed view nor the linear
    // one added to the log.
    EXPECT_EQ(log.messages.size(), 1u);
}

TEST_F(TextureViewTest, ViewsDieWithTheirTextureAndKeepItAlive) {
    WGPUTexture texture = Make(mDevice, WGPUTextureFormat_RGBA8Unorm, {4, 4, 1});
    // Created directly rather than through View because this test controls when each view is
    // released.
    WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
    // The application's texture reference goes; the view still holds it.
    Procs().textureAddRef(texture);
    Procs().textureRelease(texture);
    Procs().textureDestroy(texture);
    // Destroying the texture also takes its views off the live list, though the view object itself
    // stays until its last reference goes.
    EXPECT_FALSE(FromAPI(view)->IsInLiveList());
    // Destruction does not clear the view's texture pointer, so the texture can still be reached
    // through it.
    EXPECT_EQ(FromAPI(view)->GetTexture(), FromAPI(texture));

    // A view of a destroyed texture is valid but born destroyed.
    WGPUTextureView late = Procs().textureCreateView(texture, nullptr);
    // Destroying a texture is no validation error for views made later. Such a view simply never
    // appears in the live list.
    EXPECT_FALSE(FromAPI(late)->IsError());
    EXPECT_FALSE(FromAPI(late)->IsInLiveList());
    Procs().textureViewRelease(late);
    Procs().textureViewRelease(view);

    // An error view lives in the device's list until released.
    WGPUTextureView errorView = Procs().textureCreateErrorView(texture, nullptr);
    EXPECT_TRUE(FromAPI(errorView)->IsError());
    // With no texture to belong to, the error view falls back on the device's list, so the
    // destroyed texture has no effect on it.
    EXPECT_TRUE(FromAPI(errorView)->IsInLiveList());
    Procs().textureViewRelease(errorView);
}

// With the device lock, every texture and view entry takes it once: a second
// take on the same thread would hang here.
TEST_F(TextureViewTest, EntriesUnderTheDeviceLockDoNotRelock) {
    // This feature makes the entries take the device lock, which the fixture's own device is not
    // set up to do.
    WGPUDevice device =
        MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_ImplicitDeviceSynchronization});
    ASSERT_NE(device, nullptr);
    WGPUTexture texture = Make(device, WGPUTextureFormat_RGBA8Unorm, {4, 4, 1});
    WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
    WGPUTextureViewDescriptor bad = DefaultViewDescriptor();
    // The cube default of 6 layers exceeds the single layer of this texture, so creation fails and
    // the error path also runs under the lock.
    bad.dimension = WGPUTextureViewDimension_Cube;
    CaughtError error;
    View(device, texture, &bad, &error);
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    // From here on each call is a further entry that may take the lock. There is nothing to
    // compare afterwards: reaching the end of the test is the result.
    Procs().textureViewSetLabel(view, {"v", WGPU_STRLEN});
    Procs().textureDestroy(texture);
    // Released after its texture was destroyed, so clean-up of an already destroyed view is
    // covered as well.
    Procs().textureViewRelease(view);
    // The error view from above is still held in mViews, so its release in TearDown comes after
    // the device was destroyed.
    Procs().deviceDestroy(device);
}

}  // namespace
}  // namespace velt::native
