// The depth and stencil blits on the null backend: their WGSL through Lumo
// and spirv-val, their pipeline caches, and the passes they record.
#include "velt/native/BlitDepthStencil.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/AttachmentState.h"
#include "velt/native/BlitTestHelpers.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureTestHelpers.h"
#include "velt/native/TextureView.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// The stencil generator appears twice because its text differs between a 2D and an array source,
// so one variant resolving says nothing about the other. The loop names each shader in the trace,
// since all four go through the same check.
TEST(DepthStencilBlitWgslTest, EveryShaderResolvesAndWritesValidSpirv) {
    const struct {
        const char* name;
        // Held as std::string because the two stencil texts are temporaries returned by value,
        // while the depth texts are plain C strings. Copying them all into the table keeps every
        // text alive for the loop.
        std::string wgsl;
    } shaders[] = {
        {"Depth", GetDepthBlitShader()},
        {"Stencil2D", GenerateStencilBlitShader(wgpu::TextureViewDimension::e2D)},
        {"Stencil2DArray", GenerateStencilBlitShader(wgpu::TextureViewDimension::e2DArray)},
        {"DepthToDepth", GetDepthToDepthBlitShader()},
    };
    for (const auto& shader : shaders) {
        SCOPED_TRACE(shader.name);
        ExpectWgslWritesValidSpirv(shader.wgsl);
    }
}

// The commands of a recorded blit, each as a short line.
std::vector<std::string> DescribeDepthStencilBlit(WGPUCommandBuffer commandBuffer) {
    // A pair prints as "-" only when both operations are Undefined. Otherwise any load operation
    // but Load reads as "clear" and any store operation but Store reads as "discard", so a
    // half-undefined pair would still show up as a mismatch with "load/store".
    auto ops = [](wgpu::LoadOp load, wgpu::StoreOp store) -> std::string {
        if (load == wgpu::LoadOp::Undefined && store == wgpu::StoreOp::Undefined) {
            return "-";
        }
        return std::string(load == wgpu::LoadOp::Load ? "load" : "clear") +
               (store == wgpu::StoreOp::Store ? "/store" : "/discard");
    };
    // The callback handles the commands that matter to these blits and returns false for the
    // others. Lines such as "pipeline", "draw 3 1 0 0" and "end" have no case here, so they come
    // from the shared helper. A case that returns true must have taken its whole command from the
    // iterator first, or the next id would be read from the wrong place.
    return DescribeBlitCommands(commandBuffer, [&ops](CommandIterator* commands, Command id,
                                                      std::vector<std::string>* lines) {
        switch (id) {
            case Command::CopyBufferToTexture: {
                auto* cmd = commands->NextCommand<CopyBufferToTextureCmd>();
                const TextureBase* texture = cmd->destination.texture.Get();
                // This counts the layers of the texture copied into, not of the copy. It therefore
                // tells the temporary from the real destination: three layers copied into a
                // five-layer texture must read "b2t 3 layers", where a direct copy would read 5.
                lines->push_back("b2t " + std::to_string(texture->GetArrayLayers()) + " layers");
                break;
            }
            case Command::CopyTextureToTexture: {
                auto* cmd = commands->NextCommand<CopyTextureToTextureCmd>();
                // The label separates the two kinds of copy: the blit's temporary has none, while
                // the test's own destination prints as "t". For these 2D textures the source's
                // origin.z is the array layer.
                lines->push_back("t2t mip " + std::to_string(cmd->source.mipLevel) + " layer " +
                                 std::to_string(cmd->source.origin.z) + " into " +
                                 (cmd->destination.texture->GetLabel().empty()
                                      ? "temporary"
                                      : cmd->destination.texture->GetLabel()));
                break;
            }
            case Command::WriteBuffer: {
                auto* cmd = commands->NextCommand<WriteBufferCmd>();
                // The bytes to write follow the command in the stream, so they are taken right
                // after it and with the command's own size. WordsOf supplies the space before each
                // word, which gives "write@8 1" for the value 1 at offset 8.
                const uint8_t* data = commands->NextData<uint8_t>(cmd->size);
                lines->push_back("write@" + std::to_string(cmd->offset) + WordsOf(data, cmd->size));
                break;
            }
            case Command::BeginRenderPass: {
                auto* cmd = commands->NextCommand<BeginRenderPassCmd>();
                const RenderPassDepthStencilAttachmentInfo& ds = cmd->depthStencilAttachment;
                // The view's base mip level and base layer show which subresource the pass draws
                // into, which is how the expected lists check the destination offset. The load and
                // store operations come from the attachment info instead.
                const TextureViewBase* view = ds.view.Get();
                EXPECT_TRUE(cmd->attachmentState->GetColorAttachmentsMask().none());
                lines->push_back("begin mip " + std::to_string(view->GetBaseMipLevel()) +
                                 " layer " + std::to_string(view->GetBaseArrayLayer()) + " depth " +
                                 ops(ds.depthLoadOp, ds.depthStoreOp) + " stencil " +
                                 ops(ds.stencilLoadOp, ds.stencilStoreOp));
                break;
            }
            case Command::SetBindGroup:
                lines->push_back("bind");
                // The bind group's contents are not compared, but the command must still be taken
                // so that the iterator stands at the next one.
                SkipCommand(commands, id);
                break;
            case Command::SetScissorRect: {
                auto* cmd = commands->NextCommand<SetScissorRectCmd>();
                lines->push_back("scissor " + std::to_string(cmd->x) + " " +
                                 std::to_string(cmd->y) + " " + std::to_string(cmd->width) + " " +
                                 std::to_string(cmd->height));
                break;
            }
            case Command::SetStencilReference: {
                auto* cmd = commands->NextCommand<SetStencilReferenceCmd>();
                lines->push_back("reference " + std::to_string(cmd->reference));
                break;
            }
            default:
                return false;
        }
        return true;
    });
}

