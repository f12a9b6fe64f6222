// Direct3D 11 bind group trackers on DXVK: the binding calls each Apply makes
// (seen through the recording context), which it skips, the unbinding before
// a compute layout change, the pixel stage's unordered-access views with the
// pixel-local-storage views at the top of their range, and the unbinding at
// the end of a pass.
#include "velt/native/d3d11/BindGroupTrackerD3D11.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "velt/native/BindGroup.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"
#include "velt/native/d3d11/PipelineLayoutD3D11.h"
#include "velt/native/d3d11/SamplerD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {
namespace {

using Microsoft::WRL::ComPtr;

constexpr WGPUShaderStage kVS = WGPUShaderStage_Vertex;
constexpr WGPUShaderStage kFS = WGPUShaderStage_Fragment;
constexpr WGPUShaderStage kCS = WGPUShaderStage_Compute;

// Handles made by the Make helpers go into the vectors below and are released in TearDown, so the
// pointers the helpers return are borrowed and stay usable through the test body, including by a
// tracker that still refers to a group. MakeLayoutWithStorageSlots is the exception: its result
// belongs to the caller through a Ref.
class BindGroupTrackerD3D11Test : public D3D11Test {
  protected:
    BindGroupTrackerD3D11Test() { mUseStandInDevice = true; }

    void SetUp() override {
        D3D11Test::SetUp();
        WGPUAdapter adapter = RequestAdapter();
        // A fatal failure here makes googletest skip the test body but still run TearDown, which
        // then finds the vectors empty.
        ASSERT_NE(adapter, nullptr);
        mDevice = RequestDevice(adapter);
        ASSERT_NE(mDevice, nullptr);
    }

    void TearDown() override {
        // Users are released before what they use: groups, then the layouts, then samplers, views
        // before their textures, and buffers last. The base TearDown comes after all of them.
        for (WGPUBindGroup group : mGroups) {
            Procs().bindGroupRelease(group);
        }
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        for (WGPUBindGroupLayout layout : mLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        for (WGPUSampler sampler : mSamplers) {
            Procs().samplerRelease(sampler);
        }
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        // The helpers do not check what they create, so an uncaptured error raised while making an
        // object fails the test here. The comparison has to come before the base class tears down.
        EXPECT_EQ(mUncapturedErrors, std::vector<std::string>());
        D3D11Test::TearDown();
    }

    static WGPUBindGroupLayoutEntry BufferEntry(uint32_t binding,
                                                WGPUShaderStage visibility,
                                                WGPUBufferBindingType type,
                                                bool dynamic = false) {
        // Zeroing leaves the sampler and texture parts unset, so the buffer type alone decides the
        // kind of binding. It also leaves the minimum binding size at 0, which sets no lower bound
        // in the layout; the tests bind as little as 4 bytes.
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = visibility;
        entry.buffer.type = type;
        entry.buffer.hasDynamicOffset = dynamic ? 1 : 0;
        return entry;
    }
    static WGPUBindGroupLayoutEntry SamplerEntry(uint32_t binding, WGPUShaderStage visibility) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = visibility;
        // A filtering binding accepts the default sampler that MakeSampler creates, because that
        // one does no comparison.
        entry.sampler.type = WGPUSamplerBindingType_Filtering;
        return entry;
    }

    WGPUBindGroupLayout MakeLayout(const std::vector<WGPUBindGroupLayoutEntry>& entries) {
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor);
        mLayouts.push_back(layout);
        return layout;
    }

    // Returns the backend object behind the API handle, because TrackPipelineLayout takes that and
    // the tracker reads registers from it. The cast holds because the device is a Direct3D 11 one.
    PipelineLayout* MakePipelineLayout(const std::vector<WGPUBindGroupLayout>& groups) {
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(mDevice, &descriptor);
        mPipelineLayouts.push_back(layout);
        return static_cast<PipelineLayout*>(FromAPI(layout));
    }

    // A layout with `uavSlotCount` UAV slots per stage and `storageSlots`
    // 4-byte pixel-local-storage slots. The slots need a feature DXVK's
    // adapter lacks: the layout is made without the frontend's validation.
    Ref<PipelineLayout> MakeLayoutWithStorageSlots(const std::vector<WGPUBindGroupLayout>& groups,
                                                   uint32_t uavSlotCount,
                                                   uint32_t storageSlots) {
        WGPUPipelineLayoutPixelLocalStorage pls = {};
        pls.chain.sType = WGPUSType_PipelineLayoutPixelLocalStorage;
        // Widened to 64 bits before multiplying: 2 slots give a total of 8 bytes.
        pls.totalPixelLocalStorageSize = uint64_t{storageSlots} * 4;
        PipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        // The chain points at the local struct above, which has to live until the layout has been
        // created from the unpacked descriptor.
        descriptor.nextInChain = &pls.chain;
        return PipelineLayout::CreateWithUavSlotCountForTesting(
            DeviceOf(mDevice), ValidateAndUnpack(&descriptor).AcquireSuccess(), uavSlotCount);
    }

