// Direct3D 12 render pass recording: the render targets bound (with
// placeholders in gaps), clears read back exactly on both paths of opening
// a pass, the defaults and dynamic state a pass sets, occlusion queries,
// resolves of multisampled passes, and vertex buffers bound in one call.
#include "velt/native/d3d12/PassRecordingD3D12.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/CommandTestHelpersD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"

namespace velt::native::d3d12 {
namespace {

// Runs WebGPU render passes on a recorded Direct3D 12 device and checks them in two ways: by the
// command-list calls kept in `mLog`, and by texel bytes copied back from the attachments. The
// fixture creates textures and views and keeps their handles, RunPass encodes and submits one
// pass, and ReadRow then fetches the first row of a texture in a submission of its own. Tests
// clear the log after their setup, so that the calls they count belong to the pass under test. The
// vertex buffer binder is driven directly on the pending command list, without a pass.
class RenderPassFixture : public D3D12CommandFixture {
  protected:
    // The base teardown runs last because the releases still go through Procs(). Handles go back
    // in the order views, textures, query sets, so no view outlives the reference this fixture
    // holds on its texture.
    void TearDown() override {
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUQuerySet set : mQuerySets) {
            Procs().querySetRelease(set);
        }
        D3D12CommandFixture::TearDown();
    }

    // A 4x4 render attachment that can be copied from.
    WGPUTexture MakeTexture(WGPUTextureFormat format, uint32_t sampleCount = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.format = format;
        // WebGPU copies a texture to a buffer only at sample count 1, so ReadRow works on
        // single-sampled textures. A multisampled one is checked through its resolve target.
        descriptor.usage = WGPUTextureUsage_RenderAttachment |
                           (sampleCount == 1 ? WGPUTextureUsage_CopySrc : WGPUTextureUsage_None);
        descriptor.size = {kSize, kSize, 1};
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = sampleCount;
        descriptor.dimension = WGPUTextureDimension_2D;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        // The fixture owns the handle from here on; a test that released it too would release it
        // twice.
        mTextures.push_back(texture);
        return texture;
    }
    WGPUTextureView MakeView(WGPUTexture texture) {
        // A null descriptor asks for the default view, which covers the whole texture in its own
        // format.
        WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
        mViews.push_back(view);
        return view;
    }

    // Gives a clear-and-store attachment by value. Tests that need a load, a discard or a resolve
    // target change the returned struct before they pass it to RunPass.
    static WGPURenderPassColorAttachment ColorAttachment(WGPUTextureView view,
                                                         WGPUColor clear = {0, 0, 0, 0}) {
        WGPURenderPassColorAttachment attachment = {};
        attachment.view = view;
        // Zero-initialization would leave slice 0 here, which WebGPU rejects for a view that is
        // not 3D.
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = clear;
        return attachment;
    }

    // Begins a pass on `colors` (null views are gaps) and `depthStencil`,
    // runs `body` on it, ends it and submits.
    template <typename F>
    void RunPass(const std::vector<WGPURenderPassColorAttachment>& colors,
                 const WGPURenderPassDepthStencilAttachment* depthStencil,
                 F&& body,
                 WGPUQuerySet occlusionQuerySet = nullptr) {
        WGPUCommandEncoder encoder = Encoder();
        WGPURenderPassDescriptor descriptor = {};
        // `colors` may be empty, which gives a pass with a depth-stencil attachment only.
        descriptor.colorAttachmentCount = colors.size();
        descriptor.colorAttachments = colors.data();
        descriptor.depthStencilAttachment = depthStencil;
        descriptor.occlusionQuerySet = occlusionQuerySet;
        WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
        // `body` gets an open pass and must leave it open: the end and the release follow here.
        body(pass);
        // The pass must end before the encoder is submitted, since WebGPU refuses to finish an
        // encoder that has a pass open.
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
        Submit(encoder);
    }

