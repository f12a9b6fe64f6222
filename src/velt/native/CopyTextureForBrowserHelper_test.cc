// The copies for browsers on the null backend: the shader through Lumo, the
// validation messages of both queue calls in their order through the C
// interface, the uniform block of each kind of copy, and an empty copy.
#include "velt/native/CopyTextureForBrowserHelper.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "velt/native/Device.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/Queue.h"
#include "velt/native/TextureTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// The external texture at binding 2 expands to its two planes and its
// parameter buffer, as the Vulkan backend places them.
TEST(CopyForBrowserWgslTest, ResolvesAndWritesValidSpirv) {
    namespace spirv_test = lumo::spirv::writer::test;
    lumo::Source::File file("copy.wgsl", GetCopyForBrowserShader());
    lumo::Program program = lumo::wgsl::reader::Parse(&file);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program);
    ASSERT_EQ(lowered, lumo::Success) << lowered.Failure();
    lumo::core::ir::Module ir = lowered.Move();
    lumo::spirv::writer::Options options;
    // One shader binding, group 0 binding 2, spreads over three numbers of the same group: it
    // keeps 2 and also takes 3 and 4. Another binding added to the shader would have to stay clear
    // of these.
    options.bindings.external_texture[{0, 2}] = {{0, 3}, {0, 2}, {0, 4}};
    auto generated = lumo::spirv::writer::Generate(ir, options);
    ASSERT_EQ(generated, lumo::Success) << generated.Failure().diagnostics.Str();
    // The validator returns its complaints as text, so an empty string is the pass. On failure the
    // disassembly is printed beside them, because the words of the module alone would tell
    // nothing.
    EXPECT_EQ(spirv_test::Validate(generated->spirv), "")
        << spirv_test::Disassemble(generated->spirv);
}

// A gamut matrix that leaves colours as they are, nine values without padding words. The
// validation cases need it as a pointer that is not null.
const float kCfbIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float kCfbLinear[7] = {1, 1, 0, 0, 0, 0, 0};

// Builds options that pass validation. The alpha modes have to be set by hand, since the zero left
// by the initialiser is rejected as an invalid WGPUAlphaMode. The transfer function and matrix
// pointers stay null, which is accepted as long as needsColorSpaceConversion is 0.
CopyTextureForBrowserOptions CfbOptions() {
    CopyTextureForBrowserOptions options = {};
    options.flipY = 0;
    options.needsColorSpaceConversion = 0;
    options.srcAlphaMode = WGPUAlphaMode_Unpremultiplied;
    options.dstAlphaMode = WGPUAlphaMode_Unpremultiplied;
    return options;
}

