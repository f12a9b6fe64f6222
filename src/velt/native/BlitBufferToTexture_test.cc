// The buffer-to-texture blit on the null backend: its WGSL for every format
// through Lumo and spirv-val, its pipeline cache, and the passes it records.
#include "velt/native/BlitBufferToTexture.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BlitTestHelpers.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyBlits.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

using wgpu::TextureFormat;

// The formats the blit draws into, with their texel sizes.
const struct {
    TextureFormat format;
    // Bytes per texel. The WGSL test expects this same number as the shader's kPixelSize.
    uint32_t pixelSize;
} kB2TFormats[] = {
    {TextureFormat::R8Unorm, 1},      {TextureFormat::R16Float, 2},
    {TextureFormat::RG8Unorm, 2},     {TextureFormat::R32Float, 4},
    {TextureFormat::RG16Float, 4},    {TextureFormat::RGBA8Unorm, 4},
    {TextureFormat::BGRA8Unorm, 4},   {TextureFormat::RGB10A2Unorm, 4},
    {TextureFormat::RG32Float, 8},    {TextureFormat::RGBA16Float, 8},
    {TextureFormat::RGBA32Float, 16}, {TextureFormat::R16Unorm, 2},
    {TextureFormat::RG16Unorm, 4},    {TextureFormat::RGBA16Unorm, 8},
};

// Each format has to be accepted by the predicate, yield a text with the expected opening and
// texel size, and pass the SPIR-V helper. On a mismatch the whole shader is printed, and the trace
// names the format by its enum number.
TEST(BufferToTextureBlitWgslTest, EveryFormatResolvesAndWritesValidSpirv) {
    for (const auto& entry : kB2TFormats) {
        SCOPED_TRACE(static_cast<uint32_t>(entry.format));
        EXPECT_TRUE(IsFormatSupportedByBufferToTextureBlit(entry.format));
        const std::string wgsl = GenerateBlitBufferToTextureShader(entry.format);
        // Searching backwards from position 0 can match nowhere but at 0, so this is a test for a
        // prefix: text found further on gives npos, not 0.
        EXPECT_EQ(wgsl.rfind("fn unpackData(byteOffset : u32) -> vec4f {", 0), 0u) << wgsl;
        // The leading newline and the closing semicolon pin the entire line, so an expected size
        // of 1 is not satisfied by a line that says 16.
        EXPECT_NE(wgsl.find("\nconst kPixelSize = " + std::to_string(entry.pixelSize) + ";\n"),
                  std::string::npos)
            << wgsl;
        ExpectWgslWritesValidSpirv(wgsl);
    }
}

// A null device with the blit toggle and 16-bit normalized formats, and
// helpers over the C interface.
class BufferToTextureBlitNullTest : public BlitNullDeviceTest {
  protected:
    // Both lists are filled before the base SetUp runs, since it could not act on values assigned
    // after it. The feature covers the last three entries of kB2TFormats: R16Unorm, RG16Unorm and
    // RGBA16Unorm.
    void SetUp() override {
        mToggles = {"use_blit_for_b2t"};
        mFeatures = {WGPUFeatureName_Unorm16TextureFormats};
        BlitNullDeviceTest::SetUp();
    }
};

// Made on first use under the label "blit_buffer_to_texture", then the same
// object for the same format; each format its own entry and pipeline.
TEST_F(BufferToTextureBlitNullTest, OnePipelinePerFormatMadeOnce) {
    // The test calls the device's internals directly and not through the C procs, so it holds the
    // device lock itself for the whole loop.
    DeviceLockGuard lock = Device()->GetScopedLock();
    // Raw pointers are enough here: the device's store keeps a reference to each pipeline, so none
    // is freed during the test and no later pipeline can reuse an earlier one's address and
    // compare equal by accident.
    std::vector<const RenderPipelineBase*> made;
    for (const auto& entry : kB2TFormats) {
        SCOPED_TRACE(static_cast<uint32_t>(entry.format));
        auto first = GetOrCreateBlitBufferToTexturePipeline(Device(), entry.format);
        // The operands after the assertion are evaluated on failure only, so the error is never
        // taken from a successful result.
        ASSERT_TRUE(first.IsSuccess()) << first.AcquireError()->FormatFullMessage();
        Ref<RenderPipelineBase> pipeline = first.AcquireSuccess();
        EXPECT_EQ(pipeline->GetLabel(), "blit_buffer_to_texture");
        auto again = GetOrCreateBlitBufferToTexturePipeline(Device(), entry.format);
        ASSERT_TRUE(again.IsSuccess());
        // Pointer identity, not equality of contents: a second pipeline built alike would fail
        // here.
        EXPECT_EQ(again.AcquireSuccess().Get(), pipeline.Get());
        for (const RenderPipelineBase* other : made) {
            EXPECT_NE(other, pipeline.Get());
        }
        made.push_back(pipeline.Get());
        // One entry per format so far, although the function ran twice for each: after the third
        // format the map holds 3 pipelines, not 6.
        EXPECT_EQ(Device()->GetInternalPipelines()->blitBufferToTexturePipelines.size(),
                  made.size());
    }
}