    // The first `bytesPerTexel` x kSize bytes of row 0 of `texture`'s
    // `aspect` (depth and stencil copies take the whole texture).
    std::vector<uint8_t> ReadRow(WGPUTexture texture,
                                 uint32_t bytesPerTexel,
                                 WGPUTextureAspect aspect = WGPUTextureAspect_All) {
        // WebGPU wants bytesPerRow to be a multiple of 256, so each of the 4 rows takes 256 bytes
        // and the buffer 1024. Row 0 lies in the first 256 bytes, which is all that is read back;
        // the widest texel tested, 16 bytes, fills just 64 of them.
        WGPUBuffer readback =
            MakeBuffer(256 * kSize, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        WGPUCommandEncoder encoder = Encoder();
        WGPUTexelCopyTextureInfo source = {};
        source.texture = texture;
        source.aspect = aspect;
        WGPUTexelCopyBufferInfo destination = {};
        destination.buffer = readback;
        destination.layout.bytesPerRow = 256;
        destination.layout.rowsPerImage = kSize;
        WGPUExtent3D size = {kSize, kSize, 1};
        Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
        Submit(encoder);
        std::vector<uint8_t> bytes = ReadBack(readback, 256);
        // Only shrinks, never pads: a short read stays short and fails the comparison by its size
        // instead of being filled up with zeros. A 4-byte texel gives 4 x 4 = 16 bytes.
        bytes.resize(std::min<size_t>(bytes.size(), bytesPerTexel * kSize));
        return bytes;
    }

    // The expected viewports, scissor edges and 16-byte rows below are written out for a size of 4
    // and have to change with it.
    static constexpr uint32_t kSize = 4;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUQuerySet> mQuerySets;
};

// Render targets are bound as one list up to the highest slot used; a gap
// gets a null view that is never cleared.
struct SlotsCase {
    const char* name;
    // Must be ascending and not empty: the last entry sizes the attachment list, and the recorded
    // clears are compared in this order.
    std::vector<uint32_t> slots;
    // The highest slot plus one, gaps included: slots 0 and 2 give 3.
    uint64_t expectedCount;
};

class RenderPassSlotsTest : public RenderPassFixture,
                            public ::testing::WithParamInterface<SlotsCase> {
  protected:
    void SetUp() override { SetUpRecordedDevice(); }
};

TEST_P(RenderPassSlotsTest, RenderTargetsUpToTheHighestSlot) {
    const std::vector<uint32_t>& slots = GetParam().slots;
    // Slots {0, 2} make three attachments, of which index 1 keeps its null view and becomes the
    // gap.
    std::vector<WGPURenderPassColorAttachment> colors(slots.back() + 1);
    std::vector<WGPUTexture> textures;
    for (WGPURenderPassColorAttachment& color : colors) {
        // Gaps keep these values, so the undefined depth slice has to be set for them as well as
        // for the real attachments.
        color = {};
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    }
    for (uint32_t slot : slots) {
        textures.push_back(MakeTexture(WGPUTextureFormat_RGBA8Unorm));
        colors[slot] = ColorAttachment(MakeView(textures.back()), {0.0, 0.0, 1.0, 1.0});
    }
    // Cleared after the textures are made, so that only calls from the pass are counted.
    mLog->Clear();
    RunPass(colors, nullptr, [](WGPURenderPassEncoder) {});
    // A failed submission shows up as a device-lost message, so this is checked before the
    // recorded calls are looked at.
    ASSERT_EQ(mLostMessage, "");

    const std::vector<RecordedCall> targets = mLog->CallsNamed("OMSetRenderTargets");
    ASSERT_EQ(targets.size(), 1u);
    const std::vector<uint64_t>& values = targets[0].values;
    // The recorded values hold two leading entries, one handle per slot, then the depth-stencil
    // handle. The handle of slot n is therefore at 2 + n, and three slots give 6 values.
    ASSERT_EQ(values.size(), 2 + GetParam().expectedCount + 1);
    EXPECT_EQ(values[0], GetParam().expectedCount);
    EXPECT_EQ(values.back(), 0u) << "no depth-stencil view";
    // Each real target is cleared through its own handle; the placeholder
    // is not.
    const std::vector<RecordedCall> clears = mLog->CallsNamed("ClearRenderTargetView");
    // Checked with ASSERT because the loop indexes `clears` by position. Slots {0, 2} must give
    // two clears, not three.
    ASSERT_EQ(clears.size(), slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(clears[i].values[0], values[2 + slots[i]]);
    }
    // Holds for the case with a gap. Index 3 is the placeholder of slot 1, between slot 0 at index
    // 2 and slot 2 at index 4; sharing a handle with either would make it alias a real target.
    if (GetParam().expectedCount == 3) {
        EXPECT_NE(values[3], values[2]);
        EXPECT_NE(values[3], values[4]);
    }
    for (WGPUTexture texture : textures) {
        // Byte 2 of an RGBA8 texel is blue, which the clear set to 1.0, so it reads 0xFF.
        EXPECT_EQ(ReadRow(texture, 4)[2], 0xFF);
    }
}

const SlotsCase kSlotsCases[] = {
    {"SlotsZeroAndTwo", {0, 2}, 3},
    {"SlotZeroOnly", {0}, 1},
};
// The suite prefix is empty, so the generated case name alone tells the instances apart and must
// be unique.
INSTANTIATE_TEST_SUITE_P(,
                         RenderPassSlotsTest,
                         ::testing::ValuesIn(kSlotsCases),
                         [](const auto& info) { return info.param.name; });

// Clears read back exactly, whether the render-pass API is asked for or not.
// The runtimes here have no render passes of their own (Wine 8's vkd3d has
// no ID3D12GraphicsCommandList4; Wine 10's reports render passes tier 0 and
// its BeginRenderPass records nothing, see D3D12RuntimeTest): the pass is
// opened by hand either way.
struct AttachmentClearCase {
    const char* name;
    WGPUTextureFormat format;
    WGPUColor clear;
    // The bytes of one texel as they lie in memory; their number also serves as the texel size for
    // ReadRow.
    std::vector<uint8_t> texel;
};

// Copies the value's memory as it is, so expected texels have the byte order of the host,
// little-endian on Windows. The float -0.375 is 0xBEC00000 and becomes 00 00 C0 BE.
std::vector<uint8_t> Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}
std::vector<uint8_t> FloatTexel(float value) {
    return Bytes(&value, sizeof(value));
}
// One int32 per channel, so four values make a 16-byte RGBA32Sint texel; -3 becomes FD FF FF FF.
std::vector<uint8_t> SintTexel(std::vector<int32_t> values) {
    return Bytes(values.data(), values.size() * sizeof(int32_t));
}
std::vector<uint8_t> UintTexel(uint32_t value) {
    return Bytes(&value, sizeof(value));
}

class RenderPassClearTest
    : public RenderPassFixture,
      public ::testing::WithParamInterface<std::tuple<AttachmentClearCase, bool>> {
  protected:
    void SetUp() override {
        // The second parameter asks for the render-pass toggle by name. Without it the device
        // keeps the default, which is off.
        if (std::get<1>(GetParam())) {
            SetUpRecordedDevice({}, {"use_d3d12_render_pass"});
        } else {
            SetUpRecordedDevice();
        }
    }
};

TEST_P(RenderPassClearTest, ClearReadsBackExactly) {
    const AttachmentClearCase& row = std::get<0>(GetParam());
    // Makes sure that the toggle really has the state the parameter asks for; otherwise both
    // halves of the suite could run the same setup unnoticed.
    ASSERT_EQ(GetDevice()->IsToggleEnabled(Toggle::UseD3d12RenderPass), std::get<1>(GetParam()));
    WGPUTexture texture = MakeTexture(row.format);
    mLog->Clear();
    RunPass({ColorAttachment(MakeView(texture), row.clear)}, nullptr, [](WGPURenderPassEncoder) {});
    ASSERT_EQ(mLostMessage, "");
    const std::vector<std::string> begin = {"ClearRenderTargetView", "OMSetRenderTargets"};
    const std::vector<std::string> names = mLog->Names();
    // std::search finds the two names only when they are adjacent, so a call recorded between the
    // clear and the binding fails the test too.
    auto it = std::search(names.begin(), names.end(), begin.begin(), begin.end());
    EXPECT_NE(it, names.end()) << "the pass is opened by clearing, then binding";
    EXPECT_TRUE(mLog->CallsNamed("BeginRenderPass").empty());

    std::vector<uint8_t> expected;
    // The whole attachment was cleared, so row 0 is the same texel four times: 64 bytes for
    // RGBA32Sint, 8 for RG8Sint.
    for (uint32_t i = 0; i < kSize; ++i) {
        expected.insert(expected.end(), row.texel.begin(), row.texel.end());
    }
    EXPECT_EQ(ReadRow(texture, row.texel.size()), expected);
}

// ClearRenderTargetView takes its color as four floats, and the integer rows stay within 2^24 =
// 16777216, up to which a float holds each integer exactly. For RGBA8Unorm, 0.2 x 255 = 51 = 0x33;
// for RG8Sint, -128 is 0x80 in two's complement.
const AttachmentClearCase kClearCases[] = {
    {"RGBA8Unorm", WGPUTextureFormat_RGBA8Unorm, {1.0, 0.0, 0.2, 1.0}, {0xFF, 0x00, 0x33, 0xFF}},
    {"R32Float", WGPUTextureFormat_R32Float, {-0.375, 0, 0, 0}, FloatTexel(-0.375f)},
    {"RGBA32Sint",
     WGPUTextureFormat_RGBA32Sint,
     {-3, 7, -65536, 16777216},
     SintTexel({-3, 7, -65536, 16777216})},
    {"R32Uint", WGPUTextureFormat_R32Uint, {16777215, 0, 0, 0}, UintTexel(16777215)},
    {"RG8Sint", WGPUTextureFormat_RG8Sint, {-128, 127, 0, 0}, {0x80, 0x7F}},
};
// Combines each of the five rows with the toggle off and on, which makes ten tests.
INSTANTIATE_TEST_SUITE_P(,
                         RenderPassClearTest,
                         ::testing::Combine(::testing::ValuesIn(kClearCases), ::testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the names of the two runs of a row distinct:
                             // R32Float and R32FloatRenderPassToggle.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "RenderPassToggle" : "");
                         });

class RenderPassStateTest : public RenderPassFixture {
  protected:
    void SetUp() override { SetUpRecordedDevice(); }
};

// Each kind of state is recorded twice, first with the default set when the pass opens and then
// with the value from the body. Index 0 below is thus the default and index 1 the explicit call.
TEST_F(RenderPassStateTest, DefaultsThenTheDynamicStateSet) {
    WGPUTexture texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm);
    mLog->Clear();
    RunPass({ColorAttachment(MakeView(texture))}, nullptr, [](WGPURenderPassEncoder pass) {
        Procs().renderPassEncoderSetViewport(pass, 1.0f, 0.5f, 2.0f, 3.0f, 0.25f, 0.75f);
        Procs().renderPassEncoderSetScissorRect(pass, 1, 2, 3, 2);
        // These fractions are exact in binary, so they can be compared with == after the change
        // from double to float.
        const WGPUColor blend = {0.5, 0.25, 1.0, 0.125};
        Procs().renderPassEncoderSetBlendConstant(pass, &blend);
        Procs().renderPassEncoderSetStencilReference(pass, 7);
    });
    ASSERT_EQ(mLostMessage, "");

