// Render bundles through the C interface on the null backend: creating a
// bundle encoder, recording into it as into a pass, finishing it, how a
// bundle prints, and executing bundles in a render pass (compatibility,
// read-only rules, draw count, merged usage, reset state, the replayed
// stream).
#include "velt/native/RenderBundle.h"

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "velt/native/Adapter.h"
#include "velt/native/EncodingContext.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/RenderBundleEncoder.h"
#include "velt/native/RenderPassTestHelpers.h"
#include "velt/native/RenderPipeline.h"

namespace velt::native {
namespace {

// Gives the text that error messages embed for an object, so a test can check how a bundle prints
// without having to provoke an error.
std::string BundlePrinted(const ApiObjectBase* object) {
    return absl::StrFormat("%s", object);
}

// The attachments a bundle encoder declares.
struct BundleSpec {
    // The case tables fill this struct by position, as in {kBundleColor, kBundleDepthStencil, 1,
    // true, true}, so a field that is moved or inserted changes what those rows mean. The defaults
    // match the pass that a default PassSpec begins, which is why a bundle made without a spec can
    // run in it.
    std::vector<WGPUTextureFormat> colorFormats = {WGPUTextureFormat_RGBA8Unorm};
    WGPUTextureFormat depthStencilFormat = WGPUTextureFormat_Undefined;
    uint32_t sampleCount = 1;
    // The two read-only flags have an effect in the pass check: a bundle that leaves one false is
    // refused by a pass whose matching flag is true.
    bool depthReadOnly = false;
    bool stencilReadOnly = false;
};

// The attachments of a pass "pass": one RGBA8Unorm colour target and, with a
// depth-stencil format, a depth-stencil target.
struct PassSpec {
    // Filled by position in the tables too, as in {kBundleDepthStencil, true, true}. Undefined
    // means that the pass has no depth-stencil attachment, and BeginPass then ignores both flags.
    WGPUTextureFormat depthStencilFormat = WGPUTextureFormat_Undefined;
    bool depthReadOnly = false;
    bool stencilReadOnly = false;
};

class RenderBundleTest : public SetPipelineTest {
  protected:
    // Gives back the references held in the two lists before the base fixture takes down what it
    // owns. A handle that a test releases itself must stay out of these lists, or it would be
    // released twice.
    void TearDown() override {
        for (WGPURenderBundle bundle : mBundles) {
            Procs().renderBundleRelease(bundle);
        }
        for (WGPURenderBundleEncoder encoder : mBundleEncoders) {
            Procs().renderBundleEncoderRelease(encoder);
        }
        SetPipelineTest::TearDown();
    }

  public:
    // The bundle encoder "rbe" (unlabelled with a null label).
    WGPURenderBundleEncoder MakeBundleEncoder(const BundleSpec& spec = {},
                                              const char* label = "rbe") {
        WGPURenderBundleEncoderDescriptor descriptor = {};
        // A null pointer with WGPU_STRLEN is the API's null string, so passing a null label leaves
        // the encoder unlabelled instead of reading through the pointer.
        descriptor.label = {label, WGPU_STRLEN};
        descriptor.colorFormatCount = spec.colorFormats.size();
        // Borrowed from `spec` for the length of the create call. A temporary passed as the
        // argument, the default one included, lives until this function has returned.
        descriptor.colorFormats = spec.colorFormats.data();
        descriptor.depthStencilFormat = spec.depthStencilFormat;
        descriptor.sampleCount = spec.sampleCount;
        descriptor.depthReadOnly = spec.depthReadOnly ? 1 : 0;
        descriptor.stencilReadOnly = spec.stencilReadOnly ? 1 : 0;
        WGPURenderBundleEncoder encoder =
            Procs().deviceCreateRenderBundleEncoder(mDevice, &descriptor);
        // Stored without looking at the outcome: a descriptor that fails validation still yields
        // an encoder object, an error encoder, and that has to be released as well.
        mBundleEncoders.push_back(encoder);
        return encoder;
    }

    // Finishes with the descriptor label `label`, or a null descriptor.
    WGPURenderBundle FinishBundle(WGPURenderBundleEncoder encoder, const char* label = nullptr) {
        WGPURenderBundleDescriptor descriptor = {};
        descriptor.label = {label, WGPU_STRLEN};
        // With no label the call gets a null descriptor, which the context line of an error prints
        // as "Finish([null])". With the label "mine" it prints as "[RenderBundleDescriptor
        // \"mine\"]", so the choice shows up in the expected messages.
        WGPURenderBundle bundle =
            Procs().renderBundleEncoderFinish(encoder, label != nullptr ? &descriptor : nullptr);
        mBundles.push_back(bundle);
        return bundle;
    }

    // A bundle of `spec` recorded by `record`; no error may be reported.
    WGPURenderBundle MakeBundle(const std::function<void(WGPURenderBundleEncoder)>& record,
                                const BundleSpec& spec = {}) {
        // Errors made while recording are held back until Finish, so the one check after
        // FinishBundle covers creation, recording and finishing. It is an EXPECT because a
        // function that returns a value cannot use ASSERT; a failing bundle is therefore still
        // returned.
        WGPURenderBundleEncoder encoder = MakeBundleEncoder(spec);
        record(encoder);
        WGPURenderBundle bundle = FinishBundle(encoder);
        EXPECT_EQ(TakeError(), "");
        return bundle;
    }

    // Records one SetPipeline and then `draws` draws of three vertices, so the bundle's draw count
    // equals the argument. The lambda may capture by reference because MakeBundle runs it before
    // returning.
    WGPURenderBundle TriangleBundle(uint32_t draws = 1) {
        WGPURenderPipeline pipeline = TrianglePipeline();
        return MakeBundle([&](WGPURenderBundleEncoder encoder) {
            Procs().renderBundleEncoderSetPipeline(encoder, pipeline);
            for (uint32_t i = 0; i < draws; ++i) {
                Procs().renderBundleEncoderDraw(encoder, 3, 1, 0, 0);
            }
        });
    }

    // Begins the pass of `spec` on `encoder`.
    WGPURenderPassEncoder BeginPass(WGPUCommandEncoder encoder,
                                    const PassSpec& spec = {},
                                    WGPUChainedStruct* chain = nullptr) {
        WGPURenderPassColorAttachment color = ColorAttachment(Target());
        // Declared outside the branch that fills it because the descriptor keeps a pointer to it
        // until Begin is called at the end of the function.
        WGPURenderPassDepthStencilAttachment depth = {};
        WGPURenderPassDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.label = {"pass", WGPU_STRLEN};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &color;
        // The depth-stencil target is made afresh for this pass, with the render attachment usage
        // alone. When the format is undefined the descriptor's attachment pointer stays null.
        if (spec.depthStencilFormat != WGPUTextureFormat_Undefined) {
            TargetSpec depthSpec;
            depthSpec.format = spec.depthStencilFormat;
            depthSpec.usage = WGPUTextureUsage_RenderAttachment;
            depth.view = Target(depthSpec);
            depth.depthReadOnly = spec.depthReadOnly ? 1 : 0;
            depth.stencilReadOnly = spec.stencilReadOnly ? 1 : 0;
            // WebGPU wants load and store operations for an aspect that is written and refuses
            // them for one that is read-only. So each aspect gets its operations only when its
            // flag is false; with both flags true neither block runs and the operations stay
            // undefined.
            if (!spec.depthReadOnly) {
                depth.depthLoadOp = WGPULoadOp_Clear;
                depth.depthStoreOp = WGPUStoreOp_Store;
                depth.depthClearValue = 1.0f;
            }
            if (!spec.stencilReadOnly) {
                depth.stencilLoadOp = WGPULoadOp_Clear;
                depth.stencilStoreOp = WGPUStoreOp_Store;
            }
            descriptor.depthStencilAttachment = &depth;
        }
        return Begin(encoder, &descriptor);
    }

