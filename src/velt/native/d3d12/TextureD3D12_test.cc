// Direct3D 12 textures under Wine (vkd3d on lavapipe): the resource each
// descriptor makes, the barriers of state tracking with implicit promotion
// and decay, the view descriptions, clears, and copies between buffers and
// textures read back byte for byte.
#include "velt/native/d3d12/TextureD3D12.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/BufferTextureCopyD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12TextureTestHelpers.h"

namespace velt::native::d3d12 {
namespace {

// As the subresource of a transition barrier this value covers all planes, layers and levels at
// once. The tests expect it whenever a transition takes in the whole texture, and single indices
// otherwise.
constexpr uint32_t kAll = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
// The two bits are 0x40 (non-pixel shaders) and 0x80 (pixel shaders). Both are read-only states
// that COMMON can be promoted to, so the promotion tests can use this value as a whole.
constexpr D3D12_RESOURCE_STATES kShaderRead =
    static_cast<D3D12_RESOURCE_STATES>(0xC0);  // NON_PIXEL | PIXEL_SHADER_RESOURCE

// True when at least one of `bits` is set in `usage`, not only when all of them are. The callers
// pass a single bit, for which the two readings agree.
bool HasTextureUsageForTesting(wgpu::TextureUsage usage, wgpu::TextureUsage bits) {
    return (usage & bits) != wgpu::TextureUsage::None;
}

// GetDesc returns a structure by value, and the headers declare that in two ways. With MSVC or off
// Windows the call returns it directly; other Windows compilers get a declaration that takes a
// pointer to the result. Going through this helper keeps the tests free of the difference.
D3D12_RESOURCE_DESC DescOf(ID3D12Resource* resource) {
#if defined(_MSC_VER) || !defined(_WIN32)
    return resource->GetDesc();
#else
    D3D12_RESOURCE_DESC desc = {};
    resource->GetDesc(&desc);
    return desc;
#endif
}

// ---------------------------------------------------------------------------
// The resource a descriptor makes.

struct ResourceCase {
    const char* name;
    WGPUTextureFormat format;
    WGPUTextureUsage usage;
    // Adds RGBA8UnormSrgb as a view format. That makes an RGBA8Unorm texture castable, which is
    // what turns its resource format typeless.
    bool withViewFormat;
    DXGI_FORMAT expectedFormat;
    // Compared both with the flags Direct3D reports for the resource and with the ones the texture
    // keeps itself, so the two cannot drift apart unnoticed.
    D3D12_RESOURCE_FLAGS expectedFlags;
};

class TextureResourceTest : public TextureD3D12Fixture,
                            public ::testing::WithParamInterface<ResourceCase> {};

// Creates the texture through the API entry point rather than Texture::Create, so the usage passes
// through the front end's handling before the resource is made. Format and flags are then read
// back from the ID3D12Resource itself.
TEST_P(TextureResourceTest, FormatAndFlags) {
    const ResourceCase& c = GetParam();
    // The typeless rule for castable textures is the toggle's, forced on.
    SetUpTextureDevice({"d3d12_always_use_typeless_formats_for_castable_texture"});
    WGPUTextureDescriptor descriptor = {};
    descriptor.format = c.format;
    descriptor.usage = c.usage;
    descriptor.size = {8, 8, 1};
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    descriptor.dimension = WGPUTextureDimension_2D;
    // Declared outside the `if` because the descriptor only keeps a pointer to it, which has to
    // stay valid until deviceCreateTexture has run.
    WGPUTextureFormat viewFormat = WGPUTextureFormat_RGBA8UnormSrgb;
    if (c.withViewFormat) {
        descriptor.viewFormatCount = 1;
        descriptor.viewFormats = &viewFormat;
    }
    WGPUTexture handle = Procs().deviceCreateTexture(mDevice, &descriptor);
    // The handle goes to the fixture before the first ASSERT, since a failing ASSERT returns from
    // the test at once and would leave the handle with no owner.
    mTextures.push_back(handle);
    auto* texture = static_cast<Texture*>(FromAPI(handle));
    ASSERT_FALSE(texture->IsError());
    const D3D12_RESOURCE_DESC desc = DescOf(texture->GetD3D12Resource());
    EXPECT_EQ(desc.Format, c.expectedFormat);
    EXPECT_EQ(desc.Flags, c.expectedFlags);
    EXPECT_EQ(texture->GetResourceFlags(), c.expectedFlags);
}

// Each row isolates one rule. Render and storage usages each add their own flag. A depth format
// gets ALLOW_DEPTH_STENCIL even when it is only copied to, and keeps its typed format until it is
// sampled: Depth16Unorm stays D16_UNORM, while the sampled Depth32Float becomes R32_TYPELESS so
// that depth and shader views can both be made of it. Stencil8 is stored in a combined
// depth-stencil format, as Direct3D 12 has no stencil-only one.
const ResourceCase kResourceCases[] = {
    {"SampledColor", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, false,
     DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_NONE},
    {"CastableColor", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, true,
     DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D12_RESOURCE_FLAG_NONE},
    {"RenderAndStorage", WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_StorageBinding, false,
     DXGI_FORMAT_R8G8B8A8_UNORM,
     D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS},
    {"DepthCopyOnly", WGPUTextureFormat_Depth16Unorm, WGPUTextureUsage_CopyDst, false,
     DXGI_FORMAT_D16_UNORM, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL},
    {"SampledDepth", WGPUTextureFormat_Depth32Float, WGPUTextureUsage_TextureBinding, false,
     DXGI_FORMAT_R32_TYPELESS, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL},
    {"StencilAttachment", WGPUTextureFormat_Stencil8, WGPUTextureUsage_RenderAttachment, false,
     DXGI_FORMAT_D24_UNORM_S8_UINT, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL},
};

// The prefix is left empty, so a case is named by the test and its row alone, as in
// FormatAndFlags/SampledColor. GoogleTest needs these row names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(,
                         TextureResourceTest,
                         ::testing::ValuesIn(kResourceCases),
                         [](const ::testing::TestParamInfo<ResourceCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TextureD3D12Fixture, DepthStencilPlanesCopyAsTheirPlaneFormats) {
    SetUpTextureDevice();
    Texture* combined =
        MakeTexture(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_CopySrc, {4, 4, 1});
    EXPECT_EQ(combined->GetCopyFormat(Aspect::Depth), DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(combined->GetCopyFormat(Aspect::Stencil), DXGI_FORMAT_R8_UINT);
    // Stencil8 takes the same rule as the combined format: its stencil plane is copied as R8_UINT,
    // although the resource beneath it also has a depth plane.
    Texture* stencil = MakeTexture(WGPUTextureFormat_Stencil8, WGPUTextureUsage_CopySrc, {4, 4, 1});
    EXPECT_EQ(stencil->GetCopyFormat(Aspect::Stencil), DXGI_FORMAT_R8_UINT);
    // A depth format without stencil is copied in its own format. Returning R32_FLOAT here would
    // double the texel size, from 2 bytes to 4.
    Texture* depth =
        MakeTexture(WGPUTextureFormat_Depth16Unorm, WGPUTextureUsage_CopySrc, {4, 4, 1});
    EXPECT_EQ(depth->GetCopyFormat(Aspect::Depth), DXGI_FORMAT_D16_UNORM);
}

// ---------------------------------------------------------------------------
// State tracking.

class TextureStateTest : public TextureD3D12Fixture {
  protected:
    // Returns the barriers a transition needs without recording them. The tracked states still
    // move, so consecutive calls in a test build on each other just as recorded transitions would,
    // and an empty result means that promotion or an already matching state made a barrier
    // unnecessary.
    std::vector<D3D12_RESOURCE_BARRIER> Transition(Texture* texture,
                                                   D3D12_RESOURCE_STATES state,
                                                   const SubresourceRange& range) {
        std::vector<D3D12_RESOURCE_BARRIER> barriers;
        texture->PrepareTransition(Context(), &barriers, state, range);
        return barriers;
    }
    // Covers every aspect, layer and level of the texture, the case in which a uniform transition
    // can be written as a single barrier on `kAll`.
    std::vector<D3D12_RESOURCE_BARRIER> TransitionAll(Texture* texture,
                                                      D3D12_RESOURCE_STATES state) {
        return Transition(texture, state, texture->GetAllSubresources());
    }
    // Checks the type along with the rest because D3D12_RESOURCE_BARRIER holds a union: the
    // `Transition` fields mean something only for a TRANSITION barrier. `subresource` is a flat
    // index or `kAll`.
    static void ExpectTransition(const D3D12_RESOURCE_BARRIER& barrier,
                                 D3D12_RESOURCE_STATES before,
                                 D3D12_RESOURCE_STATES after,
                                 uint32_t subresource) {
        EXPECT_EQ(barrier.Type, D3D12_RESOURCE_BARRIER_TYPE_TRANSITION);
        EXPECT_EQ(barrier.Transition.StateBefore, before);
        EXPECT_EQ(barrier.Transition.StateAfter, after);
        EXPECT_EQ(barrier.Transition.Subresource, subresource);
    }
};

// Follows one promoted read state on both sides of a submit: inside the list it holds, and after
// the list it is gone.
TEST_F(TextureStateTest, SampledFirstPromotesThenDecaysAfterItsSerial) {
    SetUpTextureDevice();
    Texture* texture =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                    WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment, {4, 4, 1});
    // COMMON promotes to the shader-resource states on first use.
    EXPECT_TRUE(TransitionAll(texture, kShaderRead).empty());
    // No barrier was produced, yet the tracked state must have moved. Otherwise the next
    // transition would name COMMON as its StateBefore while the resource is really in the promoted
    // state.
    EXPECT_EQ(texture->GetFirstSubresourceState(), kShaderRead);
    // Within the same list the promoted state holds: a real transition.
    {
        std::vector<D3D12_RESOURCE_BARRIER> barriers =
            TransitionAll(texture, D3D12_RESOURCE_STATE_COPY_DEST);
        ASSERT_EQ(barriers.size(), 1u);
        ExpectTransition(barriers[0], kShaderRead, D3D12_RESOURCE_STATE_COPY_DEST, kAll);
    }

    // A second texture is needed because the first one has since left its promoted state through
    // an explicit barrier to COPY_DEST, and a state entered that way does not decay.
    Texture* fresh =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                    WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment, {4, 4, 1});
    EXPECT_TRUE(TransitionAll(fresh, kShaderRead).empty());
    // Ends the command list, so that the pending serial moves past the one stored when `fresh` was
    // promoted. Decay is decided by comparing these.
    Submit();
    // The list ended: the state decayed to COMMON, so the barrier starts
    // there.
    std::vector<D3D12_RESOURCE_BARRIER> barriers =
        TransitionAll(fresh, D3D12_RESOURCE_STATE_RENDER_TARGET);
    ASSERT_EQ(barriers.size(), 1u);
    ExpectTransition(barriers[0], D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET,
                     kAll);
}

// Promotion to COPY_DEST needs no barrier either, but it is a write state, and Direct3D 12 lets
// only states promoted for reading decay when the list ends. The later barrier must therefore
// start at COPY_DEST even though a submit lies in between.
TEST_F(TextureStateTest, FirstCopyDestDoesNotDecay) {
    SetUpTextureDevice();
    Texture* texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                                   WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst, {4, 4, 1});
    EXPECT_TRUE(TransitionAll(texture, D3D12_RESOURCE_STATE_COPY_DEST).empty());
    Submit();
    // Had the state been taken for decayed, COPY_SOURCE would be reached from COMMON by promotion
    // and the list would come back empty.
    std::vector<D3D12_RESOURCE_BARRIER> barriers =
        TransitionAll(texture, D3D12_RESOURCE_STATE_COPY_SOURCE);
    ASSERT_EQ(barriers.size(), 1u);
    ExpectTransition(barriers[0], D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE,
                     kAll);
}