    WGPUBuffer MakeBuffer(WGPUBufferUsage usage, uint64_t size) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.size = size;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    WGPUSampler MakeSampler() {
        // A null descriptor asks for WebGPU's default sampler.
        WGPUSampler sampler = Procs().deviceCreateSampler(mDevice, nullptr);
        mSamplers.push_back(sampler);
        return sampler;
    }

    // A 4x4 R32Float view usable as a storage texture.
    WGPUTextureView MakeStorageView() {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = WGPUTextureUsage_StorageBinding;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {4, 4, 1};
        descriptor.format = WGPUTextureFormat_R32Float;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        // Without a descriptor the view takes the texture's own format and dimension and covers
        // its single level and layer. Texture and view are two handles, each with its own release
        // in TearDown.
        WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
        mViews.push_back(view);
        return view;
    }

    static WGPUBindGroupEntry BufferAt(uint32_t binding,
                                       WGPUBuffer buffer,
                                       uint64_t offset,
                                       uint64_t size) {
        // Offset and size are in bytes. The offsets the tests pass are multiples of 256, WebGPU's
        // default alignment for uniform and storage buffer offsets; dynamic offsets follow the
        // same rule.
        WGPUBindGroupEntry entry = {};
        entry.binding = binding;
        entry.buffer = buffer;
        entry.offset = offset;
        entry.size = size;
        return entry;
    }
    static WGPUBindGroupEntry SamplerAt(uint32_t binding, WGPUSampler sampler) {
        WGPUBindGroupEntry entry = {};
        entry.binding = binding;
        entry.sampler = sampler;
        return entry;
    }

    // Returns the frontend object that TrackBindGroup takes. The API handle in mGroups keeps it
    // alive after this returns.
    BindGroupBase* MakeGroup(WGPUBindGroupLayout layout,
                             const std::vector<WGPUBindGroupEntry>& entries) {
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &descriptor);
        mGroups.push_back(group);
        return FromAPI(group);
    }

    // The guard has to outlive a tracker built on it, because the tracker's destructor unbinds
    // through it. The tests declare the context first, so it is destroyed after the tracker.
    ScopedSwapStateCommandRecordingContext Context() {
        return DeviceOf(mDevice)->GetD3D11Queue()->AcquireSwapStateContext();
    }
    // RecordCalls with a vector appends the calls that follow to it, and with null stops. Nothing
    // clears the vector in between, so a test that wants the calls of one Apply clears it itself.
    StandInContext* Recording() { return StandInContextOf(mDevice); }

    // Names the native objects the expectations mention.
    void Name(const void* object, std::string name) { mNames[object] = std::move(name); }
    // Asks the buffer for the native object it hands out for uniform use. The tests do this before
    // recording starts, so calls made while obtaining the object do not end up in the
    // expectations.
    const void* UniformOf(const ScopedCommandRecordingContext& ctx, WGPUBuffer buffer) {
        auto* gpuBuffer = static_cast<GPUUsableBuffer*>(FromAPI(buffer));
        return gpuBuffer->GetD3D11UniformBuffer(&ctx).AcquireSuccess();
    }
    const void* UavOf(const ScopedCommandRecordingContext& ctx,
                      WGPUBuffer buffer,
                      uint64_t offset,
                      uint64_t size) {
        auto* gpuBuffer = static_cast<GPUUsableBuffer*>(FromAPI(buffer));
        // The temporary ComPtr gives up its reference on return, and the tests use the pointer
        // just as a key in mNames. A match therefore needs the buffer to hand the tracker the same
        // view for the same offset and size.
        return gpuBuffer->GetD3D11UnorderedAccessView1(&ctx, offset, size).AcquireSuccess().Get();
    }
    const void* SrvOf(const ScopedCommandRecordingContext& ctx,
                      WGPUBuffer buffer,
                      uint64_t offset,
                      uint64_t size) {
        auto* gpuBuffer = static_cast<GPUUsableBuffer*>(FromAPI(buffer));
        return gpuBuffer->GetD3D11ShaderResourceView(&ctx, offset, size).AcquireSuccess().Get();
    }

    // One line per call: stage, call, register and objects, with constant
    // windows as first+count; KEEP marks a call that keeps the render
    // targets.
    std::vector<std::string> Describe(const std::vector<RecordedContextCall>& calls) const {
        // For example, a compute call at slot 0 with the object named U, first constant 0 and
        // count 16 becomes "CS CB b0 U 0+16". A call that covers several registers stays one line
        // with its objects in register order, so the expectations also pin how registers are
        // grouped into calls.
        std::vector<std::string> lines;
        for (const RecordedContextCall& call : calls) {
            // A stage that is neither vertex nor fragment prints as CS. The two unordered-access
            // kinds below do not use this prefix: one exists for compute alone, the other belongs
            // to the output merger.
            const char* stage = call.stage == SingleShaderStage::Vertex     ? "VS"
                                : call.stage == SingleShaderStage::Fragment ? "PS"
                                                                            : "CS";
            std::string line;
            switch (call.kind) {
                case RecordedContextCall::Kind::SetConstantBuffers1:
                    line = absl::StrFormat("%s CB b%u", stage, call.startSlot);
                    break;
                case RecordedContextCall::Kind::SetShaderResources:
                    line = absl::StrFormat("%s SRV t%u", stage, call.startSlot);
                    break;
                case RecordedContextCall::Kind::SetSamplers:
                    line = absl::StrFormat("%s Sampler s%u", stage, call.startSlot);
                    break;
                case RecordedContextCall::Kind::CSSetUnorderedAccessViews:
                    line = absl::StrFormat("CS UAV u%u", call.startSlot);
                    break;
                case RecordedContextCall::Kind::OMSetRenderTargetsAndUnorderedAccessViews:
                    // Passing D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL as the render target
                    // count leaves the bound targets in place. With another count the line has no
                    // KEEP, so a call that replaced the pass's targets would not match.
                    line = absl::StrFormat(
                        "OM%s UAV u%u",
                        call.renderTargetCount == D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL
                            ? " KEEP"
                            : "",
                        call.startSlot);
                    break;
                default:
                    // A call of another kind still yields a line, so an unexpected one makes the
                    // lists differ instead of going unnoticed.
                    line = "other";
                    break;
            }
            for (size_t i = 0; i < call.objects.size(); ++i) {
                auto name = mNames.find(call.objects[i]);
                // Null is tested first and prints as "null", which is how unbinding shows. A
                // non-null object without a name prints as "?", so binding the wrong object cannot
                // pass for the expected one.
                line += call.objects[i] == nullptr ? " null"
                        : name != mNames.end()     ? " " + name->second
                                                   : " ?";
                // The window arrays run parallel to the objects. They are empty for calls that
                // carry no windows, such as those of other kinds or the unbinding of constant
                // buffers.
                if (!call.firstConstants.empty()) {
                    line +=
                        absl::StrFormat(" %u+%u", call.firstConstants[i], call.constantCounts[i]);
                }
            }
            lines.push_back(line);
        }
        return lines;
    }

    using Lines = std::vector<std::string>;

    WGPUDevice mDevice = nullptr;
    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUSampler> mSamplers;
    std::vector<WGPUBindGroupLayout> mLayouts;
    std::vector<WGPUPipelineLayout> mPipelineLayouts;
    std::vector<WGPUBindGroup> mGroups;
    std::map<const void*, std::string> mNames;
};

