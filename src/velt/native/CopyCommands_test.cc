// The copy commands' choices through the C interface on the null backend:
// which copies the device's toggles hand to a blit or split through a
// temporary buffer, the internal buffer copy, and context lines that print
// resolved arguments.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandTestHelpers.h"
#include "velt/native/Commands.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// Drives copy commands on a device created with chosen toggles and checks what the finished
// command buffer holds or which error comes out. A fixture makes the device and its objects, keeps
// their handles for release at the end, and walks the recorded command list. The parameterized
// part runs a table in which a row pairs toggles and one copy with the command identifiers
// expected from it. The later tests open individual records or compare error text, where the
// labels given by the helpers show up. A device has to exist before any helper makes an object,
// and an encoder has to be finished before its commands or its errors are read.
constexpr uint64_t kCopySrcDst = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
constexpr uint64_t kTextureCopyBoth = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;

// A device of its own per case, with the case's toggles on, and helpers
// that make labelled objects on it.
class CopyDeviceTest : public CommandObjectTest {
  protected:
    // Releases what the helpers collected, going from command buffers and encoders to the buffers
    // and textures they refer to, and the device last. Tests therefore never release a handle
    // themselves; doing so would release it twice.
    void TearDown() override {
        for (WGPUCommandBuffer commandBuffer : mCommandBuffers) {
            Procs().commandBufferRelease(commandBuffer);
        }
        for (WGPUCommandEncoder encoder : mEncoders) {
            Procs().commandEncoderRelease(encoder);
        }
        for (WGPUBuffer buffer : mOwnBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPUTexture texture : mOwnTextures) {
            Procs().textureRelease(texture);
        }
        // The device is still null when a test never made one or when its creation failed.
        if (mToggled != nullptr) {
            Procs().deviceRelease(mToggled);
        }
        CommandObjectTest::TearDown();
    }

    // Call once per test, before any helper that creates an object: there is one device slot, and
    // TearDown releases just that one. The fatal assertions return from this function only, so a
    // caller carries on after a failure here.
    void MakeToggledDevice(const std::vector<const char*>& toggles) {
        ASSERT_EQ(mToggled, nullptr);
        WGPUDeviceDescriptor descriptor = {};
        // The error recording goes into the descriptor, so it has to be set up before the device
        // is requested from it.
        RecordUncapturedErrors(&descriptor);
        mToggled = RequestToggledDevice(descriptor, toggles,
                                        {WGPUFeatureName_ImplicitDeviceSynchronization});
        ASSERT_NE(mToggled, nullptr);
    }

  public:
    // Returns the single error a step is expected to leave, or an empty string when there was
    // none. More than one fails the test, though the first is still returned. Tests that call it
    // several times count on a call yielding just the errors since the previous one.
    std::string TakeError() {
        std::vector<std::string> errors = TakeErrors();
        EXPECT_LE(errors.size(), 1u);
        return errors.empty() ? std::string() : errors[0];
    }

