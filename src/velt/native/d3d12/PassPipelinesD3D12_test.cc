// Direct3D 12 passes with pipelines: the per-dispatch scopes of compute
// passes (a dispatch of zero workgroups consuming its own), and the pipeline
// state, topology and first-vertex root constants of draws. Stages are
// compiled from the WGSL (shader model 5.1); the pipeline states are vkd3d's.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/d3d12/BindGroupD3D12.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12PipelineTestHelpers.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/RenderPipelineD3D12.h"
#include "velt/native/d3d12/testing/RecordingCommandListD3D12.h"

namespace velt::native::d3d12 {
namespace {

// cs writes its storage buffer, so a dispatch has a resource to prepare. The two vertex stages
// differ in whether they read vertex_index, which decides if a pipeline needs the draw's root
// constants.
constexpr char kPassWgsl[] = R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn cs() { data[0] = 1u; }
@vertex fn vsIndex(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    return vec4f(f32(i), 0.0, 0.0, 1.0);
}
@vertex fn vsPlain() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }
)";

class PassPipelinesTest : public D3D12PipelineTest {
  protected:
    void SetUp() override {
        DeviceOptions options;
        options.disabledToggles.push_back("use_dxc");
        mUseStandInDevice = true;
        // A fatal assertion inside a helper only leaves the helper. This wrapper ends SetUp as
        // well, so the module and log are not requested from a device that failed to start.
        ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice(options));
        mModule = MakeModule(kPassWgsl);
        mLog = StandIn()->GetLog();
        // Drops whatever was recorded while the device was set up.
        mLog->Clear();
    }

    // Releases this class's handles first and runs the base TearDown last, so the objects are let
    // go before the base fixture takes down its own state.
    void TearDown() override {
        for (WGPUBindGroup group : mGroups) {
            Procs().bindGroupRelease(group);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPURenderPipeline pipeline : mRenderPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        D3D12PipelineTest::TearDown();
    }

    // The returned handle is borrowed: the fixture holds the reference until TearDown, and callers
    // must not release it.
    WGPUBuffer MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        mBuffers.push_back(Procs().deviceCreateBuffer(mDevice, &descriptor));
        return mBuffers.back();
    }
    static ID3D12Resource* Resource(WGPUBuffer buffer) {
        return static_cast<Buffer*>(FromAPI(buffer))->GetD3D12Resource();
    }

    // Finishes and submits the encoder, and releases it too, so the caller must not use it
    // afterwards. deviceGetQueue returns a new reference, which is why the queue is released here.
    void Submit(WGPUCommandEncoder encoder) {
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        WGPUQueue queue = Procs().deviceGetQueue(mDevice);
        Procs().queueSubmit(queue, 1, &commands);
        Procs().queueRelease(queue);
        Procs().commandBufferRelease(commands);
        Procs().commandEncoderRelease(encoder);
    }

    // The pipelines made here differ only in their vertex entry point, so a difference between
    // their recorded draws comes from that stage. Like a buffer from MakeBuffer, the result
    // belongs to the fixture.
    WGPURenderPipeline MakeRenderPipeline(const char* vertexEntryPoint) {
        WGPUColorTargetState target = {};
        target.format = WGPUTextureFormat_RGBA8Unorm;
        target.writeMask = WGPUColorWriteMask_All;
        WGPUFragmentState fragment = {};
        fragment.module = mModule;
        // WGPU_STRLEN tells the API that the name is null-terminated.
        fragment.entryPoint = {"fs", WGPU_STRLEN};
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor descriptor = {};
        // None of the shaders used here has a binding, so the layout has no bind groups.
        descriptor.layout = MakeLayout({});
        descriptor.vertex.module = mModule;
        descriptor.vertex.entryPoint = {vertexEntryPoint, WGPU_STRLEN};
        // Lines rather than the more usual triangles, so the topology check shows that the
        // pipeline's own setting reached the command list.
        descriptor.primitive.topology = WGPUPrimitiveTopology_LineList;
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFFFFFF;
        descriptor.fragment = &fragment;
        mRenderPipelines.push_back(Procs().deviceCreateRenderPipeline(mDevice, &descriptor));
        return mRenderPipelines.back();
    }

    // Makes a 4x4 single-sampled texture whose format and sample count match those in
    // MakeRenderPipeline; WebGPU refuses a pipeline in a pass whose attachments differ.
    WGPUTextureView MakeTarget() {
        WGPUTextureDescriptor descriptor = {};
        descriptor.format = WGPUTextureFormat_RGBA8Unorm;
        descriptor.usage = WGPUTextureUsage_RenderAttachment;
        descriptor.size = {4, 4, 1};
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        descriptor.dimension = WGPUTextureDimension_2D;
        mTextures.push_back(Procs().deviceCreateTexture(mDevice, &descriptor));
        // A null descriptor asks for the default view, which covers the whole texture.
        mViews.push_back(Procs().textureCreateView(mTextures.back(), nullptr));
        return mViews.back();
    }

    // Whether any logged call from `first` on names `resource`.
    bool Mentions(size_t first, ID3D12Resource* resource) const {
        for (size_t i = first; i < mLog->calls.size(); ++i) {
            const RecordedCall& call = mLog->calls[i];
            if (std::find(call.resources.begin(), call.resources.end(), resource) !=
                call.resources.end()) {
                return true;
            }
            for (const D3D12_RESOURCE_BARRIER& barrier : call.barriers) {
                // The barrier structure holds a union, so its type has to be checked before
                // Transition or UAV is read. Barriers of other types are passed over.
                if (barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION &&
                    barrier.Transition.pResource == resource) {
                    return true;
                }
                if (barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_UAV &&
                    barrier.UAV.pResource == resource) {
                    return true;
                }
            }
        }
        return false;
    }
    // Returns the number of calls when the name is not found, which is greater than any real
    // index. An EXPECT_LT therefore fails if its left side is missing but passes if only its right
    // side is, so tests check the count of the right-hand call as well.
    size_t IndexOf(const std::string& name, size_t from = 0) const {
        for (size_t i = from; i < mLog->calls.size(); ++i) {
            if (mLog->calls[i].name == name) {
                return i;
            }
        }
        return mLog->calls.size();
    }

    WGPUShaderModule mModule = nullptr;
    CommandListLog* mLog = nullptr;
    std::vector<WGPUBindGroup> mGroups;
    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPURenderPipeline> mRenderPipelines;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
};