// A state that does not change usually needs no barrier. Storage is the exception: writes of one
// use must be finished before the next use starts, which takes a UAV barrier although the state
// stays UNORDERED_ACCESS.
TEST_F(TextureStateTest, StorageAfterStorageRecordsOneUavBarrier) {
    SetUpTextureDevice();
    Texture* texture =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_StorageBinding, {4, 4, 1}, 2);
    // These textures cannot be promoted to UNORDERED_ACCESS, so even the first use from COMMON
    // needs a transition. With both levels in the same state it collapses into one barrier on
    // `kAll`.
    std::vector<D3D12_RESOURCE_BARRIER> first =
        TransitionAll(texture, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    ASSERT_EQ(first.size(), 1u);
    ExpectTransition(first[0], D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                     kAll);
    // Only level 1 was written since; a storage use of both levels needs
    // one UAV barrier, not one per level.
    EXPECT_EQ(Transition(texture, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                         SubresourceRange::MakeSingle(Aspect::Color, 0, 1))
                  .size(),
              1u);
    std::vector<D3D12_RESOURCE_BARRIER> second =
        TransitionAll(texture, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Type, D3D12_RESOURCE_BARRIER_TYPE_UAV);
    // A UAV barrier names a resource and no subresource, which is why one is enough for both
    // levels.
    EXPECT_EQ(second[0].UAV.pResource, texture->GetD3D12Resource());
}