// The commands of one recorded blit, each as a short line.
std::vector<std::string> DescribeB2TCommands(WGPUCommandBuffer commandBuffer,
                                             const BufferBase* source) {
    // The callback reads the commands this blit needs spelled out and returns true. For other
    // commands it returns false without reading them; the "pipeline", "draw" and "end" lines of
    // the expected lists are not written here but come from the shared helper.
    return DescribeBlitCommands(commandBuffer, [source](CommandIterator* commands, Command id,
                                                        std::vector<std::string>* lines) {
        switch (id) {
            // The written bytes follow the command in the stream, so both have to be read, in this
            // order, before the iterator stands at the next command.
            case Command::WriteBuffer: {
                auto* cmd = commands->NextCommand<WriteBufferCmd>();
                const uint8_t* data = commands->NextData<uint8_t>(cmd->size);
                std::string line =
                    "params@" + std::to_string(cmd->offset) + WordsOf(data, cmd->size);
                // The target is named when it is not the shared uniform buffer. A write that went
                // elsewhere then shows up as a differing line, while the usual lines stay short.
                if (cmd->buffer->GetLabel() != "Internal_TemporaryUniform") {
                    line += " into " + cmd->buffer->GetLabel();
                }
                lines->push_back(line);
                break;
            }
            case Command::CopyBufferToBuffer: {
                auto* cmd = commands->NextCommand<CopyBufferToBufferCmd>();
                // Buffers are told apart by identity: "src" is the buffer handed to the copy and
                // "other" stands for whichever else, such as a temporary one. After the source
                // offset come the destination offset and the size.
                lines->push_back(
                    "copy " + std::string(cmd->source.Get() == source ? "src" : "other") + "@" +
                    std::to_string(cmd->sourceOffset) + " " +
                    std::to_string(cmd->destinationOffset) + " " + std::to_string(cmd->size));
                break;
            }
            case Command::BeginRenderPass: {
                auto* cmd = commands->NextCommand<BeginRenderPassCmd>();
                // The description rests on the first colour attachment alone, which must exist for
                // this read.
                const RenderPassColorAttachmentInfo& color = cmd->colorAttachments[0];
                const TextureViewBase* view = color.view.Get();
                std::string line =
                    "begin " +
                    std::string(view->GetDimension() == wgpu::TextureViewDimension::e3D ? "3d"
                                                                                        : "2d") +
                    " mip " + std::to_string(view->GetBaseMipLevel()) + " layer " +
                    std::to_string(view->GetBaseArrayLayer());
                // A depth slice has a meaning for 3D views alone. Array layers of a 2D texture are
                // picked by the view's base layer, already in the line.
                if (view->GetDimension() == wgpu::TextureViewDimension::e3D) {
                    line += " slice " + std::to_string(color.depthSlice);
                }
                line += color.loadOp == wgpu::LoadOp::Load ? " load" : " clear";
                line += color.storeOp == wgpu::StoreOp::Store ? " store" : " discard";
                EXPECT_TRUE(cmd->attachmentState->HasDepthStencilAttachment() == false);
                lines->push_back(line);
                break;
            }
            case Command::SetBindGroup: {
                auto* cmd = commands->NextCommand<SetBindGroupCmd>();
                const BindGroupBase* group = cmd->group.Get();
                // A bind group is read by its layout's internal index, which need not equal the
                // WGSL binding number, hence the translation. Binding 0 is the storage range of
                // the texels and binding 1 the parameters.
                const BufferBinding storage =
                    group->GetBindingAsBufferBinding(group->GetLayout()->GetBindingIndex(0));
                const BufferBinding uniform =
                    group->GetBindingAsBufferBinding(group->GetLayout()->GetBindingIndex(1));
                // The uniform's offset is left out of the line; its size has to be the 16 bytes of
                // BufferToTextureBlitParams.
                lines->push_back("bind " + std::to_string(cmd->index) + " " +
                                 (storage.buffer == source ? "src" : "other") + "@" +
                                 std::to_string(storage.offset) + " " +
                                 std::to_string(storage.size) + " uniform " +
                                 std::to_string(uniform.size));
                break;
            }
            case Command::SetViewport: {
                auto* cmd = commands->NextCommand<SetViewportCmd>();
                // %g prints whole floats without a decimal part, so a viewport from (2, 3) of 5 by
                // 2 reads "viewport 2 3 5 2 0 1".
                char text[96];
                snprintf(text, sizeof(text), "viewport %g %g %g %g %g %g", cmd->x, cmd->y,
                         cmd->width, cmd->height, cmd->minDepth, cmd->maxDepth);
                lines->push_back(text);
                break;
            }
            default:
                // Nothing has been read from the iterator at this point, which leaves the command
                // to the helper.
                return false;
        }
        return true;
    });
}