    const std::vector<RecordedCall> viewports = mLog->CallsNamed("RSSetViewports");
    ASSERT_EQ(viewports.size(), 2u);
    // The default viewport covers the whole 4x4 attachment with depth range 0 to 1, in the order
    // x, y, width, height, minimum and maximum depth.
    EXPECT_EQ(viewports[0].floats, (std::vector<float>{0, 0, 4, 4, 0, 1}));
    EXPECT_EQ(viewports[1].floats, (std::vector<float>{1.0f, 0.5f, 2.0f, 3.0f, 0.25f, 0.75f}));
    // Rects are edges: right = x + width, bottom = y + height.
    const std::vector<RecordedCall> scissors = mLog->CallsNamed("RSSetScissorRects");
    ASSERT_EQ(scissors.size(), 2u);
    EXPECT_EQ(scissors[0].values, (std::vector<uint64_t>{1, 0, 0, 4, 4}));
    // The leading 1 is the number of rects. The rect at (1, 2) of size 3x2 ends at 1 + 3 = 4 and 2
    // + 2 = 4.
    EXPECT_EQ(scissors[1].values, (std::vector<uint64_t>{1, 1, 2, 4, 4}));
    const std::vector<RecordedCall> blends = mLog->CallsNamed("OMSetBlendFactor");
    ASSERT_EQ(blends.size(), 2u);
    EXPECT_EQ(blends[0].floats, (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(blends[1].floats, (std::vector<float>{0.5f, 0.25f, 1.0f, 0.125f}));
    const std::vector<RecordedCall> references = mLog->CallsNamed("OMSetStencilRef");
    ASSERT_EQ(references.size(), 2u);
    EXPECT_EQ(references[0].values, (std::vector<uint64_t>{0}));
    EXPECT_EQ(references[1].values, (std::vector<uint64_t>{7}));
}

// A load over written contents records no clear and keeps them; a load
// over contents never written loads a clear to zero instead.
TEST_F(RenderPassStateTest, LoadRecordsNoClearOverWrittenContents) {
    WGPUTexture texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm);
    WGPURenderPassColorAttachment load = ColorAttachment(MakeView(texture));
    load.loadOp = WGPULoadOp_Load;
    mLog->Clear();
    RunPass({load}, nullptr, [](WGPURenderPassEncoder) {});
    const std::vector<RecordedCall> lazy = mLog->CallsNamed("ClearRenderTargetView");
    // The texture has never been written, so the load turns into one clear to zero and does not
    // expose undefined memory.
    ASSERT_EQ(lazy.size(), 1u);
    EXPECT_EQ(lazy[0].floats, (std::vector<float>{0, 0, 0, 0}));

    // This pass writes blue and so makes the contents initialized. The log is cleared after it to
    // keep its own clear out of the count.
    RunPass({ColorAttachment(MakeView(texture), {0.0, 0.0, 1.0, 1.0})}, nullptr,
            [](WGPURenderPassEncoder) {});
    mLog->Clear();
    RunPass({load}, nullptr, [](WGPURenderPassEncoder) {});
    ASSERT_EQ(mLostMessage, "");
    EXPECT_TRUE(mLog->CallsNamed("ClearRenderTargetView").empty());
    EXPECT_EQ(mLog->CallsNamed("OMSetRenderTargets").size(), 1u);
    EXPECT_EQ(ReadRow(texture, 4), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0,
                                                         0xFF, 0xFF, 0, 0, 0xFF, 0xFF}));
}