// Group 0 holds two dynamic uniforms and a 4-byte uniform at offset 256,
// group 1 one uniform without dynamic offsets. Setting group 1 again changes
// nothing; new dynamic offsets rebind only the register whose window moved;
// the end of the pass unbinds every register bound.
TEST_F(BindGroupTrackerD3D11Test, ComputeBindsOnlyWhatChanged) {
    WGPUBindGroupLayout dynamicLayout =
        MakeLayout({BufferEntry(0, kCS, WGPUBufferBindingType_Uniform, true),
                    BufferEntry(1, kCS, WGPUBufferBindingType_Uniform, true),
                    BufferEntry(2, kCS, WGPUBufferBindingType_Uniform)});
    WGPUBindGroupLayout staticLayout =
        MakeLayout({BufferEntry(0, kCS, WGPUBufferBindingType_Uniform)});
    WGPUBuffer u = MakeBuffer(WGPUBufferUsage_Uniform, 1024);
    WGPUBuffer v = MakeBuffer(WGPUBufferUsage_Uniform, 256);
    BindGroupBase* dynamicGroup = MakeGroup(
        dynamicLayout, {BufferAt(0, u, 0, 4), BufferAt(1, u, 0, 4), BufferAt(2, u, 256, 4)});
    BindGroupBase* staticGroup = MakeGroup(staticLayout, {BufferAt(0, v, 0, 256)});
    // Constant-buffer registers are numbered across the groups: group 0's three uniforms take b0
    // to b2, and binding 0 of group 1 takes b3.
    PipelineLayout* layout = MakePipelineLayout({dynamicLayout, staticLayout});

    // Declared outside the tracker's scope because the tracker's destructor records into it as
    // well.
    std::vector<RecordedContextCall> calls;
    {
        ScopedSwapStateCommandRecordingContext ctx = Context();
        Name(UniformOf(ctx, u), "U");
        Name(UniformOf(ctx, v), "V");
        Recording()->RecordCalls(&calls);
        {
            // The inner scope ends the pass while the context is still held and recording is still
            // on, which is what lets the unbinding be checked below.
            ComputePassBindGroupTracker tracker(&ctx);
            // No pipeline yet: nothing to apply.
            ASSERT_FALSE(tracker.Apply().IsError());
            EXPECT_EQ(Describe(calls), Lines());

            // One offset for each dynamic binding, in binding order. Binding 2 is not dynamic, so
            // the count is 2 although the group has three bindings.
            const uint32_t zeros[] = {0, 0};
            tracker.TrackPipelineLayout(layout);
            tracker.TrackBindGroup(0, dynamicGroup, 2, zeros);
            tracker.TrackBindGroup(1, staticGroup, 0, nullptr);
            ASSERT_FALSE(tracker.Apply().IsError());
            // Binding 2 starts at byte 256, which is constant 256 / 16 = 16, and its 4 bytes need
            // one constant, rounded up to 16: hence 16+16. V's 256 bytes are exactly 16 constants.
            EXPECT_EQ(Describe(calls), (Lines{"CS CB b0 U 0+16", "CS CB b1 U 0+16",
                                              "CS CB b2 U 16+16", "CS CB b3 V 0+16"}));

            calls.clear();
            tracker.TrackBindGroup(1, staticGroup, 0, nullptr);
            ASSERT_FALSE(tracker.Apply().IsError());
            EXPECT_EQ(Describe(calls), Lines());

            // Binding 0 moves to byte 0 + 256, so b0 changes from 0+16 to 16+16. Binding 1 keeps
            // offset 0, so b1 already holds the right window, and b2 does not depend on the
            // offsets.
            const uint32_t moved[] = {256, 0};
            tracker.TrackBindGroup(0, dynamicGroup, 2, moved);
            ASSERT_FALSE(tracker.Apply().IsError());
            EXPECT_EQ(Describe(calls), (Lines{"CS CB b0 U 16+16"}));

            // Cleared here so that, with the repeated offsets adding nothing, the calls left after
            // the scope are those of the destructor.
            calls.clear();
            tracker.TrackBindGroup(0, dynamicGroup, 2, moved);
            ASSERT_FALSE(tracker.Apply().IsError());
            EXPECT_EQ(Describe(calls), Lines());
        }
        Recording()->RecordCalls(nullptr);
        // One call covers the four registers, because the compute stage's cache reaches from b0 up
        // to b3, the highest one bound.
        EXPECT_EQ(Describe(calls), (Lines{"CS CB b0 null null null null"}));
        // Null buffers have no window, so the unbinding call passes no window arrays.
        EXPECT_TRUE(calls[0].firstConstants.empty());

        std::array<ID3D11Buffer*, 4> bound = {};
        // Reads the context's real state as a check independent of the recorded calls. The getter
        // adds a reference to each buffer it returns, hence the Release below for a non-null one.
        ctx.GetD3D11DeviceContext3()->CSGetConstantBuffers(0, 4, bound.data());
        for (ID3D11Buffer* buffer : bound) {
            EXPECT_EQ(buffer, nullptr);
            if (buffer != nullptr) {
                buffer->Release();
            }
        }
    }
}