// One copy and the command lines it has to record. The fields are set by position in the table, so
// their order matters.
struct B2TRecordingCase {
    const char* name;
    WGPUTextureFormat format;
    WGPUTextureDimension dimension;
    WGPUExtent3D textureSize;
    uint32_t levels;
    uint32_t mipLevel;
    WGPUOrigin3D origin;
    WGPUExtent3D copySize;
    uint64_t bufferSize;
    // Offset, bytes per row and rows per image, in that order.
    WGPUTexelCopyBufferLayout layout;
    // Compared as a whole list: a missing, extra or reordered command fails the case.
    std::vector<std::string> commands;
};

// Per layer (or slice): the 16 parameter bytes, the pass on a view of the
// one subresource, the bind group on the aligned-down offset over the words
// of the layer's texels, the viewport of the copied rectangle and one
// triangle.
TEST_F(BufferToTextureBlitNullTest, RecordsOnePassPerLayer) {
    constexpr uint32_t kUndefined = WGPU_COPY_STRIDE_UNDEFINED;
    // The bind sizes follow from the layouts. In the first case offset 260 binds from 256 with
    // remainder 4; two rows of five 4-byte texels span 256 + 20 = 276 bytes, and 4 + 276 = 280.
    // Its second layer starts at 260 + 512 = 772, bound from 768. In the 3D case 513 binds from
    // 512, and 1 + 3 texels make 4 bytes. In the last case 1 + 6 = 7 bytes round up to a word
    // boundary at 8, one past the buffer's size.
    const B2TRecordingCase cases[] = {
        // Layer offsets 260 and 260 + 2 x 256: both bound from an aligned
        // offset with the remainder 4 in srcOffset.
        {"ArrayLayersOffTheAlignment",
         WGPUTextureFormat_RGBA8Unorm,
         WGPUTextureDimension_2D,
         {8, 8, 4},
         1,
         0,
         {2, 3, 1},
         {5, 2, 2},
         2048,
         {260, 256, 2},
         {"params@0 4 256 2 3", "begin 2d mip 0 layer 1 load store",
          "bind 0 src@256 280 uniform 16", "viewport 2 3 5 2 0 1", "pipeline", "draw 3 1 0 0",
          "end", "params@0 4 256 2 3", "begin 2d mip 0 layer 2 load store",
          "bind 0 src@768 280 uniform 16", "viewport 2 3 5 2 0 1", "pipeline", "draw 3 1 0 0",
          "end"}},
        // A 3D destination at mip 1: a 3D view of that level, slices
        // origin.z + i as depth slices; one-byte texels at an odd offset.
        {"SlicesOfA3DLevel",
         WGPUTextureFormat_R8Unorm,
         WGPUTextureDimension_3D,
         {8, 8, 8},
         2,
         1,
         {1, 0, 1},
         {3, 1, 2},
         1024,
         {513, 256, 1},
         {"params@0 1 256 1 0", "begin 3d mip 1 layer 0 slice 1 load store",
          "bind 0 src@512 4 uniform 16", "viewport 1 0 3 1 0 1", "pipeline", "draw 3 1 0 0", "end",
          "params@0 1 256 1 0", "begin 3d mip 1 layer 0 slice 2 load store",
          "bind 0 src@768 4 uniform 16", "viewport 1 0 3 1 0 1", "pipeline", "draw 3 1 0 0",
          "end"}},
        // One row: the copy gives the undefined strides their defaults.
        {"SingleRowDefaults",
         WGPUTextureFormat_RG16Float,
         WGPUTextureDimension_2D,
         {4, 4, 1},
         1,
         0,
         {0, 0, 0},
         {4, 1, 1},
         16,
         {0, kUndefined, kUndefined},
         {"params@0 0 256 0 0", "begin 2d mip 0 layer 0 load store", "bind 0 src@0 16 uniform 16",
          "viewport 0 0 4 1 0 1", "pipeline", "draw 3 1 0 0", "end"}},
        // A source of 7 bytes: the last texel's word reaches past the size,
        // which no binding can, so the word goes through a temporary buffer.
        {"SourceEndingMidWord",
         WGPUTextureFormat_R8Unorm,
         WGPUTextureDimension_2D,
         {8, 2, 1},
         1,
         0,
         {1, 1, 0},
         {6, 1, 1},
         7,
         {1, kUndefined, kUndefined},
         {"params@0 1 256 1 1", "copy src@0 0 8", "begin 2d mip 0 layer 0 load store",
          "bind 0 other@0 8 uniform 16", "viewport 1 1 6 1 0 1", "pipeline", "draw 3 1 0 0",
          "end"}},
    };
    for (const B2TRecordingCase& c : cases) {
        SCOPED_TRACE(c.name);
        WGPUTexture texture = Texture(c.format, c.textureSize, c.dimension, c.levels);
        WGPUBuffer buffer = Buffer(c.bufferSize);
        WGPUTexelCopyBufferInfo source = {c.layout, buffer};
        WGPUTexelCopyTextureInfo destination = {texture, c.mipLevel, c.origin,
                                                WGPUTextureAspect_All};
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        Procs().commandEncoderCopyBufferToTexture(encoder, &source, &destination, &c.copySize);
        // The mode has to read Default again once the copy has returned, so that commands recorded
        // later on this encoder are validated as the application's own.
        EXPECT_EQ(FromAPI(encoder)->GetUsageValidationMode(), UsageValidationMode::Default);
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        // Checked after Finish, so errors from recording and from finishing both count. The first
        // message is read only when the list is not empty.
        ASSERT_TRUE(mErrors.empty()) << mErrors[0];
        EXPECT_EQ(DescribeB2TCommands(commandBuffer, FromAPI(buffer)), c.commands);
        Procs().commandBufferRelease(commandBuffer);
        Procs().commandEncoderRelease(encoder);
    }
}

