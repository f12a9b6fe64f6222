// Tests of the command buffer's replay helpers for the backends: lazy
// clearing of attachments, the subresources and buffer ranges a copy covers,
// and clear-colour conversion.
#include "velt/native/CommandBuffer.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CommandTestHelpers.h"
#include "velt/native/Commands.h"

namespace velt::native {
namespace {

// Feeds hand-built pass records and copy descriptions to the replay helpers and checks what they
// change or answer. The render pass tests share one pattern: make a texture, fill a record, call
// LazyClearRenderPassAttachments, then read both the rewritten load ops in the record and the
// initialized state kept by the texture. That state carries over from one pass to the next, so the
// order of passes inside a test matters. The copy tests only ask questions about ranges, and the
// colour tests need no fixture.
class CommandBufferReplayTest : public CommandObjectTest {
  protected:
    TextureBase* MakeAttachment(WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
        return MakeTexture(format, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    }

    // A render pass record with one colour attachment over all of `texture`.
    void SetColor(BeginRenderPassCmd* pass,
                  TextureBase* texture,
                  wgpu::LoadOp loadOp,
                  wgpu::StoreOp storeOp) {
        pass->colorAttachments[0].view = MakeView(texture);
        pass->colorAttachments[0].loadOp = loadOp;
        pass->colorAttachments[0].storeOp = storeOp;
        // No channel is zero, so a colour the helper replaced (0.0 in red) can be told from one it
        // left alone (0.25).
        pass->colorAttachments[0].clearColor = {0.25, 0.5, 0.75, 1.0};
    }

    // The caller names the aspect because a depth-stencil texture is asked about its depth and its
    // stencil separately.
    static SubresourceRange Whole(TextureBase* texture, Aspect aspect) {
        return SubresourceRange::MakeFull(aspect, texture->GetArrayLayers(),
                                          texture->GetNumMipLevels());
    }
};

TEST_F(CommandBufferReplayTest, LoadOverUnwrittenColorBecomesClearToZero) {
    TextureBase* texture = MakeAttachment();
    const SubresourceRange range = Whole(texture, Aspect::Color);

    // Discard: the next pass still finds nothing written.
    for (int pass = 0; pass < 2; ++pass) {
        // Each turn builds a new record, so only the texture's state links the two passes. Had the
        // first pass marked the texture as written despite the Discard, the second would keep Load
        // and fail the check.
        BeginRenderPassCmd record;
        SetColor(&record, texture, wgpu::LoadOp::Load, wgpu::StoreOp::Discard);
        LazyClearRenderPassAttachments(&record);
        EXPECT_EQ(record.colorAttachments[0].loadOp, wgpu::LoadOp::Clear);
        EXPECT_EQ(record.colorAttachments[0].clearColor.r, 0.0);
        EXPECT_EQ(record.colorAttachments[0].clearColor.a, 0.0);
        EXPECT_FALSE(texture->IsSubresourceInitialized(range));
    }

    // Store: cleared once, then loaded as written.
    BeginRenderPassCmd store;
    SetColor(&store, texture, wgpu::LoadOp::Load, wgpu::StoreOp::Store);
    LazyClearRenderPassAttachments(&store);
    EXPECT_EQ(store.colorAttachments[0].loadOp, wgpu::LoadOp::Clear);
    EXPECT_TRUE(texture->IsSubresourceInitialized(range));

    BeginRenderPassCmd load;
    SetColor(&load, texture, wgpu::LoadOp::Load, wgpu::StoreOp::Store);
    LazyClearRenderPassAttachments(&load);
    EXPECT_EQ(load.colorAttachments[0].loadOp, wgpu::LoadOp::Load);
    // A kept Load leaves the whole attachment alone, including a clear colour that the pass won't
    // use.
    EXPECT_EQ(load.colorAttachments[0].clearColor.r, 0.25);

    // An explicit clear keeps its colour.
    BeginRenderPassCmd clear;
    // A second, unwritten texture is needed: the first is already written by now and would not
    // show that an explicit clear is left alone on unwritten contents.
    TextureBase* fresh = MakeAttachment();
    SetColor(&clear, fresh, wgpu::LoadOp::Clear, wgpu::StoreOp::Store);
    LazyClearRenderPassAttachments(&clear);
    EXPECT_EQ(clear.colorAttachments[0].clearColor.b, 0.75);
    EXPECT_TRUE(fresh->IsSubresourceInitialized(Whole(fresh, Aspect::Color)));
}

TEST_F(CommandBufferReplayTest, ResolveTargetIsMarkedWritten) {
    TextureBase* texture = MakeAttachment();
    TextureBase* resolve = MakeAttachment();
    BeginRenderPassCmd record;
    // The store op speaks for the attachment alone. With Discard the multisample side stays
    // unwritten while the resolve target, which has no store op of its own, still ends up written.
    SetColor(&record, texture, wgpu::LoadOp::Clear, wgpu::StoreOp::Discard);
    record.colorAttachments[0].resolveTarget = MakeView(resolve);
    LazyClearRenderPassAttachments(&record);
    EXPECT_TRUE(resolve->IsSubresourceInitialized(Whole(resolve, Aspect::Color)));
    EXPECT_FALSE(texture->IsSubresourceInitialized(Whole(texture, Aspect::Color)));
}

TEST_F(CommandBufferReplayTest, DepthAndStencilAreClearedAndStoredApart) {
    TextureBase* texture = MakeAttachment(WGPUTextureFormat_Depth24PlusStencil8);
    const SubresourceRange depth = Whole(texture, Aspect::Depth);
    const SubresourceRange stencil = Whole(texture, Aspect::Stencil);

    BeginRenderPassCmd first;
    first.depthStencilAttachment.view = MakeView(texture);
    first.depthStencilAttachment.depthLoadOp = wgpu::LoadOp::Load;
    // Opposite store ops for the two aspects: if the helper tracked them as one, either the depth
    // check or the stencil check after the call would fail.
    first.depthStencilAttachment.depthStoreOp = wgpu::StoreOp::Discard;
    first.depthStencilAttachment.stencilLoadOp = wgpu::LoadOp::Load;
    first.depthStencilAttachment.stencilStoreOp = wgpu::StoreOp::Store;
    // 0.5 and 7 are deliberately not zero, so the later zeros prove that the helper overwrote
    // them.
    first.depthStencilAttachment.clearDepth = 0.5f;
    first.depthStencilAttachment.clearStencil = 7;
    LazyClearRenderPassAttachments(&first);
    EXPECT_EQ(first.depthStencilAttachment.depthLoadOp, wgpu::LoadOp::Clear);
    EXPECT_EQ(first.depthStencilAttachment.clearDepth, 0.0f);
    EXPECT_EQ(first.depthStencilAttachment.stencilLoadOp, wgpu::LoadOp::Clear);
    EXPECT_EQ(first.depthStencilAttachment.clearStencil, 0u);
    EXPECT_FALSE(texture->IsSubresourceInitialized(depth));
    EXPECT_TRUE(texture->IsSubresourceInitialized(stencil));

    // The stencil written by the first pass is loaded; the depth is not.
    BeginRenderPassCmd second;
    second.depthStencilAttachment.view = MakeView(texture);
    second.depthStencilAttachment.depthLoadOp = wgpu::LoadOp::Load;
    second.depthStencilAttachment.depthStoreOp = wgpu::StoreOp::Store;
    second.depthStencilAttachment.stencilLoadOp = wgpu::LoadOp::Load;
    // The store ops are swapped from the first pass, so both states must flip: depth becomes
    // written, and stencil, though validly loaded here, goes back to unwritten.
    second.depthStencilAttachment.stencilStoreOp = wgpu::StoreOp::Discard;
    second.depthStencilAttachment.clearStencil = 7;
    LazyClearRenderPassAttachments(&second);
    EXPECT_EQ(second.depthStencilAttachment.depthLoadOp, wgpu::LoadOp::Clear);
    EXPECT_EQ(second.depthStencilAttachment.stencilLoadOp, wgpu::LoadOp::Load);
    EXPECT_EQ(second.depthStencilAttachment.clearStencil, 7u);
    EXPECT_TRUE(texture->IsSubresourceInitialized(depth));
    EXPECT_FALSE(texture->IsSubresourceInitialized(stencil));
}

TEST_F(CommandBufferReplayTest, CopiedSubresources) {
    TextureBase* array = MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst, 6, 2);
    TextureCopy copy;
    copy.texture = array;
    copy.mipLevel = 1;
    copy.origin = {0, 0, 3};
    copy.aspect = Aspect::Color;
    // The depth of the copy counts array layers: origin z 3 with depth 2 covers layers 3 and 4,
    // given as first layer 3, count 2. The mip range is level 1, count 1.
    EXPECT_EQ(GetSubresourcesAffectedByCopy(copy, {8, 8, 2}),
              SubresourceRange(Aspect::Color, {3, 2}, {1, 1}));