// Dynamic offsets move the range of storage buffer views too: a read-only
// storage buffer's shader-resource view and a storage buffer's
// unordered-access view are those of the offset range.
TEST_F(BindGroupTrackerD3D11Test, DynamicOffsetsMoveStorageViews) {
    WGPUBindGroupLayout bgl =
        MakeLayout({BufferEntry(0, kCS, WGPUBufferBindingType_Storage, true),
                    BufferEntry(1, kCS, WGPUBufferBindingType_ReadOnlyStorage, true)});
    PipelineLayout* layout = MakePipelineLayout({bgl});
    WGPUBuffer s = MakeBuffer(WGPUBufferUsage_Storage, 1024);
    BindGroupBase* group = MakeGroup(bgl, {BufferAt(0, s, 0, 256), BufferAt(1, s, 512, 256)});
    // D3D11_1_UAV_SLOT_COUNT is 64, and the layout places its one unordered-access view at the
    // last register, u63. The read-only buffer counts separately, from t0.
    const std::string top = std::to_string(D3D11_1_UAV_SLOT_COUNT - 1);

    std::vector<RecordedContextCall> calls;
    ScopedSwapStateCommandRecordingContext ctx = Context();
    // Both ranges are named up front, since the two Apply calls are recorded without a pause. R512
    // and R768 are the read-only range before and after the move.
    Name(UavOf(ctx, s, 0, 256), "S0");
    Name(UavOf(ctx, s, 256, 256), "S256");
    Name(SrvOf(ctx, s, 512, 256), "R512");
    Name(SrvOf(ctx, s, 768, 256), "R768");
    ComputePassBindGroupTracker tracker(&ctx);
    Recording()->RecordCalls(&calls);
    tracker.TrackPipelineLayout(layout);
    const uint32_t first[] = {0, 0};
    tracker.TrackBindGroup(0, group, 2, first);
    ASSERT_FALSE(tracker.Apply().IsError());
    // The dynamic offset is added to the entry's own offset: binding 0 goes from 0 to 256 and
    // binding 1 from 512 to 512 + 256 = 768. The last range ends at 768 + 256 = 1024, exactly the
    // buffer's size.
    const uint32_t moved[] = {256, 256};
    tracker.TrackBindGroup(0, group, 2, moved);
    ASSERT_FALSE(tracker.Apply().IsError());
    // Recording stops while the tracker is still alive, so its unbinding at the end of the test
    // does not show up in the expectation.
    Recording()->RecordCalls(nullptr);
    EXPECT_EQ(Describe(calls), (Lines{"CS UAV u" + top + " S0", "CS SRV t0 R512",
                                      "CS UAV u" + top + " S256", "CS SRV t0 R768"}));
}