    // The default size holds the largest layout that Rows describes by default: 16 rows of 256
    // bytes are 4096. The label appears as [Buffer "b"] in the expected messages, so changing it
    // breaks those strings.
    WGPUBuffer Buffer(uint64_t usage = kCopySrcDst, uint64_t size = 4096) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.label = {"b", WGPU_STRLEN};
        descriptor.usage = usage;
        descriptor.size = size;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mToggled, &descriptor);
        mOwnBuffers.push_back(buffer);
        return buffer;
    }

    // Two array layers let a copy start at layer 1 or span two layers. With `levels` at 2 there is
    // also an 8 x 8 mip level 1 to copy into.
    WGPUTexture Texture(WGPUTextureFormat format, const char* label = "t", uint32_t levels = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.label = {label, WGPU_STRLEN};
        descriptor.usage = kTextureCopyBoth;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {16, 16, 2};
        descriptor.format = format;
        descriptor.mipLevelCount = levels;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(mToggled, &descriptor);
        mOwnTextures.push_back(texture);
        return texture;
    }

    // The label is part of the expected error text, which names [CommandEncoder "enc"].
    WGPUCommandEncoder Encoder() {
        WGPUCommandEncoderDescriptor descriptor = {};
        descriptor.label = {"enc", WGPU_STRLEN};
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mToggled, &descriptor);
        mEncoders.push_back(encoder);
        return encoder;
    }

    // Errors made while encoding surface here, which is why tests call TakeError after finishing.
    // The command buffer is kept until TearDown, so tests may read its commands without holding it
    // themselves.
    WGPUCommandBuffer Finish(WGPUCommandEncoder encoder) {
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        mCommandBuffers.push_back(commandBuffer);
        return commandBuffer;
    }

    static WGPUTexelCopyTextureInfo At(WGPUTexture texture,
                                       uint32_t mipLevel = 0,
                                       WGPUOrigin3D origin = {0, 0, 0},
                                       WGPUTextureAspect aspect = WGPUTextureAspect_All) {
        WGPUTexelCopyTextureInfo info = {};
        info.texture = texture;
        info.mipLevel = mipLevel;
        info.origin = origin;
        info.aspect = aspect;
        return info;
    }

    // A 16-texel row of a 4-byte format fills 64 bytes, but WebGPU wants the row pitch of such
    // copies to be a multiple of 256, hence the default. The offset is fixed at 0.
    static WGPUTexelCopyBufferInfo Rows(WGPUBuffer buffer,
                                        uint32_t bytesPerRow = 256,
                                        uint32_t rowsPerImage = 16) {
        WGPUTexelCopyBufferInfo info = {};
        info.buffer = buffer;
        info.layout = {0, bytesPerRow, rowsPerImage};
        return info;
    }

    // The identifiers of the recorded commands, in order.
    static std::vector<Command> Recorded(WGPUCommandBuffer commandBuffer) {
        std::vector<Command> ids;
        CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
        Command id;
        while (commands->NextCommandId(&id)) {
            ids.push_back(id);
            // Reading an identifier leaves the iterator at that command's data. The data has to be
            // skipped before the next identifier can be read.
            SkipCommand(commands, id);
        }
        return ids;
    }

    // Null until MakeToggledDevice succeeds; the creating helpers use it without checking.
    WGPUDevice mToggled = nullptr;
    // These four lists own one reference per handle. A handle created without the helpers has to
    // be added by hand, as the multisampled textures are.
    std::vector<WGPUBuffer> mOwnBuffers;
    std::vector<WGPUTexture> mOwnTextures;
    std::vector<WGPUCommandEncoder> mEncoders;
    std::vector<WGPUCommandBuffer> mCommandBuffers;
};

// One copy on a device with `toggles`: either the commands it records or
// the first lines of the error that finishing reports.
struct RoutingCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // characters GoogleTest accepts there.
    const char* name;
    std::vector<const char*> toggles;
    // Encodes the copy under test. It receives the fixture because its buffers and textures can be
    // made only once the device exists, and it calls the fixture from outside the class, which
    // needs those helpers to be public.
    std::function<void(CopyDeviceTest*, WGPUCommandEncoder)> record;
    // Compared in full and in order, so an additional command fails the case as much as a missing
    // one.
    std::vector<Command> commands;
    // Empty means that no error is expected, and only then are the commands compared.
    std::string error;
};

// Makes the device from the case's toggles during set-up, so that the test body can go straight to
// encoding.
class CopyRoutingTest : public CopyDeviceTest, public ::testing::WithParamInterface<RoutingCase> {
  protected:
    void SetUp() override {
        // The base set-up comes first, since requesting the device builds on the fixture beneath
        // it.
        CopyDeviceTest::SetUp();
        MakeToggledDevice(GetParam().toggles);
    }
};

// The records of a buffer-to-texture copy of the 16 x 16 colour or depth
// (or stencil) aspect of `format`.
std::function<void(CopyDeviceTest*, WGPUCommandEncoder)> BufferToTexture(
    WGPUTextureFormat format,
    WGPUTextureAspect aspect = WGPUTextureAspect_All,
    uint64_t bufferUsage = kCopySrcDst) {
    // Captures by value, because the returned function runs long after the arguments of this call
    // are gone. The table is built before a case has its device, so the buffer and texture are
    // created inside the lambda.
    return [=](CopyDeviceTest* test, WGPUCommandEncoder encoder) {
        WGPUTexelCopyBufferInfo source = CopyDeviceTest::Rows(test->Buffer(bufferUsage));
        WGPUTexelCopyTextureInfo destination =
            CopyDeviceTest::At(test->Texture(format), 0, {0, 0, 0}, aspect);
        WGPUExtent3D size = {16, 16, 1};
        Procs().commandEncoderCopyBufferToTexture(encoder, &source, &destination, &size);
    };
}

