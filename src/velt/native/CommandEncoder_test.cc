// Tests of the command encoder, its encoding context and command buffers,
// through the C interface on the null backend.
#include "velt/native/CommandEncoder.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "velt/native/CommandAllocator.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandTestHelpers.h"
#include "velt/native/Commands.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/EncodingContext.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectType.h"
#include "velt/native/testing/ArrayAllocationFailure.h"

namespace velt::native {
namespace {

// Both copy usages together let a test buffer serve as source or destination, so a case about
// offsets or sizes is not refused for its usage first.
constexpr uint64_t kCopyBoth = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;

// Formats through the same `%s` path that builds the objects' names inside error messages, so a
// test that compares this string also pins how those messages read.
std::string Printed(const ApiObjectBase* object) {
    return absl::StrFormat("%s", object);
}

// Fixture that owns the handles its helpers create. MakeEncoder and Finish put each handle in a
// list and TearDown releases the lists, so a test using the helpers must not release those handles
// itself. A handle made directly through Procs() belongs to the test instead.
class CommandEncoderTest : public CommandObjectTest {
  protected:
    // The base TearDown runs last, so the command buffers and encoders are given back while the
    // base fixture is still whole. Failure tests depend on this step too, since it is where their
    // half-recorded or invalid encoders are destroyed.
    void TearDown() override {
        for (WGPUCommandBuffer commandBuffer : mCommandBuffers) {
            Procs().commandBufferRelease(commandBuffer);
        }
        for (WGPUCommandEncoder encoder : mEncoders) {
            Procs().commandEncoderRelease(encoder);
        }
        CommandObjectTest::TearDown();
    }

    // The default label "enc" is spelled out in the expected messages throughout, so changing it
    // breaks them. WGPU_STRLEN marks the label as null-terminated. The handle is stored even when
    // creation reported an error, because an error encoder also holds a reference to release.
    WGPUCommandEncoder MakeEncoder(const char* label = "enc", WGPUChainedStruct* chain = nullptr) {
        WGPUCommandEncoderDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.label = {label, WGPU_STRLEN};
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, &descriptor);
        mEncoders.push_back(encoder);
        return encoder;
    }

    // With no label the descriptor pointer is null, which exercises the path without a descriptor;
    // a label, even an empty one, passes the descriptor. The result is kept for TearDown whether
    // or not it is an error command buffer.
    WGPUCommandBuffer Finish(WGPUCommandEncoder encoder, const char* label = nullptr) {
        WGPUCommandBufferDescriptor descriptor = {};
        descriptor.label = {label, WGPU_STRLEN};
        WGPUCommandBuffer commandBuffer =
            Procs().commandEncoderFinish(encoder, label != nullptr ? &descriptor : nullptr);
        mCommandBuffers.push_back(commandBuffer);
        return commandBuffer;
    }

    // The one uncaptured error reported since the last call ("" for none).
    std::string TakeError() {
        // More than one pending error fails the expectation, yet the first is still returned, so
        // the caller's comparison shows its text as well. Comparing the result with "" is how the
        // tests assert that nothing was reported.
        std::vector<std::string> errors = TakeErrors();
        EXPECT_LE(errors.size(), 1u);
        return errors.empty() ? std::string() : errors[0];
    }

    // The cast turns the native object into its C handle without adding a reference, so the
    // texture must outlive the call that uses the result. The origin stays at zero from the value
    // initialization; a test that needs another origin sets it afterwards.
    WGPUTexelCopyTextureInfo TextureInfo(TextureBase* texture, uint32_t mipLevel = 0) {
        WGPUTexelCopyTextureInfo info = {};
        info.texture = reinterpret_cast<WGPUTexture>(texture);
        info.mipLevel = mipLevel;
        info.aspect = WGPUTextureAspect_All;
        return info;
    }

    // The offset is fixed at 0 and rowsPerImage is left undefined unless given. Tests of a bad
    // offset change the returned struct, so the strides they do not care about stay valid.
    WGPUTexelCopyBufferInfo BufferInfo(BufferBase* buffer,
                                       uint32_t bytesPerRow,
                                       uint32_t rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED) {
        WGPUTexelCopyBufferInfo info = {};
        info.buffer = reinterpret_cast<WGPUBuffer>(buffer);
        info.layout.offset = 0;
        info.layout.bytesPerRow = bytesPerRow;
        info.layout.rowsPerImage = rowsPerImage;
        return info;
    }

    // The 2 is the layer count, which the expected messages print as "16x16 px, 2 layer". Two
    // layers also leave room for a copy of depth 2, so such a copy can fail for its strides and
    // not for its extent.
    TextureBase* MakeCopyTexture() {
        return MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                           WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst, 2);
    }

    // One reference per entry, released in TearDown. The same encoder must not be added twice, nor
    // released by a test as well.
    std::vector<WGPUCommandEncoder> mEncoders;
    std::vector<WGPUCommandBuffer> mCommandBuffers;
};

// Covers the name with both labels present and the name with neither. The encoder's label has to
// survive in the command buffer, because the name is built after Finish.
TEST_F(CommandEncoderTest, FinishedCommandBufferPrintsItsEncoder) {
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUCommandBuffer labelled = Finish(encoder, "cb");
    EXPECT_EQ(TakeError(), "");
    EXPECT_FALSE(FromAPI(labelled)->IsError());
    EXPECT_EQ(Printed(FromAPI(labelled)), "[CommandBuffer \"cb\" from CommandEncoder \"enc\"]");

    // The encoder's label is empty and no command buffer descriptor is passed, so both optional
    // parts drop out and just the type name is left.
    WGPUCommandBuffer bare = Finish(MakeEncoder(""));
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(Printed(FromAPI(bare)), "[CommandBuffer]");
}