// A null device with the three depth and stencil blit toggles, and helpers
// over the C interface.
class DepthStencilBlitNullTest : public BlitNullDeviceTest {
  protected:
    void SetUp() override {
        // Set ahead of the base SetUp so that the device it prepares gets these toggles. Without
        // them the copies need not take the blit path, and the expected command lists would not
        // hold.
        mToggles = {"use_blit_for_buffer_to_depth_texture_copy",
                    "use_blit_for_buffer_to_stencil_texture_copy",
                    "use_blit_for_depth_texture_to_texture_copy_to_nonzero_subresource"};
        BlitNullDeviceTest::SetUp();
    }

    // The commands `record` leaves in a command buffer, none failing.
    std::vector<std::string> Record(const std::function<void(WGPUCommandEncoder)>& record) {
        // Runs the callback on a fresh encoder, finishes it and describes the result before
        // releasing both. Errors gather in mErrors, which is not cleared here, so one left from
        // earlier in the same test fails this call too.
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        record(encoder);
        // The blits record under the encoder's internal usage mode. Checking before the finish
        // shows that the mode has been put back, since otherwise the caller's later commands would
        // be validated under the internal rules.
        EXPECT_EQ(FromAPI(encoder)->GetUsageValidationMode(), UsageValidationMode::Default);
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        std::vector<std::string> lines;
        // The command buffer is only walked when no error was reported. After an error the
        // returned list is empty, so the caller's comparison fails as well as this one.
        if (mErrors.empty()) {
            lines = DescribeDepthStencilBlit(commandBuffer);
        } else {
            ADD_FAILURE() << mErrors[0];
        }
        Procs().commandBufferRelease(commandBuffer);
        Procs().commandEncoderRelease(encoder);
        return lines;
    }
};