TEST_F(RenderPassStateTest, OcclusionQueryBeginsAndEnds) {
    WGPUQuerySetDescriptor descriptor = {};
    descriptor.type = WGPUQueryType_Occlusion;
    // With two queries the pass can use index 1, which a backend that ignored the index and
    // recorded 0 would not match.
    descriptor.count = 2;
    WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &descriptor);
    mQuerySets.push_back(querySet);
    WGPUTexture texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm);
    mLog->Clear();
    RunPass(
        {ColorAttachment(MakeView(texture))}, nullptr,
        [](WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderBeginOcclusionQuery(pass, 1);
            Procs().renderPassEncoderEndOcclusionQuery(pass);
        },
        querySet);
    ASSERT_EQ(mLostMessage, "");
    const std::vector<RecordedCall> begins = mLog->CallsNamed("BeginQuery");
    const std::vector<RecordedCall> ends = mLog->CallsNamed("EndQuery");
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    // The recorded values are the query type and the index in the heap; begin and end must name
    // the same pair.
    EXPECT_EQ(begins[0].values, (std::vector<uint64_t>{D3D12_QUERY_TYPE_BINARY_OCCLUSION, 1}));
    EXPECT_EQ(ends[0].values, (std::vector<uint64_t>{D3D12_QUERY_TYPE_BINARY_OCCLUSION, 1}));
}