// The first Finish succeeds and uses up the recording. A second one still returns a command
// buffer, but an error one, and its error goes to the device.
TEST_F(CommandEncoderTest, FinishingTwiceGivesAnErrorCommandBuffer) {
    WGPUCommandEncoder encoder = MakeEncoder();
    Finish(encoder);
    EXPECT_EQ(TakeError(), "");

    // The second result also goes into the fixture's list, so the error command buffer is released
    // like a valid one.
    WGPUCommandBuffer second = Finish(encoder);
    EXPECT_EQ(TakeError(),
              "Command encoding already finished.\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
    EXPECT_TRUE(FromAPI(second)->IsError());
    EXPECT_EQ(Printed(FromAPI(second)), "[Invalid CommandBuffer from CommandEncoder \"enc\"]");

    // After Finish, a recording call's error reaches the device at once.
    Procs().commandEncoderInsertDebugMarker(encoder, {"m", WGPU_STRLEN});
    EXPECT_EQ(TakeError(),
              "[CommandEncoder \"enc\"] is already finished.\n"
              " - While encoding [CommandEncoder \"enc\"].InsertDebugMarker(m).\n");
}

// The chained descriptor is well formed, and what is refused is its use on a device without the
// feature. Creation still returns an encoder, so the application gets an object it can go on
// calling and must release.
TEST_F(CommandEncoderTest, InternalUsageDescriptorNeedsItsFeature) {
    WGPUVeltEncoderInternalUsageDescriptor internal = {};
    internal.chain.sType = WGPUSType_VeltEncoderInternalUsageDescriptor;
    internal.useInternalUsages = 1;
    WGPUCommandEncoder encoder = MakeEncoder("enc", &internal.chain);
    EXPECT_EQ(TakeError(),
              "FeatureName::VeltInternalUsages is not available.\n"
              " - While calling [Device].CreateCommandEncoder([CommandEncoderDescriptor "
              "\"enc\"]).\n");
    // An assertion, not an expectation: the next line dereferences the handle, so a null one has
    // to stop the test here.
    ASSERT_NE(encoder, nullptr);
    EXPECT_TRUE(FromAPI(encoder)->IsError());

    // Recording on the error encoder is refused without another report; its
    // Finish reports the invalid encoder.
    Procs().commandEncoderInsertDebugMarker(encoder, {"m", WGPU_STRLEN});
    EXPECT_EQ(TakeError(), "");
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    EXPECT_EQ(TakeError(),
              "[Invalid CommandEncoder \"enc\"] is invalid.\n"
              " - While finishing [Invalid CommandEncoder \"enc\"].\n");
    EXPECT_TRUE(FromAPI(commandBuffer)->IsError());
}

// One recording that fails, and the exact message its Finish reports.
struct FailureCase {
    // Becomes the last part of the gtest name, so it has to be unique within the list and made of
    // letters, digits or underscores.
    const char* name;
    // Takes the base fixture because the derived one is declared further down. The lambdas cast it
    // back to CommandEncoderFailureTest, which holds since that suite's test body passes its own
    // `this`.
    std::function<void(CommandEncoderTest*, WGPUCommandEncoder)> record;
    // The whole text is compared, context lines included, so a change in wording, in the order of
    // checks or in the order of contexts shows up as a failure.
    std::string message;
};

// The helpers are protected in the base fixture, and the recording lambdas are free functions to
// it. These using-declarations make the named helpers public; a case that needs another helper
// must add it here.
class CommandEncoderFailureTest : public CommandEncoderTest,
                                  public ::testing::WithParamInterface<FailureCase> {
  public:
    using CommandEncoderTest::BufferInfo;
    using CommandEncoderTest::MakeBuffer;
    using CommandEncoderTest::MakeCopyTexture;
    using CommandEncoderTest::MakeTexture;
    using CommandEncoderTest::TextureInfo;
};

// A plain cast that takes no reference: the returned handle is good for as long as the buffer
// itself is.
WGPUBuffer ApiBuffer(BufferBase* buffer) {
    return reinterpret_cast<WGPUBuffer>(buffer);
}

// The context line Finish appends to an error it reports for an encoder labelled "enc". It is the
// outermost context, so it follows the "While encoding" line; a debug group stack, if there is
// one, comes after it.
const char kFinishing[] = " - While finishing [CommandEncoder \"enc\"].\n";

// Each entry makes its own objects and breaks a rule while keeping the other arguments valid where
// it can, so the message tells which check fired. Where two rules are broken, the entry pins which
// check comes first.
std::vector<FailureCase> FailureCases() {
    return {
        {"PopOnFreshEncoder",
         [](CommandEncoderTest*, WGPUCommandEncoder encoder) {
             // Nothing was pushed, so the count of open groups is 0 and the pop is refused where
             // it is recorded, which gives the message its "While encoding" line.
             Procs().commandEncoderPopDebugGroup(encoder);
         },
         std::string("PopDebugGroup called when no debug groups are currently pushed.\n"
                     " - While encoding [CommandEncoder \"enc\"].PopDebugGroup().\n") +
             kFinishing},
        {"UnbalancedPush",
         [](CommandEncoderTest*, WGPUCommandEncoder encoder) {
             // Two pushes and one pop leave 2 - 1 = 1 group open, the number in the message. The
             // imbalance is found by Finish and not by a recording call, so there is no "While
             // encoding" line.
             Procs().commandEncoderPushDebugGroup(encoder, {"a", WGPU_STRLEN});
             Procs().commandEncoderPushDebugGroup(encoder, {"b", WGPU_STRLEN});
             Procs().commandEncoderPopDebugGroup(encoder);
         },
         std::string("PushDebugGroup called 1 time(s) without a corresponding PopDebugGroup "
                     "prior to calling Finish.\n") +
             kFinishing},
        {"InjectedTextIsNotAFormat",
         [](CommandEncoderTest*, WGPUCommandEncoder encoder) {
             // The injected text contains conversion specifiers and must come out unchanged, both
             // as the message and inside its context. Used as a format string it would read
             // arguments that were not passed.
             Procs().commandEncoderInjectValidationError(encoder, {"bad %s %u", WGPU_STRLEN});
         },
         std::string("bad %s %u\n - While injecting validation error: bad %s %u.\n") + kFinishing},
        {"FirstErrorKeptWithItsDebugGroups",
         [](CommandEncoderTest*, WGPUCommandEncoder encoder) {
             // Checks two rules at once. The first error wins over the second, and its group stack
             // is the one at the moment it happened: "inner" is listed, innermost first, although
             // a PopDebugGroup follows the error.
             Procs().commandEncoderPushDebugGroup(encoder, {"outer", WGPU_STRLEN});
             Procs().commandEncoderPushDebugGroup(encoder, {"inner", WGPU_STRLEN});
             Procs().commandEncoderInjectValidationError(encoder, {"first", WGPU_STRLEN});
             Procs().commandEncoderPopDebugGroup(encoder);
             Procs().commandEncoderInjectValidationError(encoder, {"second", WGPU_STRLEN});
         },
         std::string("first\n - While injecting validation error: first.\n") + kFinishing +
             "\nDebug group stack:\n > \"inner\"\n > \"outer\"\n"},
        {"ClearBufferOffsetPastTheEnd",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             BufferBase* buffer =
                 static_cast<CommandEncoderFailureTest*>(test)->MakeBuffer(kCopyBoth, 16);
             // Offset 20 lies past a 16 byte buffer. It has to be refused before the whole-size
             // marker is resolved, since 16 - 20 would wrap in unsigned arithmetic. The message
             // prints the marker as passed, 2^64 - 1.
             Procs().commandEncoderClearBuffer(encoder, ApiBuffer(buffer), 20, WGPU_WHOLE_SIZE);
         },
         std::string("Buffer offset (20) is larger than the size (16) of [Buffer \"b\"].\n"
                     " - While encoding [CommandEncoder \"enc\"].ClearBuffer([Buffer \"b\"], "
                     "20, 18446744073709551615).\n") +
             kFinishing},
        {"CopyBufferOntoItself",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             BufferBase* buffer =
                 static_cast<CommandEncoderFailureTest*>(test)->MakeBuffer(kCopyBoth, 16);
             // Bytes [0, 4) and [8, 12) do not overlap and are aligned, so the refusal rests on
             // the two handles being the same buffer and not on the ranges.
             Procs().commandEncoderCopyBufferToBuffer(encoder, ApiBuffer(buffer), 0,
                                                      ApiBuffer(buffer), 8, 4);
         },
         std::string("Source and destination are the same buffer ([Buffer \"b\"]).\n"
                     " - While encoding [CommandEncoder \"enc\"].CopyBufferToBuffer([Buffer "
                     "\"b\"], 0, [Buffer \"b\"], 8, 4).\n") +
             kFinishing},
        {"CopySizeBeforeOffsets",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             auto* self = static_cast<CommandEncoderFailureTest*>(test);
             BufferBase* source = self->MakeBuffer(kCopyBoth, 16);
             BufferBase* destination = self->MakeBuffer(kCopyBoth, 16);
             // Both the source offset 2 and the size 6 break the rule of multiples of 4. The
             // expected message names the size, which fixes that the size is checked before the
             // offsets.
             Procs().commandEncoderCopyBufferToBuffer(encoder, ApiBuffer(source), 2,
                                                      ApiBuffer(destination), 0, 6);
         },
         std::string("Copy size (6) is not a multiple of 4.\n"
                     " - While encoding [CommandEncoder \"enc\"].CopyBufferToBuffer([Buffer "
                     "\"b\"], 2, [Buffer \"b\"], 0, 6).\n") +
             kFinishing},
        {"ClearBufferRangePastTheEnd",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             BufferBase* buffer =
                 static_cast<CommandEncoderFailureTest*>(test)->MakeBuffer(kCopyBoth, 16);
             // Offset 8 and size 12 are both aligned and each is below 16, but 8 + 12 = 20 is past
             // the end. The sum is what has to be caught.
             Procs().commandEncoderClearBuffer(encoder, ApiBuffer(buffer), 8, 12);
         },
         std::string("Buffer range (offset: 8, size: 12) doesn't fit in the size (16) of [Buffer "
                     "\"b\"].\n"
                     " - While encoding [CommandEncoder \"enc\"].ClearBuffer([Buffer \"b\"], 8, "
                     "12).\n") +
             kFinishing},
        {"ClearBufferWithoutCopyDst",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             // The buffer lacks CopyDst, while the range 0 to 16 is aligned and covers it exactly,
             // so usage is the rule that fails. The usage check adds a context line of its own,
             // placed before the encoding one.
             BufferBase* buffer = static_cast<CommandEncoderFailureTest*>(test)->MakeBuffer(
                 WGPUBufferUsage_CopySrc, 16);
             Procs().commandEncoderClearBuffer(encoder, ApiBuffer(buffer), 0, 16);
         },
         std::string("[Buffer \"b\"] usage (BufferUsage::CopySrc) doesn't include "
                     "BufferUsage::CopyDst.\n"
                     " - While validating buffer [Buffer \"b\"] usage.\n"
                     " - While encoding [CommandEncoder \"enc\"].ClearBuffer([Buffer \"b\"], 0, "
                     "16).\n") +
             kFinishing},
        {"ClearBufferUnalignedOffset",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             BufferBase* buffer =
                 static_cast<CommandEncoderFailureTest*>(test)->MakeBuffer(kCopyBoth, 16);
             // The range 2 to 6 fits in 16 bytes and the size is a multiple of 4, which leaves the
             // offset's alignment as the failing rule.
             Procs().commandEncoderClearBuffer(encoder, ApiBuffer(buffer), 2, 4);
         },
         std::string("Offset (2) is not a multiple of 4 bytes,\n"
                     " - While encoding [CommandEncoder \"enc\"].ClearBuffer([Buffer \"b\"], 2, "
                     "4).\n") +
             kFinishing},
        {"CopyBufferToBufferUnalignedOffset",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             auto* self = static_cast<CommandEncoderFailureTest*>(test);
             BufferBase* source = self->MakeBuffer(kCopyBoth, 16);
             BufferBase* destination = self->MakeBuffer(kCopyBoth, 16);
             // Same source offset as in CopySizeBeforeOffsets, but with a valid size of 4, so
             // validation gets as far as the offsets. The message prints both offsets even though
             // the destination's 0 is fine.
             Procs().commandEncoderCopyBufferToBuffer(encoder, ApiBuffer(source), 2,
                                                      ApiBuffer(destination), 0, 4);
         },
         std::string("Source offset (2) or destination offset (0) is not a multiple of 4 bytes,\n"
                     " - While encoding [CommandEncoder \"enc\"].CopyBufferToBuffer([Buffer "
                     "\"b\"], 2, [Buffer \"b\"], 0, 4).\n") +
             kFinishing},
        {"CopyBufferToBufferPastTheSource",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             auto* self = static_cast<CommandEncoderFailureTest*>(test);
             BufferBase* source = self->MakeBuffer(kCopyBoth, 16);
             // The destination is 64 bytes so that it can take the copy. The source range ends at
             // 8 + 12 = 20, past its 16 bytes, and the extra context line says "source", which
             // matters because both buffers print as "b".
             BufferBase* destination = self->MakeBuffer(kCopyBoth, 64);
             Procs().commandEncoderCopyBufferToBuffer(encoder, ApiBuffer(source), 8,
                                                      ApiBuffer(destination), 0, 12);
         },
         std::string("Copy range (offset: 8, size: 12) does not fit in [Buffer \"b\"] size (16).\n"
                     " - While validating source [Buffer \"b\"] copy size.\n"
                     " - While encoding [CommandEncoder \"enc\"].CopyBufferToBuffer([Buffer "
                     "\"b\"], 8, [Buffer \"b\"], 0, 12).\n") +
             kFinishing},
        {"WriteBufferUnalignedSize",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             BufferBase* buffer =
                 static_cast<CommandEncoderFailureTest*>(test)->MakeBuffer(kCopyBoth, 16);
             const uint8_t data[3] = {1, 2, 3};
             // Offset 4 is aligned and 4 + 3 = 7 fits in the buffer, so the size of 3 is what
             // fails. The data pointer is printed as "..." in the context, which keeps the message
             // the same from run to run.
             Procs().commandEncoderWriteBuffer(encoder, ApiBuffer(buffer), 4, data, 3);
         },
         std::string("Size (3) is not a multiple of 4.\n"
                     " - While encoding [CommandEncoder \"enc\"].WriteBuffer([Buffer \"b\"], 4, "
                     "..., 3).\n") +
             kFinishing},
        {"CopyBufferToTextureUnalignedOffset",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             auto* self = static_cast<CommandEncoderFailureTest*>(test);
             BufferBase* buffer = self->MakeBuffer(kCopyBoth, 4096);
             TextureBase* texture = self->MakeCopyTexture();
             WGPUTexelCopyBufferInfo source = self->BufferInfo(buffer, 256, 4);
             // RGBA8Unorm has 4 bytes per texel, so offset 2 is not on a texel boundary. The data
             // would still fit: 2 + 3 * 256 + 16 = 786 bytes of 4096.
             source.layout.offset = 2;
             WGPUTexelCopyTextureInfo destination = self->TextureInfo(texture);
             WGPUExtent3D size = {4, 4, 1};
             Procs().commandEncoderCopyBufferToTexture(encoder, &source, &destination, &size);
         },
         std::string("Offset (2) is not a multiple of the texel block byte size (4).\n"
                     " - While encoding [CommandEncoder \"enc\"].CopyBufferToTexture([Buffer "
                     "\"b\"], [Texture (unlabeled 16x16 px, 2 layer, TextureFormat::RGBA8Unorm)], "
                     "[Extent3D width:4, height:4, depthOrArrayLayers:1]).\n") +
             kFinishing},
        {"CopyTextureToBufferDepth24Plus",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             auto* self = static_cast<CommandEncoderFailureTest*>(test);
             BufferBase* buffer = self->MakeBuffer(kCopyBoth, 4096);
             // The texture allows CopySrc, and 16 rows of 256 bytes come to the buffer's 4096, so
             // usage and layout pass. What is refused is reading the depth aspect of this format
             // into a buffer.
             TextureBase* texture =
                 self->MakeTexture(WGPUTextureFormat_Depth24Plus, WGPUTextureUsage_CopySrc);
             WGPUTexelCopyTextureInfo source = self->TextureInfo(texture);
             WGPUTexelCopyBufferInfo destination = self->BufferInfo(buffer, 256, 16);
             WGPUExtent3D size = {16, 16, 1};
             Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
         },
         std::string(
             "The depth aspect of [Texture (unlabeled 16x16 px, TextureFormat::Depth24Plus)] "
             "format TextureFormat::Depth24Plus cannot be selected in a texture to buffer "
             "copy.\n"
             " - While encoding [CommandEncoder \"enc\"].CopyTextureToBuffer([Texture "
             "(unlabeled 16x16 px, TextureFormat::Depth24Plus)], [Buffer \"b\"], "
             "[Extent3D width:16, height:16, depthOrArrayLayers:1]).\n") +
             kFinishing},
        {"CopyTextureToTextureOverlappingLayers",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             auto* self = static_cast<CommandEncoderFailureTest*>(test);
             TextureBase* texture =
                 self->MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                                   WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst, 4);
             WGPUTexelCopyTextureInfo source = self->TextureInfo(texture);
             WGPUTexelCopyTextureInfo destination = self->TextureInfo(texture);
             // With depth 2 the source covers layers [0, 2) and the destination [1, 3), so layer 1
             // is in both. The texture has 4 layers, which keeps the destination in bounds and
             // leaves the overlap as the error.
             destination.origin.z = 1;
             WGPUExtent3D size = {4, 4, 2};
             Procs().commandEncoderCopyTextureToTexture(encoder, &source, &destination, &size);
         },
         std::string("Copy source and destination are overlapping layer ranges ([0, 2) and [1, "
                     "3)) of [Texture (unlabeled 16x16 px, 4 layer, TextureFormat::RGBA8Unorm)] "
                     "mip level 0\n"
                     " - While encoding [CommandEncoder \"enc\"].CopyTextureToTexture([Texture "
                     "(unlabeled 16x16 px, 4 layer, TextureFormat::RGBA8Unorm)], [Texture "
                     "(unlabeled 16x16 px, 4 layer, TextureFormat::RGBA8Unorm)], [Extent3D "
                     "width:4, height:4, depthOrArrayLayers:2]).\n") +
             kFinishing},
        {"CopyBufferToTextureUndefinedStride",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             auto* self = static_cast<CommandEncoderFailureTest*>(test);
             BufferBase* buffer = self->MakeBuffer(kCopyBoth, 4096);
             TextureBase* texture = self->MakeCopyTexture();
             WGPUTexelCopyBufferInfo source =
                 self->BufferInfo(buffer, 256, WGPU_COPY_STRIDE_UNDEFINED);
             WGPUTexelCopyTextureInfo destination = self->TextureInfo(texture);
             // Depth 2 means the copy needs to know where the second image starts, so rowsPerImage
             // may not be undefined. With a depth of 1 undefined strides are accepted, as
             // CommandBufferHoldsTheRecordedCommands shows.
             WGPUExtent3D size = {4, 4, 2};
             Procs().commandEncoderCopyBufferToTexture(encoder, &source, &destination, &size);
         },
         std::string("Copy depth (2) is > 1, but bytesPerRow (256) or rowsPerImage (undefined) "
                     "are not specified.\n"
                     " - While encoding [CommandEncoder \"enc\"].CopyBufferToTexture([Buffer "
                     "\"b\"], [Texture (unlabeled 16x16 px, 2 layer, TextureFormat::RGBA8Unorm)], "
                     "[Extent3D width:4, height:4, depthOrArrayLayers:2]).\n") +
             kFinishing},
    };
}