// The constant window of a uniform binding, in 16-byte constants: the count
// is rounded up to a multiple of 16, as Direct3D 11.1 requires.
TEST_F(BindGroupTrackerD3D11Test, UniformConstantWindows) {
    struct Case {
        uint64_t offset;
        uint64_t size;
        const char* window;
    };
    // First constant is offset / 16, count is size / 16 rounded up to whole constants and then to
    // a multiple of 16. For {0, 272}: 272 / 16 = 17, which becomes 32. For {512, 16}: it starts at
    // 32, and one constant becomes 16. 65536 bytes give 4096 constants, the most a shader can
    // address through one register.
    const Case cases[] = {
        {256, 4, "16+16"},  {0, 256, "0+16"},     {0, 272, "0+32"},
        {512, 16, "32+16"}, {0, 65536, "0+4096"},
    };
    WGPUBindGroupLayout bgl = MakeLayout({BufferEntry(0, kVS, WGPUBufferBindingType_Uniform)});
    PipelineLayout* layout = MakePipelineLayout({bgl});
    // Longer than one register can expose, which Direct3D 11.1 permits when a window is bound. It
    // also leaves room for the rounded-up windows: the one at byte 512 covers 16 constants and
    // ends at byte 768.
    WGPUBuffer u = MakeBuffer(WGPUBufferUsage_Uniform, 65536 + 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.size);
        BindGroupBase* group = MakeGroup(bgl, {BufferAt(0, u, c.offset, c.size)});
        std::vector<RecordedContextCall> calls;
        ScopedSwapStateCommandRecordingContext ctx = Context();
        Name(UniformOf(ctx, u), "U");
        // A new tracker per case starts with empty caches, so b0 has to be set each time. With no
        // pixel-local-storage views and no storage binding, the uniform's call is the single one
        // expected.
        RenderPassBindGroupTracker tracker(&ctx, {});
        Recording()->RecordCalls(&calls);
        tracker.TrackPipelineLayout(layout);
        tracker.TrackBindGroup(0, group, 0, nullptr);
        ASSERT_FALSE(tracker.Apply().IsError());
        Recording()->RecordCalls(nullptr);
        EXPECT_EQ(Describe(calls), (Lines{std::string("VS CB b0 U ") + c.window}));
    }
}