TEST_F(RenderPassStateTest, DepthAndStencilClearsBeforeBinding) {
    // The format has no stencil aspect, so the stencil operations of the attachment stay zero,
    // meaning undefined.
    WGPUTexture depth = MakeTexture(WGPUTextureFormat_Depth32Float);
    WGPURenderPassDepthStencilAttachment attachment = {};
    attachment.view = MakeView(depth);
    attachment.depthLoadOp = WGPULoadOp_Clear;
    attachment.depthStoreOp = WGPUStoreOp_Store;
    attachment.depthClearValue = 0.375f;
    mLog->Clear();
    RunPass({}, &attachment, [](WGPURenderPassEncoder) {});
    ASSERT_EQ(mLostMessage, "");
    const std::vector<RecordedCall> clears = mLog->CallsNamed("ClearDepthStencilView");
    ASSERT_EQ(clears.size(), 1u);
    // The values are the clear flags and the stencil value; the depth goes to `floats`. Only the
    // depth flag may be set here.
    EXPECT_EQ(clears[0].values, (std::vector<uint64_t>{D3D12_CLEAR_FLAG_DEPTH, 0}));
    EXPECT_EQ(clears[0].floats, (std::vector<float>{0.375f}));
    const std::vector<RecordedCall> targets = mLog->CallsNamed("OMSetRenderTargets");
    ASSERT_EQ(targets.size(), 1u);
    // No color attachments means a count of zero, yet the call is still needed to bind the
    // depth-stencil view.
    EXPECT_EQ(targets[0].values.at(0), 0u);
    EXPECT_NE(targets[0].values.back(), 0u) << "the depth-stencil view is bound";

    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < kSize; ++i) {
        const std::vector<uint8_t> texel = FloatTexel(0.375f);
        expected.insert(expected.end(), texel.begin(), texel.end());
    }
    EXPECT_EQ(ReadRow(depth, 4, WGPUTextureAspect_DepthOnly), expected);

    // Both aspects cleared in one call.
    WGPUTexture depthStencil = MakeTexture(WGPUTextureFormat_Depth24PlusStencil8);
    WGPURenderPassDepthStencilAttachment both = {};
    both.view = MakeView(depthStencil);
    both.depthLoadOp = WGPULoadOp_Clear;
    both.depthStoreOp = WGPUStoreOp_Store;
    both.depthClearValue = 1.0f;
    both.stencilLoadOp = WGPULoadOp_Clear;
    both.stencilStoreOp = WGPUStoreOp_Store;
    // 0x105 is 261, more than a stencil texel can hold; 0x105 & 0xFF leaves the 5 expected below.
    both.stencilClearValue = 0x105;
    mLog->Clear();
    RunPass({}, &both, [](WGPURenderPassEncoder) {});
    ASSERT_EQ(mLostMessage, "");
    const std::vector<RecordedCall> bothClears = mLog->CallsNamed("ClearDepthStencilView");
    ASSERT_EQ(bothClears.size(), 1u);
    // The stencil clear value keeps its low 8 bits.
    EXPECT_EQ(bothClears[0].values,
              (std::vector<uint64_t>{D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 5}));
}