// Runs one recording on a fresh encoder and checks the delay as well as the text: nothing may
// reach the device while recording, and Finish then reports exactly one error.
TEST_P(CommandEncoderFailureTest, FinishReportsTheFirstError) {
    WGPUCommandEncoder encoder = MakeEncoder();
    GetParam().record(this, encoder);
    // Also catches a case whose set-up went wrong: an error from creating its buffer or texture
    // would appear here and not be mistaken for the one Finish reports.
    EXPECT_EQ(TakeError(), "");
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    EXPECT_EQ(TakeError(), GetParam().message);
    EXPECT_TRUE(FromAPI(commandBuffer)->IsError());
    // The object formatter marks error objects; the label part is the
    // command buffer's own.
    std::string label;
    FromAPI(commandBuffer)->FormatLabel(&label);
    EXPECT_EQ(label, "CommandBuffer from CommandEncoder \"enc\"");
    EXPECT_EQ(Printed(FromAPI(commandBuffer)),
              "[Invalid CommandBuffer from CommandEncoder \"enc\"]");
}

// The instantiation prefix is left empty, so a test's name is just the suite, the test and the
// case's name from the function below.
INSTANTIATE_TEST_SUITE_P(,
                         CommandEncoderFailureTest,
                         ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// Commands whose record fits the current block while their data block needs a new one that the
// memory cannot give (the test binary's array allocation fails). Each is an out-of-memory error
// reported by Finish, and the stream stays whole for the encoder's release to free: a record left
// without its data block sent FreeCommands past the end of the block.
struct CommandWithoutMemoryCase {
    // Used as the gtest name suffix, like FailureCase::name.
    const char* name;
    // Arms the allocation failure itself, after the set-up that needs memory, and disarms it
    // before returning so that Finish runs with normal allocation.
    std::function<void(CommandEncoderTest*, WGPUCommandEncoder)> record;
};

// Opens MakeBuffer to the lambdas, as CommandEncoderFailureTest does for its own helpers.
class CommandWithoutMemoryTest : public CommandEncoderTest,
                                 public ::testing::WithParamInterface<CommandWithoutMemoryCase> {
  public:
    using CommandEncoderTest::MakeBuffer;
};

std::vector<CommandWithoutMemoryCase> CommandWithoutMemoryCases() {
    return {
        {"WriteBufferData",
         [](CommandEncoderTest* test, WGPUCommandEncoder encoder) {
             BufferBase* buffer =
                 static_cast<CommandWithoutMemoryTest*>(test)->MakeBuffer(kCopyBoth, 8192);
             // Recorded while allocation still works, so that a block is there for the WriteBuffer
             // record. The 8192 bytes of data then need a new block, and it is the second of the
             // two allocations that fails.
             Procs().commandEncoderClearBuffer(encoder, ApiBuffer(buffer), 0, 4);
             // Lasts to the end of the lambda, so it covers the WriteBuffer call but not the
             // Finish that follows in the test body.
             ScopedArrayAllocationFailure noMoreBlocks;
             static const uint8_t kData[8192] = {};
             Procs().commandEncoderWriteBuffer(encoder, ApiBuffer(buffer), 0, kData, sizeof(kData));
         }},
        {"DebugGroupLabel",
         [](CommandEncoderTest*, WGPUCommandEncoder encoder) {
             // Plays the part of the ClearBuffer above: it brings in the first block, so that the
             // push's record fits and its label does not.
             Procs().commandEncoderInsertDebugMarker(encoder, {"first", WGPU_STRLEN});
             ScopedArrayAllocationFailure noMoreBlocks;
             // std::string gets its storage from plain operator new and not from the array form,
             // so building the 6000 characters works even while array allocation fails.
             const std::string label(6000, 'g');
             Procs().commandEncoderPushDebugGroup(encoder, {label.data(), label.size()});
         }},
        {"PassDebugMarker",
         [](CommandEncoderTest*, WGPUCommandEncoder encoder) {
             // The pass is begun before the failure is armed, so the compute pass record goes into
             // the stream normally and the marker inside the pass is what runs out of memory.
             WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
             {
                 ScopedArrayAllocationFailure noMoreBlocks;
                 const std::string marker(6000, 'm');
                 Procs().computePassEncoderInsertDebugMarker(pass, {marker.data(), marker.size()});
             }
             // Released without End, which would invalidate the encoder by itself. The
             // out-of-memory error came earlier, though, and the first error is the one Finish
             // reports.
             Procs().computePassEncoderRelease(pass);
         }},
    };
}

// The release named here happens in TearDown: no expectation covers it, but walking a broken
// stream there would crash or trip a sanitizer.
TEST_P(CommandWithoutMemoryTest, FinishReportsOutOfMemoryAndReleaseFreesTheStream) {
    WGPUCommandEncoder encoder = MakeEncoder();
    GetParam().record(this, encoder);
    EXPECT_EQ(TakeError(), "");
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    // Out-of-memory errors carry no call context, only where they were made.
    const std::string error = TakeError();
    // rfind with position 0 can match just at the start, so this is a prefix test. What follows
    // the context line, such as where the error was made, is left unchecked and is printed on
    // failure.
    EXPECT_EQ(error.rfind("Failed to allocate memory for a recorded command.\n"
                          " - While finishing [CommandEncoder \"enc\"].\n",
                          0),
              0u)
        << error;
    EXPECT_TRUE(FromAPI(commandBuffer)->IsError());
}

INSTANTIATE_TEST_SUITE_P(,
                         CommandWithoutMemoryTest,
                         ::testing::ValuesIn(CommandWithoutMemoryCases()),
                         [](const ::testing::TestParamInfo<CommandWithoutMemoryCase>& info) {
                             return std::string(info.param.name);
                         });

// The pass side of the encoding context: passes do not exist yet, so a
// buffer stands in for the pass encoder.
TEST_F(CommandEncoderTest, OpenPassLocksTheEncoder) {
    WGPUCommandEncoder encoder = MakeEncoder();
    BufferBase* pass = MakeBuffer(kCopyBoth, 16);
    EncodingContext* context = FromAPI(encoder)->GetEncodingContext();
    // Makes the pass the current encoder. From here the context accepts calls from the pass and
    // refuses those of the command encoder until the pass is exited.
    context->EnterPass(pass);
    EXPECT_FALSE(context->ValidateCanEncodeOn(pass).IsError());

    // The command encoder records while the pass holds the lock. The error is kept for Finish, but
    // the status turns to Errored immediately.
    Procs().commandEncoderInsertDebugMarker(encoder, {"m", WGPU_STRLEN});
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(context->GetStatus(), EncodingContext::Status::Errored);
    // The pass was the accepted caller a moment ago; once the recording has an error it is refused
    // too, with the general message and not the original one.
    MaybeError ended = context->ValidateCanEncodeOn(pass);
    ASSERT_TRUE(ended.IsError());
    EXPECT_EQ(ended.AcquireError()->GetMessage(),
              "Recording in an already invalidated [Buffer \"b\"].");

    // The pass is still open at this point, yet Finish reports the earlier lock error and not the
    // unended pass.
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "Recording in [CommandEncoder \"enc\"] which is locked while [Buffer \"b\"] is "
              "open.\n"
              " - While encoding [CommandEncoder \"enc\"].InsertDebugMarker(m).\n" +
                  std::string(kFinishing));
}