// The counterpart for reading a texture back. `size` is a parameter so that a case can ask for an
// empty copy, such as a width of 0, while the texture stays 16 x 16.
std::function<void(CopyDeviceTest*, WGPUCommandEncoder)> TextureToBuffer(
    WGPUTextureFormat format,
    WGPUTextureAspect aspect = WGPUTextureAspect_All,
    WGPUExtent3D size = {16, 16, 1}) {
    return [=](CopyDeviceTest* test, WGPUCommandEncoder encoder) {
        WGPUTexelCopyTextureInfo source =
            CopyDeviceTest::At(test->Texture(format), 0, {0, 0, 0}, aspect);
        WGPUTexelCopyBufferInfo destination = CopyDeviceTest::Rows(test->Buffer());
        Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
    };
}

// Despite its name, `destinationMip` picks the level on both sides, so source and destination have
// the same extent. Both textures get two levels, which makes 0 and 1 the valid values.
std::function<void(CopyDeviceTest*, WGPUCommandEncoder)> TextureToTexture(
    WGPUTextureFormat sourceFormat,
    WGPUTextureFormat destinationFormat,
    uint32_t destinationMip = 0,
    uint32_t layers = 1) {
    return [=](CopyDeviceTest* test, WGPUCommandEncoder encoder) {
        WGPUTexelCopyTextureInfo source =
            CopyDeviceTest::At(test->Texture(sourceFormat, "s", 2), destinationMip);
        WGPUTexelCopyTextureInfo destination =
            CopyDeviceTest::At(test->Texture(destinationFormat, "d", 2), destinationMip);
        // Covers the whole level, as WebGPU demands for depth formats: 16 >> 0 is 16 for level 0,
        // and 16 >> 1 is 8 for level 1.
        const uint32_t extent = 16 >> destinationMip;
        WGPUExtent3D size = {extent, extent, layers};
        Procs().commandEncoderCopyTextureToTexture(encoder, &source, &destination, &size);
    };
}

// The stencil blit of one layer: the copy into the temporary texture, then
// one pass clearing the stencil and setting its eight bits.
std::vector<Command> StencilBlitCommands() {
    // The first draw, under the first stencil reference, is the clear. The second reference then
    // serves the draws for the bits.
    std::vector<Command> commands = {Command::CopyBufferToTexture,
                                     Command::BeginRenderPass,
                                     Command::SetBindGroup,
                                     Command::SetScissorRect,
                                     Command::SetStencilReference,
                                     Command::SetRenderPipeline,
                                     Command::Draw,
                                     Command::SetStencilReference};
    // One pipeline and one draw per bit. With the 8 commands before the loop and the closing one
    // after it, the list has 8 + 16 + 1 = 25 entries.
    for (int i = 0; i < 8; ++i) {
        commands.push_back(Command::SetRenderPipeline);
        commands.push_back(Command::Draw);
    }
    commands.push_back(Command::EndRenderPass);
    return commands;
}