// One pass can use the layers of a texture differently, so the barriers are worked out per
// subresource and gathered into one vector for the caller to record together.
TEST_F(TextureStateTest, PassUsagesBecomeOneListOfBarriers) {
    SetUpTextureDevice();
    Texture* texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                                   WGPUTextureUsage_TextureBinding |
                                       WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst,
                                   {4, 4, 2});
    // Puts both layers in COPY_DEST first. From COMMON the sampled layer would be promoted without
    // a barrier, and only the one for the rendered layer would remain to be checked.
    EXPECT_TRUE(TransitionAll(texture, D3D12_RESOURCE_STATE_COPY_DEST).empty());
    // Layer 0 is sampled, layer 1 rendered to.
    SubresourceStorage<TextureSyncState> usages(Aspect::Color, 2, 1);
    usages.Update(SubresourceRange::MakeSingle(Aspect::Color, 0, 0),
                  [](const SubresourceRange&, TextureSyncState* state) {
                      state->usage = wgpu::TextureUsage::TextureBinding;
                  });
    usages.Update(SubresourceRange::MakeSingle(Aspect::Color, 1, 0),
                  [](const SubresourceRange&, TextureSyncState* state) {
                      state->usage = wgpu::TextureUsage::RenderAttachment;
                  });
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
    texture->CollectPassTransitions(Context(), &barriers, usages);
    ASSERT_EQ(barriers.size(), 2u);
    // With one level the flat index is the layer number: level 0 + layer × 1 gives 0 for the
    // sampled layer and 1 for the rendered one. The two target states differ, so the barriers
    // cannot merge into `kAll`.
    ExpectTransition(barriers[0], D3D12_RESOURCE_STATE_COPY_DEST, kShaderRead, 0);
    ExpectTransition(barriers[1], D3D12_RESOURCE_STATE_COPY_DEST,
                     D3D12_RESOURCE_STATE_RENDER_TARGET, 1);
}

// With this toggle a request for the shader-read states is widened to take in COPY_SOURCE, so that
// a later copy out of the texture finds it already in a suitable state.
TEST_F(TextureStateTest, ShaderReadsIncludeCopySourceUnderTheToggle) {
    SetUpTextureDevice({"d3d12_expand_shader_resource_state_transitions_to_copy_source"});
    Texture* texture =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                    WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst, {4, 4, 1});
    const D3D12_RESOURCE_STATES readable =
        static_cast<D3D12_RESOURCE_STATES>(kShaderRead | D3D12_RESOURCE_STATE_COPY_SOURCE);
    // Starting from COPY_DEST forces a real barrier, whose StateAfter shows the widened state.
    // From COMMON the change would be a silent promotion.
    EXPECT_TRUE(TransitionAll(texture, D3D12_RESOURCE_STATE_COPY_DEST).empty());
    std::vector<D3D12_RESOURCE_BARRIER> barriers = TransitionAll(texture, kShaderRead);
    ASSERT_EQ(barriers.size(), 1u);
    ExpectTransition(barriers[0], D3D12_RESOURCE_STATE_COPY_DEST, readable, kAll);
    // Already in the expanded state: nothing to do.
    EXPECT_TRUE(TransitionAll(texture, kShaderRead).empty());
}