// Two routes to the same message: Finish finding a pass still open, and the pass being dropped
// before Finish. Both must read the same to the application.
TEST_F(CommandEncoderTest, PassLeftOpenFailsFinish) {
    BufferBase* pass = MakeBuffer(kCopyBoth, 16);
    const std::string expected =
        "Command buffer recording ended before [Buffer \"b\"] was ended.\n" +
        std::string(kFinishing);

    WGPUCommandEncoder open = MakeEncoder();
    FromAPI(open)->GetEncodingContext()->EnterPass(pass);
    Finish(open);
    EXPECT_EQ(TakeError(), expected);

    // A pass encoder released while open invalidates its parent.
    WGPUCommandEncoder released = MakeEncoder();
    EncodingContext* context = FromAPI(released)->GetEncodingContext();
    context->EnterPass(pass);
    // Called while the pass is still current, this records the error itself, so the status is
    // Errored before Finish. Called after the parent finished, it does nothing, as
    // EndOfAPassAfterItsEncoderFinishedUnderTheDeviceLock checks.
    context->EnsurePassExited(pass);
    EXPECT_EQ(context->GetStatus(), EncodingContext::Status::Errored);
    Finish(released);
    EXPECT_EQ(TakeError(), expected);
}

// Records a mixture of commands, then reads the stream back in order. Several arguments are ones
// the encoder has to resolve, such as the whole-size marker, undefined strides and the All aspect,
// so the records show the resolved values.
TEST_F(CommandEncoderTest, CommandBufferHoldsTheRecordedCommands) {
    BufferBase* source = MakeBuffer(kCopyBoth, 4096);
    BufferBase* destination = MakeBuffer(kCopyBoth, 4096);
    TextureBase* texture = MakeCopyTexture();

    WGPUCommandEncoder encoder = MakeEncoder();
    Procs().commandEncoderPushDebugGroup(encoder, {"group", WGPU_STRLEN});
    Procs().commandEncoderCopyBufferToBuffer(encoder, ApiBuffer(source), 4, ApiBuffer(destination),
                                             8, 12);
    Procs().commandEncoderClearBuffer(encoder, ApiBuffer(destination), 16, WGPU_WHOLE_SIZE);
    const uint8_t data[4] = {1, 2, 3, 4};
    Procs().commandEncoderWriteBuffer(encoder, ApiBuffer(destination), 4, data, 4);
    Procs().commandEncoderInsertDebugMarker(encoder, {"marker", WGPU_STRLEN});
    Procs().commandEncoderPopDebugGroup(encoder);
    // Both strides are undefined, which is allowed because the copy below is a single row in a
    // single layer.
    WGPUTexelCopyBufferInfo bufferInfo = BufferInfo(source, WGPU_COPY_STRIDE_UNDEFINED);
    WGPUTexelCopyTextureInfo textureInfo = TextureInfo(texture);
    WGPUExtent3D size = {4, 1, 1};
    Procs().commandEncoderCopyBufferToTexture(encoder, &bufferInfo, &textureInfo, &size);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");

    CommandBufferBase* base = FromAPI(commandBuffer);
    // The destination buffer is used by three commands and the source by two, but the usages are
    // sets, so the count is 2.
    EXPECT_EQ(base->GetResourceUsages().topLevelBuffers.size(), 2u);
    EXPECT_EQ(base->GetResourceUsages().topLevelTextures.size(), 1u);
    // The encoder handed its sets over.
    EXPECT_TRUE(FromAPI(encoder)->AcquireResourceUsages().topLevelBuffers.empty());

    CommandIterator* commands = base->GetCommands();
    Command id;
    // Reading follows a fixed pattern: the id, then the record of exactly that type, then the data
    // stored behind it. Nothing in the iterator calls tells the reader about a mismatch, so the id
    // is asserted before the record is read with its type.
    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::PushDebugGroup);
    auto* push = commands->NextCommand<PushDebugGroupCmd>();
    // The label is stored with its terminator, so 6 characters are read for "group". Reading
    // `length` characters alone would leave out the zero that the std::string constructor relies
    // on.
    EXPECT_EQ(std::string(commands->NextData<char>(push->length + 1)), "group");

    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::CopyBufferToBuffer);
    auto* copy = commands->NextCommand<CopyBufferToBufferCmd>();
    EXPECT_EQ(copy->source.Get(), source);
    EXPECT_EQ(copy->sourceOffset, 4u);
    EXPECT_EQ(copy->destination.Get(), destination);
    EXPECT_EQ(copy->destinationOffset, 8u);
    EXPECT_EQ(copy->size, 12u);

    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::ClearBuffer);
    auto* clear = commands->NextCommand<ClearBufferCmd>();
    EXPECT_EQ(clear->offset, 16u);
    // The whole-size marker was replaced while recording by the rest of the buffer, 4096 - 16 =
    // 4080 bytes, so a reader of the stream does not have to know the marker.
    EXPECT_EQ(clear->size, 4096u - 16u);

    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::WriteBuffer);
    auto* write = commands->NextCommand<WriteBufferCmd>();
    EXPECT_EQ(write->offset, 4u);
    ASSERT_EQ(write->size, 4u);
    // The bytes were copied into the stream behind the record. They must be read even if their
    // content did not matter, because that is what moves the iterator on to the next id.
    EXPECT_EQ(std::memcmp(commands->NextData<uint8_t>(4), data, 4), 0);

    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::InsertDebugMarker);
    auto* marker = commands->NextCommand<InsertDebugMarkerCmd>();
    EXPECT_EQ(std::string(commands->NextData<char>(marker->length + 1)), "marker");

    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::PopDebugGroup);
    // The record carries nothing to check but still has to be consumed before the next id can be
    // read.
    commands->NextCommand<PopDebugGroupCmd>();

    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::CopyBufferToTexture);
    auto* upload = commands->NextCommand<CopyBufferToTextureCmd>();
    // The undefined strides were filled in: 4 texels of 4 bytes, aligned to
    // 256, and one row per image.
    EXPECT_EQ(upload->source.bytesPerRow, 256u);
    EXPECT_EQ(upload->source.rowsPerImage, 1u);
    EXPECT_EQ(upload->destination.texture.Get(), texture);
    // The copy was recorded with the All aspect; for a color format it is stored as Color.
    EXPECT_EQ(upload->destination.aspect, Aspect::Color);
    EXPECT_EQ(upload->copySize.width, 4u);

    // No id is left, which proves that the encoder recorded no extra commands beyond the seven
    // read above.
    EXPECT_FALSE(commands->NextCommandId(&id));
    commands->Reset();

    EXPECT_FALSE(base->ValidateCanUseInSubmitNow().IsError());
    // Destroy stands in for a submission here. Afterwards the command buffer is refused with the
    // "more than once" message and its command stream is empty, so the recorded references are
    // gone.
    base->Destroy();
    MaybeError submit = base->ValidateCanUseInSubmitNow();
    ASSERT_TRUE(submit.IsError());
    EXPECT_EQ(submit.AcquireError()->GetMessage(),
              "[CommandBuffer from CommandEncoder \"enc\"] cannot be submitted more than once.");
    EXPECT_TRUE(base->GetCommands()->IsEmpty());
}