// Dispatches (1,1,1), (0,4,4), (1,1,1) with a fresh storage buffer each: the
// empty one records nothing, and the third is prepared with its own scope,
// never with the second's buffer.
TEST_F(PassPipelinesTest, ZeroDispatchConsumesItsScope) {
    if (IsSkipped()) {
        return;
    }
    WGPUComputePipelineDescriptor descriptor = {};
    // One storage buffer at binding 0, matching the declaration of data in the WGSL.
    descriptor.layout = MakeLayout({{BufferEntry(0, WGPUBufferBindingType_Storage)}});
    descriptor.compute.module = mModule;
    descriptor.compute.entryPoint = {"cs", WGPU_STRLEN};
    WGPUComputePipeline pipeline = Procs().deviceCreateComputePipeline(mDevice, &descriptor);
    mComputePipelines.push_back(pipeline);
    ASSERT_FALSE(FromAPI(pipeline)->IsError());
    WGPUBindGroupLayout groupLayout = Procs().computePipelineGetBindGroupLayout(pipeline, 0);

    WGPUBuffer buffers[3];
    WGPUBindGroup groups[3];
    // A separate buffer for each dispatch lets the log tell the scopes apart: a resource named
    // there identifies the dispatch it was prepared for.
    for (int i = 0; i < 3; ++i) {
        buffers[i] = MakeBuffer(16, WGPUBufferUsage_Storage);
        WGPUBindGroupEntry entry = {};
        entry.binding = 0;
        entry.buffer = buffers[i];
        entry.size = 16;
        WGPUBindGroupDescriptor groupDescriptor = {};
        groupDescriptor.layout = groupLayout;
        groupDescriptor.entryCount = 1;
        groupDescriptor.entries = &entry;
        groups[i] = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);
        mGroups.push_back(groups[i]);
    }
    // The getter returned a reference of its own, which is no longer needed once the groups exist.
    Procs().bindGroupLayoutRelease(groupLayout);

    // Setup may have recorded calls of its own; after this, index 0 is the start of what the test
    // submits.
    mLog->Clear();
    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    Procs().computePassEncoderSetPipeline(pass, pipeline);
    // One zero factor is enough to empty a dispatch: 0 * 4 * 4 is 0 workgroups.
    const uint32_t counts[3][3] = {{1, 1, 1}, {0, 4, 4}, {1, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        // The group changes before every dispatch, including the empty one, while the pipeline is
        // set only once. The third dispatch must therefore pick up groups[2] after groups[1] was
        // set but never used.
        Procs().computePassEncoderSetBindGroup(pass, 0, groups[i], 0, nullptr);
        Procs().computePassEncoderDispatchWorkgroups(pass, counts[i][0], counts[i][1],
                                                     counts[i][2]);
    }
    Procs().computePassEncoderEnd(pass);
    Procs().computePassEncoderRelease(pass);
    // Opened before Submit, which also finishes the encoder, so validation errors from both
    // encoding and submission land in this scope.
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    Submit(encoder);
    EXPECT_EQ(PopError().type, WGPUErrorType_NoError);

    const std::vector<RecordedCall> dispatches = mLog->CallsNamed("Dispatch");
    // Three dispatches were encoded and two may remain. This is an ASSERT because the entries are
    // indexed below.
    ASSERT_EQ(dispatches.size(), 2u);
    EXPECT_EQ(dispatches[0].values, (std::vector<uint64_t>{1, 1, 1}));
    const size_t first = IndexOf("Dispatch");
    const size_t second = IndexOf("Dispatch", first + 1);
    EXPECT_TRUE(Mentions(0, Resource(buffers[0])));
    // Searches the log from its start, so neither a barrier nor a binding for the skipped buffer
    // may appear anywhere.
    EXPECT_FALSE(Mentions(0, Resource(buffers[1]))) << "the empty dispatch prepares nothing";
    // If the empty dispatch did not use up its scope, the third would be prepared with scope 1 and
    // name buffers[1]. Searching after the first dispatch ties buffers[2] to the later one.
    EXPECT_TRUE(Mentions(first + 1, Resource(buffers[2])));
    EXPECT_LT(IndexOf("SetPipelineState"), first);
    EXPECT_LT(IndexOf("SetComputeRootSignature"), first);
    // Each real dispatch binds its own group's table; the empty one binds
    // nothing.
    const std::vector<RecordedCall> tables = mLog->CallsNamed("SetComputeRootDescriptorTable");
    ASSERT_EQ(tables.size(), 2u);
    // The logged values are the root parameter index followed by the table's GPU address, so at(1)
    // is the address; it must be that of groups[2], not of the skipped groups[1].
    EXPECT_EQ(tables[1].values.at(1),
              static_cast<BindGroup*>(FromAPI(groups[2]))->GetViewTableStart().ptr);
    // The second table has to be set between the two dispatches: after the first, which must still
    // see its own group, and before the second, which reads the new one.
    EXPECT_LT(first, IndexOf("SetComputeRootDescriptorTable", first + 1));
    EXPECT_LT(IndexOf("SetComputeRootDescriptorTable", first + 1), second);
}