// The steps mask of each combination the shader distinguishes, the
// parameter blocks, and the texture coordinates' scale and offset of a
// 6x4 rectangle at (2, 1) of a 16x8 source, both ways up.
TEST(CopyForBrowserUniformsTest, StepsAndCoordinates) {
    // The mask is written out per case instead of being derived, so the table is the
    // specification. Premultiplied to premultiplied needs no step in a plain copy, but with a
    // conversion the same pair needs both the unpremultiply and the premultiply step, because the
    // colour is converted in between.
    const struct {
        const char* name;
        wgpu::TextureFormat format;
        WGPUAlphaMode src;
        WGPUAlphaMode dst;
        bool convert;
        uint32_t mask;
    } cases[] = {
        {"Plain", wgpu::TextureFormat::RGBA8Unorm, WGPUAlphaMode_Unpremultiplied,
         WGPUAlphaMode_Unpremultiplied, false, 0},
        {"Unpremultiply", wgpu::TextureFormat::RGBA8Unorm, WGPUAlphaMode_Premultiplied,
         WGPUAlphaMode_Unpremultiplied, false, kUnpremultiplyStep},
        {"Premultiply", wgpu::TextureFormat::RGBA8Unorm, WGPUAlphaMode_Unpremultiplied,
         WGPUAlphaMode_Premultiplied, false, kPremultiplyStep},
        {"PremultipliedBothWays", wgpu::TextureFormat::RGBA8Unorm, WGPUAlphaMode_Premultiplied,
         WGPUAlphaMode_Premultiplied, false, 0},
        {"Opaque", wgpu::TextureFormat::RGBA8Unorm, WGPUAlphaMode_Opaque,
         WGPUAlphaMode_Unpremultiplied, false, kClearSrcAlphaToOne},
        {"SrgbDestination", wgpu::TextureFormat::BGRA8UnormSrgb, WGPUAlphaMode_Unpremultiplied,
         WGPUAlphaMode_Unpremultiplied, false, kDecodeForSrgbDstFormat},
        {"Conversion", wgpu::TextureFormat::RGBA16Float, WGPUAlphaMode_Premultiplied,
         WGPUAlphaMode_Premultiplied, true,
         kUnpremultiplyStep | kDecodeToLinearStep | kConvertToDstGamutStep | kEncodeToGammaStep |
             kPremultiplyStep},
    };
    const float src[7] = {2.2f, 1, 0, 0.5f, 0.04f, 0, 0};
    const float dst[7] = {0.4f, 1, 0, 2, 0.003f, 0.1f, 0.2f};
    // Nine different values, so that a transposed or shifted matrix can't pass the comparison
    // below.
    const float matrix[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flip may change the y coordinates and nothing else, so the mask and the parameter
        // blocks are compared again for both settings.
        for (bool flipY : {false, true}) {
            CopyTextureForBrowserOptions options = CfbOptions();
            options.flipY = flipY;
            options.srcAlphaMode = c.src;
            options.dstAlphaMode = c.dst;
            options.needsColorSpaceConversion = c.convert;
            // The three pointers are set even in the cases that don't convert. The zeros expected
            // below then prove that the helper ignores them unless needsColorSpaceConversion is
            // set.
            options.srcTransferFunctionParameters = src;
            options.dstTransferFunctionParameters = dst;
            options.conversionMatrix = matrix;
            const CopyForBrowserUniforms u =
                MakeCopyForBrowserUniforms({2, 1, 0}, {16, 8, 1}, {6, 4, 1}, c.format, options);
            EXPECT_EQ(u.stepsMask, c.mask);
            // The x axis is the same with and without the flip: scale 6/16 = 0.375 and offset 2/16
            // = 0.125, so coordinates 0 to 1 cover texels 2 to 8 of 16. These fractions are exact
            // in binary, which is why plain equality works.
            EXPECT_EQ(u.scale[0], 6.0f / 16);
            EXPECT_EQ(u.offset[0], 2.0f / 16);
            // Without the flip the first destination row samples source row
            // 1: the coordinate at the viewport's top (1) maps to 1/8.
            EXPECT_EQ(u.scale[1], flipY ? 0.5f : -0.5f);
            // The offset is where coordinate 0 lands. Flipped, it is 1/8, and 1 maps to 1/8 + 0.5
            // = 5/8. Not flipped, it is 5/8, the far edge of the rectangle (rows 1 to 5 of 8), and
            // the scale of -0.5 brings coordinate 1 back to 1/8.
            EXPECT_EQ(u.offset[1], flipY ? 1.0f / 8 : 1.0f / 8 + 0.5f);

            // From here on the block is read at byte offsets and not through its members, so the
            // test pins the layout that the shader reads. Moving a member would fail here even if
            // the struct kept its size.
            std::vector<uint8_t> bytes(sizeof(u));
            std::memcpy(bytes.data(), &u, sizeof(u));
            // Copies four bytes out instead of casting the pointer, which would break the aliasing
            // rules.
            auto floatAt = [&](size_t offset) {
                float f;
                std::memcpy(&f, &bytes[offset], 4);
                return f;
            };
            auto wordAt = [&](size_t offset) {
                uint32_t w;
                std::memcpy(&w, &bytes[offset], 4);
                return w;
            };
            // The mask follows two pairs of floats, scale at 0 and offset at 8, so it starts at
            // byte 16.
            EXPECT_EQ(wordAt(16), c.mask);
            // The padding words: 20, 24 and 28 follow the mask; 44, 60 and 76 end the three matrix
            // columns; 108, 140 and 172 end the three parameter blocks. They must be zero, not
            // left over from the stack.
            for (size_t padding : {20, 24, 28, 44, 60, 76, 108, 140, 172}) {
                EXPECT_EQ(wordAt(padding), 0u) << padding;
            }
            for (size_t k = 0; k < 3; ++k) {
                for (size_t r = 0; r < 3; ++r) {
                    // A column takes 16 bytes here but three floats in the options. For k = 1 and
                    // r = 2 the float at 32 + 16 + 8 = 56 must be matrix[5], which is 6.
                    EXPECT_EQ(floatAt(32 + 16 * k + 4 * r), c.convert ? matrix[3 * k + r] : 0.0f);
                }
            }
            for (size_t i = 0; i < 7; ++i) {
                // The decoding block starts at 80 and the encoding block at 112, 32 bytes apart:
                // seven floats and a padding word. The source function belongs to the first and
                // the destination function to the second.
                EXPECT_EQ(floatAt(80 + 4 * i), c.convert ? src[i] : 0.0f);
                EXPECT_EQ(floatAt(112 + 4 * i), c.convert ? dst[i] : 0.0f);
            }
            const bool srgb = (c.mask & kDecodeForSrgbDstFormat) != 0;
            // The sRGB decoding curve in the order G, A, B, C, D, E, F. The comparison is exact,
            // so the helper has to reach the same float values, rounding included.
            const float srgbParams[7] = {2.4f, 1 / 1.055f, 0.055f / 1.055f, 1 / 12.92f, 0.04045f,
                                         0,    0};
            for (size_t i = 0; i < 7; ++i) {
                // This block depends on the destination format alone. In the table it is filled
                // for BGRA8UnormSrgb without any conversion asked for, and stays zero in the
                // converting RGBA16Float case.
                EXPECT_EQ(floatAt(144 + 4 * i), srgb ? srgbParams[i] : 0.0f);
            }
        }
    }
}