TEST_F(CommandEncoderTest, ReleasingAnUnfinishedEncoderFreesItsCommands) {
    BufferBase* source = MakeBuffer(kCopyBoth, 64);
    BufferBase* destination = MakeBuffer(kCopyBoth, 64);
    // Made directly, not through MakeEncoder, because this test releases the encoder itself and an
    // entry in mEncoders would release it a second time. The null descriptor covers creation
    // without one.
    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    Procs().commandEncoderCopyBufferToBuffer(encoder, ApiBuffer(source), 0, ApiBuffer(destination),
                                             0, 64);
    // Leaves a group open and a label in the stream, so the release has to skip over data as well
    // as drop the buffer references of the copy record.
    Procs().commandEncoderPushDebugGroup(encoder, {"open", WGPU_STRLEN});
    Procs().commandEncoderRelease(encoder);
    // The sanitizer's leak check sees the references the records held.
    EXPECT_EQ(TakeError(), "");
}

// A pass encoder as the encoding context sees it: an object that becomes the
// current encoder while it is open. The pass encoders themselves record
// through the same context calls used here.
class FakePassEncoder final : public ApiObjectBase {
  public:
    // WGPU_STRLEN makes the label a null-terminated string. The base class keeps the device and
    // label, which is what the error messages need to name the pass.
    FakePassEncoder(DeviceBase* device, const char* label)
        : ApiObjectBase(device, StringView{label, WGPU_STRLEN}) {}
    // The object formatter takes the type name from here, so the messages read [RenderPassEncoder
    // "pass"].
    ObjectType GetType() const override { return ObjectType::RenderPassEncoder; }