// Three layers: the uniform's layer word is rewritten at offset 8 before
// every pass but the first; each pass loads and stores the depth it keeps,
// clears the rectangle's stencil with reference 0, then sets bit i with
// reference 255 and first instance 1 << i. All nine pipelines are made once
// for the format and view dimension.
TEST_F(DepthStencilBlitNullTest, StencilRecordsNineDrawsPerLayer) {
    // Five layers with a copy starting at layer 2 make source and destination numbering differ:
    // temporary layers 0 to 2 land in layers 2 to 4, so mixing them up changes the "begin" lines.
    WGPUTexture texture =
        Texture(WGPUTextureFormat_Depth24PlusStencil8, {4, 4, 5}, WGPUTextureDimension_2D, 1);
    // At 256 bytes per row and 4 rows per image a layer takes 1024 bytes, so three layers end
    // within 3072 of the 4096.
    WGPUBuffer buffer = Buffer(4096);
    std::vector<std::string> expected = {"b2t 3 layers"};
    for (uint32_t layer = 0; layer < 3; ++layer) {
        if (layer > 0) {
            expected.push_back("write@8 " + std::to_string(layer));
        }
        expected.insert(expected.end(), {"begin mip 0 layer " + std::to_string(layer + 2) +
                                             " depth load/store stencil load/store",
                                         "bind", "scissor 0 0 4 4", "reference 0", "pipeline",
                                         "draw 3 1 0 0", "reference 255"});
        // The reference stays 255 for all eight draws, because each pipeline's write mask lets
        // only its own bit through. A texel of value 5 is cleared to 0, becomes 1 in the draw for
        // bit 0 and 5 in the draw for bit 2; the other draws leave it alone.
        for (uint32_t i = 0; i < 8; ++i) {
            expected.push_back("pipeline");
            expected.push_back("draw 3 1 0 " + std::to_string(1u << i));
        }
        expected.push_back("end");
    }
    // The second round repeats the copy on the same device. It must record the same commands and
    // still leave one cache entry, which shows that the stored pipelines were found again under
    // their key.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Record([&](WGPUCommandEncoder encoder) {
                      WGPUTexelCopyBufferInfo source = {{0, 256, 4}, buffer};
                      WGPUTexelCopyTextureInfo destination = {
                          texture, 0, {0, 0, 2}, WGPUTextureAspect_StencilOnly};
                      WGPUExtent3D size = {4, 4, 3};
                      Procs().commandEncoderCopyBufferToTexture(encoder, &source, &destination,
                                                                &size);
                  }),
                  expected);
        const auto& cache = Device()->GetInternalPipelines()->stencilBlitPipelines;
        // The size is asserted, not just expected, because the next line dereferences begin().
        ASSERT_EQ(cache.size(), 1u);
        const StencilBlitPipelines& pipelines = cache.begin()->second;
        EXPECT_EQ(cache.begin()->first.second, wgpu::TextureViewDimension::e2DArray);
        ASSERT_NE(pipelines.clear, nullptr);
        for (uint32_t i = 0; i < 8; ++i) {
            ASSERT_NE(pipelines.setBit[i], nullptr);
            EXPECT_NE(pipelines.setBit[i].Get(), pipelines.clear.Get());
        }
    }
}