// From group 1 on the layouts differ: the compute tracker first unbinds what
// groups 1 to 3 of the old layout bound (a UAV, an SRV and a sampler), then
// binds the new layout's groups 1 and 2; group 0 is left alone.
TEST_F(BindGroupTrackerD3D11Test, ComputeLayoutChangeUnbindsReplacedGroupsFirst) {
    WGPUBindGroupLayout uniform = MakeLayout({BufferEntry(0, kCS, WGPUBufferBindingType_Uniform)});
    WGPUBindGroupLayout storage = MakeLayout({BufferEntry(0, kCS, WGPUBufferBindingType_Storage)});
    WGPUBindGroupLayout readOnly =
        MakeLayout({BufferEntry(0, kCS, WGPUBufferBindingType_ReadOnlyStorage)});
    WGPUBindGroupLayout sampler = MakeLayout({SamplerEntry(0, kCS)});
    WGPUBuffer u = MakeBuffer(WGPUBufferUsage_Uniform, 256);
    WGPUBuffer s = MakeBuffer(WGPUBufferUsage_Storage, 256);
    WGPUBuffer r = MakeBuffer(WGPUBufferUsage_Storage, 256);
    WGPUSampler samplerObject = MakeSampler();
    BindGroupBase* g0 = MakeGroup(uniform, {BufferAt(0, u, 0, 256)});
    BindGroupBase* gs = MakeGroup(storage, {BufferAt(0, s, 0, 256)});
    BindGroupBase* gr = MakeGroup(readOnly, {BufferAt(0, r, 0, 256)});
    BindGroupBase* gsampler = MakeGroup(sampler, {SamplerAt(0, samplerObject)});
    PipelineLayout* first = MakePipelineLayout({uniform, storage, readOnly, sampler});
    // Shares the layout of group 0 with the first, so that group carries over. It has no group 3,
    // yet the sampler the old group 3 bound must still be unbound. The storage and read-only
    // groups trade places but land on the same registers, u63 and t0.
    PipelineLayout* second = MakePipelineLayout({uniform, readOnly, storage});
    const uint32_t top = D3D11_1_UAV_SLOT_COUNT - 1;
    // The expected register is taken from the Direct3D constant, which fits these layouts only if
    // the device grants that many slots.
    ASSERT_EQ(DeviceOf(mDevice)->GetUavSlotLimit(), D3D11_1_UAV_SLOT_COUNT);

    std::vector<RecordedContextCall> calls;
    ScopedSwapStateCommandRecordingContext ctx = Context();
    Name(UniformOf(ctx, u), "U");
    Name(UavOf(ctx, s, 0, 256), "S");
    Name(SrvOf(ctx, r, 0, 256), "R");
    Name(static_cast<Sampler*>(FromAPI(samplerObject))->GetD3D11SamplerState(), "Smp");
    Recording()->RecordCalls(&calls);
    {
        ComputePassBindGroupTracker tracker(&ctx);
        tracker.TrackPipelineLayout(first);
        tracker.TrackBindGroup(0, g0, 0, nullptr);
        tracker.TrackBindGroup(1, gs, 0, nullptr);
        tracker.TrackBindGroup(2, gr, 0, nullptr);
        tracker.TrackBindGroup(3, gsampler, 0, nullptr);
        ASSERT_FALSE(tracker.Apply().IsError());
        // Groups are bound in order 0 to 3. Constant buffers, shader-resource views and samplers
        // are numbered apart from one another, so three of the four lines name register 0.
        EXPECT_EQ(Describe(calls),
                  (Lines{"CS CB b0 U 0+16", "CS UAV u" + std::to_string(top) + " S", "CS SRV t0 R",
                         "CS Sampler s0 Smp"}));

        calls.clear();
        tracker.TrackPipelineLayout(second);
        // Group 0 is not set again: the binding made under the first layout stays in force, and no
        // constant-buffer call is expected.
        tracker.TrackBindGroup(1, gr, 0, nullptr);
        tracker.TrackBindGroup(2, gs, 0, nullptr);
        ASSERT_FALSE(tracker.Apply().IsError());
        // R and S return to the registers that held them a moment earlier. They are set again just
        // because the unbinding also put null in the tracker's caches; had the caches kept the old
        // views, both calls would be skipped and the registers left null.
        EXPECT_EQ(Describe(calls), (Lines{"CS UAV u" + std::to_string(top) + " null",
                                          "CS SRV t0 null", "CS Sampler s0 null", "CS SRV t0 R",
                                          "CS UAV u" + std::to_string(top) + " S"}));
        calls.clear();
    }
    Recording()->RecordCalls(nullptr);
    // The end of the pass: every cache from register 0, and the UAVs from
    // the lowest one bound.
    EXPECT_EQ(Describe(calls), (Lines{"CS CB b0 null", "CS SRV t0 null", "CS Sampler s0 null",
                                      "CS UAV u" + std::to_string(top) + " null"}));
}

// The render tracker leaves the registers of replaced groups bound: only the
// new group's sampler is set.
TEST_F(BindGroupTrackerD3D11Test, RenderLayoutChangeDoesNotUnbind) {
    WGPUBindGroupLayout uniform =
        MakeLayout({BufferEntry(0, kVS | kFS, WGPUBufferBindingType_Uniform)});
    WGPUBindGroupLayout sampler = MakeLayout({SamplerEntry(0, kFS)});
    WGPUBuffer u = MakeBuffer(WGPUBufferUsage_Uniform, 256);
    WGPUSampler samplerObject = MakeSampler();
    BindGroupBase* gu = MakeGroup(uniform, {BufferAt(0, u, 0, 256)});
    BindGroupBase* gsampler = MakeGroup(sampler, {SamplerAt(0, samplerObject)});
    // The same group serves as groups 0 and 1, so one buffer with one window goes to both b0 and
    // b1. What is skipped is decided per register, so b1 still needs its own call.
    PipelineLayout* first = MakePipelineLayout({uniform, uniform});
    PipelineLayout* second = MakePipelineLayout({uniform, sampler});

    std::vector<RecordedContextCall> calls;
    ScopedSwapStateCommandRecordingContext ctx = Context();
    Name(UniformOf(ctx, u), "U");
    Name(static_cast<Sampler*>(FromAPI(samplerObject))->GetD3D11SamplerState(), "Smp");
    Recording()->RecordCalls(&calls);
    {
        RenderPassBindGroupTracker tracker(&ctx, {});
        tracker.TrackPipelineLayout(first);
        tracker.TrackBindGroup(0, gu, 0, nullptr);
        tracker.TrackBindGroup(1, gu, 0, nullptr);
        ASSERT_FALSE(tracker.Apply().IsError());
        // Groups come in order and, within a group, the vertex stage before the pixel stage.
        // Visibility to both stages costs one call for each.
        EXPECT_EQ(Describe(calls), (Lines{"VS CB b0 U 0+16", "PS CB b0 U 0+16", "VS CB b1 U 0+16",
                                          "PS CB b1 U 0+16"}));

        calls.clear();
        tracker.TrackPipelineLayout(second);
        // Group 0 has the same layout in both pipelines, so it need not be set again.
        tracker.TrackBindGroup(1, gsampler, 0, nullptr);
        ASSERT_FALSE(tracker.Apply().IsError());
        EXPECT_EQ(Describe(calls), (Lines{"PS Sampler s0 Smp"}));
        calls.clear();
    }
    Recording()->RecordCalls(nullptr);
    // The second layout uses b0 alone, but b1 still holds the buffer from the first. The caches
    // remember it, so the end of the pass unbinds two constant-buffer registers in each stage.
    EXPECT_EQ(Describe(calls),
              (Lines{"VS CB b0 null null", "PS CB b0 null null", "PS Sampler s0 null"}));
}