  private:
    // Private, so the object can't live on the stack or be deleted directly: its reference count
    // decides when it goes, and holders use Ref.
    ~FakePassEncoder() override = default;
    void DestroyImpl() override {}
};

// One attempt that records nothing, as a pass call with no arguments does.
bool TryEmptyCall(EncodingContext* context, const ApiObjectBase* encoder, const char* format) {
    // The callback always succeeds, so a false result comes from the context's state and not from
    // the command. `encoder` is passed twice: first as the caller to validate, then as the
    // argument for the `%s` in `format`.
    return context->TryEncode(
        encoder, [](CommandAllocator*) -> MaybeError { return {}; }, format, encoder);
}

// Adds a fake pass and further devices to the fixture. Objects on those devices have their own
// lists, because they have to go before their device, and the base fixture's lists are released
// too late for that.
class EncodingContextTest : public CommandEncoderTest {
  protected:
    void SetUp() override {
        CommandEncoderTest::SetUp();
        // Needs the device, so it comes after the base SetUp. AcquireRef takes over the reference
        // the new object starts with; adding another would leak it.
        mPass = AcquireRef(new FakePassEncoder(Device(), "pass"));
    }
    // Order matters: the pass first, then the encoders on the extra devices, then those devices,
    // and the base fixture with the main device at the end.
    void TearDown() override {
        mPass = nullptr;
        for (WGPUCommandEncoder encoder : mOtherDeviceEncoders) {
            Procs().commandEncoderRelease(encoder);
        }
        for (WGPUDevice device : mOtherDevices) {
            Procs().deviceRelease(device);
        }
        CommandEncoderTest::TearDown();
    }

    // A device of the same adapter with one toggle on (none for null) and
    // `extraFeature`, reporting its uncaptured errors into mErrors.
    WGPUDevice MakeDeviceWithToggle(const char* toggle,
                                    WGPUFeatureName extraFeature = WGPUFeatureName_ShaderF16) {
        WGPUDeviceDescriptor descriptor = {};
        // The extra device reports into the same list as the main one, so TakeError works for
        // both, though it can't tell which device an error came from.
        RecordUncapturedErrors(&descriptor);
        std::vector<const char*> toggles;
        if (toggle != nullptr) {
            toggles.push_back(toggle);
        }
        // Implicit synchronization is requested for each extra device, whatever the toggle.
        // `toggles` holds pointers to the caller's strings, which must live through this call.
        WGPUDevice device = RequestToggledDevice(
            descriptor, toggles, {WGPUFeatureName_ImplicitDeviceSynchronization, extraFeature});
        mOtherDevices.push_back(device);
        return device;
    }

    // Uses the label "enc" again so that messages match those of the main device. Command buffers
    // finished from these encoders should not go through Finish(): its list is released after the
    // extra devices, so the tests release them by hand.
    WGPUCommandEncoder MakeEncoderOn(WGPUDevice device, WGPUChainedStruct* chain = nullptr) {
        WGPUCommandEncoderDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.label = {"enc", WGPU_STRLEN};
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, &descriptor);
        mOtherDeviceEncoders.push_back(encoder);
        return encoder;
    }

    // The fixture's own reference keeps the pass alive while a context holds it as the current
    // encoder.
    Ref<FakePassEncoder> mPass;
    std::vector<WGPUDevice> mOtherDevices;
    std::vector<WGPUCommandEncoder> mOtherDeviceEncoders;
};

// The calls that create objects (BeginRenderPass, a render pass's End) hold
// the device lock for the whole call. On a finished encoder their error goes
// to the device at once, which takes the lock again on the same thread: that
// must neither deadlock nor run the application's callback under the lock.
TEST_F(EncodingContextTest, BeginRenderPassOnAFinishedEncoderUnderTheDeviceLock) {
    WGPUCommandEncoder encoder = MakeEncoder();
    Finish(encoder);
    ASSERT_EQ(TakeError(), "");
    EncodingContext* context = FromAPI(encoder)->GetEncodingContext();
    {
        // Held for the whole block, as an object-creating call would do. The attempt below reports
        // an error while this thread already owns the lock.
        DeviceLockGuard lock = Device()->GetScopedLock();
        // Guards the test's premise: if the lock were not really held, the rest would pass without
        // checking the deferred callback.
        ASSERT_TRUE(
            DeviceLockGuard::IsHeldByThisThread(Device()->GetMutexHeldForQueueWait().Get()));
        EXPECT_FALSE(TryEmptyCall(context, FromAPI(encoder), "encoding %s.BeginRenderPass()."));
        // Reported, but the callback waits until the lock is released.
        EXPECT_TRUE(mErrors.empty());
    }
    EXPECT_EQ(TakeError(),
              "[CommandEncoder \"enc\"] is already finished.\n"
              " - While encoding [CommandEncoder \"enc\"].BeginRenderPass().\n");
}

TEST_F(EncodingContextTest, EndOfAPassAfterItsEncoderFinishedUnderTheDeviceLock) {
    WGPUCommandEncoder encoder = MakeEncoder();
    EncodingContext* context = FromAPI(encoder)->GetEncodingContext();
    // The pass is left open on purpose, so Finish fails with the unended pass and the later End
    // finds a parent that is finished.
    context->EnterPass(mPass.Get());
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "Command buffer recording ended before [RenderPassEncoder \"pass\"] was ended.\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
    {
        DeviceLockGuard lock = Device()->GetScopedLock();
        // The pass was current when Finish ran, but the finished state decides the message: it
        // names the parent encoder and not the open pass.
        EXPECT_FALSE(TryEmptyCall(context, mPass.Get(), "encoding %s.End()."));
        EXPECT_TRUE(mErrors.empty());
    }
    EXPECT_EQ(TakeError(),
              "Parent encoder of [RenderPassEncoder \"pass\"] is already finished.\n"
              " - While encoding [RenderPassEncoder \"pass\"].End().\n");
    // The pass's destruction after its parent finished reports nothing more.
    context->EnsurePassExited(mPass.Get());
    EXPECT_EQ(TakeError(), "");
}