// A committed resource made by the test plays the swap chain's buffer, so no window or swap chain
// is needed. The test then walks through adoption, first transition, state reset, present and
// destruction in that order.
TEST_F(TextureStateTest, SwapChainBufferStartsInItsGivenState) {
    SetUpTextureDevice({"use_user_defined_labels_in_backend"});
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = 8;
    desc.Height = 8;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    ComPtr<ID3D12Resource> buffer;
    // The resource is really created in RENDER_TARGET, the state later passed to
    // CreateOnSwapChainBuffer. The two must agree because the texture takes the given state on
    // trust and uses it as StateBefore of its first barrier.
    ASSERT_TRUE(SUCCEEDED(GetDevice()->GetD3D12Device()->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr,
        IID_PPV_ARGS(&buffer))));
    WGPUTextureDescriptor descriptor = {};
    descriptor.format = WGPUTextureFormat_BGRA8Unorm;
    descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    descriptor.size = {8, 8, 1};
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    descriptor.dimension = WGPUTextureDimension_2D;
    Ref<Texture> texture;
    {
        // `buffer` is passed by copy, so the test keeps a reference of its own, which it needs for
        // the checks after the texture is destroyed.
        ResultOrError<Ref<Texture>> result = Texture::CreateOnSwapChainBuffer(
            GetDevice(), ValidateAndUnpack(&descriptor).AcquireSuccess(), buffer,
            D3D12_RESOURCE_STATE_RENDER_TARGET);
        ASSERT_FALSE(result.IsError());
        texture = result.AcquireSuccess();
    }
    EXPECT_EQ(texture->GetD3D12Resource(), buffer.Get());
    EXPECT_EQ(texture->GetResourceFlags(), D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    EXPECT_EQ(texture->GetFirstSubresourceState(), D3D12_RESOURCE_STATE_RENDER_TARGET);
    char name[64] = {};
    // Goes in as the capacity of `name` and comes back as the number of bytes stored. The string
    // is built from that count, so the comparison also shows that no terminating zero is stored
    // with the name.
    UINT size = sizeof(name);
    const GUID debugObjectName = {
        0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};
    ASSERT_TRUE(SUCCEEDED(buffer->GetPrivateData(debugObjectName, &size, name)));
    EXPECT_EQ(std::string(name, size), "Velt_SwapChainTexture");

    // Rendered to before it was adopted: no promotion from COMMON.
    std::vector<D3D12_RESOURCE_BARRIER> barriers =
        TransitionAll(texture.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE);
    ASSERT_EQ(barriers.size(), 1u);
    ExpectTransition(barriers[0], D3D12_RESOURCE_STATE_RENDER_TARGET,
                     D3D12_RESOURCE_STATE_COPY_SOURCE, kAll);
    texture->ResetStateTracking();
    EXPECT_EQ(texture->GetFirstSubresourceState(), D3D12_RESOURCE_STATE_COMMON);
    // Presenting without a sharing contract (vkd3d has none) does nothing.
    texture->SetSwapChainFlag(true);
    texture->NotifyPresentToSharingContract();
    // Releasing is deferred until the pending serial completes, so the texture may still hold its
    // reference when the count is checked below.
    texture->Destroy();
    // The swap chain's resource lives on.
    EXPECT_GE(buffer->AddRef(), 2u);
    buffer->Release();
}

struct BarrierCase {
    const char* name;
    WGPUTextureFormat format;
    Aspect aspects;
    uint32_t baseLevel;
    uint32_t levelCount;
    // The expected barriers in order, one per flat index: level + layer × levels + plane × levels
    // × layers. A single `kAll` stands for a range that covers the whole resource.
    std::vector<uint32_t> subresources;
};

class TextureBarrierRangeTest : public TextureStateTest,
                                public ::testing::WithParamInterface<BarrierCase> {};

// A 3-level, 2-layer texture moved to its attachment state (which no
// promotion reaches) over part or all of it.
TEST_P(TextureBarrierRangeTest, SubresourcesOfTheBarriers) {
    const BarrierCase& c = GetParam();
    SetUpTextureDevice();
    Texture* texture = MakeTexture(c.format, WGPUTextureUsage_RenderAttachment, {8, 8, 2}, 3);
    // Both attachment states are write states outside the reach of promotion, so every subresource
    // in the range must show up in a barrier starting at COMMON.
    const D3D12_RESOURCE_STATES state = texture->GetFormat().HasDepthOrStencil()
                                            ? D3D12_RESOURCE_STATE_DEPTH_WRITE
                                            : D3D12_RESOURCE_STATE_RENDER_TARGET;
    // The layer and level pairs are a first index and a count, so {0, 2} takes both layers.
    const std::vector<D3D12_RESOURCE_BARRIER> barriers = Transition(
        texture, state, SubresourceRange(c.aspects, {0, 2}, {c.baseLevel, c.levelCount}));
    // Has to be an ASSERT: the loop below indexes `c.subresources` with the position of each
    // barrier and would run past its end if there were more barriers than expected.
    ASSERT_EQ(barriers.size(), c.subresources.size());
    for (size_t i = 0; i < barriers.size(); ++i) {
        ExpectTransition(barriers[i], D3D12_RESOURCE_STATE_COMMON, state, c.subresources[i]);
    }
}