std::vector<RoutingCase> RoutingCases() {
    // The plain outcomes, used where a toggle is absent or does not apply to the copy.
    const std::vector<Command> b2t = {Command::CopyBufferToTexture};
    const std::vector<Command> t2b = {Command::CopyTextureToBuffer};
    const std::vector<Command> t2t = {Command::CopyTextureToTexture};
    // The compute blit writing the destination in place.
    const std::vector<Command> t2bBlit = {Command::BeginComputePass, Command::SetComputePipeline,
                                          Command::SetBindGroup, Command::Dispatch,
                                          Command::EndComputePass};
    // Texels under 4 bytes share a word at a row's ends with bytes the copy
    // must keep: the blit reads those from a copy of the destination's words
    // made first, never from the buffer it writes.
    std::vector<Command> t2bSubWordBlit = {Command::CopyBufferToBuffer};
    // The leading buffer copy stays in front of the five compute commands. A 16-texel stencil row
    // is 16 bytes and ends on a word boundary, yet the stencil case expects this copy all the
    // same.
    t2bSubWordBlit.insert(t2bSubWordBlit.end(), t2bBlit.begin(), t2bBlit.end());
    // Several toggles appear with a copy they redirect and a near miss they must leave alone:
    // BGRA8Unorm is blitted but its sRGB twin is not, and a depth copy into mip 0 stays direct
    // while one into mip 1 becomes a render pass. For two layers, the depth case expects a texture
    // copy followed by one pass per layer. The storage-source cases add the Storage usage to the
    // buffer and differ only in the texture format. A new case needs its own name and the exact
    // command sequence.
    return {
        {"NoTogglesRecordCopies", {}, BufferToTexture(WGPUTextureFormat_RGBA8Unorm), b2t, ""},
        {"BufferToTextureBlitForAStorageSource",
         {"use_blit_for_b2t"},
         BufferToTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureAspect_All,
                         kCopySrcDst | WGPUBufferUsage_Storage),
         {Command::WriteBuffer, Command::BeginRenderPass, Command::SetBindGroup,
          Command::SetViewport, Command::SetRenderPipeline, Command::Draw,
          Command::EndRenderPass},
         ""},
        {"BufferToTextureBlitTakesOnlyItsFormats",
         {"use_blit_for_b2t"},
         BufferToTexture(WGPUTextureFormat_RGBA8Uint, WGPUTextureAspect_All,
                         kCopySrcDst | WGPUBufferUsage_Storage),
         b2t,
         ""},
        {"BufferToDepthBlit",
         {"use_blit_for_buffer_to_depth_texture_copy"},
         BufferToTexture(WGPUTextureFormat_Depth16Unorm),
         {Command::CopyBufferToTexture, Command::BeginRenderPass, Command::SetBindGroup,
          Command::SetScissorRect, Command::SetRenderPipeline, Command::Draw,
          Command::EndRenderPass},
         ""},
        {"BufferToStencilBlit",
         {"use_blit_for_buffer_to_stencil_texture_copy"},
         BufferToTexture(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureAspect_StencilOnly),
         StencilBlitCommands(),
         ""},
        {"StencilToggleLeavesDepthCopies",
         {"use_blit_for_buffer_to_stencil_texture_copy"},
         BufferToTexture(WGPUTextureFormat_Depth16Unorm),
         b2t,
         ""},
        {"Bgra8UnormBlit",
         {"use_blit_for_bgra8unorm_texture_to_buffer_copy"},
         TextureToBuffer(WGPUTextureFormat_BGRA8Unorm),
         t2bBlit,
         ""},
        {"Bgra8UnormSrgbIsNotBlitted",
         {"use_blit_for_bgra8unorm_texture_to_buffer_copy"},
         TextureToBuffer(WGPUTextureFormat_BGRA8UnormSrgb),
         t2b,
         ""},
        {"StencilToBufferBlit",
         {"use_blit_for_stencil_texture_to_buffer_copy"},
         TextureToBuffer(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureAspect_StencilOnly),
         t2bSubWordBlit,
         ""},
        {"EmptyCopyIsNeverBlitted",
         {"use_blit_for_t2b"},
         TextureToBuffer(WGPUTextureFormat_RGBA8Unorm, WGPUTextureAspect_All, {0, 16, 1}),
         t2b,
         ""},
        {"Float32OnlyUnderItsToggle",
         {"use_blit_for_float_16_texture_copy"},
         TextureToBuffer(WGPUTextureFormat_R32Float),
         t2b,
         ""},
        {"SrgbTwinsThroughABuffer",
         {"use_t2b2t_for_srgb_texture_copy"},
         TextureToTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb),
         {Command::CopyTextureToBuffer, Command::CopyBufferToTexture},
         ""},
        {"SameFormatIsCopiedDirectly",
         {"use_t2b2t_for_srgb_texture_copy"},
         TextureToTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8Unorm),
         t2t,
         ""},
        {"DepthIntoMipZeroIsCopied",
         {"use_blit_for_depth_texture_to_texture_copy_to_nonzero_subresource"},
         TextureToTexture(WGPUTextureFormat_Depth32Float, WGPUTextureFormat_Depth32Float),
         t2t,
         ""},
        {"DepthIntoMipOneIsBlitted",
         {"use_blit_for_depth_texture_to_texture_copy_to_nonzero_subresource"},
         TextureToTexture(WGPUTextureFormat_Depth32Float, WGPUTextureFormat_Depth32Float, 1),
         {Command::BeginRenderPass, Command::SetBindGroup, Command::SetRenderPipeline,
          Command::Draw, Command::EndRenderPass},
         ""},
        {"DepthIntoTwoLayersIsBlitted",
         {"use_blit_for_depth_texture_to_texture_copy_to_nonzero_subresource"},
         TextureToTexture(WGPUTextureFormat_Depth32Float, WGPUTextureFormat_Depth32Float, 0, 2),
         {Command::CopyTextureToTexture, Command::BeginRenderPass, Command::SetBindGroup,
          Command::SetRenderPipeline, Command::Draw, Command::EndRenderPass,
          Command::BeginRenderPass, Command::SetBindGroup, Command::SetRenderPipeline,
          Command::Draw, Command::EndRenderPass},
         ""},
    };
}