// Gives each test a device and its queue, and keeps the views and external textures made through
// MakeExternal until TearDown. The tests call through the C interface, so errors arrive through
// the device and not as return values.
class CopyForBrowserValidationTest : public TextureTestBase {
  public:
    void SetUp() override {
        TextureTestBase::SetUp();
        mDevice = MakeDevice();
        // A failed assertion leaves SetUp before the queue is fetched. TearDown still runs in that
        // case, which is why it checks mQueue for null.
        ASSERT_NE(mDevice, nullptr);
        mQueue = Procs().deviceGetQueue(mDevice);
    }

    void TearDown() override {
        // The fixture's own references go first, before the base class tears down what they were
        // made from.
        if (mQueue != nullptr) {
            Procs().queueRelease(mQueue);
        }
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUExternalTexture texture : mExternalTextures) {
            Procs().externalTextureRelease(texture);
        }
        TextureTestBase::TearDown();
    }

    // Makes a texture from the base fixture's valid descriptor with the given fields replaced.
    // Creation must raise no error, so that a message seen later can come only from the copy under
    // test.
    WGPUTexture Make(const char* label,
                     WGPUTextureFormat format,
                     WGPUTextureUsage usage,
                     WGPUExtent3D size = {16, 16, 1},
                     uint32_t sampleCount = 1) {
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        descriptor.label = {label, WGPU_STRLEN};
        descriptor.format = format;
        descriptor.usage = usage;
        descriptor.size = size;
        descriptor.sampleCount = sampleCount;
        CaughtError error;
        WGPUTexture texture = CreateTexture(mDevice, descriptor, &error);
        EXPECT_EQ(error.message, "");
        return texture;
    }

    // Makes an external texture of a single 32x16 plane whose crop and apparent size cover the
    // whole plane. The range test relies on that size and on the label "ext", which appears in the
    // expected message. The view and the external texture are stored for release in TearDown.
    WGPUExternalTexture MakeExternal() {
        WGPUTexture texture = Make("plane", WGPUTextureFormat_RGBA8Unorm,
                                   WGPUTextureUsage_TextureBinding, {32, 16, 1});
        WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
        mViews.push_back(view);
        static const float kTransfer[7] = {1, 1, 0, 0, 0, 0, 0};
        WGPUExternalTextureDescriptor descriptor = {};
        descriptor.label = {"ext", WGPU_STRLEN};
        descriptor.plane0 = view;
        descriptor.cropOrigin = {0, 0};
        descriptor.cropSize = {32, 16};
        descriptor.apparentSize = {32, 16};
        descriptor.srcTransferFunctionParameters = kTransfer;
        descriptor.dstTransferFunctionParameters = kTransfer;
        descriptor.gamutConversionMatrix = kCfbIdentity;
        descriptor.rotation = WGPUExternalTextureRotation_Rotate0Degrees;
        WGPUExternalTexture external = Procs().deviceCreateExternalTexture(mDevice, &descriptor);
        mExternalTextures.push_back(external);
        return external;
    }

    WGPUDevice mDevice = nullptr;
    WGPUQueue mQueue = nullptr;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUExternalTexture> mExternalTextures;
};