// At 8 UAV slots with 2 storage-attachment slots, a fragment storage buffer
// takes u5 and the pass's two pixel-local-storage views u6 and u7, set in one
// call that keeps the render targets; a storage buffer visible only to
// compute adds nothing. Without bind group UAVs the pixel-local-storage views
// are still set at the top of the range. The end of the pass unbinds the
// range.
TEST_F(BindGroupTrackerD3D11Test, PixelUnorderedAccessViews) {
    WGPUBindGroupLayout fragmentStorage =
        MakeLayout({BufferEntry(0, kFS, WGPUBufferBindingType_Storage)});
    WGPUBindGroupLayout computeStorage =
        MakeLayout({BufferEntry(0, kCS, WGPUBufferBindingType_Storage)});
    WGPUBindGroupLayout uniform = MakeLayout({BufferEntry(0, kVS, WGPUBufferBindingType_Uniform)});
    WGPUBuffer s = MakeBuffer(WGPUBufferUsage_Storage, 256);
    WGPUBuffer c = MakeBuffer(WGPUBufferUsage_Storage, 256);
    WGPUBuffer u = MakeBuffer(WGPUBufferUsage_Uniform, 256);
    BindGroupBase* gs = MakeGroup(fragmentStorage, {BufferAt(0, s, 0, 256)});
    BindGroupBase* gc = MakeGroup(computeStorage, {BufferAt(0, c, 0, 256)});
    BindGroupBase* gu = MakeGroup(uniform, {BufferAt(0, u, 0, 256)});

    // `applied` lists the calls of Apply and `ended` those of the destructor. `start` is the
    // lowest pixel UAV register in use, from which the bound views are read back.
    struct Case {
        const char* name;
        std::vector<WGPUBindGroupLayout> groups;
        std::vector<BindGroupBase*> bindGroups;
        Lines applied;
        Lines ended;
        uint32_t start;
    };
    // The 2 storage-attachment slots take the top of the 8 registers, 8 - 2 = 6 and 7, and the
    // fragment storage buffer goes just below, at 5. On Apply the output-merger call precedes the
    // stage's constant buffers; at the end of the pass the constant buffers are unbound first.
    const Case cases[] = {
        {"StorageBufferBelowTheStorageAttachments",
         {fragmentStorage, computeStorage, uniform},
         {gs, gc, gu},
         {"OM KEEP UAV u5 S P0 P1", "VS CB b0 U 0+16"},
         {"VS CB b0 null", "OM KEEP UAV u5 null null null"},
         5},
        {"OnlyStorageAttachments",
         {uniform},
         {gu},
         {"OM KEEP UAV u6 P0 P1", "VS CB b0 U 0+16"},
         {"VS CB b0 null", "OM KEEP UAV u6 null null"},
         6},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Held by this Ref outside the tracker's scope, so the layout outlives the tracker that
        // reads registers from it.
        Ref<PipelineLayout> layout = MakeLayoutWithStorageSlots(testCase.groups, 8, 2);
        std::vector<ComPtr<ID3D11UnorderedAccessView>> pls;
        for (const char* name : {"P0", "P1"}) {
            auto* view = static_cast<TextureView*>(FromAPI(MakeStorageView()));
            // The ComPtr in pls keeps the view alive for the whole case, so the address given to
            // Name stays its own while calls are compared.
            pls.push_back(view->ObtainUnorderedAccessView().AcquireSuccess());
            Name(pls.back().Get(), name);
        }

        std::vector<RecordedContextCall> calls;
        ScopedSwapStateCommandRecordingContext ctx = Context();
        Name(UniformOf(ctx, u), "U");
        // The view of the compute-only buffer c gets no name, so if the render tracker bound it,
        // it would appear as "?" and the lists would differ.
        Name(UavOf(ctx, s, 0, 256), "S");
        Recording()->RecordCalls(&calls);
        {
            RenderPassBindGroupTracker tracker(&ctx, pls);
            tracker.TrackPipelineLayout(layout.Get());
            for (uint32_t i = 0; i < testCase.bindGroups.size(); ++i) {
                tracker.TrackBindGroup(i, testCase.bindGroups[i], 0, nullptr);
            }
            ASSERT_FALSE(tracker.Apply().IsError());
            EXPECT_EQ(Describe(calls), testCase.applied);

            // What the pixel stage sees now.
            const uint32_t count = 8 - testCase.start;
            std::vector<ID3D11UnorderedAccessView*> bound(count, nullptr);
            // With a render target count of 0 and null outputs, just the unordered-access views
            // are read, 3 of them from u5 in the first case. Non-null ones come back with a
            // reference added, which the loop releases.
            ctx.GetD3D11DeviceContext3()->OMGetRenderTargetsAndUnorderedAccessViews(
                0, nullptr, nullptr, testCase.start, count, bound.data());
            for (uint32_t i = 0; i < count; ++i) {
                // calls[0] is the output-merger call, listed first in both cases. The context must
                // hold the very objects that call passed.
                EXPECT_EQ(bound[i], calls[0].objects[i]) << i;
                if (bound[i] != nullptr) {
                    bound[i]->Release();
                }
            }
            calls.clear();
        }
        Recording()->RecordCalls(nullptr);
        EXPECT_EQ(Describe(calls), testCase.ended);
    }
}