// Encodes, finishes, and checks the error before the commands, so a rejected copy shows its
// message rather than just a differing list.
TEST_P(CopyRoutingTest, RecordsOrBlits) {
    WGPUCommandEncoder encoder = Encoder();
    GetParam().record(this, encoder);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    EXPECT_EQ(TakeError(), GetParam().error);
    if (GetParam().error.empty()) {
        // Fatal, so that the commands of an error command buffer are never walked.
        ASSERT_FALSE(FromAPI(commandBuffer)->IsError());
        EXPECT_EQ(Recorded(commandBuffer), GetParam().commands);
    }
}

// The prefix is left empty, so a test's full name is made of the suite, the test and the case name
// alone.
INSTANTIATE_TEST_SUITE_P(,
                         CopyRoutingTest,
                         ::testing::ValuesIn(RoutingCases()),
                         [](const ::testing::TestParamInfo<RoutingCase>& info) {
                             return std::string(info.param.name);
                         });

using CopyCommandsTest = CopyDeviceTest;

// The temporary buffer of a texture copy through a buffer has rows of the
// copy's width times 4 bytes, aligned to 256, and one image per copy height.
TEST_F(CopyCommandsTest, CopyThroughABufferUsesAlignedRows) {
    MakeToggledDevice({"use_t2b2t_for_srgb_texture_copy"});
    WGPUTexelCopyTextureInfo source = At(Texture(WGPUTextureFormat_BGRA8UnormSrgb));
    // The offset of 3 plus the width of 13 reaches exactly the texture's edge at 16, and layer 1
    // is the second of two. The non-zero origin shows whether it survives into the second copy.
    WGPUTexelCopyTextureInfo destination = At(Texture(WGPUTextureFormat_BGRA8Unorm), 0, {3, 0, 1});
    WGPUExtent3D size = {13, 5, 1};
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderCopyTextureToTexture(encoder, &source, &destination, &size);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");

    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    Command id;
    ASSERT_TRUE(commands->NextCommandId(&id));
    // Has to hold before the typed read below, which takes the record's bytes to be of the type it
    // is given.
    ASSERT_EQ(id, Command::CopyTextureToBuffer);
    auto* out = commands->NextCommand<CopyTextureToBufferCmd>();
    BufferBase* temporary = out->destination.buffer.Get();
    // 13 texels of 4 bytes are 52 bytes, rounded up to 256.
    EXPECT_EQ(out->destination.bytesPerRow, 256u);
    EXPECT_EQ(out->destination.rowsPerImage, 5u);
    // 4 full rows and the 52 bytes of the last.
    EXPECT_EQ(temporary->GetSize(), 4u * 256u + 52u);
    // The temporary has no label, unlike the buffers that the fixture makes.
    EXPECT_EQ(temporary->GetLabel(), "");
    ASSERT_TRUE(commands->NextCommandId(&id));
    ASSERT_EQ(id, Command::CopyBufferToTexture);
    auto* in = commands->NextCommand<CopyBufferToTextureCmd>();
    // Both halves must use the very same buffer, or the second would not write what the first
    // read.
    EXPECT_EQ(in->source.buffer.Get(), temporary);
    EXPECT_EQ(in->destination.origin.x, 3u);
    EXPECT_EQ(in->destination.origin.z, 1u);
    // Nothing may follow the pair, in particular no direct texture copy.
    EXPECT_FALSE(commands->NextCommandId(&id));
}