// A Stencil8 destination has no depth to keep: the pass leaves its depth
// operations undefined, which the pass's checks require (the recorded pass
// then loads and stores the aspect it does not have). A depth copy draws
// once per layer within the copied rectangle.
TEST_F(DepthStencilBlitNullTest, DepthAndStencilOnlyPasses) {
    const struct {
        const char* name;
        WGPUTextureFormat format;
        WGPUTextureAspect aspect;
        std::vector<std::string> expected;
    } cases[] = {
        {"Stencil8",
         WGPUTextureFormat_Stencil8,
         WGPUTextureAspect_StencilOnly,
         {"b2t 1 layers", "begin mip 1 layer 0 depth load/store stencil load/store",
          "bind",         "scissor 0 0 2 2",
          "reference 0",  "pipeline",
          "draw 3 1 0 0", "reference 255",
          "pipeline",     "draw 3 1 0 1",
          "pipeline",     "draw 3 1 0 2",
          "pipeline",     "draw 3 1 0 4",
          "pipeline",     "draw 3 1 0 8",
          "pipeline",     "draw 3 1 0 16",
          "pipeline",     "draw 3 1 0 32",
          "pipeline",     "draw 3 1 0 64",
          "pipeline",     "draw 3 1 0 128",
          "end"}},
        {"Depth16Unorm",
         WGPUTextureFormat_Depth16Unorm,
         WGPUTextureAspect_All,
         {"b2t 1 layers", "begin mip 1 layer 0 depth load/store stencil load/store", "bind",
          "scissor 0 0 2 2", "pipeline", "draw 3 1 0 0", "end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Mip 1 of a 4x4 texture is 2x2, so the copy below covers the whole level, as WebGPU
        // requires for depth and stencil formats. It also gives the "scissor 0 0 2 2" lines, where
        // the base level would give 4 4.
        WGPUTexture texture = Texture(c.format, {4, 4, 1}, WGPUTextureDimension_2D, 2);
        WGPUBuffer buffer = Buffer(512);
        EXPECT_EQ(Record([&](WGPUCommandEncoder encoder) {
                      WGPUTexelCopyBufferInfo source = {{0, 256, 2}, buffer};
                      WGPUTexelCopyTextureInfo destination = {texture, 1, {0, 0, 0}, c.aspect};
                      WGPUExtent3D size = {2, 2, 1};
                      Procs().commandEncoderCopyBufferToTexture(encoder, &source, &destination,
                                                                &size);
                  }),
                  c.expected);
    }
    // One pipeline is enough here, with no map by format: Depth16Unorm is the only depth format
    // WebGPU lets a buffer be copied into.
    EXPECT_NE(Device()->GetInternalPipelines()->depthBlitPipeline, nullptr);
}

// Source layers 0 and 1 into layers 3 and 4 of mip 1: layer 1 is copied
// into a temporary texture before the first pass, layer 0 read in place; a
// depth-stencil format keeps its ordinary copy ahead of the blit, which
// loads and stores the stencil it does not write.
TEST_F(DepthStencilBlitNullTest, DepthToDepthCopiesBeforeTheFirstDraw) {
    // Copies cannot be recorded inside a render pass, so every "t2t" line has to stand before the
    // first "begin". Neither list has a scissor or a stencil reference, as the draws cover the
    // whole 4x4 level and write depth only.
    const struct {
        const char* name;
        WGPUTextureFormat format;
        std::vector<std::string> expected;
    } cases[] = {
        {"Depth32Float",
         WGPUTextureFormat_Depth32Float,
         {"t2t mip 1 layer 1 into temporary",
          "begin mip 1 layer 3 depth load/store stencil load/store", "bind", "pipeline",
          "draw 3 1 0 0", "end", "begin mip 1 layer 4 depth load/store stencil load/store", "bind",
          "pipeline", "draw 3 1 0 0", "end"}},
        {"Depth24PlusStencil8",
         WGPUTextureFormat_Depth24PlusStencil8,
         {"t2t mip 1 layer 0 into t", "t2t mip 1 layer 1 into temporary",
          "begin mip 1 layer 3 depth load/store stencil load/store", "bind", "pipeline",
          "draw 3 1 0 0", "end", "begin mip 1 layer 4 depth load/store stencil load/store", "bind",
          "pipeline", "draw 3 1 0 0", "end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WGPUTexture source = Texture(c.format, {8, 8, 2}, WGPUTextureDimension_2D, 2);
        WGPUTexture destination = Texture(c.format, {8, 8, 5}, WGPUTextureDimension_2D, 2);
        EXPECT_EQ(
            Record([&](WGPUCommandEncoder encoder) {
                WGPUTexelCopyTextureInfo from = {source, 1, {0, 0, 0}, WGPUTextureAspect_All};
                WGPUTexelCopyTextureInfo to = {destination, 1, {0, 0, 3}, WGPUTextureAspect_All};
                WGPUExtent3D size = {4, 4, 2};
                Procs().commandEncoderCopyTextureToTexture(encoder, &from, &to, &size);
            }),
            c.expected);
    }
    // Both cases share the test's device, so the cache keeps the first format's pipeline while the
    // second is added: one entry per format.
    EXPECT_EQ(Device()->GetInternalPipelines()->depthToDepthBlitPipelines.size(), 2u);
}

// Kept apart from the null-device fixture because its test makes its own device at the
// compatibility feature level.
class DepthStencilBlitCompatibilityTest : public TextureTestBase {};

// Without flexible texture views (compatibility mode) the stencil blit
// reads its temporary texture through the view dimension the texture binds
// as: 2D for one layer, 2D array for several, each with pipelines of its
// own.
TEST_F(DepthStencilBlitCompatibilityTest, StencilSourceViewFollowsTheTexture) {
    WGPUDevice device = MakeDevice(FeatureLevelKind::Compatibility, {},
                                   {"use_blit_for_buffer_to_stencil_texture_copy"});
    ASSERT_NE(device, nullptr);
    // Guards the premise: with flexible views the source view would not have to follow the
    // texture, and the checks on the cache keys would prove nothing.
    ASSERT_FALSE(FromAPI(device)->AllowsFlexibleTextureViews());
    WGPUBufferDescriptor bufferDescriptor = {};
    bufferDescriptor.usage = WGPUBufferUsage_CopySrc;
    bufferDescriptor.size = 4096;
    WGPUBuffer buffer = Procs().deviceCreateBuffer(device, &bufferDescriptor);
    // A reference to the live cache, not a snapshot, so each case sees the entries added by its
    // own copy.
    const auto& cache = FromAPI(device)->GetInternalPipelines()->stencilBlitPipelines;
    const struct {
        uint32_t layers;
        wgpu::TextureViewDimension dimension;
    } cases[] = {{1, wgpu::TextureViewDimension::e2D}, {3, wgpu::TextureViewDimension::e2DArray}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layers);
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        // The caller asks for CopyDst only, though the blit attaches the texture to a render pass.
        // Recording under the internal usage mode is what lets that pass without an error.
        descriptor.usage = WGPUTextureUsage_CopyDst;
        descriptor.format = WGPUTextureFormat_Depth24PlusStencil8;
        descriptor.size = {4, 4, c.layers};
        WGPUTexture texture = CreateTexture(device, descriptor);
        // The finish is inside the callback because errors met while encoding are reported there,
        // not at the copy call. An empty message then means that both recording and finishing
        // succeeded.
        const CaughtError error = CatchError(device, [&] {
            WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
            WGPUTexelCopyBufferInfo source = {{0, 256, 4}, buffer};
            WGPUTexelCopyTextureInfo destination = {
                texture, 0, {0, 0, 0}, WGPUTextureAspect_StencilOnly};
            const WGPUExtent3D size = {4, 4, c.layers};
            Procs().commandEncoderCopyBufferToTexture(encoder, &source, &destination, &size);
            WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
            Procs().commandBufferRelease(commands);
            Procs().commandEncoderRelease(encoder);
        });
        EXPECT_EQ(error.message, "");
        EXPECT_EQ(cache.count({wgpu::TextureFormat::Depth24PlusStencil8, c.dimension}), 1u);
    }
    // Both cases use the same format, so only the view dimension separates the two entries. The
    // total also rules out pipelines stored under any further key.
    EXPECT_EQ(cache.size(), 2u);
    Procs().bufferRelease(buffer);
}

}  // namespace
}  // namespace velt::native