// Which message ValidateCanEncodeOn gives in each state of the recording.
struct StateCase {
    // Gives the gtest name suffix, as in the other case lists.
    const char* name;
    // Brings the context of a fresh encoder "enc" into the state.
    std::function<void(EncodingContext*, CommandEncoder*, ApiObjectBase* pass)> setUp;
    // Whether the pass, rather than the encoder, records.
    bool passRecords;
    // An empty string stands for "no error": the test turns a successful result into "" before
    // comparing.
    const char* message;
};

// The cases pair up by state: an open, a locked and a finished recording appear with the pass as
// caller or with the encoder, because the same state has to give a different answer depending on
// who records.
std::vector<StateCase> StateCases() {
    return {
        {"OpenEncoder", [](EncodingContext*, CommandEncoder*, ApiObjectBase*) {}, false, ""},
        {"OpenPass",
         [](EncodingContext* context, CommandEncoder*, ApiObjectBase* pass) {
             context->EnterPass(pass);
         },
         true, ""},
        {"LockedByOpenPass",
         [](EncodingContext* context, CommandEncoder*, ApiObjectBase* pass) {
             // The same state as OpenPass; what differs is the caller. The encoder is locked out
             // and the message names the pass that holds the lock.
             context->EnterPass(pass);
         },
         false,
         "Recording in [CommandEncoder \"enc\"] which is locked while [RenderPassEncoder "
         "\"pass\"] is open."},
        {"EndedPass",
         [](EncodingContext* context, CommandEncoder*, ApiObjectBase* pass) {
             context->EnterPass(pass);
             // Exits the pass normally with empty usages. The encoder could record again, but the
             // pass asks, and since it is no longer current it is told that it has ended.
             context->ExitComputePass(pass, {});
         },
         true,
         "Commands cannot be recorded in [RenderPassEncoder \"pass\"] which has already been "
         "ended."},
        {"FinishedEncoder",
         [](EncodingContext* context, CommandEncoder*, ApiObjectBase*) {
             EXPECT_FALSE(context->Finish().IsError());
         },
         false, "[CommandEncoder \"enc\"] is already finished."},
        {"FinishedParent",
         [](EncodingContext* context, CommandEncoder*, ApiObjectBase*) {
             // The pass was not entered here, and still the finished parent is reported, so that
             // check comes before the question of whether the pass was open.
             EXPECT_FALSE(context->Finish().IsError());
         },
         true, "Parent encoder of [RenderPassEncoder \"pass\"] is already finished."},
        {"Errored",
         [](EncodingContext* context, CommandEncoder*, ApiObjectBase*) {
             // The text "first" does not show up in the expected message: later callers learn that
             // the recording is invalid, while the original error is held for Finish.
             context->HandleError(VELT_VALIDATION_ERROR("first"));
         },
         false, "Recording in an already invalidated [CommandEncoder \"enc\"]."},
        {"PassLeftOpenWhenReleased",
         [](EncodingContext* context, CommandEncoder*, ApiObjectBase* pass) {
             context->EnterPass(pass);
             // Same state as an explicit error, reached by dropping a pass that was still open, so
             // the encoder gets the same message.
             context->EnsurePassExited(pass);
         },
         false, "Recording in an already invalidated [CommandEncoder \"enc\"]."},
        {"Destroyed",
         [](EncodingContext* context, CommandEncoder*, ApiObjectBase*) { context->Destroy(); },
         false, "Recording in a destroyed [CommandEncoder \"enc\"]."},
    };
}

class EncodingContextStateTest : public EncodingContextTest,
                                 public ::testing::WithParamInterface<StateCase> {};

TEST_P(EncodingContextStateTest, ValidateCanEncodeOn) {
    CommandEncoder* encoder = FromAPI(MakeEncoder());
    EncodingContext* context = encoder->GetEncodingContext();
    GetParam().setUp(context, encoder, mPass.Get());
    // The two branches point to unrelated classes, so one is cast to the common base to give the
    // conditional a type.
    const ApiObjectBase* caller =
        GetParam().passRecords ? static_cast<const ApiObjectBase*>(mPass.Get()) : encoder;
    MaybeError result = context->ValidateCanEncodeOn(caller);
    const std::string message = result.IsError() ? result.AcquireError()->GetMessage() : "";
    EXPECT_EQ(message, GetParam().message);
    // Discards whatever the set-up reported to the device; this test judges just the returned
    // message.
    TakeErrors();
}

INSTANTIATE_TEST_SUITE_P(,
                         EncodingContextStateTest,
                         ::testing::ValuesIn(StateCases()),
                         [](const ::testing::TestParamInfo<StateCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EncodingContextTest, ErrorEncoderRefusesEveryCall) {
    WGPUCommandEncoderDescriptor descriptor = {};
    descriptor.label = {"bad", WGPU_STRLEN};
    // Built directly as an error object and owned by this Ref, so it doesn't pass through the
    // fixture's list.
    Ref<CommandEncoder> error = CommandEncoder::MakeError(Device(), descriptor.label);
    EncodingContext* context = error->GetEncodingContext();
    EXPECT_EQ(context->GetStatus(), EncodingContext::Status::ErrorAtCreation);
    MaybeError result = context->ValidateCanEncodeOn(error.Get());
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetMessage(),
              "Recording in an error [Invalid CommandEncoder \"bad\"].");

    // An error object that asks to record in an open recording is refused
    // before the lock check.
    CommandEncoder* valid = FromAPI(MakeEncoder());
    // The context itself is open and valid here; the refusal comes from the caller being an error
    // object.
    MaybeError foreign = valid->GetEncodingContext()->ValidateCanEncodeOn(error.Get());
    ASSERT_TRUE(foreign.IsError());
    EXPECT_EQ(foreign.AcquireError()->GetMessage(),
              "Recording in an error [Invalid CommandEncoder \"bad\"].");
}