    // Runs `record` in the pass of `spec`, ends it and finishes: the error.
    std::string EncodeInBundlePass(const std::function<void(WGPURenderPassEncoder)>& record,
                                   const PassSpec& spec = {},
                                   WGPUChainedStruct* chain = nullptr) {
        // The pass and command encoders hold back their errors until the command encoder finishes,
        // so a single TakeError after Finish returns what went wrong in `record`, at the end of
        // the pass or while finishing. The command buffer lands in mCommandBuffers, where some
        // tests pick it up with back().
        WGPUCommandEncoder encoder = MakeEncoder();
        WGPURenderPassEncoder pass = BeginPass(encoder, spec, chain);
        record(pass);
        Procs().renderPassEncoderEnd(pass);
        Finish(encoder);
        return TakeError();
    }

    // These lists own one reference for each handle that MakeBundleEncoder and FinishBundle
    // return. Callers use the handles without releasing them.
    std::vector<WGPURenderBundleEncoder> mBundleEncoders;
    std::vector<WGPURenderBundle> mBundles;
};

void ExecuteOne(WGPURenderPassEncoder pass, WGPURenderBundle bundle) {
    // The address of the parameter serves as an array of one handle. It is valid for this call and
    // no longer.
    Procs().renderPassEncoderExecuteBundles(pass, 1, &bundle);
}

// Descriptors through wgpuDeviceCreateRenderBundleEncoder: the full message
// with its context lines ("" for a valid descriptor).
struct BundleEncoderCase {
    // Used twice: as the suffix of the test's name and as the text that operator<< prints for the
    // row.
    const char* name;
    BundleSpec spec;
    // Holds the validator's own lines without the two that creation adds; the test appends
    // kCreationContext when this is not empty.
    std::string error;
};

// gtest finds this operator by argument-dependent lookup, so it has to stay in the namespace of
// the struct. Without it a failing row would be shown as a dump of its bytes.
std::ostream& operator<<(std::ostream& os, const BundleEncoderCase& row) {
    return os << row.name;
}

class RenderBundleEncoderCreationTest : public RenderBundleTest,
                                        public ::testing::WithParamInterface<BundleEncoderCase> {};

// Contexts are listed from the innermost outwards: first the validation step, then the API call.
// The label "rbe" is written out here and has to match the default label of MakeBundleEncoder.
constexpr char kCreationContext[] =
    " - While validating render bundle encoder descriptor.\n"
    " - While calling [Device].CreateRenderBundleEncoder([RenderBundleEncoderDescriptor "
    "\"rbe\"]).\n";

TEST_P(RenderBundleEncoderCreationTest, ReportsTheDescriptorError) {
    const BundleEncoderCase& c = GetParam();
    WGPURenderBundleEncoder encoder = MakeBundleEncoder(c.spec);
    ASSERT_NE(encoder, nullptr);
    // For SampleCountTwo this expects three lines: "Sample count (2) is not supported." and then
    // the two creation contexts. A valid row expects no report at all.
    EXPECT_EQ(TakeError(), c.error.empty() ? "" : c.error + kCreationContext);
    // The handle is not null either way, so the error state is what tells a refused descriptor
    // from an accepted one.
    EXPECT_EQ(FromAPI(encoder)->IsError(), !c.error.empty());
    if (c.error.empty()) {
        return;
    }
    // Recording on the error encoder is refused without another report; its
    // Finish reports the invalid encoder and gives an error bundle.
    Procs().renderBundleEncoderDraw(encoder, 3, 1, 0, 0);
    // The device already heard about this encoder when it was created. The draw adds nothing to
    // that, so an application gets no report for each call it makes on a broken encoder.
    EXPECT_EQ(TakeError(), "");
    WGPURenderBundle bundle = FinishBundle(encoder);
    EXPECT_EQ(TakeError(),
              "[Invalid RenderBundleEncoder \"rbe\"] is invalid.\n"
              " - While calling [Invalid RenderBundleEncoder \"rbe\"].Finish([null]).\n");
    EXPECT_TRUE(FromAPI(bundle)->IsError());
}

// Fields that a row leaves out keep their BundleSpec defaults, so TooManyColorFormats runs with a
// sample count of 1. The default colour list is not empty, and a row without colours has to say
// so: ColorFormatAsDepth writes {} in first place, since otherwise an RGBA8Unorm slot would
// remain. NoAttachments uses one undefined slot, which counts as empty.
INSTANTIATE_TEST_SUITE_P(
    ,
    RenderBundleEncoderCreationTest,
    ::testing::Values(
        BundleEncoderCase{"EmptyFirstSlot",
                          {{WGPUTextureFormat_Undefined, WGPUTextureFormat_RGBA8Unorm}},
                          ""},
        BundleEncoderCase{"DepthOnlyMultisampled",
                          {{}, WGPUTextureFormat_Depth24PlusStencil8, 4},
                          ""},
        BundleEncoderCase{"SampleCountTwo",
                          {{WGPUTextureFormat_RGBA8Unorm}, WGPUTextureFormat_Undefined, 2},
                          "Sample count (2) is not supported.\n"},
        BundleEncoderCase{"TooManyColorFormats",
                          {std::vector<WGPUTextureFormat>(9, WGPUTextureFormat_R8Unorm)},
                          "Color formats count (9) exceeds maximum number of color attachments "
                          "(8).\n"},
        BundleEncoderCase{"DepthFormatAsColor",
                          {{WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_Depth32Float}},
                          "Texture format TextureFormat::Depth32Float is not color renderable.\n"
                          " - While validating colorFormats[1]\n"},
        BundleEncoderCase{"ColorFormatAsDepth",
                          {{}, WGPUTextureFormat_RGBA8Unorm},
                          "Texture format TextureFormat::RGBA8Unorm is not depth/stencil "
                          "renderable.\n"
                          " - While validating depthStencilFormat\n"},
        BundleEncoderCase{"NoAttachments",
                          {{WGPUTextureFormat_Undefined}},
                          "No color or depthStencil attachments specified. At least one is "
                          "required.\n"}),
    [](const ::testing::TestParamInfo<BundleEncoderCase>& info) { return info.param.name; });

// The colour format count on a device whose limit is below its adapter's
// (a compatibility device) carries the hint to ask for more.
TEST_F(RenderBundleTest, ColorFormatCountCarriesTheHigherLimitHint) {
    // This handle stays local. The fixture's own adapter remains in mAdapter, except for the
    // moment further down when the two are swapped.
    WGPUAdapter adapter = nullptr;
    WGPURequestAdapterOptions options = {};
    options.featureLevel = WGPUFeatureLevel_Compatibility;
    options.backendType = WGPUBackendType_Null;
    WGPURequestAdapterCallbackInfo callbackInfo = {};
    callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    // A lambda without captures converts to the C function pointer the API takes. It therefore
    // reaches the local `adapter` through userdata1 and not through a capture.
    callbackInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter result, WGPUStringView,
                               void* userdata1,
                               void*) { *static_cast<WGPUAdapter*>(userdata1) = result; };
    callbackInfo.userdata1 = &adapter;
    // In WaitAnyOnly mode the callback runs only from a wait on its future, so `adapter` is still
    // null before this call and can be read after it.
    Wait(Procs().instanceRequestAdapter(mInstance, &options, callbackInfo));
    ASSERT_NE(adapter, nullptr);
    WGPUDeviceDescriptor descriptor = {};
    // Routes the new device's uncaptured errors to the fixture, so that the TakeError below sees
    // them although this is not the fixture's device.
    RecordUncapturedErrors(&descriptor);
    std::string failure;
    // RequestDevice works on the fixture's mAdapter, so the compatibility adapter takes that place
    // for one call. It is swapped back before the result is checked, so a failed request still
    // leaves the fixture with its own adapter to release.
    std::swap(adapter, mAdapter);
    WGPUDevice device = RequestDevice(&descriptor, &failure);
    std::swap(adapter, mAdapter);
    ASSERT_NE(device, nullptr) << failure;
    const uint32_t deviceLimit = FromAPI(device)->GetLimits().standard.maxColorAttachments;
    const uint32_t adapterLimit =
        FromAPI(device)->GetAdapter()->GetLimits().standard.maxColorAttachments;
    // One format more than the device allows; a limit of 4 would give 5 formats. Since the
    // adapter's limit is higher than the device's, which is checked below, a larger request could
    // be granted, and the message says so.
    const uint32_t count = deviceLimit + 1;
    std::vector<WGPUTextureFormat> formats(count, WGPUTextureFormat_R8Unorm);
    WGPURenderBundleEncoderDescriptor bundleDescriptor = {};
    bundleDescriptor.label = {"rbe", WGPU_STRLEN};
    bundleDescriptor.colorFormatCount = formats.size();
    bundleDescriptor.colorFormats = formats.data();
    bundleDescriptor.sampleCount = 1;
    WGPURenderBundleEncoder encoder =
        Procs().deviceCreateRenderBundleEncoder(device, &bundleDescriptor);
    EXPECT_LT(deviceLimit, adapterLimit);
    EXPECT_EQ(TakeError(),
              absl::StrFormat(
                  "Color formats count (%u) exceeds maximum number of color attachments (%u). "
                  "This adapter supports a higher maxColorAttachments of %u, which can be "
                  "specified in requiredLimits when calling requestDevice(). Limits differ by "
                  "hardware, so always check the adapter limits prior to requesting a higher "
                  "limit.\n%s",
                  count, deviceLimit, adapterLimit, kCreationContext));
    // Encoder, device and adapter were made outside the fixture's helpers, so their references are
    // given back here and not in TearDown.
    Procs().renderBundleEncoderRelease(encoder);
    Procs().deviceRelease(device);
    Procs().adapterRelease(adapter);
}

// The recording check of an error encoder, which its device hears of only
// through the encoder's Finish.
TEST_F(RenderBundleTest, ErrorEncoderRefusesRecording) {
    BundleSpec spec;
    // Three is neither of the two supported sample counts, 1 and 4, so creation gives an error
    // encoder.
    spec.sampleCount = 3;
    WGPURenderBundleEncoder encoder = MakeBundleEncoder(spec);
    // Discards the report from creation, which another test checks, so that it is not left over
    // for a later check.
    TakeError();
    EncodingContext* context = FromAPI(encoder)->GetEncodingContext();
    // Asks the encoding context directly. Through the API this refusal is silent, so its text
    // could not be seen there.
    MaybeError result = context->ValidateCanEncodeOn(FromAPI(encoder));
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetMessage(),
              "Recording in an error [Invalid RenderBundleEncoder \"rbe\"].");
}