// The nested copies of that path keep their own failures: a multisampled
// texture may be copied to another, but never into a buffer.
TEST_F(CopyCommandsTest, CopyThroughABufferReportsTheNestedFailure) {
    // The formats are sRGB twins, so the toggle sends this copy through a buffer, and the sample
    // count is what then fails.
    MakeToggledDevice({"use_t2b2t_for_srgb_texture_copy"});
    WGPUTextureDescriptor descriptor = {};
    descriptor.label = {"s", WGPU_STRLEN};
    // WebGPU allows a multisampled texture only with the render attachment usage and a single
    // layer, so the Texture helper, with its two layers and one sample, can't make it.
    descriptor.usage = kTextureCopyBoth | WGPUTextureUsage_RenderAttachment;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 4;
    WGPUTexture sourceTexture = Procs().deviceCreateTexture(mToggled, &descriptor);
    mOwnTextures.push_back(sourceTexture);
    descriptor.label = {"d", WGPU_STRLEN};
    descriptor.format = WGPUTextureFormat_RGBA8UnormSrgb;
    WGPUTexture destinationTexture = Procs().deviceCreateTexture(mToggled, &descriptor);
    mOwnTextures.push_back(destinationTexture);
    // Rules out a creation error, so that the error taken later belongs to the copy.
    ASSERT_EQ(TakeError(), "");
    WGPUTexelCopyTextureInfo source = At(sourceTexture);
    WGPUTexelCopyTextureInfo destination = At(destinationTexture);
    // The full 4 x 4 extent, since a multisampled copy has to cover the whole subresource.
    WGPUExtent3D size = {4, 4, 1};
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderCopyTextureToTexture(encoder, &source, &destination, &size);
    Finish(encoder);
    const std::string error = TakeError();
    // The message proper is the first line; the context lines follow it and are searched
    // separately below.
    EXPECT_EQ(error.substr(0, error.find('\n')),
              "[Texture \"s\"] sample count (4) is not 1 when copying to or from a buffer.");
    // The match stops after the source texture, leaving the description of the temporary buffer
    // out of the test.
    EXPECT_NE(error.find(" - While encoding [CommandEncoder \"enc\"].CopyTextureToBuffer([Texture "
                         "\"s\"], "),
              std::string::npos)
        << error;
    // The context names the nested copy alone, not the command the test called.
    EXPECT_EQ(error.find("CopyTextureToTexture"), std::string::npos) << error;
}

// The internal buffer copy of the blits: its own context line, sizes checked
// against the allocation, and the usual source and destination rules.
TEST_F(CopyCommandsTest, InternalBufferCopy) {
    MakeToggledDevice({});
    WGPUBuffer source = Buffer(kCopySrcDst, 64);
    WGPUBuffer destination = Buffer(kCopySrcDst, 64);
    WGPUBuffer noCopySource = Buffer(WGPUBufferUsage_CopyDst, 64);
    // The internal copy is called on the encoder object itself rather than through the C procs.
    // The pointer is borrowed: the fixture's list holds the reference.
    CommandEncoder* encoder = FromAPI(Encoder());
    // Fits exactly: 16 + 48 = 64, the size of the destination.
    encoder->InternalCopyBufferToBuffer(FromAPI(source), 0, FromAPI(destination), 16, 48);
    EXPECT_EQ(Recorded(Finish(ToAPI(encoder))), std::vector<Command>{Command::CopyBufferToBuffer});
    EXPECT_EQ(TakeError(), "");

    // A finished encoder takes no more commands, so the next attempt starts a new one.
    encoder = FromAPI(Encoder());
    // Runs past the end of the destination, as 32 + 48 = 80 exceeds 64, while the source range of
    // 0 to 48 is still in bounds.
    encoder->InternalCopyBufferToBuffer(FromAPI(source), 0, FromAPI(destination), 32, 48);
    Finish(ToAPI(encoder));
    EXPECT_EQ(TakeError(),
              "Copy range (offset: 32, size: 48) does not fit in [Buffer \"b\"] size (64).\n"
              " - While validating destination [Buffer \"b\"] copy size against allocated size.\n"
              " - While encoding internal [CommandEncoder \"enc\"].CopyBufferToBuffer([Buffer "
              "\"b\"], 0, [Buffer \"b\"], 32, 48).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");

    encoder = FromAPI(Encoder());
    // The range is valid on both sides, which leaves the missing CopySrc usage of the source as
    // the thing to report.
    encoder->InternalCopyBufferToBuffer(FromAPI(noCopySource), 0, FromAPI(destination), 0, 16);
    Finish(ToAPI(encoder));
    const std::string error = TakeError();
    EXPECT_NE(error.find("doesn't include"), std::string::npos) << error;
    EXPECT_NE(error.find(" - While validating source [Buffer \"b\"] usage.\n"), std::string::npos)
        << error;
}