    // A 16x16 level 0 and an 8x8 level 1.
    EXPECT_TRUE(IsCompleteSubresourceCopiedTo(array, {16, 16, 1}, 0, Aspect::Color));
    EXPECT_FALSE(IsCompleteSubresourceCopiedTo(array, {16, 8, 1}, 0, Aspect::Color));
    // Completeness is judged against the size of the level named: 8x8 is all of level 1 but only a
    // quarter of level 0. The depth of 4 counts layers and does not spoil the answer.
    EXPECT_TRUE(IsCompleteSubresourceCopiedTo(array, {8, 8, 4}, 1, Aspect::Color));
}

TEST_F(CommandBufferReplayTest, TextureToBufferCopyOverwritingTheWholeBuffer) {
    TextureBase* texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc);
    TextureCopy source;
    source.texture = texture;
    source.aspect = Aspect::Color;
    // 1024 bytes are exactly 4 rows of 256, so the first copy below leaves no byte over.
    BufferBase* buffer = MakeBuffer(WGPUBufferUsage_CopyDst, 1024);
    BufferCopy destination;
    destination.buffer = buffer;
    destination.bytesPerRow = 256;
    destination.rowsPerImage = 4;
    // 64 texels of 4 bytes fill each 256-byte row.
    EXPECT_TRUE(IsFullBufferOverwrittenInTextureToBufferCopy(source, destination, {64, 4, 1}));
    // A row still writes only 64 x 4 = 256 bytes, so a stride of 512 leaves a 256-byte gap after a
    // row.
    destination.bytesPerRow = 512;
    EXPECT_FALSE(IsFullBufferOverwrittenInTextureToBufferCopy(source, destination, {64, 4, 1}));
    destination.bytesPerRow = 256;
    // Three rows from offset 256 end at 256 + 768 = 1024, the end of the buffer, but bytes 0 to
    // 255 keep their old contents.
    destination.offset = 256;
    EXPECT_FALSE(IsFullBufferOverwrittenInTextureToBufferCopy(source, destination, {64, 3, 1}));
    // From offset 0 the same three rows stop at 768, leaving the last 256 bytes unwritten.
    destination.offset = 0;
    EXPECT_FALSE(IsFullBufferOverwrittenInTextureToBufferCopy(source, destination, {64, 3, 1}));
}

TEST(ClearColorTest, ConversionsRoundTruncateAndSaturate) {
    const Color color = {0.1, -2.7, 3.9, 1e300};
    const std::array<float, 4> floats = ConvertToFloatColor(color);
    EXPECT_EQ(floats[0], 0.1f);
    EXPECT_EQ(floats[1], -2.7f);
    // 1e300 is far above the largest finite float, about 3.4e38, so it becomes infinity.
    EXPECT_TRUE(std::isinf(floats[3]));

    const std::array<int32_t, 4> ints = ConvertToSignedIntegerColor(color);
    // Truncation goes toward zero: -2.7 gives -2, where rounding down would give -3.
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(ints[2], 3);
    EXPECT_EQ(ints[3], std::numeric_limits<int32_t>::max());

    // NaN and negative values become 0, 4294967295.0 is the largest uint32_t and is exact as a
    // double, and 7.99 drops to 7.
    const std::array<uint32_t, 4> uints =
        ConvertToUnsignedIntegerColor({std::nan(""), -1.0, 4294967295.0, 7.99});
    EXPECT_EQ(uints, (std::array<uint32_t, 4>{0, 0, 4294967295u, 7}));
}

}  // namespace
}  // namespace velt::native