// Recording into a bundle runs the render encoder's checks exactly as in a
// pass; the first error comes out of the bundle's Finish.
struct BundleRecordCase {
    const char* name;
    // Receives the running test because the table is built before any fixture exists: pipelines,
    // buffers and groups can be made only once the row runs. This is also why the helpers that
    // rows call have to be public.
    std::function<void(RenderBundleTest*, WGPURenderBundleEncoder)> record;
    // The first line of the one error, "" for none.
    std::string error;
};

std::ostream& operator<<(std::ostream& os, const BundleRecordCase& row) {
    return os << row.name;
}

class RenderBundleRecordingTest : public RenderBundleTest,
                                  public ::testing::WithParamInterface<BundleRecordCase> {};

TEST_P(RenderBundleRecordingTest, FinishReportsTheFirstError) {
    WGPURenderBundleEncoder encoder = MakeBundleEncoder();
    GetParam().record(this, encoder);
    // Nothing may be reported before Finish, even for a row that records a faulty call. The
    // encoder keeps its first error and Finish hands it over.
    EXPECT_EQ(TakeError(), "");
    WGPURenderBundle bundle = FinishBundle(encoder);
    // FirstLine drops the context lines, so a row states the cause alone. The full text with its
    // contexts is checked once, in RecordingErrorCarriesTheCallAndTheFinish.
    EXPECT_EQ(FirstLine(TakeError()), GetParam().error);
    EXPECT_EQ(FromAPI(bundle)->IsError(), !GetParam().error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ,
    RenderBundleRecordingTest,
    ::testing::Values(
        BundleRecordCase{
            "Draws",
            [](RenderBundleTest* t, WGPURenderBundleEncoder encoder) {
                // The group is popped again before Finish, so the debug groups balance and this
                // row is the valid counterpart of UnbalancedDebugGroup.
                Procs().renderBundleEncoderSetPipeline(encoder, t->TrianglePipeline());
                Procs().renderBundleEncoderPushDebugGroup(encoder, {"g", WGPU_STRLEN});
                Procs().renderBundleEncoderDraw(encoder, 3, 1, 0, 0);
                Procs().renderBundleEncoderInsertDebugMarker(encoder, {"m", WGPU_STRLEN});
                Procs().renderBundleEncoderPopDebugGroup(encoder);
            },
            ""},
        BundleRecordCase{"NoPipeline",
                         [](RenderBundleTest*, WGPURenderBundleEncoder encoder) {
                             Procs().renderBundleEncoderDraw(encoder, 3, 1, 0, 0);
                         },
                         "No pipeline set."},
        BundleRecordCase{"NoIndexBuffer",
                         [](RenderBundleTest* t, WGPURenderBundleEncoder encoder) {
                             // The pipeline has to be set first. Without one DrawIndexed stops at
                             // "No pipeline set." and does not get as far as the index buffer.
                             Procs().renderBundleEncoderSetPipeline(encoder, t->TrianglePipeline());
                             Procs().renderBundleEncoderDrawIndexed(encoder, 3, 1, 0, 0, 0);
                         },
                         "Index buffer was not set."},
        BundleRecordCase{"PipelineOfOtherAttachments",
                         [](RenderBundleTest* t, WGPURenderBundleEncoder encoder) {
                             // The encoder declares RGBA8Unorm by default and this pipeline
                             // targets BGRA8Unorm. Setting it is enough to fail; no draw is
                             // recorded.
                             Procs().renderBundleEncoderSetPipeline(
                                 encoder, t->TrianglePipeline(WGPUTextureFormat_BGRA8Unorm));
                         },
                         "Attachment state of [RenderPipeline \"pipe\"] is not compatible with "
                         "[RenderBundleEncoder \"rbe\"]."},
        BundleRecordCase{"IndirectOffsetUnaligned",
                         [](RenderBundleTest* t, WGPURenderBundleEncoder encoder) {
                             // The four 32-bit arguments of a draw take 16 bytes, and 2 + 16 = 18
                             // fits in the 64-byte buffer. Alignment is thus the one rule this
                             // offset breaks.
                             Procs().renderBundleEncoderSetPipeline(encoder, t->TrianglePipeline());
                             Procs().renderBundleEncoderDrawIndirect(
                                 encoder, ToAPI(t->MakeBuffer(WGPUBufferUsage_Indirect, 64)), 2);
                         },
                         "Indirect offset (2) is not a multiple of 4."},
        BundleRecordCase{"UnbalancedDebugGroup",
                         [](RenderBundleTest*, WGPURenderBundleEncoder encoder) {
                             // Each call is valid by itself; the missing pop can be known only
                             // when Finish looks at the number of groups still open.
                             Procs().renderBundleEncoderPushDebugGroup(encoder, {"g", WGPU_STRLEN});
                         },
                         "PushDebugGroup called 1 time(s) without a corresponding "
                         "PopDebugGroup."},
        BundleRecordCase{
            "ConflictingUsesInsideTheBundle",
            [](RenderBundleTest* t, WGPURenderBundleEncoder encoder) {
                // One buffer is bound as writable storage and as index buffer. Binding alone
                // counts as a use, so the conflict arises without a pipeline or a draw, and Finish
                // finds it before any pass executes the bundle.
                BufferBase* buffer =
                    t->MakeBuffer(WGPUBufferUsage_Storage | WGPUBufferUsage_Index, 256);
                WGPUBindGroupLayout layout = t->MakeBufferLayout({WGPUBufferBindingType_Storage});
                Procs().renderBundleEncoderSetBindGroup(
                    encoder, 0, t->MakeBufferGroup(layout, {{buffer, 0, 256}}), 0, nullptr);
                Procs().renderBundleEncoderSetIndexBuffer(
                    encoder, ToAPI(buffer), WGPUIndexFormat_Uint16, 0, WGPU_WHOLE_SIZE);
            },
            "[Buffer \"b\"] usage (Index|Storage(read-write)) includes writable "
            "usage and another usage in the same synchronization scope."}),
    [](const ::testing::TestParamInfo<BundleRecordCase>& info) { return info.param.name; });

// A recording error names the bundle encoder's call and its Finish.
TEST_F(RenderBundleTest, RecordingErrorCarriesTheCallAndTheFinish) {
    WGPURenderBundleEncoder encoder = MakeBundleEncoder();
    // No pipeline has been set, so this fails at once, but the error waits for Finish. The
    // arguments come back in the message as DrawIndexed(3, 1, 0, 0, 0), followed by the context of
    // the Finish that reported it.
    Procs().renderBundleEncoderDrawIndexed(encoder, 3, 1, 0, 0, 0);
    FinishBundle(encoder, "mine");
    EXPECT_EQ(TakeError(),
              "No pipeline set.\n"
              " - While encoding [RenderBundleEncoder \"rbe\"].DrawIndexed(3, 1, 0, 0, 0).\n"
              " - While calling [RenderBundleEncoder \"rbe\"].Finish([RenderBundleDescriptor "
              "\"mine\"]).\n");
}

// A second Finish fails and gives an error bundle; a call after Finish is
// reported at once.
TEST_F(RenderBundleTest, FinishingTwiceGivesAnErrorBundle) {
    WGPURenderBundleEncoder encoder = MakeBundleEncoder();
    // Finishing an encoder with nothing recorded is allowed and gives a valid, empty bundle.
    WGPURenderBundle first = FinishBundle(encoder);
    EXPECT_EQ(TakeError(), "");
    EXPECT_FALSE(FromAPI(first)->IsError());

    // The encoder has been finished, so no successful Finish is left to carry this error. It goes
    // to the device directly, and its text has the context of the draw but none of a Finish.
    Procs().renderBundleEncoderDraw(encoder, 3, 1, 0, 0);
    EXPECT_EQ(TakeError(),
              "[RenderBundleEncoder \"rbe\"] is already finished.\n"
              " - While encoding [RenderBundleEncoder \"rbe\"].Draw(3, 1, 0, 0).\n");

    WGPURenderBundle second = FinishBundle(encoder, "again");
    EXPECT_EQ(TakeError(),
              "Command encoding already finished.\n"
              " - While calling [RenderBundleEncoder \"rbe\"].Finish([RenderBundleDescriptor "
              "\"again\"]).\n");
    ASSERT_NE(second, nullptr);
    // The failed Finish still returns an object that can be used and released. The first bundle is
    // a separate object and is not touched by it.
    EXPECT_TRUE(FromAPI(second)->IsError());
    // An error bundle keeps the descriptor's label beside its encoder's.
    EXPECT_EQ(BundlePrinted(FromAPI(second)),
              "[Invalid RenderBundle \"again\" from RenderBundleEncoder \"rbe\"]");
}

// A valid bundle never takes its descriptor's label: it prints with its
// encoder's label only, and with none when the encoder has none.
TEST_F(RenderBundleTest, BundlePrintsWithItsEncoderLabelOnly) {
    WGPURenderBundle labelled = FinishBundle(MakeBundleEncoder(), "mine");
    // With a null label on the encoder there is no name to print after "from", so the whole "from
    // RenderBundleEncoder" part is left out.
    WGPURenderBundle unlabelled = FinishBundle(MakeBundleEncoder({}, nullptr), "mine");
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(FromAPI(labelled)->GetLabel(), "");
    EXPECT_EQ(BundlePrinted(FromAPI(labelled)), "[RenderBundle from RenderBundleEncoder \"rbe\"]");
    EXPECT_EQ(BundlePrinted(FromAPI(unlabelled)), "[RenderBundle]");
    // A label set on the finished bundle is kept, unlike the one in the descriptor, and prints in
    // front of the encoder's.
    Procs().renderBundleSetLabel(labelled, {"later", WGPU_STRLEN});
    EXPECT_EQ(BundlePrinted(FromAPI(labelled)),
              "[RenderBundle \"later\" from RenderBundleEncoder \"rbe\"]");
}

// A bundle against the attachments of a pass: the first line of the error
// of the pass ("" for none).
struct ExecuteCase {
    const char* name;
    BundleSpec bundle;
    PassSpec pass;
    std::string error;
};

std::ostream& operator<<(std::ostream& os, const ExecuteCase& row) {
    return os << row.name;
}

class ExecuteBundlesCompatibilityTest : public RenderBundleTest,
                                        public ::testing::WithParamInterface<ExecuteCase> {};

TEST_P(ExecuteBundlesCompatibilityTest, ChecksTheBundleAgainstThePass) {
    const ExecuteCase& c = GetParam();
    // The bundle is left empty on purpose: whether it fits a pass depends on the attachments it
    // declares, not on the commands in it. MakeBundle also confirms that the declaration is valid
    // by itself, so an error further on comes from the pass.
    WGPURenderBundle bundle = MakeBundle([](WGPURenderBundleEncoder) {}, c.bundle);
    EXPECT_EQ(FirstLine(EncodeInBundlePass(
                  [&](WGPURenderPassEncoder pass) { ExecuteOne(pass, bundle); }, c.pass)),
              c.error);
}

// This format has both aspects, so the depth and the stencil flag both matter in the rows below.
constexpr WGPUTextureFormat kBundleDepthStencil = WGPUTextureFormat_Depth24PlusStencil8;
// The same list as BundleSpec's default. It has to be written out in rows that set later fields,
// because the fields are filled by position.
const std::vector<WGPUTextureFormat> kBundleColor = {WGPUTextureFormat_RGBA8Unorm};

// Formats and sample count have to match exactly, while the read-only flags work in one direction.
// A read-only bundle may run in a writable pass, but a bundle that may write is refused where the
// pass is read-only. In the stencil row the bundle has (true, false) and the pass (false, true):
// depth passes, because the bundle promises not to write it, and stencil fails with 0 against 1.
INSTANTIATE_TEST_SUITE_P(
    ,
    ExecuteBundlesCompatibilityTest,
    ::testing::Values(
        ExecuteCase{"SameAttachments", {}, {}, ""},
        ExecuteCase{"OtherSampleCount",
                    {kBundleColor, WGPUTextureFormat_Undefined, 4},
                    {},
                    "Attachment state of renderBundles[0] ([RenderBundle from "
                    "RenderBundleEncoder \"rbe\"]) is not compatible with [RenderPassEncoder "
                    "\"pass\"]."},
        ExecuteCase{"MissingDepthStencil",
                    {},
                    {kBundleDepthStencil},
                    "Attachment state of "
                    "renderBundles[0] ([RenderBundle from RenderBundleEncoder \"rbe\"]) is not "
                    "compatible with [RenderPassEncoder \"pass\"]."},
        ExecuteCase{"ReadOnlyBundleInWritablePass",
                    {kBundleColor, kBundleDepthStencil, 1, true, true},
                    {kBundleDepthStencil},
                    ""},
        ExecuteCase{"ReadOnlyBundleInReadOnlyPass",
                    {kBundleColor, kBundleDepthStencil, 1, true, true},
                    {kBundleDepthStencil, true, true},
                    ""},
        ExecuteCase{"WritableDepthInReadOnlyDepthPass",
                    {kBundleColor, kBundleDepthStencil, 1, false, true},
                    {kBundleDepthStencil, true, true},
                    "DepthReadOnly (0) of renderBundle[0] ([RenderBundle from RenderBundleEncoder "
                    "\"rbe\"]) is not compatible with DepthReadOnly (1) of [RenderPassEncoder "
                    "\"pass\"]."},
        ExecuteCase{"WritableStencilInReadOnlyStencilPass",
                    {kBundleColor, kBundleDepthStencil, 1, true, false},
                    {kBundleDepthStencil, false, true},
                    "StencilReadOnly (0) of renderBundle[0] ([RenderBundle from "
                    "RenderBundleEncoder \"rbe\"]) is not compatible with StencilReadOnly (1) of "
                    "[RenderPassEncoder \"pass\"]."}),
    [](const ::testing::TestParamInfo<ExecuteCase>& info) { return info.param.name; });

// The full message of an incompatible bundle shows both attachment states.
TEST_F(RenderBundleTest, IncompatibleBundleShowsBothAttachmentStates) {
    BundleSpec spec;
    spec.colorFormats = {WGPUTextureFormat_BGRA8Unorm};
    WGPURenderBundle bundle = MakeBundle([](WGPURenderBundleEncoder) {}, spec);
    WGPURenderBundle same = MakeBundle([](WGPURenderBundleEncoder) {});
    // The matching bundle goes first so that the faulty one sits at index 1. The message then has
    // to name renderBundles[1], which shows that it reports the element's position.
    const WGPURenderBundle both[] = {same, bundle};
    EXPECT_EQ(EncodeInBundlePass([&](WGPURenderPassEncoder pass) {
                  Procs().renderPassEncoderExecuteBundles(pass, 2, both);
              }),
              "Attachment state of renderBundles[1] ([RenderBundle from RenderBundleEncoder "
              "\"rbe\"]) is not compatible with [RenderPassEncoder \"pass\"].\n"
              "[RenderPassEncoder \"pass\"] expects an attachment state of { colorTargets: "
              "[0={format:TextureFormat::RGBA8Unorm}], sampleCount: 1 }.\n"
              "renderBundles[1] ([RenderBundle from RenderBundleEncoder \"rbe\"]) has an "
              "attachment state of { colorTargets: [0={format:TextureFormat::BGRA8Unorm}], "
              "sampleCount: 1 }.\n"
              " - While encoding [RenderPassEncoder \"pass\"].ExecuteBundles(2, ...).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

// Error bundles and missing bundles are refused by the pass.
TEST_F(RenderBundleTest, ErrorAndNullBundlesAreRefused) {
    WGPURenderBundleEncoder encoder = MakeBundleEncoder();
    // The open debug group is a cheap way to get an error bundle: the encoder itself is valid and
    // its Finish fails.
    Procs().renderBundleEncoderPushDebugGroup(encoder, {"g", WGPU_STRLEN});
    WGPURenderBundle errorBundle = FinishBundle(encoder);
    // Takes the report of the failed Finish out of the way, so that the next check sees what the
    // pass reports and nothing else.
    EXPECT_EQ(FirstLine(TakeError()),
              "PushDebugGroup called 1 time(s) without a corresponding PopDebugGroup.");
    ASSERT_TRUE(FromAPI(errorBundle)->IsError());
    EXPECT_EQ(
        EncodeInBundlePass([&](WGPURenderPassEncoder pass) { ExecuteOne(pass, errorBundle); }),
        "[Invalid RenderBundle from RenderBundleEncoder \"rbe\"] is invalid.\n"
        " - While encoding [RenderPassEncoder \"pass\"].ExecuteBundles(1, ...).\n"
        " - While finishing [CommandEncoder \"enc\"].\n");

    WGPURenderBundle valid = TriangleBundle();
    // The null handle follows a valid bundle, so the check has to look past the first element, and
    // the message gives index 1.
    const WGPURenderBundle withNull[] = {valid, nullptr};
    EXPECT_EQ(FirstLine(EncodeInBundlePass([&](WGPURenderPassEncoder pass) {
                  Procs().renderPassEncoderExecuteBundles(pass, 2, withNull);
              })),
              "renderBundles[1] is null.");

    // A destroyed bundle has lost its stream.
    WGPURenderBundle destroyed = TriangleBundle();
    // Destroys the object behind the handle while the test still holds a reference. The bundle
    // does not become an error by this: it prints without "Invalid", and the pass refuses it for
    // being destroyed.
    FromAPI(destroyed)->Destroy();
    EXPECT_EQ(FirstLine(EncodeInBundlePass(
                  [&](WGPURenderPassEncoder pass) { ExecuteOne(pass, destroyed); })),
              "[RenderBundle from RenderBundleEncoder \"rbe\"] is destroyed.");
}

// A count no array can hold fails as an allocation, before it is narrowed to the record's 32 bits
// (2^32 + 1 would otherwise record one bundle).
TEST_F(RenderBundleTest, BundleCountAbove32BitsFailsToAllocate) {
    WGPURenderBundle valid = TriangleBundle();
    EXPECT_EQ(FirstLine(EncodeInBundlePass([&](WGPURenderPassEncoder pass) {
                  // The count is 4294967297, whose low 32 bits are 1. The array behind &valid
                  // holds a single handle, so the call has to fail before it reads a second
                  // element.
                  Procs().renderPassEncoderExecuteBundles(pass, (size_t{1} << 32) + 1, &valid);
              })),
              "Failed to allocate memory for a recorded command.");
}

// Executing bundles, even none, leaves no pipeline, bind group, vertex or
// index buffer bound.
TEST_F(RenderBundleTest, ExecutingBundlesResetsTheDrawState) {
    WGPURenderPipeline pipeline = TrianglePipeline();
    WGPURenderBundle bundle = TriangleBundle();
    // A count of 0 covers the reset by itself: no bundle runs, yet the pipeline set earlier is
    // gone. The array pointer is valid in both rounds.
    for (uint32_t count : {0u, 1u}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(FirstLine(EncodeInBundlePass([&](WGPURenderPassEncoder pass) {
                      Procs().renderPassEncoderSetPipeline(pass, pipeline);
                      // This draw succeeds with the pipeline just set, so "No pipeline set." can
                      // come only from the same draw after ExecuteBundles.
                      Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                      Procs().renderPassEncoderExecuteBundles(pass, count, &bundle);
                      Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                  })),
                  "No pipeline set.");
    }
}

// The bundle's draws count towards the pass's maximum, each execution again.
TEST_F(RenderBundleTest, BundleDrawsCountTowardsMaxDrawCount) {
    WGPURenderBundle bundle = TriangleBundle(2);
    EXPECT_EQ(FromAPI(bundle)->GetDrawCount(), 2u);
    // Two executions of a bundle with two draws make 4. A maximum of 4 is met exactly and passes,
    // so the limit is inclusive; a maximum of 3 is exceeded and the pass reports both numbers.
    for (uint64_t maxDrawCount : {4u, 3u}) {
        WGPURenderPassMaxDrawCount limit = {};
        limit.chain.sType = WGPUSType_RenderPassMaxDrawCount;
        limit.maxDrawCount = maxDrawCount;
        const std::string error = EncodeInBundlePass(
            [&](WGPURenderPassEncoder pass) {
                ExecuteOne(pass, bundle);
                ExecuteOne(pass, bundle);
            },
            {}, &limit.chain);
        // The bundle itself is valid and knows nothing of the limit. The total belongs to the
        // pass, so the message names the pass encoder.
        EXPECT_EQ(FirstLine(error), maxDrawCount == 4
                                        ? ""
                                        : "The drawCount (4) of [RenderPassEncoder \"pass\"] is "
                                          "greater than the maxDrawCount (3).");
    }
}

// The bundle's usage joins the pass's one synchronization scope: a buffer the
// bundle writes cannot be read by the pass, while reads on both sides mix.
TEST_F(RenderBundleTest, BundleUsageMergesIntoThePassScope) {
    // One buffer carries all three usages, so that both bundles and the pass can bind the same
    // object. The conflict is found per buffer; separate buffers would not clash.
    BufferBase* buffer =
        MakeBuffer(WGPUBufferUsage_Storage | WGPUBufferUsage_Uniform | WGPUBufferUsage_Vertex, 256);
    // Makes a bundle whose single command binds the whole buffer with the given binding type.
    // Storage is a writable use and Uniform a read, and that is the one difference between the two
    // bundles.
    auto bundleBinding = [&](WGPUBufferBindingType type) {
        WGPUBindGroup group = MakeBufferGroup(MakeBufferLayout({type}), {{buffer, 0, 256}});
        return MakeBundle([&](WGPURenderBundleEncoder encoder) {
            Procs().renderBundleEncoderSetBindGroup(encoder, 0, group, 0, nullptr);
        });
    };
    WGPURenderBundle writes = bundleBinding(WGPUBufferBindingType_Storage);
    WGPURenderBundle reads = bundleBinding(WGPUBufferBindingType_Uniform);
    auto executeWithVertexRead = [&](WGPURenderBundle bundle) {
        return EncodeInBundlePass([&](WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderSetVertexBuffer(pass, 0, ToAPI(buffer), 0, WGPU_WHOLE_SIZE);
            ExecuteOne(pass, bundle);
        });
    };
    // ExecuteBundles itself succeeds here. Uses are compared once the whole scope is known, so the
    // context lines name the pass usage and the command encoder, and no single call.
    EXPECT_EQ(executeWithVertexRead(writes),
              "[Buffer \"b\"] usage (Vertex|Storage(read-write)) includes writable usage and "
              "another usage in the same synchronization scope.\n"
              " - While validating render pass usage.\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
    EXPECT_EQ(executeWithVertexRead(reads), "");
    // The latest command buffer is the one from the run with `reads`, since EncodeInBundlePass
    // finishes an encoder each time it is called.
    ASSERT_FALSE(mCommandBuffers.empty());
    const RenderPassResourceUsage& usage =
        FromAPI(mCommandBuffers.back())->GetResourceUsages().renderPasses.at(0);
    bool found = false;
    // `buffers` and `bufferSyncStates` run in parallel: the state at index i belongs to the buffer
    // at index i. The search makes the test independent of the order in which the pass and the
    // bundle added their uses.
    for (size_t i = 0; i < usage.buffers.size(); ++i) {
        if (usage.buffers[i] == buffer) {
            found = true;
            // Both sides have to show up in one entry: Vertex from the pass and Uniform from the
            // bundle. Either one alone would mean that the merge replaced the usage and did not
            // add to it.
            EXPECT_EQ(usage.bufferSyncStates[i].usage,
                      wgpu::BufferUsage::Vertex | wgpu::BufferUsage::Uniform);
            // The stage comes with the bind group's entry in the bundle; the pass's vertex buffer
            // adds no shader stage.
            EXPECT_EQ(usage.bufferSyncStates[i].shaderStages, wgpu::ShaderStage::Fragment);
        }
    }
    EXPECT_TRUE(found);
}

// A texture the bundle samples cannot be the pass's attachment: the
// bundle's texture usage joins the pass's scope.
TEST_F(RenderBundleTest, BundleTextureUsageMergesIntoThePassScope) {
    TextureBase* target = MakeTarget({});
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = 0;
    entry.visibility = WGPUShaderStage_Fragment;
    entry.texture.sampleType = WGPUTextureSampleType_Float;
    entry.texture.viewDimension = WGPUTextureViewDimension_2D;
    WGPUBindGroupLayoutDescriptor layoutDescriptor = {};
    layoutDescriptor.entryCount = 1;
    layoutDescriptor.entries = &entry;
    WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &layoutDescriptor);
    // Handing the layout to the fixture's list leaves its release to TearDown; the bind group
    // below is treated the same way.
    mBindGroupLayouts.push_back(layout);
    WGPUBindGroupEntry groupEntry = {};
    groupEntry.binding = 0;
    groupEntry.textureView = ViewOf(target);
    WGPUBindGroupDescriptor groupDescriptor = {};
    groupDescriptor.layout = layout;
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &groupEntry;
    WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);
    mBindGroups.push_back(group);
    WGPURenderBundle bundle = MakeBundle([&](WGPURenderBundleEncoder encoder) {
        Procs().renderBundleEncoderSetBindGroup(encoder, 0, group, 0, nullptr);
    });

    // Renders to the texture that the bundle samples. BeginPass cannot be used here, because it
    // picks its own colour target, so the pass is begun and ended by hand.
    WGPURenderPassColorAttachment color = ColorAttachment(ViewOf(target));
    WGPURenderPassDescriptor descriptor = {};
    descriptor.label = {"pass", WGPU_STRLEN};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = Begin(encoder, &descriptor);
    ExecuteOne(pass, bundle);
    Procs().renderPassEncoderEnd(pass);
    Finish(encoder);
    // The bundle contributes TextureBinding and the attachment RenderAttachment. The second one
    // writes, so the two cannot share a scope, and the error appears when the command encoder
    // finishes.
    EXPECT_EQ(FirstLine(TakeError()),
              "[Texture \"target\"] usage (TextureBinding|RenderAttachment) includes writable "
              "usage and another usage in the same synchronization scope.");
}

// An external texture bound in a bundle is used by the pass that executes it: it is in the pass's
// usage, so a submit after the external texture is destroyed is refused.
TEST_F(RenderBundleTest, BundleExternalTexturesJoinThePassUsage) {
    WGPUExternalTextureBindingLayout externalLayout = {};
    externalLayout.chain.sType = WGPUSType_ExternalTextureBindingLayout;
    WGPUBindGroupLayoutEntry entry = {};
    // The entry sets no buffer, sampler or texture layout of its own; the chained struct is what
    // makes binding 0 an external texture.
    entry.nextInChain = &externalLayout.chain;
    entry.binding = 0;
    entry.visibility = WGPUShaderStage_Fragment;
    WGPUBindGroupLayoutDescriptor layoutDescriptor = {};
    layoutDescriptor.entryCount = 1;
    layoutDescriptor.entries = &entry;
    WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &layoutDescriptor);
    mBindGroupLayouts.push_back(layout);

    // One array serves all three parameter pointers. Its values have no influence on the result,
    // because no draw in this test samples the texture.
    static constexpr float kZeros[12] = {};
    WGPUExternalTextureDescriptor externalDescriptor = {};
    externalDescriptor.plane0 = Target();
    externalDescriptor.cropSize = {16, 16};
    externalDescriptor.apparentSize = {16, 16};
    externalDescriptor.srcTransferFunctionParameters = kZeros;
    externalDescriptor.dstTransferFunctionParameters = kZeros;
    externalDescriptor.gamutConversionMatrix = kZeros;
    externalDescriptor.rotation = WGPUExternalTextureRotation_Rotate0Degrees;
    WGPUExternalTexture external =
        Procs().deviceCreateExternalTexture(mDevice, &externalDescriptor);
    // Stops the test here if the external texture could not be made, since the later checks would
    // then fail for a reason that has nothing to do with bundles.
    ASSERT_EQ(TakeError(), "");

    WGPUExternalTextureBindingEntry chained = {};
    chained.chain.sType = WGPUSType_ExternalTextureBindingEntry;
    chained.externalTexture = external;
    WGPUBindGroupEntry groupEntry = {};
    // As in the layout, the resource hangs on the chain: the external texture is not a direct
    // member of the bind group entry.
    groupEntry.nextInChain = &chained.chain;
    groupEntry.binding = 0;
    groupEntry.size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor groupDescriptor = {};
    groupDescriptor.layout = layout;
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &groupEntry;
    WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);
    mBindGroups.push_back(group);
    WGPURenderBundle bundle = MakeBundle([&](WGPURenderBundleEncoder encoder) {
        Procs().renderBundleEncoderSetBindGroup(encoder, 0, group, 0, nullptr);
    });

    // The pass binds nothing itself, so what its usage lists afterwards can have come only from
    // the bundle.
    ASSERT_EQ(EncodeInBundlePass([&](WGPURenderPassEncoder pass) { ExecuteOne(pass, bundle); }),
              "");
    ASSERT_FALSE(mCommandBuffers.empty());
    WGPUCommandBuffer commandBuffer = mCommandBuffers.back();
    const RenderPassResourceUsage& usage =
        FromAPI(commandBuffer)->GetResourceUsages().renderPasses.at(0);
    // Compares the whole list, so the texture has to be there exactly once and without any other
    // beside it.
    EXPECT_EQ(usage.externalTextures, std::vector<ExternalTextureBase*>{FromAPI(external)});

    // The order matters: the command buffer was finished while the texture was still active, so
    // only the check at submit can notice the change. Destroying it keeps the handle valid, and
    // the reference is released at the end.
    Procs().externalTextureDestroy(external);
    Procs().queueSubmit(mQueue, 1, &commandBuffer);
    EXPECT_EQ(FirstLine(TakeError()),
              "External texture [ExternalTexture (unlabeled)] used in a submit is not active.");
    Procs().externalTextureRelease(external);
}