// A pipeline whose vertex shader reads the vertex index gets base vertex
// -5 in its root constants and in the draw; one that does not gets none.
TEST_F(PassPipelinesTest, IndexedDrawPassesBaseVertexToRootConstantsAndDraw) {
    if (IsSkipped()) {
        return;
    }
    WGPURenderPipeline withIndex = MakeRenderPipeline("vsIndex");
    WGPURenderPipeline plain = MakeRenderPipeline("vsPlain");
    ASSERT_FALSE(FromAPI(withIndex)->IsError());
    ASSERT_FALSE(FromAPI(plain)->IsError());
    auto* backend = static_cast<RenderPipeline*>(FromAPI(withIndex));
    // The root index read next only has meaning if this pipeline really takes the constants.
    ASSERT_TRUE(backend->NeedsDrawIndexConstants());
    const uint32_t drawConstants =
        static_cast<PipelineLayout*>(backend->GetLayout())->GetDrawConstantsRootIndex();
    WGPUBuffer indices = MakeBuffer(16, WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst);

    mLog->Clear();
    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPURenderPassColorAttachment color = {};
    color.view = MakeTarget();
    // A 2D view has no depth slices, and WebGPU requires the field to be left undefined for it.
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor passDescriptor = {};
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &color;
    WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &passDescriptor);
    // Starts 4 bytes into the buffer and covers 8 bytes, which is four 16-bit indices; each draw
    // below reads the first two, enough for one line.
    Procs().renderPassEncoderSetIndexBuffer(pass, indices, WGPUIndexFormat_Uint16, 4, 8);
    Procs().renderPassEncoderSetPipeline(pass, withIndex);
    // The arguments are index count 2, instance count 1, first index 0, base vertex -5 and first
    // instance 0. A negative base shows whether the sign survives on both paths.
    Procs().renderPassEncoderDrawIndexed(pass, 2, 1, 0, -5, 0);
    // The index buffer is not set again, as it stays bound across a pipeline change within the
    // pass.
    Procs().renderPassEncoderSetPipeline(pass, plain);
    Procs().renderPassEncoderDrawIndexed(pass, 2, 1, 0, 3, 0);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    Submit(encoder);
    EXPECT_EQ(PopError().type, WGPUErrorType_NoError);

    const std::vector<RecordedCall> indexBuffers = mLog->CallsNamed("IASetIndexBuffer");
    // Two draws share one binding, so it is recorded once. Its values are the buffer's GPU address
    // plus the offset 4, the size 8 and the 16-bit format.
    ASSERT_EQ(indexBuffers.size(), 1u);
    EXPECT_EQ(indexBuffers[0].values,
              (std::vector<uint64_t>{static_cast<Buffer*>(FromAPI(indices))->GetGpuAddress() + 4, 8,
                                     DXGI_FORMAT_R16_UINT}));
    const std::vector<RecordedCall> topologies = mLog->CallsNamed("IASetPrimitiveTopology");
    // One record for each pipeline set, although both use the same topology.
    ASSERT_EQ(topologies.size(), 2u);
    EXPECT_EQ(topologies[0].values, (std::vector<uint64_t>{D3D_PRIMITIVE_TOPOLOGY_LINELIST}));
    EXPECT_EQ(mLog->CallsNamed("SetPipelineState").size(), 2u);
    const std::vector<RecordedCall> constants = mLog->CallsNamed("SetGraphicsRoot32BitConstants");
    ASSERT_EQ(constants.size(), 1u) << "only the pipeline reading the vertex index";
    // Root constants are 32 bits wide, so -5 appears as 4294967291, widened to 64 bits with zeros.
    EXPECT_EQ(constants[0].values,
              (std::vector<uint64_t>{drawConstants, 2, 0, static_cast<uint32_t>(-5), 0}));
    const std::vector<RecordedCall> draws = mLog->CallsNamed("DrawIndexedInstanced");
    ASSERT_EQ(draws.size(), 2u);
    // The draw takes a signed base vertex, so the log holds -5 extended by its sign to 64 bits, a
    // different number from the one among the root constants.
    EXPECT_EQ(draws[0].values, (std::vector<uint64_t>{2, 1, 0, uint64_t(int64_t(-5)), 0}));
    // The plain pipeline still passes its base vertex 3 to the draw; only the root constants are
    // left out.
    EXPECT_EQ(draws[1].values, (std::vector<uint64_t>{2, 1, 0, 3, 0}));
    // Constants affect only draws recorded after them, so they must come before the first draw,
    // which is the one that reads the vertex index.
    EXPECT_LT(IndexOf("SetGraphicsRoot32BitConstants"), IndexOf("DrawIndexedInstanced"));
}

}  // namespace
}  // namespace velt::native::d3d12