// With 3 levels and 2 layers a plane holds 6 subresources. Level 1 of a colour texture is 1 + 0 ×
// 3 = 1 and 1 + 1 × 3 = 4. Stencil is plane 1, so its indices start at 1 × 3 × 2 = 6 and run to
// 11. They are listed singly because `kAll` would also move the depth plane, whereas depth and
// stencil together cover all 12 and collapse into one barrier.
const BarrierCase kBarrierCases[] = {
    {"OneLevelOfColor", WGPUTextureFormat_RGBA8Unorm, Aspect::Color, 1, 1, {1, 4}},
    {"WholeColor", WGPUTextureFormat_RGBA8Unorm, Aspect::Color, 0, 3, {kAll}},
    {"WholeDepthStencil",
     WGPUTextureFormat_Depth24PlusStencil8,
     Aspect::Depth | Aspect::Stencil,
     0,
     3,
     {kAll}},
    {"StencilOfDepthStencil",
     WGPUTextureFormat_Depth24PlusStencil8,
     Aspect::Stencil,
     0,
     3,
     {6, 7, 8, 9, 10, 11}},
    // The stencil plane of Stencil8 follows a depth plane of its own.
    {"WholeStencil8", WGPUTextureFormat_Stencil8, Aspect::Stencil, 0, 3, {6, 7, 8, 9, 10, 11}},
};

INSTANTIATE_TEST_SUITE_P(,
                         TextureBarrierRangeTest,
                         ::testing::ValuesIn(kBarrierCases),
                         [](const ::testing::TestParamInfo<BarrierCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// View descriptions.

TEST_F(TextureD3D12Fixture, CubeArrayOfTwelveLayersHasTwoCubes) {
    SetUpTextureDevice();
    Texture* texture =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, {4, 4, 12}, 2);
    WGPUTextureViewDescriptor descriptor = {};
    descriptor.dimension = WGPUTextureViewDimension_CubeArray;
    // The two UNDEFINED counts ask for everything from the base on, here 2 levels and 12 layers.
    descriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
    descriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    TextureView* view = MakeView(texture, descriptor);
    ASSERT_NE(view, nullptr);
    const D3D12_SHADER_RESOURCE_VIEW_DESC& srv = view->GetShaderResourceViewDesc();
    EXPECT_EQ(srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY);
    // Direct3D counts cubes and not faces: 12 layers / 6 faces = 2. The first face, by contrast,
    // is given as a layer index.
    EXPECT_EQ(srv.TextureCubeArray.NumCubes, 2u);
    EXPECT_EQ(srv.TextureCubeArray.First2DArrayFace, 0u);
    EXPECT_EQ(srv.TextureCubeArray.MipLevels, 2u);
    // The identity mapping: read from the lowest bits, three at a time, it gives components 0, 1,
    // 2, 3, with bit 12 set as Direct3D 12 requires. A mapping of zero would send the first
    // component to all four outputs.
    EXPECT_EQ(srv.Shader4ComponentMapping, 0x1688u);
}

TEST_F(TextureD3D12Fixture, AttachmentAndStorageViewDescriptions) {
    SetUpTextureDevice();
    Texture* volume =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_StorageBinding, {8, 8, 8},
                    2, WGPUTextureDimension_3D);
    WGPUTextureViewDescriptor descriptor = {};
    // Level 1 is used so that the depth of the level differs from that of the texture: 8 slices at
    // level 0, 4 at level 1.
    descriptor.baseMipLevel = 1;
    descriptor.mipLevelCount = 1;
    descriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    TextureView* view = MakeView(volume, descriptor);
    ASSERT_NE(view, nullptr);
    const D3D12_UNORDERED_ACCESS_VIEW_DESC uav = view->MakeUnorderedAccessViewDesc();
    EXPECT_EQ(uav.ViewDimension, D3D12_UAV_DIMENSION_TEXTURE3D);
    EXPECT_EQ(uav.Texture3D.MipSlice, 1u);
    // The slice count is that of the viewed level, 8 >> 1 = 4. Using the texture's 8 would reach
    // past the end of the level.
    EXPECT_EQ(uav.Texture3D.WSize, 4u);
    // For a 3D texture the argument picks the slice to render to. At level 1 the slices run from 0
    // to 3, so 3 is the last valid one.
    const D3D12_RENDER_TARGET_VIEW_DESC rtv = view->MakeRenderTargetViewDesc(3);
    EXPECT_EQ(rtv.ViewDimension, D3D12_RTV_DIMENSION_TEXTURE3D);
    EXPECT_EQ(rtv.Texture3D.MipSlice, 1u);
    EXPECT_EQ(rtv.Texture3D.FirstWSlice, 3u);

    Texture* depth = MakeTexture(WGPUTextureFormat_Depth24PlusStencil8,
                                 WGPUTextureUsage_RenderAttachment, {8, 8, 3});
    WGPUTextureViewDescriptor layer = {};
    layer.dimension = WGPUTextureViewDimension_2D;
    layer.baseArrayLayer = 2;
    layer.arrayLayerCount = 1;
    layer.mipLevelCount = 1;
    TextureView* layerView = MakeView(depth, layer);
    ASSERT_NE(layerView, nullptr);
    const D3D12_DEPTH_STENCIL_VIEW_DESC dsv =
        layerView->MakeDepthStencilViewDesc(/*depthReadOnly=*/true, /*stencilReadOnly=*/false);
    // The view must carry the typed format, since Direct3D 12 does not accept a typeless one in a
    // depth-stencil view.
    EXPECT_EQ(dsv.Format, depth->GetDXGIFormat());
    // The two read-only flags are independent: only the depth bit appears, although the texture
    // has a stencil plane that stays writable.
    EXPECT_EQ(dsv.Flags, D3D12_DSV_FLAG_READ_ONLY_DEPTH);
    // The API view is plain 2D, but the description takes the array form, because the plain 2D
    // form of a depth-stencil view has no field to choose layer 2 with.
    EXPECT_EQ(dsv.ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2DARRAY);
    EXPECT_EQ(dsv.Texture2DArray.FirstArraySlice, 2u);
    EXPECT_EQ(dsv.Texture2DArray.ArraySize, 1u);
}