// The finished command buffer holds the executed bundles, whose own stream
// holds their commands; submitting replays them and leaves the stream ready
// for the next execution. The command buffer keeps the bundle alive.
TEST_F(RenderBundleTest, ExecutedBundleIsReachableFromTheCommandBuffer) {
    WGPURenderPipeline pipeline = TrianglePipeline();
    BufferBase* vertices = MakeBuffer(WGPUBufferUsage_Vertex, 64);
    WGPURenderBundleEncoder bundleEncoder = MakeBundleEncoder();
    Procs().renderBundleEncoderSetPipeline(bundleEncoder, pipeline);
    // Slot 1, offset 16 and size 32 all differ, so walkBundle would notice if two of these values
    // were swapped in the record. The range ends at 48, inside the 64-byte buffer.
    Procs().renderBundleEncoderSetVertexBuffer(bundleEncoder, 1, ToAPI(vertices), 16, 32);
    Procs().renderBundleEncoderDraw(bundleEncoder, 3, 1, 0, 0);
    Procs().renderBundleEncoderDraw(bundleEncoder, 6, 2, 0, 0);
    // Calls Finish directly and not through FinishBundle, because this test gives up the reference
    // itself to see who else keeps the bundle alive.
    WGPURenderBundle bundle = Procs().renderBundleEncoderFinish(bundleEncoder, nullptr);
    ASSERT_EQ(TakeError(), "");
    // A plain pointer that holds no reference. It stays usable after the release below because the
    // command buffer holds one.
    RenderBundleBase* base = FromAPI(bundle);

    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = BeginPass(encoder);
    // The same bundle is listed twice, to show that the record keeps one slot per execution and
    // does not drop duplicates.
    const WGPURenderBundle twice[] = {bundle, bundle};
    Procs().renderPassEncoderExecuteBundles(pass, 2, twice);
    Procs().renderPassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
    ASSERT_EQ(TakeError(), "");
    // Only the command buffer holds the bundle now.
    Procs().renderBundleRelease(bundle);

    // Reads the bundle's stream command by command and compares it with what was recorded. It is
    // run before and after the submit, and the second run starts at the first command again
    // without a Reset. For that the walk has to go right to the end, which the closing
    // NextCommandId does. A failed ASSERT leaves the lambda but not the test.
    auto walkBundle = [&] {
        CommandIterator* stream = base->GetCommands();
        auto* setPipeline =
            NextRecordedCommand<SetRenderPipelineCmd>(stream, Command::SetRenderPipeline);
        ASSERT_NE(setPipeline, nullptr);
        EXPECT_EQ(setPipeline->pipeline.Get(), FromAPI(pipeline));
        auto* vertex = NextRecordedCommand<SetVertexBufferCmd>(stream, Command::SetVertexBuffer);
        ASSERT_NE(vertex, nullptr);
        EXPECT_EQ(vertex->slot, 1u);
        EXPECT_EQ(vertex->buffer.Get(), vertices);
        EXPECT_EQ(vertex->offset, 16u);
        EXPECT_EQ(vertex->size, 32u);
        auto* first = NextRecordedCommand<DrawCmd>(stream, Command::Draw);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->vertexCount, 3u);
        auto* second = NextRecordedCommand<DrawCmd>(stream, Command::Draw);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->vertexCount, 6u);
        EXPECT_EQ(second->instanceCount, 2u);
        Command next;
        EXPECT_FALSE(stream->NextCommandId(&next));
    };

    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    ASSERT_NE(NextRecordedCommand<BeginRenderPassCmd>(commands, Command::BeginRenderPass), nullptr);
    auto* execute = NextRecordedCommand<ExecuteBundlesCmd>(commands, Command::ExecuteBundles);
    ASSERT_NE(execute, nullptr);
    ASSERT_EQ(execute->count, 2u);
    // The bundle references lie in the stream right behind the ExecuteBundles record. They have to
    // be read with the recorded count before the next command is asked for, or the iterator would
    // take them for a command.
    RenderBundleRef* slots = commands->NextData<RenderBundleRef>(execute->count);
    EXPECT_EQ(slots[0].Get(), base);
    EXPECT_EQ(slots[1].Get(), base);
    // The bundle has a stream of its own, so walking it here does not move `commands`, which goes
    // on with the end of the pass.
    walkBundle();
    ASSERT_NE(NextRecordedCommand<EndRenderPassCmd>(commands, Command::EndRenderPass), nullptr);
    Command next;
    // Reading to the end matters for the submit below, which goes through this same stream again.
    EXPECT_FALSE(commands->NextCommandId(&next));

    // A submitted command buffer is destroyed and lets its bundles go.
    Procs().renderBundleAddRef(bundle);
    Procs().queueSubmit(mQueue, 1, &commandBuffer);
    EXPECT_EQ(TakeError(), "");
    Procs().commandBufferRelease(commandBuffer);
    // The one reference left is the one added just before the submit. The two slots of the command
    // buffer no longer count, so both were given back.
    EXPECT_EQ(base->GetRefCountForTesting(), 1u);
    walkBundle();
    Procs().renderBundleRelease(bundle);
}