// With enable_immediate_error_handling the first error reaches the device
// when it happens, with its debug groups, and Finish still fails: the
// stream misses the failed call.
TEST_F(EncodingContextTest, ImmediateErrorHandlingReportsAtOnceAndFinishStillFails) {
    // The toggle applies to a whole device, so a separate one is needed and the main device keeps
    // its delayed reporting.
    WGPUDevice device = MakeDeviceWithToggle("enable_immediate_error_handling");
    ASSERT_NE(device, nullptr);
    WGPUCommandEncoder encoder = MakeEncoderOn(device);
    Procs().commandEncoderPushDebugGroup(encoder, {"group", WGPU_STRLEN});
    Procs().commandEncoderInjectValidationError(encoder, {"now", WGPU_STRLEN});
    EXPECT_EQ(TakeError(),
              "now\n - While injecting validation error: now.\n"
              "\nDebug group stack:\n > \"group\"\n");
    // Every later call is refused, and reported at once too.
    Procs().commandEncoderPopDebugGroup(encoder);
    EXPECT_EQ(TakeError(),
              "Recording in an already invalidated [CommandEncoder \"enc\"].\n"
              " - While encoding [CommandEncoder \"enc\"].PopDebugGroup().\n"
              "\nDebug group stack:\n > \"group\"\n");

    // Finish reports a new message of its own and not the injected one again, since that has
    // already reached the device. The debug group stack is not repeated either.
    WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
    EXPECT_EQ(TakeError(),
              "Command encoding was invalidated by an error reported when it happened.\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
    EXPECT_TRUE(FromAPI(commandBuffer)->IsError());
    Procs().commandBufferRelease(commandBuffer);
}

// Without validation an unmatched PopDebugGroup is recorded but must not
// wrap the group count, which would fail Finish with a huge count.
TEST_F(EncodingContextTest, UnmatchedPopWithoutValidationKeepsTheCountAtZero) {
    // Skipping validation lets the first pop through, where the other tests have it refused.
    WGPUDevice device = MakeDeviceWithToggle("skip_validation");
    ASSERT_NE(device, nullptr);
    WGPUCommandEncoder encoder = MakeEncoderOn(device);
    // The count goes 0, stays 0 on this pop, then 1 on the push and 0 on the last pop, so Finish
    // sees a balanced recording and succeeds.
    Procs().commandEncoderPopDebugGroup(encoder);
    Procs().commandEncoderPushDebugGroup(encoder, {"a", WGPU_STRLEN});
    Procs().commandEncoderPopDebugGroup(encoder);
    WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
    EXPECT_EQ(TakeError(), "");
    EXPECT_FALSE(FromAPI(commandBuffer)->IsError());
    Procs().commandBufferRelease(commandBuffer);
}

TEST_F(EncodingContextTest, QueryWritesMakeQueriesAvailableAndTrackTheSet) {
    QuerySetBase* querySet = MakeQuerySet(4);
    WGPUCommandEncoder encoder = MakeEncoder();
    // Index 2 marks the third of four queries. The flag is visible on the query set as soon as it
    // is recorded, without waiting for Finish.
    FromAPI(encoder)->TrackQueryAvailability(querySet, 2);
    EXPECT_EQ(querySet->GetQueryAvailability(), std::vector<bool>({false, false, true, false}));
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");
    // The set of used query sets moves from the encoder to the command buffer at Finish, so this
    // checks that tracking a query also recorded its set there.
    const auto& used = FromAPI(commandBuffer)->GetResourceUsages().usedQuerySets;
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(*used.begin(), querySet);
}

TEST_F(CommandEncoderTest, TextureCopiesReadAnUndefinedAspectAsAll) {
    BufferBase* buffer = MakeBuffer(kCopyBoth, 4096);
    TextureBase* source = MakeCopyTexture();
    TextureBase* destination = MakeCopyTexture();
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUTexelCopyBufferInfo bufferInfo = BufferInfo(buffer, 256, 4);
    WGPUTexelCopyTextureInfo sourceInfo = TextureInfo(source);
    WGPUTexelCopyTextureInfo destinationInfo = TextureInfo(destination);
    // Replaces the All that TextureInfo filled in, so the calls below receive the value a zeroed
    // struct would have.
    sourceInfo.aspect = WGPUTextureAspect_Undefined;
    destinationInfo.aspect = WGPUTextureAspect_Undefined;
    WGPUExtent3D size = {4, 4, 1};
    // The three copies form a chain: buffer to the first texture, that one to the second, and the
    // second back to the buffer. `sourceInfo` is therefore the destination of the first call, and
    // together the calls cover the aspect on both sides.
    Procs().commandEncoderCopyBufferToTexture(encoder, &bufferInfo, &sourceInfo, &size);
    Procs().commandEncoderCopyTextureToTexture(encoder, &sourceInfo, &destinationInfo, &size);
    Procs().commandEncoderCopyTextureToBuffer(encoder, &destinationInfo, &bufferInfo, &size);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");

    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    Command id;
    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::CopyBufferToTexture);
    EXPECT_EQ(commands->NextCommand<CopyBufferToTextureCmd>()->destination.aspect, Aspect::Color);
    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::CopyTextureToTexture);
    auto* copy = commands->NextCommand<CopyTextureToTextureCmd>();
    // Both sides are checked separately because each texture argument carries its own aspect. For
    // RGBA8Unorm, Undefined ends up as Color just as All does.
    EXPECT_EQ(copy->source.aspect, Aspect::Color);
    EXPECT_EQ(copy->destination.aspect, Aspect::Color);
    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::CopyTextureToBuffer);
    EXPECT_EQ(commands->NextCommand<CopyTextureToBufferCmd>()->source.aspect, Aspect::Color);
    commands->Reset();
}

// A texture whose CopyDst usage is internal only: an encoder in the Internal
// usage mode (from its descriptor or inside an internal usage scope) may
// copy into it, a default one may not.
TEST_F(EncodingContextTest, InternalUsagesAdmitInternalCopyDestinations) {
    // No toggle is wanted, just the feature that admits the internal usage descriptors for the
    // texture and the encoder.
    WGPUDevice device = MakeDeviceWithToggle(nullptr, WGPUFeatureName_VeltInternalUsages);
    ASSERT_NE(device, nullptr);
    WGPUVeltTextureInternalUsageDescriptor internalUsage = {};
    internalUsage.chain.sType = WGPUSType_VeltTextureInternalUsageDescriptor;
    // CopyDst is given here and left out of the public usage below, so whether a copy is accepted
    // depends on which usages the encoder looks at.
    internalUsage.internalUsage = WGPUTextureUsage_CopyDst;
    WGPUTextureDescriptor textureDescriptor = {};
    textureDescriptor.nextInChain = &internalUsage.chain;
    textureDescriptor.label = {"t", WGPU_STRLEN};
    textureDescriptor.usage = WGPUTextureUsage_TextureBinding;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    textureDescriptor.size = {4, 4, 1};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    WGPUTexture texture = Procs().deviceCreateTexture(device, &textureDescriptor);
    WGPUBufferDescriptor bufferDescriptor = {};
    bufferDescriptor.label = {"b", WGPU_STRLEN};
    bufferDescriptor.usage = WGPUBufferUsage_CopySrc;
    bufferDescriptor.size = 1024;
    WGPUBuffer buffer = Procs().deviceCreateBuffer(device, &bufferDescriptor);
    ASSERT_EQ(TakeError(), "");

    WGPUTexelCopyBufferInfo source = {};
    source.buffer = buffer;
    source.layout.bytesPerRow = 256;
    source.layout.rowsPerImage = 4;
    WGPUTexelCopyTextureInfo destination = {};
    destination.texture = texture;
    destination.aspect = WGPUTextureAspect_All;
    WGPUExtent3D size = {4, 4, 1};
    WGPUVeltEncoderInternalUsageDescriptor internalEncoder = {};
    internalEncoder.chain.sType = WGPUSType_VeltEncoderInternalUsageDescriptor;
    internalEncoder.useInternalUsages = 1;
    WGPUCommandEncoder internal = MakeEncoderOn(device, &internalEncoder.chain);
    // This encoder is in the Internal mode from its descriptor, so the texture's internal CopyDst
    // counts and Finish succeeds.
    Procs().commandEncoderCopyBufferToTexture(internal, &source, &destination, &size);
    WGPUCommandBuffer internalBuffer = Procs().commandEncoderFinish(internal, nullptr);
    EXPECT_EQ(TakeError(), "");
    EXPECT_FALSE(FromAPI(internalBuffer)->IsError());

    WGPUCommandEncoder scoped = MakeEncoderOn(device);
    {
        // The scope object switches the encoder's mode for the length of this block, which is why
        // the copy has to be inside it.
        CommandEncoder::InternalUsageScope scope = FromAPI(scoped)->MakeInternalUsageScope();
        Procs().commandEncoderCopyBufferToTexture(scoped, &source, &destination, &size);
    }
    // The scope's end restores the Default mode.
    Procs().commandEncoderCopyBufferToTexture(scoped, &source, &destination, &size);
    WGPUCommandBuffer scopedBuffer = Procs().commandEncoderFinish(scoped, nullptr);
    // The message prints the public usage, TextureBinding, and not the internal one, as the
    // encoder was back in its Default mode when this copy was checked.
    EXPECT_EQ(TakeError(),
              "[Texture \"t\"] usage (TextureUsage::TextureBinding) doesn't include "
              "TextureUsage::CopyDst.\n"
              " - While validating destination [Texture \"t\"] usage.\n"
              " - While encoding [CommandEncoder \"enc\"].CopyBufferToTexture([Buffer \"b\"], "
              "[Texture \"t\"], [Extent3D width:4, height:4, depthOrArrayLayers:1]).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
    EXPECT_TRUE(FromAPI(scopedBuffer)->IsError());

    // Released here and not through the fixture's lists, since these objects belong to the extra
    // device that EncodingContextTest::TearDown releases before the base lists.
    Procs().commandBufferRelease(internalBuffer);
    Procs().commandBufferRelease(scopedBuffer);
    Procs().bufferRelease(buffer);
    Procs().textureRelease(texture);
}

}  // namespace
}  // namespace velt::native