// A texel copy whose aspect is left undefined is the copy of aspect "all": the same record for a
// colour texture, and for a depth-stencil one the same refusal to copy both aspects to a buffer.
TEST_F(CopyCommandsTest, UndefinedAspectCopiesAsAll) {
    MakeToggledDevice({});
    const WGPUExtent3D size = {16, 16, 1};
    // Returns the aspect stored in the record, which is the resolved one and not the API value
    // passed in. The checks inside are non-fatal because GoogleTest's fatal ones can't be used in
    // a function that returns a value.
    auto sourceAspectOf = [&](WGPUTextureAspect aspect) {
        WGPUCommandEncoder encoder = Encoder();
        WGPUTexelCopyTextureInfo source = At(Texture(WGPUTextureFormat_RGBA8Unorm), 0, {}, aspect);
        WGPUTexelCopyBufferInfo destination = Rows(Buffer());
        Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
        CommandIterator* commands = FromAPI(Finish(encoder))->GetCommands();
        Command id;
        EXPECT_TRUE(commands->NextCommandId(&id));
        EXPECT_EQ(id, Command::CopyTextureToBuffer);
        return commands->NextCommand<CopyTextureToBufferCmd>()->source.aspect;
    };
    EXPECT_EQ(sourceAspectOf(WGPUTextureAspect_Undefined), Aspect::Color);
    EXPECT_EQ(sourceAspectOf(WGPUTextureAspect_Undefined), sourceAspectOf(WGPUTextureAspect_All));
    // Covers the three copies encoded so far, one from the first check and two from the second.
    EXPECT_EQ(TakeError(), "");

    // Two runs use different objects but the same labels, so their messages can be compared as
    // whole strings.
    auto depthStencilError = [&](WGPUTextureAspect aspect) {
        WGPUCommandEncoder encoder = Encoder();
        WGPUTexelCopyTextureInfo source =
            At(Texture(WGPUTextureFormat_Depth24PlusStencil8), 0, {}, aspect);
        WGPUTexelCopyBufferInfo destination = Rows(Buffer());
        Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
        Finish(encoder);
        return TakeError();
    };
    const std::string undefinedError = depthStencilError(WGPUTextureAspect_Undefined);
    // Without this, the comparison below would also pass if neither copy failed.
    EXPECT_NE(undefinedError, "");
    EXPECT_EQ(undefinedError, depthStencilError(WGPUTextureAspect_All));
}

// A whole-size clear prints the size it resolved to.
TEST_F(CopyCommandsTest, WholeSizeClearPrintsTheResolvedSize) {
    MakeToggledDevice({});
    // Lacks CopyDst on purpose: the clear has to fail for its context line, with the size in it,
    // to be printed.
    WGPUBuffer buffer = Buffer(WGPUBufferUsage_CopySrc, 16);
    WGPUCommandEncoder encoder = Encoder();
    // From offset 4 to the end of 16 bytes leaves 12, the number expected in the message in place
    // of the whole-size constant.
    Procs().commandEncoderClearBuffer(encoder, buffer, 4, WGPU_WHOLE_SIZE);
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "[Buffer \"b\"] usage (BufferUsage::CopySrc) doesn't include BufferUsage::CopyDst.\n"
              " - While validating buffer [Buffer \"b\"] usage.\n"
              " - While encoding [CommandEncoder \"enc\"].ClearBuffer([Buffer \"b\"], 4, 12).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

}  // namespace
}  // namespace velt::native