// An indirect draw of a bundle is validated with the pass that executes the
// bundle: its bookkeeping is merged once however often the bundle runs, and
// the end of the pass points the bundle's draw at its checked arguments.
TEST_F(RenderBundleTest, BundleIndirectDrawsJoinThePassBookkeeping) {
    WGPURenderPipeline pipeline = TrianglePipeline();
    BufferBase* indirect = MakeBuffer(WGPUBufferUsage_Indirect, 64);
    WGPURenderBundle bundle = MakeBundle([&](WGPURenderBundleEncoder encoder) {
        Procs().renderBundleEncoderSetPipeline(encoder, pipeline);
        Procs().renderBundleEncoderDrawIndirect(encoder, ToAPI(indirect), 16);
    });
    // Refers to data inside the bundle, which mBundles keeps alive until TearDown.
    const IndirectDrawMetadata& bundleMetadata = FromAPI(bundle)->GetIndirectDrawMetadata();
    ASSERT_EQ(bundleMetadata.GetIndirectDrawValidationInfo().size(), 1u);
    // Follows the bookkeeping down to the recorded command: the one entry, its first batch, the
    // first draw of it. `cmd` points into the bundle's own stream, so a later change to the record
    // can be seen through this pointer.
    DrawIndirectCmd* draw = bundleMetadata.GetIndirectDrawValidationInfo()
                                .begin()
                                ->second.batches.at(0)
                                .draws.at(0)
                                .cmd;
    // The record has no buffer yet. Its arguments are still unchecked, and a pass that executes
    // the bundle has to supply the place to read them from.
    EXPECT_EQ(draw->indirectBuffer, nullptr);

    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = BeginPass(encoder);
    ExecuteOne(pass, bundle);
    ExecuteOne(pass, bundle);
    Procs().renderPassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");
    std::vector<IndirectDrawMetadata>& passMetadata =
        FromAPI(commandBuffer)->GetIndirectDrawMetadata();
    ASSERT_EQ(passMetadata.size(), 1u);
    const auto& info = passMetadata[0].GetIndirectDrawValidationInfo();
    // Two executions, but still one entry, one batch and one draw: the arguments need checking
    // once, and both executions read the same record.
    ASSERT_EQ(info.size(), 1u);
    ASSERT_EQ(info.begin()->second.batches.size(), 1u);
    EXPECT_EQ(info.begin()->second.batches[0].draws.size(), 1u);
    // The pass's validation points the bundle's record at the checked copy
    // of its parameters.
    EXPECT_EQ(draw->indirectBuffer.Get(),
              Device()->GetInternalPipelines()->indirectScratchBuffer.GetBuffer());
    // The application's offset was 16. The record now points into the scratch buffer, where this
    // single draw's checked arguments lie at the start, so both the buffer and the offset have
    // changed.
    EXPECT_EQ(draw->indirectOffset, 0u);
}