TEST_F(TextureD3D12Fixture, MultisampledViewsAreTwoDimensionalMultisampled) {
    SetUpTextureDevice();
    WGPUTextureDescriptor raw = {};
    raw.format = WGPUTextureFormat_RGBA8Unorm;
    raw.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
    raw.size = {8, 8, 1};
    raw.mipLevelCount = 1;
    raw.sampleCount = 4;
    raw.dimension = WGPUTextureDimension_2D;
    WGPUTexture handle = Procs().deviceCreateTexture(mDevice, &raw);
    mTextures.push_back(handle);
    auto* texture = static_cast<Texture*>(FromAPI(handle));
    ASSERT_FALSE(texture->IsError());
    EXPECT_EQ(DescOf(texture->GetD3D12Resource()).SampleDesc.Count, 4u);
    WGPUTextureViewDescriptor whole = {};
    whole.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
    whole.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    TextureView* view = MakeView(texture, whole);
    ASSERT_NE(view, nullptr);
    // Multisampled resources have view dimensions of their own, without level fields, since such
    // textures have a single level.
    EXPECT_EQ(view->GetShaderResourceViewDesc().ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2DMS);
    EXPECT_EQ(view->MakeRenderTargetViewDesc(0).ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DMS);

    // Only the format changes. The sample count of 4 carries over, so the depth texture is
    // multisampled too.
    raw.format = WGPUTextureFormat_Depth32Float;
    WGPUTexture depthHandle = Procs().deviceCreateTexture(mDevice, &raw);
    mTextures.push_back(depthHandle);
    auto* depth = static_cast<Texture*>(FromAPI(depthHandle));
    ASSERT_FALSE(depth->IsError());
    const D3D12_DEPTH_STENCIL_VIEW_DESC dsv =
        depth->MakeDepthStencilViewDesc(0, 0, 1, Aspect::Depth, /*depthReadOnly=*/false,
                                        /*stencilReadOnly=*/true);
    EXPECT_EQ(dsv.ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2DMS);
    // The texture is also sampled, which can make its resource typeless, yet the view names the
    // typed depth format.
    EXPECT_EQ(dsv.Format, DXGI_FORMAT_D32_FLOAT);
    // Stencil read-only means nothing without a stencil aspect.
    EXPECT_EQ(dsv.Flags, D3D12_DSV_FLAG_NONE);
}

struct StencilViewCase {
    const char* name;
    std::vector<const char*> toggles;
    // Holds four source selectors of three bits each, lowest first, and a set bit 12. Selectors 0
    // to 3 pick a component, 4 forces 0 and 5 forces 1.
    UINT mapping;
};

class StencilViewTest : public TextureD3D12Fixture,
                        public ::testing::WithParamInterface<StencilViewCase> {};

// The stencil of a combined format sits in the second component: moved to
// the first with (0, 0, 1) after it, or replicated under the toggle on the
// packed D24_UNORM_S8_UINT only.
TEST_P(StencilViewTest, StencilOnlyViewMapping) {
    const StencilViewCase& c = GetParam();
    SetUpTextureDevice(c.toggles);
    Texture* texture = MakeTexture(WGPUTextureFormat_Depth24PlusStencil8,
                                   WGPUTextureUsage_TextureBinding, {4, 4, 1});
    WGPUTextureViewDescriptor descriptor = {};
    descriptor.aspect = WGPUTextureAspect_StencilOnly;
    descriptor.mipLevelCount = 1;
    descriptor.arrayLayerCount = 1;
    TextureView* view = MakeView(texture, descriptor);
    ASSERT_NE(view, nullptr);
    const D3D12_SHADER_RESOURCE_VIEW_DESC& srv = view->GetShaderResourceViewDesc();
    EXPECT_EQ(srv.Shader4ComponentMapping, c.mapping);
    // Stencil is the second plane of the combined format, hence slice 1. The field is read from
    // the array form, which the description is expected to use even for this one-layer view.
    EXPECT_EQ(srv.Texture2DArray.PlaneSlice, 1u);
}

// The four rows are all the combinations of the two toggles, and only both together change the
// result. 0x1B21 reads 1, 4, 4, 5 from the lowest bits: stencil first, then 0, 0 and 1. 0x1249
// reads 1, 1, 1, 1: stencil in all four components.
const StencilViewCase kStencilViewCases[] = {
    {"Default", {}, 0x1B21},
    {"ReplicateOnWideFormat", {"d3d12_force_stencil_component_replicate_swizzle"}, 0x1B21},
    {"PackedWithoutReplicate", {"use_packed_depth24_unorm_stencil8_format"}, 0x1B21},
    {"ReplicateOnPackedFormat",
     {"d3d12_force_stencil_component_replicate_swizzle",
      "use_packed_depth24_unorm_stencil8_format"},
     0x1249},
};