// The copy is carried out by a draw that samples the source and renders to the destination. The
// sampling and rendering usages are therefore needed on top of the copy usages.
constexpr WGPUTextureUsage kCfbSourceUsage =
    WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding;
constexpr WGPUTextureUsage kCfbDestinationUsage =
    WGPUTextureUsage_CopyDst | WGPUTextureUsage_RenderAttachment;

// One rule broken at a time, from a valid copy of 16x16 RGBA8Unorm texels:
// each message whole (the first line; the sample-count message keeps its
// trailing blank), and the three null-pointer rules of a conversion only
// after both alpha modes were checked.
TEST_F(CopyForBrowserValidationTest, TextureSourceRulesInOrder) {
    // One broken rule. The mutation changes the arguments of a valid call in place and receives
    // the fixture as well, so that it can make a replacement texture. An empty message means that
    // no error is expected.
    struct Case {
        const char* name;
        std::function<void(WGPUTexelCopyTextureInfo*,
                           WGPUTexelCopyTextureInfo*,
                           WGPUExtent3D*,
                           WGPUCopyTextureForBrowserOptions*,
                           CopyForBrowserValidationTest*)>
            mutate;
        std::string message;
    };
    // Static, so the lambdas below can use it without a capture.
    static const float kParams[7] = {1, 1, 0, 0, 0, 0, 0};
    // A local captured by reference, so it has to be declared before the table and live as long as
    // the loop that runs the cases.
    WGPUChainedStruct chain = {};
    const std::vector<Case> cases = {
        {"Valid", [](auto*, auto*, auto*, auto*, auto*) {}, ""},
        {"SourceZOrigin",
         [](auto* s, auto*, auto*, auto*, auto* t) {
             // Two layers, so that a z origin of 1 lies inside the texture and the message can't
             // come from the range rule.
             s->texture = t->Make("s2", WGPUTextureFormat_RGBA8Unorm, kCfbSourceUsage, {16, 16, 2});
             s->origin.z = 1;
         },
         "Source has a non-zero z origin (1)."},
        {"SourceSampleCount",
         [](auto* s, auto*, auto*, auto*, auto* t) {
             // WebGPU wants RenderAttachment on a multisampled texture. Without it the creation
             // would fail and the copy would never meet the sample count.
             s->texture =
                 t->Make("ms", WGPUTextureFormat_RGBA8Unorm,
                         kCfbSourceUsage | WGPUTextureUsage_RenderAttachment, {16, 16, 1}, 4);
         },
         "The source texture sample count (4) is not 1. "},
        {"InternalUsageWithoutFeature",
         [](auto*, auto*, auto*, auto* o, auto*) { o->internalUsage = 1; },
         "The internalUsage is true while the velt-internal-usages feature is not enabled."},
        {"SourceNotSampled",
         [](auto* s, auto*, auto*, auto*, auto* t) {
             // Drops TextureBinding alone. The label and the remaining usage both show up in the
             // expected message.
             s->texture = t->Make("s", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc);
         },
         "[Texture \"s\"] usage (TextureUsage::CopySrc) doesn't include "
         "TextureUsage::TextureBinding."},
        {"SourceFormat",
         [](auto* s, auto*, auto*, auto*, auto* t) {
             // The usages are the right ones, so the integer format is the one thing left to
             // refuse. The destination case below is built the same way.
             s->texture = t->Make("s", WGPUTextureFormat_RGBA8Uint, kCfbSourceUsage);
         },
         "Source texture format (TextureFormat::RGBA8Uint) is not supported."},
        {"DestinationFormat",
         [](auto*, auto* d, auto*, auto*, auto* t) {
             d->texture = t->Make("d", WGPUTextureFormat_RGBA8Uint, kCfbDestinationUsage);
         },
         "Destination texture format (TextureFormat::RGBA8Uint) is not supported."},
        {"TwoLayers",
         [](auto* s, auto* d, auto* size, auto*, auto* t) {
             // Both textures get two layers, which keeps the copy in range on either side and
             // leaves the layer count as the broken rule.
             s->texture = t->Make("s2", WGPUTextureFormat_RGBA8Unorm, kCfbSourceUsage, {16, 16, 2});
             d->texture =
                 t->Make("d2", WGPUTextureFormat_RGBA8Unorm, kCfbDestinationUsage, {16, 16, 2});
             size->depthOrArrayLayers = 2;
         },
         "Copy is for more than one array layer (2)"},
        {"Chain", [&chain](auto*, auto*, auto*, auto* o, auto*) { o->nextInChain = &chain; },
         "nextInChain must be nullptr"},
        {"SourceAlphaMode",
         [](auto*, auto*, auto*, auto* o, auto*) {
             // Two rules are broken here: the conversion also lacks its three pointers. The
             // expected message shows that the alpha mode is checked before them.
             o->needsColorSpaceConversion = 1;
             o->srcAlphaMode = static_cast<WGPUAlphaMode>(7);
         },
         "Value 7 is invalid for WGPUAlphaMode."},
        {"DestinationAlphaModeBeforeNullMatrix",
         [](auto*, auto*, auto*, auto* o, auto*) {
             // Zero is refused and not read as a default, and again the missing pointers must not
             // be reported first.
             o->needsColorSpaceConversion = 1;
             o->dstAlphaMode = static_cast<WGPUAlphaMode>(0);
         },
         "Value 0 is invalid for WGPUAlphaMode."},
        {"NullSourceTransfer",
         [](auto*, auto*, auto*, auto* o, auto*) {
             // The other two pointers are set, so the source function is the one missing.
             o->needsColorSpaceConversion = 1;
             o->conversionMatrix = kCfbIdentity;
             o->dstTransferFunctionParameters = kParams;
         },
         "srcTransferFunctionParameters is nullptr when doing color conversion"},
        {"NullMatrix",
         [](auto*, auto*, auto*, auto* o, auto*) {
             // The matrix and the destination function are both null, and the matrix has to be
             // reported. Setting the destination function here would lose the check of that order.
             o->needsColorSpaceConversion = 1;
             o->srcTransferFunctionParameters = kParams;
         },
         "conversionMatrix is nullptr when doing color conversion"},
        {"NullDestinationTransfer",
         [](auto*, auto*, auto*, auto* o, auto*) {
             o->needsColorSpaceConversion = 1;
             o->srcTransferFunctionParameters = kParams;
             o->conversionMatrix = kCfbIdentity;
         },
         "dstTransferFunctionParameters is nullptr when doing color conversion"},
    };
    // Shared by all cases. A case that needs another texture makes its own and changes the pointer
    // in its copy of the arguments, never these two.
    WGPUTexture source = Make("s", WGPUTextureFormat_RGBA8Unorm, kCfbSourceUsage);
    WGPUTexture destination = Make("d", WGPUTextureFormat_RGBA8Unorm, kCfbDestinationUsage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are built anew for each case, so a mutation can't leak into the next one.
        WGPUTexelCopyTextureInfo from = {source, 0, {0, 0, 0}, WGPUTextureAspect_All};
        WGPUTexelCopyTextureInfo to = {destination, 0, {0, 0, 0}, WGPUTextureAspect_All};
        WGPUExtent3D size = {16, 16, 1};
        WGPUCopyTextureForBrowserOptions options = CfbOptions();
        c.mutate(&from, &to, &size, &options, this);
        const CaughtError error = CatchError(mDevice, [&] {
            Procs().queueCopyTextureForBrowser(mQueue, &from, &to, &size, &options);
        });
        EXPECT_EQ(error.FirstLine(), c.message);
        if (!c.message.empty()) {
            // The first line holds the rule's message, and the context that the queue call adds
            // follows on a later line. A valid case has no error and so no context to look for.
            EXPECT_NE(error.message.find("\n - While validating CopyTextureForBrowser from "),
                      std::string::npos)
                << error.message;
        }
    }
}