TEST_F(RenderPassStateTest, OnlyMultisampledPassesResolveAtTheEnd) {
    WGPUTexture multisampled = MakeTexture(WGPUTextureFormat_RGBA8Unorm, 4);
    WGPUTexture resolveTarget = MakeTexture(WGPUTextureFormat_RGBA8Unorm);
    WGPURenderPassColorAttachment color =
        ColorAttachment(MakeView(multisampled), {0.0, 1.0, 0.0, 1.0});
    color.resolveTarget = MakeView(resolveTarget);
    // Discarding the multisampled contents must not stop the resolve, which has to run before they
    // are dropped.
    color.storeOp = WGPUStoreOp_Discard;
    mLog->Clear();
    RunPass({color}, nullptr, [](WGPURenderPassEncoder) {});
    ASSERT_EQ(mLostMessage, "");
    const std::vector<std::string> names = mLog->Names();
    const auto targets = std::find(names.begin(), names.end(), "OMSetRenderTargets");
    const auto resolve = std::find(names.begin(), names.end(), "ResolveSubresource");
    // Needed before the order is compared: if the resolve were missing, its iterator would be the
    // end and the comparison would pass for no reason.
    ASSERT_NE(resolve, names.end());
    EXPECT_LT(targets, resolve);
    EXPECT_EQ(mLog->CallsNamed("ResolveSubresource").size(), 1u);
    // The four samples of each texel hold the same green, so averaging them gives exactly 0, FF,
    // 0, FF.
    EXPECT_EQ(ReadRow(resolveTarget, 4),
              (std::vector<uint8_t>{0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF,
                                    0, 0xFF}));

    WGPUTexture single = MakeTexture(WGPUTextureFormat_RGBA8Unorm);
    mLog->Clear();
    RunPass({ColorAttachment(MakeView(single))}, nullptr, [](WGPURenderPassEncoder) {});
    EXPECT_TRUE(mLog->CallsNamed("ResolveSubresource").empty());
}