// A sampled view of the stencil aspect binds the R8Uint view of the stencil
// values that the texture makes for sampling, not a view of its own.
TEST_F(BindGroupTrackerD3D11Test, StencilViewBindsTheStencilCopy) {
    // Replaces the device from SetUp, because the option has to be given when the device is
    // created. The helpers, Context and Recording all go through mDevice, so what follows belongs
    // to the new device.
    mDevice = RequestDevice(mAdapters.back(), {"use_packed_depth24_unorm_stencil8_format"});
    ASSERT_NE(mDevice, nullptr);
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = 0;
    entry.visibility = kFS;
    // Stencil values are read as unsigned integers, so the layout has to declare the Uint sample
    // type.
    entry.texture.sampleType = WGPUTextureSampleType_Uint;
    entry.texture.viewDimension = WGPUTextureViewDimension_2D;
    WGPUBindGroupLayout bgl = MakeLayout({entry});
    PipelineLayout* layout = MakePipelineLayout({bgl});

    WGPUTextureDescriptor descriptor = {};
    descriptor.usage = WGPUTextureUsage_TextureBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_Depth24PlusStencil8;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
    mTextures.push_back(texture);
    WGPUTextureViewDescriptor viewDescriptor = {};
    viewDescriptor.dimension = WGPUTextureViewDimension_2D;
    // The counts have to be written out: in a zeroed view descriptor they would ask for no levels
    // and no layers rather than for the default.
    viewDescriptor.mipLevelCount = 1;
    viewDescriptor.arrayLayerCount = 1;
    // A texture binding takes a view of a single aspect, so a view of both depth and stencil could
    // not be bound here.
    viewDescriptor.aspect = WGPUTextureAspect_StencilOnly;
    WGPUTextureView view = Procs().textureCreateView(texture, &viewDescriptor);
    mViews.push_back(view);
    WGPUBindGroupEntry groupEntry = {};
    groupEntry.binding = 0;
    groupEntry.textureView = view;
    BindGroupBase* group = MakeGroup(bgl, {groupEntry});

    std::vector<RecordedContextCall> calls;
    ScopedSwapStateCommandRecordingContext ctx = Context();
    RenderPassBindGroupTracker tracker(&ctx, {});
    Recording()->RecordCalls(&calls);
    tracker.TrackPipelineLayout(layout);
    tracker.TrackBindGroup(0, group, 0, nullptr);
    // The result is kept aside so that recording stops before the assertion, which leaves the test
    // on failure.
    MaybeError applied = tracker.Apply();
    Recording()->RecordCalls(nullptr);
    ASSERT_FALSE(applied.IsError()) << applied.AcquireError()->GetMessage();
    // The copy of the stencil values into the sampled texture comes first,
    // after the lazy clear of the depth-stencil texture.
    std::erase_if(calls, [](const RecordedContextCall& call) {
        // Just these copy and clear kinds are dropped. Binding calls remain, and another kind of
        // call would still print as "other" and fail the comparison.
        return call.kind == RecordedContextCall::Kind::CopySubresourceRegion ||
               call.kind == RecordedContextCall::Kind::UpdateSubresource1 ||
               call.kind == RecordedContextCall::Kind::ClearDepthStencilView ||
               call.kind == RecordedContextCall::Kind::ClearRenderTargetView;
    });
    // The view was not named, so it prints as "?" and is identified by its format below. This is
    // an assertion because the next lines read calls[0].objects[0] and need it to be a
    // shader-resource view.
    ASSERT_EQ(Describe(calls), (Lines{"PS SRV t0 ?"}));
    D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
    // The tracker is still in scope and its cache holds a reference to the view, so the recorded
    // pointer can still be used.
    static_cast<ID3D11ShaderResourceView*>(const_cast<void*>(calls[0].objects[0]))->GetDesc(&desc);
    // A stencil view made directly on a packed depth-stencil texture would report
    // DXGI_FORMAT_X24_TYPELESS_G8_UINT, so R8_UINT shows that the separate stencil texture is
    // bound.
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8_UINT);
}

}  // namespace
}  // namespace velt::native::d3d11