// The external source's rectangle may end at its size and not beyond; a
// zero-width copy validates, then records and submits nothing.
TEST_F(CopyForBrowserValidationTest, ExternalSourceRangeAndEmptyCopies) {
    WGPUExternalTexture external = MakeExternal();
    WGPUTexture destination = Make("d", WGPUTextureFormat_RGBA8Unorm, kCfbDestinationUsage);
    // The natural size is 32x16. From x = 16 a width of 16 ends at 32 and fits, while from x = 17
    // it ends at 33. In height 1 + 16 = 17 exceeds 16, and a z origin of 1 leaves the single
    // layer.
    const struct {
        const char* name;
        WGPUOrigin3D origin;
        WGPUExtent3D size;
        std::string message;
    } cases[] = {
        {"EndsAtTheWidth", {16, 0, 0}, {16, 16, 1}, ""},
        {"OnePast",
         {17, 0, 0},
         {16, 16, 1},
         "Texture copy range (origin: [Origin3D x:17, y:0, z:0], copySize: [Extent3D width:16, "
         "height:16, depthOrArrayLayers:1]) touches outside of [ExternalTexture \"ext\"] source "
         "size ([Extent2D width:32, height:16])."},
        {"PastTheHeight", {0, 1, 0}, {16, 16, 1}, "Texture copy range"},
        {"ZOrigin", {0, 0, 1}, {1, 1, 1}, "Texture copy range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WGPUImageCopyExternalTexture from = {};
        from.externalTexture = external;
        from.origin = c.origin;
        from.naturalSize = {32, 16};
        // The destination is 16x16 and the origin zero, so all these sizes fit there and an error
        // can come only from the source rectangle.
        WGPUTexelCopyTextureInfo to = {destination, 0, {0, 0, 0}, WGPUTextureAspect_All};
        WGPUCopyTextureForBrowserOptions options = CfbOptions();
        const CaughtError error = CatchError(mDevice, [&] {
            Procs().queueCopyExternalTextureForBrowser(mQueue, &from, &to, &c.size, &options);
        });
        // Compares as much of the line as the case spells out, so "Texture copy range" alone is
        // enough for the later cases. An empty expectation would match any error this way, hence
        // the second check that error and expectation are empty together.
        EXPECT_EQ(error.FirstLine().substr(0, c.message.size()), c.message);
        EXPECT_EQ(error.message.empty(), c.message.empty());
    }

    QueueBase* queue = FromAPI(mQueue);
    // The serial grows with a submission, so comparing it before and after a call shows whether
    // something reached the queue.
    const ExecutionSerial before = queue->GetLastSubmittedSerial();
    WGPUTexture source = Make("s", WGPUTextureFormat_RGBA8Unorm, kCfbSourceUsage);
    WGPUTexelCopyTextureInfo from = {source, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyTextureInfo to = {destination, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUCopyTextureForBrowserOptions options = CfbOptions();
    // One zero dimension is enough to make the copy empty; the height and the layer count stay
    // valid.
    const WGPUExtent3D empty = {0, 16, 1};
    EXPECT_EQ(CatchError(
                  mDevice,
                  [&] { Procs().queueCopyTextureForBrowser(mQueue, &from, &to, &empty, &options); })
                  .message,
              "");
    EXPECT_EQ(queue->GetLastSubmittedSerial(), before);
    // A copy with texels submits one command buffer.
    const WGPUExtent3D one = {1, 1, 1};
    EXPECT_EQ(
        CatchError(mDevice,
                   [&] { Procs().queueCopyTextureForBrowser(mQueue, &from, &to, &one, &options); })
            .message,
        "");
    EXPECT_GT(queue->GetLastSubmittedSerial(), before);
    // The copy with texels drew into a single destination format, so one pipeline is stored.
    EXPECT_EQ(FromAPI(mDevice)->GetInternalPipelines()->copyTextureForBrowserPipelines.size(), 1u);
}

// With velt-internal-usages, internalUsage lets the copy use the internal
// usages of both textures: a source sampled and a destination rendered
// through internal usages alone are refused without it and accepted with
// it, and the copy then records and submits with internal usage checks.
TEST_F(CopyForBrowserValidationTest, InternalUsagesUnderTheFeature) {
    // The feature has to be asked for when a device is made, so this test uses a device of its own
    // and not the fixture's.
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_VeltInternalUsages});
    ASSERT_NE(device, nullptr);
    auto make = [&](const char* label, WGPUTextureUsage usage, WGPUTextureUsage internal) {
        // The chained struct lives on this lambda's stack and is read while the texture is
        // created, before the lambda returns. The sType is what tells the implementation which
        // struct the chain holds.
        WGPUVeltTextureInternalUsageDescriptor internalUsage = {};
        internalUsage.chain.sType = WGPUSType_VeltTextureInternalUsageDescriptor;
        internalUsage.internalUsage = internal;
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        descriptor.nextInChain = &internalUsage.chain;
        descriptor.label = {label, WGPU_STRLEN};
        descriptor.usage = usage;
        CaughtError error;
        WGPUTexture texture = CreateTexture(device, descriptor, &error);
        EXPECT_EQ(error.message, "");
        return texture;
    };
    // The public usages allow plain copies and nothing else. Sampling the source and rendering to
    // the destination are granted internally.
    WGPUTexture source = make("s", WGPUTextureUsage_CopySrc, WGPUTextureUsage_TextureBinding);
    WGPUTexture destination =
        make("d", WGPUTextureUsage_CopyDst, WGPUTextureUsage_RenderAttachment);
    WGPUQueue queue = Procs().deviceGetQueue(device);
    WGPUTexelCopyTextureInfo from = {source, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyTextureInfo to = {destination, 0, {0, 0, 0}, WGPUTextureAspect_All};
    const WGPUExtent3D size = {16, 16, 1};
    WGPUCopyTextureForBrowserOptions options = CfbOptions();
    // Both textures lack a public usage the draw needs, and the source is the one reported.
    EXPECT_EQ(
        CatchError(device,
                   [&] { Procs().queueCopyTextureForBrowser(queue, &from, &to, &size, &options); })
            .FirstLine(),
        "[Texture \"s\"] usage (TextureUsage::CopySrc) doesn't include "
        "TextureUsage::TextureBinding.");
    // The textures and the rest of the arguments are unchanged, so this flag alone turns the
    // refusal into a submitted copy.
    options.internalUsage = 1;
    QueueBase* queueBase = FromAPI(queue);
    const ExecutionSerial before = queueBase->GetLastSubmittedSerial();
    EXPECT_EQ(
        CatchError(device,
                   [&] { Procs().queueCopyTextureForBrowser(queue, &from, &to, &size, &options); })
            .message,
        "");
    EXPECT_GT(queueBase->GetLastSubmittedSerial(), before);
    // TearDown releases the fixture's own queue but not this one, which came from the second
    // device.
    Procs().queueRelease(queue);
}

}  // namespace
}  // namespace velt::native