// SetImmediateData is recorded only without validation (no adapter of
// this backend offers it) and fails the submission in either pass.
class ImmediateDataTest : public RenderPassFixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        SetUpRecordedDevice({WGPUFeatureName_QuorvexExperimentalImmediateData},
                            {"skip_validation", "allow_unsafe_apis"}, {},
                            {Feature::QuorvexExperimentalImmediateData});
    }
};

// The parameter picks the pass kind, true for render and false for compute. Both have to end in
// the same error, which arrives as the device-lost message once the commands are submitted.
TEST_P(ImmediateDataTest, FailsTheSubmission) {
    const uint32_t data[2] = {1, 2};
    if (GetParam()) {
        WGPUTexture texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm);
        RunPass({ColorAttachment(MakeView(texture))}, nullptr, [&](WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderSetImmediateData(pass, 0, data, sizeof(data));
        });
    } else {
        WGPUCommandEncoder encoder = Encoder();
        WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
        Procs().computePassEncoderSetImmediateData(pass, 0, data, sizeof(data));
        Procs().computePassEncoderEnd(pass);
        Procs().computePassEncoderRelease(pass);
        Submit(encoder);
    }
    // Looks for a substring, so context added around the error does not matter.
    EXPECT_NE(mLostMessage.find("Unimplemented: SetImmediateData unimplemented"), std::string::npos)
        << mLostMessage;
}

INSTANTIATE_TEST_SUITE_P(, ImmediateDataTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "Render" : "Compute";
});

class VertexBufferBinderTest : public D3D12CommandFixture {
  protected:
    void SetUp() override { SetUpRecordedDevice(); }
};

TEST_F(VertexBufferBinderTest, DirtySlotsBindInOneCallAtTheFlush) {
    Buffer* buffer = Backend(MakeBuffer(256, WGPUBufferUsage_Vertex));
    const uint64_t address = buffer->GetGpuAddress();
    ID3D12GraphicsCommandList* list =
        GetQueue()->AcquirePendingContext(SubmitMode::Passive)->GetCommandList();
    mLog->Clear();
    VertexBufferBinder binder;
    // Slot 3 is set before slot 1, so the dirty range has to grow downwards as well as upwards to
    // span both.
    binder.SetVertexBuffer(3, buffer, 16, 32);
    binder.SetVertexBuffer(1, buffer, 0, 64);
    EXPECT_TRUE(mLog->calls.empty()) << "nothing before a draw";
    // With a null pipeline no strides are applied, which is why each stride expected below is 0.
    binder.FlushVertexBuffers(list, nullptr);
    const std::vector<std::string> expected = {"IASetVertexBuffers"};
    // Checked with ASSERT because calls[0] is read next. Its values are the first slot, the slot
    // count, then address, size and stride for each slot; slot 3 ends the list with address + 16,
    // 32, 0.
    ASSERT_EQ(mLog->Names(), expected);
    // Slots 1 to 3; slot 2 was never set.
    EXPECT_EQ(mLog->calls[0].values,
              (std::vector<uint64_t>{1, 3, address, 64, 0, 0, 0, 0, address + 16, 32, 0}));

    mLog->Clear();
    // The first flush emptied the dirty range, so a second one with the same pipeline and no new
    // buffer records nothing.
    binder.FlushVertexBuffers(list, nullptr);
    EXPECT_TRUE(mLog->calls.empty());
    // An ignored slot must not widen the dirty range either, or the flush would record a call.
    binder.SetVertexBuffer(8, buffer, 0, 4);
    binder.FlushVertexBuffers(list, nullptr);
    EXPECT_TRUE(mLog->calls.empty()) << "a slot past the last one is ignored";
}

}  // namespace
}  // namespace velt::native::d3d12