INSTANTIATE_TEST_SUITE_P(,
                         StencilViewTest,
                         ::testing::ValuesIn(kStencilViewCases),
                         [](const ::testing::TestParamInfo<StencilViewCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Clears.

class TextureClearTest : public TextureD3D12Fixture {
  protected:
    // The bytes of (aspect, level 0, layer 0) of a texture 4 texels wide and
    // `height` high.
    std::vector<uint8_t> ReadAspect(Texture* texture,
                                    Aspect aspect,
                                    uint32_t bytesPerTexel,
                                    uint32_t height = 4) {
        // Direct3D 12 wants the rows of a texture in a buffer to start at multiples of 256 bytes,
        // so each row takes 256 although its 4 texels fill far less.
        Buffer* readback =
            MakeBuffer(256 * height, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        TextureCopy source;
        source.texture = texture;
        source.aspect = aspect;
        BufferCopy destination;
        destination.buffer = readback;
        destination.bytesPerRow = 256;
        destination.rowsPerImage = height;
        // An EXPECT, because a fatal ASSERT cannot be used in a function that returns a value. On
        // a failure the caller goes on and compares whatever was read.
        EXPECT_FALSE(
            RecordCopyTextureToBuffer(Context(), source, destination, {4, height, 1}).IsError());
        // The copy is only recorded up to here. It has to be executed before the buffer is read
        // back.
        Submit();
        std::vector<uint8_t> bytes = ReadBack(readback);
        std::vector<uint8_t> texels;
        // Drops the padding between rows: with 4 bytes per texel, row 1 is bytes 256 to 271 of the
        // buffer. An empty readback skips the loop, which keeps the iterators in range and gives
        // the caller an empty result that fails its comparison.
        for (uint32_t y = 0; y < height && !bytes.empty(); ++y) {
            texels.insert(texels.end(), bytes.begin() + y * 256,
                          bytes.begin() + y * 256 + 4 * bytesPerTexel);
        }
        return texels;
    }
};

// Fills both planes with ones, declares only depth initialised, and lets the lazy clear run over
// both. If the clear touched depth as well, the ones written before would read back as 0.
TEST_F(TextureClearTest, LazyClearWithInitialisedDepthClearsOnlyStencil) {
    SetUpTextureDevice();
    Texture* texture =
        MakeTexture(WGPUTextureFormat_Depth24PlusStencil8,
                    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, {4, 4, 1});
    // The depth readback below relies on this 32-bit float format, so another choice of format
    // stops the test here.
    ASSERT_EQ(texture->GetDXGIFormat(), DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    Device* device = GetDevice();
    const SubresourceRange all = texture->GetAllSubresources();
    // NonZero writes depth 1.0 and stencil 1 and marks nothing initialised.
    const uint64_t clears = device->GetLazyClearCountForTesting();
    ASSERT_FALSE(texture->Clear(Context(), all, ClearValue::NonZero).IsError());
    EXPECT_FALSE(texture->IsSubresourceInitialized(all));
    EXPECT_EQ(device->GetLazyClearCountForTesting(), clears);

    // Changes only the bookkeeping and writes nothing to the texture. Depth now counts as holding
    // real contents while stencil does not.
    texture->SetSubresourceInitialized(true, SubresourceRange::MakeSingle(Aspect::Depth, 0, 0));
    ASSERT_FALSE(texture->InitializeSubresourcesIfNeeded(Context(), all).IsError());
    EXPECT_TRUE(texture->IsSubresourceInitialized(all));
    // One more and not two: the count goes up once for each Clear call, however many planes or
    // subresources it covers.
    EXPECT_EQ(device->GetLazyClearCountForTesting(), clears + 1);

    std::vector<uint8_t> depth = ReadAspect(texture, Aspect::Depth, 4);
    // 16 texels of 4 bytes each. Checking the size first keeps an empty readback from passing the
    // loop below without a single comparison.
    ASSERT_EQ(depth.size(), 64u);
    for (size_t i = 0; i < depth.size(); i += 4) {
        float value = 0;
        // Copied byte by byte because the vector holds plain bytes; reading them through a float
        // pointer would break the aliasing rules.
        std::memcpy(&value, &depth[i], 4);
        EXPECT_EQ(value, 1.0f) << "texel " << i / 4;
    }
}

// Lazy clearing has to stay out of the way here: a NonZero clear marks nothing initialised, so a
// later lazy clear would overwrite the ones with zeros before they are read back.
TEST_F(TextureClearTest, NonZeroClearOnCreationForEveryClearPath) {
    SetUpTextureDevice({"nonzero_clear_resources_on_creation_for_testing"},
                       {"lazy_clear_resource_on_first_use"});
    // Render target, copy (not renderable) and depth-stencil paths. (Stencil
    // cleared through a depth-stencil view reads back 0 on vkd3d 1.6, so the
    // depth-stencil path is read through depth.)
    Texture* color =
        MakeTexture(WGPUTextureFormat_R8Unorm,
                    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, {4, 4, 1});
    Texture* snorm = MakeTexture(WGPUTextureFormat_RGBA8Snorm, WGPUTextureUsage_CopySrc, {4, 4, 1});
    Texture* depth =
        MakeTexture(WGPUTextureFormat_Depth16Unorm, WGPUTextureUsage_CopySrc, {4, 4, 1});
    // 1.0 in R8Unorm is 255; the copy path writes the clear byte itself.
    EXPECT_EQ(ReadAspect(color, Aspect::Color, 1), std::vector<uint8_t>(16, 255));
    EXPECT_EQ(ReadAspect(snorm, Aspect::Color, 4), std::vector<uint8_t>(64, 1));
    // Depth 1.0 in 16 bits is 0xFFFF, so the 16 texels give 32 bytes of 0xFF.
    EXPECT_EQ(ReadAspect(depth, Aspect::Depth, 2), std::vector<uint8_t>(32, 0xFF));
}

TEST_F(TextureD3D12Fixture, DebugNameFollowsTheLabel) {
    SetUpTextureDevice({"use_user_defined_labels_in_backend"});
    WGPUTextureDescriptor descriptor = {};
    // WGPU_STRLEN says that the label ends at its terminating zero, so no length has to be given.
    descriptor.label = {"bricks", WGPU_STRLEN};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.usage = WGPUTextureUsage_TextureBinding;
    descriptor.size = {4, 4, 1};
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    descriptor.dimension = WGPUTextureDimension_2D;
    WGPUTexture handle = Procs().deviceCreateTexture(mDevice, &descriptor);
    mTextures.push_back(handle);
    ID3D12Resource* resource = static_cast<Texture*>(FromAPI(handle))->GetD3D12Resource();
    const GUID debugObjectName = {
        0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};
    // Asks the resource again on every call, so the same lambda shows the name before and after
    // the label changes. A relabel keeps the resource and only replaces the name stored on it.
    auto nameOf = [&] {
        char name[64] = {};
        UINT size = sizeof(name);
        EXPECT_TRUE(SUCCEEDED(resource->GetPrivateData(debugObjectName, &size, name)));
        return std::string(name, size);
    };
    EXPECT_EQ(nameOf(), "Velt_InternalTexture_bricks");
    // An empty label must also remove the underscore that joins it to the prefix. The shorter name
    // coming back shows too that nothing of the old one is left behind.
    Procs().textureSetLabel(handle, {"", WGPU_STRLEN});
    EXPECT_EQ(nameOf(), "Velt_InternalTexture");
}

TEST_F(TextureD3D12Fixture, CopyableDepthIsClearedOnCreationUnderTheToggle) {
    SetUpTextureDevice({"d3d12_force_clear_copyable_depth_stencil_texture_on_creation"});
    // Read before the texture is made, because the clear under test happens inside its creation.
    const uint64_t clears = GetDevice()->GetLazyClearCountForTesting();
    // Cleared through a depth-stencil view: it becomes a render attachment
    // inside, and its contents count as initialised.
    Texture* copyable =
        MakeTexture(WGPUTextureFormat_Depth16Unorm, WGPUTextureUsage_CopyDst, {4, 4, 1});
    EXPECT_TRUE(HasTextureUsageForTesting(copyable->GetInternalUsage(),
                                          wgpu::TextureUsage::RenderAttachment));
    EXPECT_TRUE(copyable->IsSubresourceInitialized(copyable->GetAllSubresources()));
    EXPECT_EQ(GetDevice()->GetLazyClearCountForTesting(), clears + 1);
    // Without CopyDst nothing happens.
    Texture* sampled =
        MakeTexture(WGPUTextureFormat_Depth16Unorm, WGPUTextureUsage_TextureBinding, {4, 4, 1});
    EXPECT_FALSE(HasTextureUsageForTesting(sampled->GetInternalUsage(),
                                           wgpu::TextureUsage::RenderAttachment));
    // Left uninitialised, so its contents still depend on a lazy clear at first use, unlike those
    // of the texture above.
    EXPECT_FALSE(sampled->IsSubresourceInitialized(sampled->GetAllSubresources()));
}

// Makes sure that a failed allocation comes back as an error of its own type and not as a
// validation error or a lost device.
TEST_F(TextureD3D12Fixture, AllocationFailureIsOutOfMemory) {
    SetUpTextureDevice();
    // 256 layers of 8192x8192 RGBA32Float: 256 GiB, beyond any heap.
    WGPUTextureDescriptor raw = {};
    raw.format = WGPUTextureFormat_RGBA32Float;
    raw.usage = WGPUTextureUsage_TextureBinding;
    // One layer is 8192 × 8192 texels × 16 bytes = 1 GiB, and there are 256 of them.
    raw.size = {8192, 8192, 256};
    raw.mipLevelCount = 1;
    raw.sampleCount = 1;
    raw.dimension = WGPUTextureDimension_2D;
    Unpacked<TextureDescriptor> unpacked = ValidateAndUnpack(&raw).AcquireSuccess();
    // Calls the backend directly and not through the API procedure, so that the error comes back
    // as a value whose type and message can be checked.
    ResultOrError<Ref<Texture>> result = Texture::Create(GetDevice(), unpacked);
    ASSERT_TRUE(result.IsError());
    // Moves the error out of the result and into the test's ownership. This is only allowed once
    // IsError has returned true.
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
    EXPECT_EQ(error->GetMessage(), "Allocation failed");
}

// The format itself unpacks without an error. The refusal comes from Texture::Create, as a
// Validation error, which tells a caller that the request was wrong and not that memory ran out.
TEST_F(TextureD3D12Fixture, MultiPlanarFormatsAreRefused) {
    SetUpTextureDevice();
    WGPUTextureDescriptor raw = {};
    raw.format = WGPUTextureFormat_R8BG8Biplanar420Unorm;
    raw.usage = WGPUTextureUsage_TextureBinding;
    raw.size = {4, 4, 1};
    raw.mipLevelCount = 1;
    raw.sampleCount = 1;
    raw.dimension = WGPUTextureDimension_2D;
    Unpacked<TextureDescriptor> unpacked = ValidateAndUnpack(&raw).AcquireSuccess();
    ResultOrError<Ref<Texture>> result = Texture::Create(GetDevice(), unpacked);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_EQ(error->GetMessage(), "Cannot create a multi-planar formatted texture directly");
}

}  // namespace
}  // namespace velt::native::d3d12