// The same blit with validation skipped. No feature is requested, as the test on this fixture
// copies into RGBA8Unorm alone.
class BufferToTextureBlitUnvalidatedTest : public BlitNullDeviceTest {
  protected:
    void SetUp() override {
        mToggles = {"use_blit_for_b2t", "skip_validation"};
        BlitNullDeviceTest::SetUp();
    }
};

// With validation off, copies reaching past the source arrive at the blit:
// it records nothing and reports the copy.
TEST_F(BufferToTextureBlitUnvalidatedTest, RangesPastTheSourceRecordNothing) {
    // The buffer below has 260 bytes, one 256-byte row and one 4-byte texel. The first two cases
    // end at 256 + 16 = 272, the third starts at 1024. In the last, an image takes 0x80000000 x
    // 0xFFFFFFFF bytes, just under 2^63, so the size of three images no longer fits in 64 bits:
    // the range check has to hold without relying on that product.
    const struct {
        const char* name;
        WGPUTexelCopyBufferLayout layout;
        WGPUExtent3D copySize;
    } cases[] = {
        {"LastRowPastTheEnd", {0, 256, 2}, {4, 2, 1}},
        {"LastLayerPastTheEnd", {0, 256, 1}, {4, 1, 2}},
        {"OffsetPastTheEnd", {1024, 256, 1}, {1, 1, 1}},
        {"ImageSizeOverflows", {0, 0x80000000u, 0xFFFFFFFFu}, {1, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one error, so those of the case before must go first.
        mErrors.clear();
        WGPUTexture texture =
            Texture(WGPUTextureFormat_RGBA8Unorm, {4, 4, 3}, WGPUTextureDimension_2D, 1);
        WGPUBuffer buffer = Buffer(260);
        WGPUTexelCopyBufferInfo source = {c.layout, buffer};
        WGPUTexelCopyTextureInfo destination = {texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        Procs().commandEncoderCopyBufferToTexture(encoder, &source, &destination, &c.copySize);
        // The error path has to restore the mode as well, not just the successful one.
        EXPECT_EQ(FromAPI(encoder)->GetUsageValidationMode(), UsageValidationMode::Default);
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        // An assertion and not an expectation, because the next check reads mErrors[0]. It also
        // proves that the copy is reported once.
        ASSERT_EQ(mErrors.size(), 1u);
        // A prefix match again: the message and its first context line are fixed, and whatever
        // context follows is left open.
        EXPECT_EQ(mErrors[0].rfind("The copy's range does not fit in [Buffer \"b\"].\n"
                                   " - While copying buffer [Buffer \"b\"] to [Texture \"t\"] "
                                   "using blit workaround.\n",
                                   0),
                  0u)
            << mErrors[0];
        Procs().commandBufferRelease(commandBuffer);
        Procs().commandEncoderRelease(encoder);
    }
}

}  // namespace
}  // namespace velt::native