// Destroying the device frees the streams of its bundles and encoders; the
// application's handles stay safe to use and to release.
TEST_F(RenderBundleTest, DeviceDestructionFreesBundleStreams) {
    WGPURenderBundle bundle = TriangleBundle(2);
    // This encoder is left open with commands recorded, so destruction meets a finished bundle and
    // an unfinished encoder at the same time.
    WGPURenderBundleEncoder open = MakeBundleEncoder();
    Procs().renderBundleEncoderSetPipeline(open, TrianglePipeline());
    Procs().renderBundleEncoderDraw(open, 3, 1, 0, 0);
    Procs().deviceDestroy(mDevice);
    // Drops whatever the destruction reported; the test is about the state of the objects.
    TakeErrors();
    // The handle still leads to a live object, but its stream and its attachment state have been
    // let go.
    EXPECT_TRUE(FromAPI(bundle)->GetCommands()->IsEmpty());
    EXPECT_EQ(FromAPI(bundle)->GetAttachmentState(), nullptr);
    // Finishing after the device is gone follows the usual rule for failures: the result is an
    // error bundle and not null, so a caller needs no special case.
    WGPURenderBundle late = FinishBundle(open);
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(FromAPI(late)->IsError());
}

// Without validation a bundle's indirect draw reads the application's buffer
// directly, and executing the bundle records and replays as with it.
TEST_F(RenderBundleTest, UnvalidatedBundleDrawsReadTheirIndirectBuffer) {
    WGPUDeviceDescriptor descriptor = {};
    RecordUncapturedErrors(&descriptor);
    WGPUDevice device = RequestToggledDevice(descriptor, {"skip_validation"});
    ASSERT_NE(device, nullptr);
    // The helpers create their objects on mDevice, so the new device takes its place for the block
    // below. The swap is undone afterwards, and the test then releases its own reference to the
    // new device.
    std::swap(device, mDevice);
    {
        BufferBase* indirect = MakeBuffer(WGPUBufferUsage_Indirect, 64);
        WGPURenderPipeline pipeline = TrianglePipeline();
        WGPURenderBundle bundle = MakeBundle([&](WGPURenderBundleEncoder encoder) {
            Procs().renderBundleEncoderSetPipeline(encoder, pipeline);
            Procs().renderBundleEncoderDrawIndirect(encoder, ToAPI(indirect), 8);
        });
        // Nothing is collected for checking, so no later step would fill in the draw's buffer.
        // This is why the record has to name the application's buffer from the start.
        EXPECT_TRUE(
            FromAPI(bundle)->GetIndirectDrawMetadata().GetIndirectDrawValidationInfo().empty());
        CommandIterator* stream = FromAPI(bundle)->GetCommands();
        ASSERT_NE(NextRecordedCommand<SetRenderPipelineCmd>(stream, Command::SetRenderPipeline),
                  nullptr);
        auto* draw = NextRecordedCommand<DrawIndirectCmd>(stream, Command::DrawIndirect);
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(draw->indirectBuffer.Get(), indirect);
        // The walk stopped after the draw, short of the end of the stream. Without going back to
        // the start, the replay at submit would begin behind the last command and run nothing.
        stream->Reset();

        WGPUCommandEncoder encoder = MakeEncoder();
        WGPURenderPassEncoder pass = BeginPass(encoder);
        ExecuteOne(pass, bundle);
        Procs().renderPassEncoderEnd(pass);
        // Finished directly and not through the fixture's Finish, since the test releases this
        // command buffer itself.
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        const RenderPassResourceUsage& usage =
            FromAPI(commandBuffer)->GetResourceUsages().renderPasses.at(0);
        ASSERT_EQ(usage.buffers.size(), 1u);
        // The draw reads the application's buffer itself and no checked copy, so this buffer's
        // usage carries the backend's indirect flag together with Indirect.
        EXPECT_EQ(usage.bufferSyncStates[0].usage,
                  wgpu::BufferUsage::Indirect | kBackendIndirectBufferUsage);
        // The fixture's mQueue belongs to its own device, so the queue has to come from the device
        // now in mDevice. The call returns a reference, which is released below.
        WGPUQueue queue = Procs().deviceGetQueue(mDevice);
        Procs().queueSubmit(queue, 1, &commandBuffer);
        Procs().commandBufferRelease(commandBuffer);
        Procs().queueRelease(queue);
        EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
    }
    // The objects the fixture releases later keep the device alive.
    std::swap(device, mDevice);
    Procs().deviceRelease(device);
}

}  // namespace
}  // namespace velt::native
