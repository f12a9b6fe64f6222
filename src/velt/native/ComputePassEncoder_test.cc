// The compute pass encoder through the C interface on the null backend: the
// recorded stream, the indirect-dispatch check and the state it restores,
// the dispatch checks, timestamps, the end of the pass and skip_validation.
#include "velt/native/ComputePassEncoder.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Adapter.h"
#include "velt/native/BindGroup.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/Limits.h"
#include "velt/native/RenderPassTestHelpers.h"
#include "velt/native/null/BufferNull.h"
#include "velt/native/null/testing/TestDeviceNull.h"

namespace velt::native {
namespace {

// Group 0 a uniform buffer, group 1 a storage buffer with a dynamic offset.
constexpr char kComputePassShader[] = R"(
@group(0) @binding(0) var<uniform> u : vec4u;
@group(1) @binding(0) var<storage, read_write> s : array<u32>;
@compute @workgroup_size(1) fn main() {
  s[0] = u.x;
}
)";

// Group 1 alone.
constexpr char kComputePassGroup1Shader[] = R"(
@group(1) @binding(0) var<storage, read_write> s : array<u32>;
@compute @workgroup_size(1) fn main() {
  s[0] = 1u;
}
)";

// Fixture for the tests below, built on RenderPassTest for the device, the buffers, the layouts
// and error recording. It adds a compute pass, a pipeline and extra devices. The helpers and
// fields are public because the parameterized cases reach them from lambdas and free functions
// through a ComputePassTest pointer. The handles the helpers here return belong to the fixture, so
// a test doesn't release them itself.
class ComputePassTest : public RenderPassTest {
  protected:
    // Passes, pipelines and modules are released before the base class tears down, and the extra
    // devices after it, because the base still holds objects such as query sets and buffers that
    // tests may have made on those devices.
    void TearDown() override {
        for (WGPUComputePassEncoder pass : mComputePasses) {
            Procs().computePassEncoderRelease(pass);
        }
        for (WGPUComputePipeline pipeline : mComputePipelines) {
            Procs().computePipelineRelease(pipeline);
        }
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        // Objects of the other devices are gone by now; the devices go last.
        RenderPassTest::TearDown();
        for (WGPUDevice device : mOtherDevices) {
            Procs().deviceRelease(device);
        }
    }

  public:
    // The label "pass" is fixed because the expected messages quote it. The handle is stored for
    // TearDown even when the pass is an error pass, so a test that releases a pass itself must
    // begin it through the proc table instead.
    WGPUComputePassEncoder BeginPass(WGPUCommandEncoder encoder,
                                     const WGPUPassTimestampWrites* timestampWrites = nullptr) {
        WGPUComputePassDescriptor descriptor = {};
        descriptor.label = {"pass", WGPU_STRLEN};
        descriptor.timestampWrites = timestampWrites;
        WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, &descriptor);
        mComputePasses.push_back(pass);
        return pass;
    }

    // A pipeline "app" of `shader` on the explicit layout, with its two
    // groups ready in mGroup0 and mGroup1; without `withGroup0` the layout
    // has no group 0.
    WGPUComputePipeline MakeAppPipeline(const char* shader = kComputePassShader,
                                        bool withGroup0 = true) {
        // mDevice is read at the time of the call, so a UsingDevice scope redirects the module,
        // and with it the pipeline, to another device.
        WGPUDevice device = mDevice;
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {shader, WGPU_STRLEN};
        WGPUShaderModuleDescriptor moduleDescriptor = {};
        // The WGSL text travels as a struct chained to the descriptor, so `source` has to stay
        // alive until the create call below returns.
        moduleDescriptor.nextInChain = &source.chain;
        WGPUShaderModule module = Procs().deviceCreateShaderModule(device, &moduleDescriptor);
        mModules.push_back(module);

        // Group 0 has no dynamic offset while group 1 has one. SetAppState therefore passes zero
        // offsets for the first and exactly one for the second.
        WGPUBindGroupLayout uniformLayout =
            MakeBufferLayout({WGPUBufferBindingType_Uniform}, false, 0, WGPUShaderStage_Compute);
        WGPUBindGroupLayout storageLayout =
            MakeBufferLayout({WGPUBufferBindingType_Storage}, true, 0, WGPUShaderStage_Compute);
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.label = {"app", WGPU_STRLEN};
        // A null entry keeps index 0 as a hole, so the storage layout stays at group 1 as the
        // shaders declare it, with or without group 0.
        descriptor.layout =
            MakePipelineLayout({withGroup0 ? uniformLayout : nullptr, storageLayout});
        descriptor.compute.module = module;
        descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
        WGPUComputePipeline pipeline = Procs().deviceCreateComputePipeline(device, &descriptor);
        mComputePipelines.push_back(pipeline);

        // The shader's vec4u needs 16 bytes, which is the range bound below; the rest of the
        // buffer is unused.
        mUniforms = MakeBuffer(WGPUBufferUsage_Uniform, 256);
        // The size has to hold the dynamic offset plus the bound range: 512 + 256 = 768, within
        // 1024.
        mStorage = MakeBuffer(WGPUBufferUsage_Storage, 1024);
        // Both groups are made even when the layout has no group 0. Each call overwrites these
        // fields, so SetAppState has to be given the pipeline of the latest MakeAppPipeline call.
        mGroup0 = MakeBufferGroup(uniformLayout, {{mUniforms, 0, 16}});
        mGroup1 = MakeBufferGroup(storageLayout, {{mStorage, 0, 256}});
        return pipeline;
    }

    // The pipeline and both groups, group 1 at dynamic offset 512.
    void SetAppState(WGPUComputePassEncoder pass, WGPUComputePipeline pipeline) {
        // The order here is the order of the recorded commands: the pipeline, group 0, then group
        // 1 with its one offset. The tests that walk the stream rely on it.
        Procs().computePassEncoderSetPipeline(pass, pipeline);
        Procs().computePassEncoderSetBindGroup(pass, 0, mGroup0, 0, nullptr);
        Procs().computePassEncoderSetBindGroup(pass, 1, mGroup1, 1, &kDynamicOffset);
    }

    // Runs `record` in a pass "pass" with the app's state set, then ends it
    // and finishes: the error.
    std::string EncodeInComputePass(
        const std::function<void(ComputePassTest*, WGPUComputePassEncoder)>& record) {
        // The error of a failed pass call is held by the command encoder and comes out at Finish,
        // so the result covers `record` and the End after it. The string has the message first and
        // then the context lines; callers that want just the message apply FirstLine.
        WGPUComputePipeline pipeline = MakeAppPipeline();
        WGPUCommandEncoder encoder = MakeEncoder();
        WGPUComputePassEncoder pass = BeginPass(encoder);
        SetAppState(pass, pipeline);
        record(this, pass);
        Procs().computePassEncoderEnd(pass);
        Finish(encoder);
        return TakeError();
    }

    // Errors of the new device land where TakeError finds them, as for the fixture's own device.
    // The callback is put in the descriptor, so that must happen before the device is requested.
    // Note the argument order: features come first here but last in RequestToggledDevice.
    WGPUDevice MakeOtherDevice(const std::vector<WGPUFeatureName>& features,
                               const std::vector<const char*>& toggles) {
        WGPUDeviceDescriptor descriptor = {};
        RecordUncapturedErrors(&descriptor);
        WGPUDevice device = RequestToggledDevice(descriptor, toggles, features);
        mOtherDevices.push_back(device);
        return device;
    }

    // Makes the fixture's helpers create on `device` until it goes.
    class UsingDevice {
      public:
        // Saves the device found at construction, not the fixture's first one, so nested scopes
        // unwind correctly.
        UsingDevice(ComputePassTest* test, WGPUDevice device) : mTest(test), mSaved(test->mDevice) {
            mTest->mDevice = device;
        }
        ~UsingDevice() { mTest->mDevice = mSaved; }

      private:
        // Not owned; the fixture has to outlive this object, which holds when it is a local of the
        // test body.
        ComputePassTest* mTest;
        WGPUDevice mSaved;
    };

    // A null `device` means the current mDevice, which inside a UsingDevice scope is the other
    // device.
    WGPUQuerySet MakeTimestampQuerySet(uint32_t count, WGPUDevice device = nullptr) {
        device = device != nullptr ? device : mDevice;
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.type = WGPUQueryType_Timestamp;
        descriptor.count = count;
        WGPUQuerySet querySet = Procs().deviceCreateQuerySet(device, &descriptor);
        mQuerySets.push_back(querySet);
        return querySet;
    }

    // A multiple of the 256-byte storage offset alignment, and non-zero so that a lost or reset
    // offset shows up when the tests compare it.
    static constexpr uint32_t kDynamicOffset = 512;

    // These four are null until MakeAppPipeline fills them, so SetAppState must come after it.
    BufferBase* mUniforms = nullptr;
    BufferBase* mStorage = nullptr;
    WGPUBindGroup mGroup0 = nullptr;
    WGPUBindGroup mGroup1 = nullptr;
    // Handles collected by the helpers and released once each in TearDown.
    std::vector<WGPUComputePassEncoder> mComputePasses;
    std::vector<WGPUComputePipeline> mComputePipelines;
    std::vector<WGPUShaderModule> mModules;
    std::vector<WGPUDevice> mOtherDevices;
};

// The end of a command stream.
void ExpectNoMoreCommands(CommandIterator* commands) {
    Command id;
    // A false result means the stream is exhausted. An extra record that the caller did not expect
    // makes this fail.
    EXPECT_FALSE(commands->NextCommandId(&id));
    // Rewinds the iterator, since the command buffer may still be submitted after the test has
    // walked it.
    commands->Reset();
}

// Encodes one of each basic call and then checks three results: the query availability, the
// resource usage and the recorded commands in order.
TEST_F(ComputePassTest, RecordedPassWalksBackAsEncoded) {
    WGPUComputePipeline pipeline = MakeAppPipeline();
    WGPUQuerySet timestamps = MakeTimestampQuerySet(4);
    WGPUPassTimestampWrites writes = {};
    writes.querySet = timestamps;
    // The pass writes just one timestamp, at its beginning. The undefined end index is legal
    // because the other one is set, and it is recorded as kTimestampWriteIndexNone.
    writes.beginningOfPassWriteIndex = 1;
    writes.endOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;

    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUComputePassEncoder pass = BeginPass(encoder, &writes);
    ASSERT_FALSE(FromAPI(pass)->IsError());
    SetAppState(pass, pipeline);
    Procs().computePassEncoderDispatchWorkgroups(pass, 2, 3, 4);
    Procs().computePassEncoderWriteTimestamp(pass, timestamps, 3);
    Procs().computePassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");
    // Index 1 comes from the beginning of the pass and index 3 from WriteTimestamp; 0 and 2 were
    // not written.
    EXPECT_EQ(FromAPI(timestamps)->GetQueryAvailability(),
              (std::vector<bool>{false, true, false, true}));

    CommandBufferBase* base = FromAPI(commandBuffer);
    ASSERT_EQ(base->GetResourceUsages().computePasses.size(), 1u);
    const ComputePassResourceUsage& usage = base->GetResourceUsages().computePasses[0];
    // One dispatch gives one synchronization scope, holding the uniform buffer of group 0 and the
    // storage buffer of group 1.
    ASSERT_EQ(usage.dispatchUsages.size(), 1u);
    EXPECT_EQ(usage.dispatchUsages[0].buffers.size(), 2u);
    EXPECT_EQ(usage.referencedBuffers.size(), 2u);

    CommandIterator* commands = base->GetCommands();
    auto* begin = NextRecordedCommand<BeginComputePassCmd>(commands, Command::BeginComputePass);
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(begin->label, "pass");
    EXPECT_EQ(begin->timestampWrites.querySet.Get(), FromAPI(timestamps));
    EXPECT_EQ(begin->timestampWrites.beginningOfPassWriteIndex, 1u);
    EXPECT_EQ(begin->timestampWrites.endOfPassWriteIndex, kTimestampWriteIndexNone);
    auto* setPipeline =
        NextRecordedCommand<SetComputePipelineCmd>(commands, Command::SetComputePipeline);
    ASSERT_NE(setPipeline, nullptr);
    EXPECT_EQ(setPipeline->pipeline.Get(), FromAPI(pipeline));
    // Group 0 has no dynamic offsets, so no data follows this record and the next command can be
    // read straight away.
    ASSERT_NE(NextRecordedCommand<SetBindGroupCmd>(commands, Command::SetBindGroup), nullptr);
    auto* bind1 = NextRecordedCommand<SetBindGroupCmd>(commands, Command::SetBindGroup);
    ASSERT_NE(bind1, nullptr);
    ASSERT_EQ(bind1->dynamicOffsetCount, 1u);
    // The offsets are stored behind the SetBindGroup record, not in it. They have to be read with
    // NextData before the next command id, or the iterator would be out of step with the stream.
    EXPECT_EQ(*commands->NextData<uint32_t>(1), kDynamicOffset);
    auto* dispatch = NextRecordedCommand<DispatchCmd>(commands, Command::Dispatch);
    ASSERT_NE(dispatch, nullptr);
    // Three different counts, so that swapped dimensions would be noticed.
    EXPECT_EQ(dispatch->x, 2u);
    EXPECT_EQ(dispatch->y, 3u);
    EXPECT_EQ(dispatch->z, 4u);
    auto* timestamp = NextRecordedCommand<WriteTimestampCmd>(commands, Command::WriteTimestamp);
    ASSERT_NE(timestamp, nullptr);
    EXPECT_EQ(timestamp->queryIndex, 3u);
    ASSERT_NE(NextRecordedCommand<EndComputePassCmd>(commands, Command::EndComputePass), nullptr);
    ExpectNoMoreCommands(commands);

    // The null backend passes over every compute record.
    Procs().queueSubmit(mQueue, 1, &commandBuffer);
    EXPECT_EQ(TakeError(), "");
}

// The check runs through the pass's own calls ahead of the application's
// dispatch, which then reads the checked copy; the application's pipeline,
// groups and offsets are bound again and the tracker is as it was.
TEST_F(ComputePassTest, IndirectDispatchRecordsTheCheckAndRestoresTheState) {
    // With validation on, each indirect dispatch becomes the check's pipeline, group and dispatch,
    // then the application's state again, then the real dispatch on the scratch buffer. The test
    // first compares the state tracker, then the scopes, then the commands, and last the parameter
    // bytes.
    WGPUComputePipeline pipeline = MakeAppPipeline();
    BufferBase* indirect = MakeBuffer(WGPUBufferUsage_Indirect, 1024);
    // 260 lies 4 bytes past the storage offset alignment (256).
    constexpr uint64_t kOffset = 260;

    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUComputePassEncoder pass = BeginPass(encoder);
    SetAppState(pass, pipeline);
    // A copy, taken before the dispatch. GetCommandBufferStateForTesting returns a reference to
    // the live state, so a reference here would compare the tracker with itself.
    const CommandBufferStateTracker before = FromAPI(pass)->GetCommandBufferStateForTesting();
    Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, ToAPI(indirect), kOffset);
    ASSERT_EQ(TakeError(), "");
    const CommandBufferStateTracker& after = FromAPI(pass)->GetCommandBufferStateForTesting();
    EXPECT_EQ(after.GetPipeline(), before.GetPipeline());
    EXPECT_EQ(after.GetPipelineLayout(), before.GetPipelineLayout());
    // Walks every slot, including the unused ones, so a group that the check left behind at any
    // index would be found.
    for (uint32_t index = 0; index < kMaxBindGroups; ++index) {
        EXPECT_EQ(after.GetBindGroup(index), before.GetBindGroup(index)) << index;
        EXPECT_EQ(after.GetDynamicOffsets(index), before.GetDynamicOffsets(index)) << index;
    }
    // A second indirect dispatch reuses the cached check pipeline, and a
    // direct one still finds the application's state complete.
    Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, ToAPI(indirect), 0);
    // Succeeds only if the tracker still counts the pipeline and both groups as set after the two
    // checks.
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    Procs().computePassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");

    InternalPipelines* store = Device()->GetInternalPipelines();
    // The pipeline the first indirect dispatch cached. expectCheck compares both checks in the
    // stream with this one object, which is how the reuse is proved.
    ComputePipelineBase* check = store->indirectDispatchCheckPipeline.Get();
    ASSERT_NE(check, nullptr);
    // Both indirect dispatches below are expected to read this same buffer at offset 0.
    BufferBase* scratch = store->indirectScratchBuffer.GetBuffer();
    ASSERT_NE(scratch, nullptr);

    CommandBufferBase* base = FromAPI(commandBuffer);
    // Each indirect dispatch is two scopes (the check and the dispatch).
    const ComputePassResourceUsage& usage = base->GetResourceUsages().computePasses.at(0);
    // Two indirect dispatches at two scopes each, plus one direct dispatch: 2 + 2 + 1 = 5. Scope 0
    // is the first check, and scope 1 the application's dispatch that follows it.
    ASSERT_EQ(usage.dispatchUsages.size(), 5u);
    const SyncScopeResourceUsage& dispatchScope = usage.dispatchUsages[1];
    // Looks the buffers up by identity, so the test does not depend on the order in which the
    // scope lists them.
    for (size_t i = 0; i < dispatchScope.buffers.size(); ++i) {
        if (dispatchScope.buffers[i] == scratch) {
            // The scratch buffer is read under the backend's internal indirect usage. The
            // application's buffer still counts as Indirect in this scope although the dispatch
            // reads the copy, so its usage conflicts are still seen.
            EXPECT_EQ(dispatchScope.bufferSyncStates[i].usage, kBackendIndirectBufferUsage);
        } else if (dispatchScope.buffers[i] == indirect) {
            EXPECT_EQ(dispatchScope.bufferSyncStates[i].usage, wgpu::BufferUsage::Indirect);
        }
    }
    // The uniform and storage buffers of the application's groups, the scratch buffer and the
    // application's indirect buffer.
    EXPECT_EQ(dispatchScope.buffers.size(), 4u);
    EXPECT_TRUE(usage.referencedBuffers.contains(scratch));
    EXPECT_TRUE(usage.referencedBuffers.contains(indirect));

    CommandIterator* commands = base->GetCommands();
    ASSERT_NE(NextRecordedCommand<BeginComputePassCmd>(commands, Command::BeginComputePass),
              nullptr);
    // The lambdas read from the shared iterator, so they must be called in stream order. An ASSERT
    // inside one leaves just that lambda, not the test.
    auto expectAppState = [&] {
        auto* setPipeline =
            NextRecordedCommand<SetComputePipelineCmd>(commands, Command::SetComputePipeline);
        ASSERT_NE(setPipeline, nullptr);
        EXPECT_EQ(setPipeline->pipeline.Get(), FromAPI(pipeline));
        auto* bind0 = NextRecordedCommand<SetBindGroupCmd>(commands, Command::SetBindGroup);
        ASSERT_NE(bind0, nullptr);
        EXPECT_EQ(bind0->index, 0u);
        EXPECT_EQ(bind0->group.Get(), FromAPI(mGroup0));
        EXPECT_EQ(bind0->dynamicOffsetCount, 0u);
        auto* bind1 = NextRecordedCommand<SetBindGroupCmd>(commands, Command::SetBindGroup);
        ASSERT_NE(bind1, nullptr);
        EXPECT_EQ(bind1->index, 1u);
        EXPECT_EQ(bind1->group.Get(), FromAPI(mGroup1));
        ASSERT_EQ(bind1->dynamicOffsetCount, 1u);
        // Also consumes the offset stored behind the record, which the next read depends on.
        EXPECT_EQ(*commands->NextData<uint32_t>(1), kDynamicOffset);
    };
    // Returns the check's bind group.
    auto expectCheck = [&]() -> BindGroupBase* {
        // This lambda returns a value, and gtest's ASSERT macros work only in functions returning
        // void. Hence the EXPECT checks with explicit null tests.
        auto* setCheck =
            NextRecordedCommand<SetComputePipelineCmd>(commands, Command::SetComputePipeline);
        EXPECT_NE(setCheck, nullptr);
        EXPECT_EQ(setCheck != nullptr ? setCheck->pipeline.Get() : nullptr, check);
        auto* bindCheck = NextRecordedCommand<SetBindGroupCmd>(commands, Command::SetBindGroup);
        EXPECT_NE(bindCheck, nullptr);
        if (bindCheck == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(bindCheck->index, 0u);
        EXPECT_EQ(bindCheck->dynamicOffsetCount, 0u);
        auto* dispatch = NextRecordedCommand<DispatchCmd>(commands, Command::Dispatch);
        EXPECT_NE(dispatch, nullptr);
        if (dispatch != nullptr) {
            // The check runs as a single workgroup, 1x1x1, so the counts add up to 3.
            EXPECT_EQ(dispatch->x + dispatch->y + dispatch->z, 3u);
        }
        return bindCheck->group.Get();
    };
    auto expectIndirect = [&] {
        auto* indirectCmd =
            NextRecordedCommand<DispatchIndirectCmd>(commands, Command::DispatchIndirect);
        ASSERT_NE(indirectCmd, nullptr);
        // The dispatch reads the checked copy at the start of the scratch buffer, not the
        // application's buffer at the offset it passed.
        EXPECT_EQ(indirectCmd->indirectBuffer.Get(), scratch);
        EXPECT_EQ(indirectCmd->indirectOffset, 0u);
    };

    // The first block is what SetAppState recorded. The one after the check is the restore, and it
    // must come before the indirect dispatch, which would otherwise run with the check's pipeline.
    expectAppState();
    BindGroupBase* checkGroup = expectCheck();
    ASSERT_NE(checkGroup, nullptr);
    expectAppState();
    expectIndirect();

    // The check's group: the parameters, the application's buffer from the
    // aligned offset with the remainder and 12 bytes, the scratch buffer.
    const BufferBinding params = checkGroup->GetBindingAsBufferBinding(0);
    // Four u32 values, read back as `words` at the end of the test.
    ASSERT_EQ(params.size, 16u);
    // The submit destroys the command buffer, the group's last holder.
    const Ref<BufferBase> paramsBuffer = params.buffer;
    const BufferBinding client = checkGroup->GetBindingAsBufferBinding(1);
    EXPECT_EQ(client.buffer, indirect);
    // Offset 260 is rounded down to 256, a valid binding offset. The 4 bytes cut off are added to
    // the binding: 4 + 12 = 16. The shader finds the counts through the second parameter word.
    EXPECT_EQ(client.offset, 256u);
    EXPECT_EQ(client.size, 16u);
    const BufferBinding validated = checkGroup->GetBindingAsBufferBinding(2);
    EXPECT_EQ(validated.buffer, scratch);
    EXPECT_EQ(validated.offset, 0u);
    // One set of three u32 counts, kDispatchIndirectSize. A backend that needs the counts twice
    // gets 24 bytes instead.
    EXPECT_EQ(validated.size, 12u);

    // The second dispatch starts directly with its check, because the application's state was
    // already bound again for the first one.
    expectCheck();
    expectAppState();
    expectIndirect();
    // A direct dispatch has its counts checked while encoding, so it records no check and needs no
    // rebinding.
    ASSERT_NE(NextRecordedCommand<DispatchCmd>(commands, Command::Dispatch), nullptr);
    ASSERT_NE(NextRecordedCommand<EndComputePassCmd>(commands, Command::EndComputePass), nullptr);
    ExpectNoMoreCommands(commands);

    // The parameters reach the uniform buffer with the submit, as any
    // buffer filled at creation does on this backend.
    Procs().queueSubmit(mQueue, 1, &commandBuffer);
    EXPECT_EQ(TakeError(), "");
    uint32_t words[4];
    // Read after the submit and through the Ref taken above, since the group that held the buffer
    // may be gone.
    std::memcpy(words, static_cast<null::Buffer*>(paramsBuffer.Get())->GetBackingData(), 16);
    // The limit above which the check zeroes the counts: the device's maximum workgroups per
    // dimension.
    EXPECT_EQ(words[0], 65535u);
    EXPECT_EQ(words[1], 1u);  // (260 mod 256) / 4
    // Validation is on for this device. The last word asks for duplicated counts, which this
    // backend does not need.
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[3], 0u);
}

// The check binds its own group 0: a pipeline without a group 0 finds none
// bound after the dispatch, as before it.
TEST_F(ComputePassTest, IndirectDispatchLeavesTheCheckGroupUnbound) {
    // The layout has a hole at group 0, the very index the check binds its own group to.
    WGPUComputePipeline pipeline = MakeAppPipeline(kComputePassGroup1Shader, /*withGroup0=*/false);
    BufferBase* indirect = MakeBuffer(WGPUBufferUsage_Indirect, 64);
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUComputePassEncoder pass = BeginPass(encoder);
    Procs().computePassEncoderSetPipeline(pass, pipeline);
    Procs().computePassEncoderSetBindGroup(pass, 1, mGroup1, 1, &kDynamicOffset);
    Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, ToAPI(indirect), 0);
    const CommandBufferStateTracker& state = FromAPI(pass)->GetCommandBufferStateForTesting();
    // There was no group to put back at index 0, so the restore has to clear the slot instead of
    // leaving the check's group in the tracker.
    EXPECT_EQ(state.GetBindGroup(0), nullptr);
    EXPECT_EQ(state.GetBindGroup(1), FromAPI(mGroup1));
    EXPECT_EQ(state.GetDynamicOffsets(1), std::vector<uint32_t>{kDynamicOffset});
    // Needs just group 1, so it passes with slot 0 empty.
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    Procs().computePassEncoderEnd(pass);
    Finish(encoder);
    EXPECT_EQ(TakeError(), "");
}

// Devices that read the workgroup counts twice.
class ComputePassDuplicatedCountsTest : public ComputePassTest {
  protected:
    // Set in the constructor because gtest runs it before SetUp, so the connector is in place
    // before any set-up code uses it. It supplies the devices that the test below casts to
    // null::TestDevice.
    ComputePassDuplicatedCountsTest() { mBackendConnector = &null::ConnectTestNull; }
};

// A backend that reads the counts twice gets them checked and written twice,
// even with validation skipped, where the check only copies them.
TEST_F(ComputePassDuplicatedCountsTest, DuplicatedCountsAreCheckedEvenWithoutValidation) {
    WGPUDevice unchecked =
        MakeOtherDevice({WGPUFeatureName_ImplicitDeviceSynchronization}, {"skip_validation"});
    ASSERT_NE(unchecked, nullptr);
    // One device and the validation flag its check is expected to receive in the parameters.
    struct Run {
        WGPUDevice device;
        uint32_t enableValidation;
    };
    for (const Run& run : {Run{mDevice, 1}, Run{unchecked, 0}}) {
        SCOPED_TRACE(run.enableValidation);
        // Lives for one iteration, so mDevice is back to the fixture's device before the next one.
        // Both Run values were built before the loop and are not affected.
        UsingDevice usingDevice(this, run.device);
        // Has to be set before the dispatch is encoded, because that is when the pass decides
        // whether to record the check and how large the copy is.
        static_cast<null::TestDevice*>(FromAPI(run.device))->needsNumWorkgroupsDuplication = true;
        WGPUComputePipeline pipeline = MakeAppPipeline();
        BufferBase* indirect = MakeBuffer(WGPUBufferUsage_Indirect, 64);
        WGPUCommandEncoder encoder = MakeEncoder();
        WGPUComputePassEncoder pass = BeginPass(encoder);
        SetAppState(pass, pipeline);
        Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, ToAPI(indirect), 16);
        Procs().computePassEncoderEnd(pass);
        WGPUCommandBuffer commandBuffer = Finish(encoder);
        ASSERT_EQ(TakeError(), "");

        // Past the application's state: the check's pipeline, group and
        // dispatch.
        CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
        Command id;
        BindGroupBase* checkGroup = nullptr;
        BufferBase* dispatchBuffer = nullptr;
        uint32_t setBindGroups = 0;
        while (commands->NextCommandId(&id)) {
            // The application binds two groups first, so the third SetBindGroup is the check's.
            // The counter moves only on SetBindGroup, since && skips the increment for other ids.
            // The later, restoring ones fall through to SkipCommand. Each branch must consume its
            // record, or the next id would be read from the middle of one.
            if (id == Command::SetBindGroup && ++setBindGroups == 3) {
                auto* cmd = commands->NextCommand<SetBindGroupCmd>();
                checkGroup = cmd->group.Get();
            } else if (id == Command::DispatchIndirect) {
                dispatchBuffer = commands->NextCommand<DispatchIndirectCmd>()->indirectBuffer.Get();
            } else {
                SkipCommand(commands, id);
            }
        }
        commands->Reset();
        ASSERT_NE(checkGroup, nullptr);
        const BufferBinding validated = checkGroup->GetBindingAsBufferBinding(2);
        // The three counts written twice: 2 * 12 bytes.
        EXPECT_EQ(validated.size, 24u);
        EXPECT_EQ(dispatchBuffer, validated.buffer);
        // Holds the parameter buffer past the submit, which destroys the command buffer and with
        // it the check's bind group.
        const Ref<BufferBase> params = checkGroup->GetBindingAsBufferBinding(0).buffer;

        // The fixture's mQueue belongs to its own device, so the queue is taken from the device of
        // this run. The returned reference has to be released.
        WGPUQueue queue = Procs().deviceGetQueue(run.device);
        Procs().queueSubmit(queue, 1, &commandBuffer);
        Procs().queueRelease(queue);
        uint32_t words[4];
        std::memcpy(words, static_cast<null::Buffer*>(params.Get())->GetBackingData(), 16);
        // Offset 16 is below the 256-byte alignment, so the binding starts at 0 and the whole
        // offset is passed on as words.
        EXPECT_EQ(words[1], 4u);  // 16 / 4
        // With skip_validation this is 0: the check still runs to duplicate the counts, but it
        // does not zero those above the limit.
        EXPECT_EQ(words[2], run.enableValidation);
        EXPECT_EQ(words[3], 1u);
    }
}

// One call in a pass that has the app's pipeline and groups, and its first
// error ("" for none).
struct ComputeCallCase {
    // Becomes the suffix of the test name, so it has to be unique in the suite and made of letters
    // and digits.
    const char* name;
    // Called with the pass open and the application's state set. It must not end the pass, as
    // EncodeInComputePass does that.
    std::function<void(ComputePassTest*, WGPUComputePassEncoder)> record;
    std::string message;
};

// The fixture is not a TestWithParam itself, so the parameter interface is mixed in here and the
// plain TEST_F tests stay without a parameter.
class ComputePassCallTest : public ComputePassTest,
                            public ::testing::WithParamInterface<ComputeCallCase> {};

TEST_P(ComputePassCallTest, FirstErrorIs) {
    // Compares the message alone. The context lines are covered by the tests further down that
    // compare the full text.
    EXPECT_EQ(FirstLine(EncodeInComputePass(GetParam().record)), GetParam().message);
}

using ComputeFixture = ComputePassTest;

// A dispatch of the given counts.
std::function<void(ComputeFixture*, WGPUComputePassEncoder)> DispatchOf(uint32_t x,
                                                                        uint32_t y,
                                                                        uint32_t z) {
    // The counts are captured by value because the lambda runs long after this function has
    // returned.
    return [=](ComputeFixture*, WGPUComputePassEncoder pass) {
        Procs().computePassEncoderDispatchWorkgroups(pass, x, y, z);
    };
}

// An indirect dispatch at `offset` of a 64-byte indirect buffer.
std::function<void(ComputeFixture*, WGPUComputePassEncoder)> IndirectAt(
    uint64_t offset,
    uint64_t usage = WGPUBufferUsage_Indirect) {
    // The buffer is made when the case runs, not when the case list is built, since no device
    // exists at that point.
    return [=](ComputeFixture* test, WGPUComputePassEncoder pass) {
        Procs().computePassEncoderDispatchWorkgroupsIndirect(
            pass, ToAPI(test->MakeBuffer(usage, 64)), offset);
    };
}

// The offset cases use a 64-byte buffer and a 12-byte read: 52 + 12 = 64 fits, 56 + 12 = 68 does
// not. UINT64_MAX - 3 is a multiple of 4, so it passes the alignment check, but adding 12 would
// wrap around to 8. It is reported only if the range check avoids that sum. The counts are tried
// at 65535, the last valid value, and at 65536.
INSTANTIATE_TEST_SUITE_P(
    ,
    ComputePassCallTest,
    ::testing::Values(
        ComputeCallCase{"CountAtTheLimit", DispatchOf(65535, 65535, 65535), ""},
        ComputeCallCase{"CountXOverTheLimit", DispatchOf(65536, 1, 1),
                        "Dispatch workgroup count X (65536) exceeds max compute workgroups per "
                        "dimension (65535)."},
        ComputeCallCase{"CountYOverTheLimit", DispatchOf(1, 65536, 1),
                        "Dispatch workgroup count Y (65536) exceeds max compute workgroups per "
                        "dimension (65535)."},
        ComputeCallCase{"CountZOverTheLimit", DispatchOf(1, 1, 65536),
                        "Dispatch workgroup count Z (65536) exceeds max compute workgroups per "
                        "dimension (65535)."},
        // The first dimension over the limit is reported.
        ComputeCallCase{"CountsYAndZOverTheLimit", DispatchOf(1, 70000, 65536),
                        "Dispatch workgroup count Y (70000) exceeds max compute workgroups per "
                        "dimension (65535)."},
        ComputeCallCase{"IndirectOffsetNotAMultipleOf4", IndirectAt(2),
                        "Indirect offset (2) is not a multiple of 4."},
        ComputeCallCase{"IndirectOffsetSizeMinus12", IndirectAt(52), ""},
        ComputeCallCase{"IndirectOffsetSizeMinus8", IndirectAt(56),
                        "Indirect offset (56) and dispatch size (12) exceeds the indirect buffer "
                        "size (64)."},
        ComputeCallCase{"IndirectOffsetSize", IndirectAt(64),
                        "Indirect offset (64) and dispatch size (12) exceeds the indirect buffer "
                        "size (64)."},
        ComputeCallCase{"IndirectOffsetPastTheEnd", IndirectAt(UINT64_MAX - 3),
                        "Indirect offset (18446744073709551612) and dispatch size (12) exceeds "
                        "the indirect buffer size (64)."},
        ComputeCallCase{"IndirectWithoutIndirectUsage", IndirectAt(0, WGPUBufferUsage_Storage),
                        "[Buffer \"b\"] usage (BufferUsage::Storage) doesn't include "
                        "BufferUsage::Indirect."},
        ComputeCallCase{"NullGroupUnbindsIt",
                        [](ComputeFixture*, WGPUComputePassEncoder pass) {
                            // Setting a null group is not an error in itself. It undoes the
                            // binding from SetAppState, and the dispatch after it fails.
                            Procs().computePassEncoderSetBindGroup(pass, 1, nullptr, 0, nullptr);
                            Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
                        },
                        "No bind group set at group index 1."},
        ComputeCallCase{"NullGroupBeforeAnIndirectDispatch",
                        [](ComputeFixture* test, WGPUComputePassEncoder pass) {
                            // Shows that the application's own state is examined for an indirect
                            // dispatch: the check's group, which also goes to index 0, must not
                            // hide the missing one.
                            Procs().computePassEncoderSetBindGroup(pass, 0, nullptr, 0, nullptr);
                            IndirectAt(0)(test, pass);
                        },
                        "No bind group set at group index 0."},
        ComputeCallCase{"BindGroupIndexPastTheLast",
                        [](ComputeFixture*, WGPUComputePassEncoder pass) {
                            // Valid indices run from 0 to 3, so 4 is the first one refused. The
                            // maximum in the message is the number of slots. The index is checked
                            // even for a null group.
                            Procs().computePassEncoderSetBindGroup(pass, 4, nullptr, 0, nullptr);
                        },
                        "Bind group index (4) exceeds the maximum (4)."},
        ComputeCallCase{"UnpoppedDebugGroupAtTheEnd",
                        [](ComputeFixture*, WGPUComputePassEncoder pass) {
                            // The push itself succeeds. The error comes from the End in
                            // EncodeInComputePass, which finds the group still open.
                            Procs().computePassEncoderPushDebugGroup(pass, {"g", WGPU_STRLEN});
                        },
                        "PushDebugGroup called 1 time(s) without a corresponding PopDebugGroup."},
        ComputeCallCase{"TimestampIndexPastTheSet",
                        [](ComputeFixture* test, WGPUComputePassEncoder pass) {
                            // A set of two queries has the indices 0 and 1, so 2 is the first one
                            // past the end.
                            Procs().computePassEncoderWriteTimestamp(
                                pass, test->MakeTimestampQuerySet(2), 2);
                        },
                        "Query index (2) exceeds the number of queries (2) in [QuerySet "
                        "(unlabeled)]."}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the whole text: the message, the call with its arguments, and the Finish that brought
// the error out. The counts differ from each other so that their order in the text is checked too.
TEST_F(ComputePassTest, DispatchWithoutAPipelineNamesTheCall) {
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUComputePassEncoder pass = BeginPass(encoder);
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 2, 3);
    Procs().computePassEncoderEnd(pass);
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "No pipeline set.\n"
              " - While encoding [ComputePassEncoder \"pass\"].DispatchWorkgroups(1, 2, 3).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

// A zero count is worth a warning, once per text, and is recorded.
TEST_F(ComputePassTest, ZeroCountWarnsOnceAndIsRecorded) {
    WGPUComputePipeline pipeline = MakeAppPipeline();
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUComputePassEncoder pass = BeginPass(encoder);
    SetAppState(pass, pipeline);
    // The zero is in X here and in Z in the next call. The warning does not name the dimension, so
    // both calls give the same text and one log entry.
    Procs().computePassEncoderDispatchWorkgroups(pass, 0, 1, 1);
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 0);
    Procs().computePassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");
    ASSERT_EQ(mLogs.size(), 1u);
    EXPECT_EQ(mLogs[0].message,
              "Calling [ComputePassEncoder \"pass\"].DispatchWorkgroups with a workgroup count of "
              "0 is unusual.");

    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    Command id;
    std::vector<uint32_t> xs;
    while (commands->NextCommandId(&id)) {
        if (id == Command::Dispatch) {
            xs.push_back(commands->NextCommand<DispatchCmd>()->x);
        } else {
            SkipCommand(commands, id);
        }
    }
    commands->Reset();
    // The X counts of both dispatches in order. The second has X = 1 and its zero in Z, so two
    // entries prove that neither was dropped.
    EXPECT_EQ(xs, (std::vector<uint32_t>{0, 1}));
}

// The hint appears only when the adapter's own limit covers the count. The
// null adapter offers exactly the default, so the test raises the adapter's
// value for the time of the calls.
TEST_F(ComputePassTest, LimitHintFollowsTheAdapterLimit) {
    // Changes the live adapter's limits, while the device keeps the 65535 it was created with.
    // That gap between the two is what the hint is about.
    auto& adapterLimits = const_cast<CombinedLimits&>(Device()->GetAdapter()->GetLimits());
    const uint32_t saved = adapterLimits.standard.maxComputeWorkgroupsPerDimension;
    adapterLimits.standard.maxComputeWorkgroupsPerDimension = 70000;
    // 70000 equals the raised adapter limit and so is still covered by it; 70001 in the next call
    // is one too many and gets no hint.
    const std::string covered = FirstLine(EncodeInComputePass(DispatchOf(1, 1, 70000)));
    const std::string beyond = FirstLine(EncodeInComputePass(DispatchOf(70001, 1, 1)));
    // Restored before the first expectation, and nothing above can leave the test early, so the
    // raised limit does not outlast the two calls.
    adapterLimits.standard.maxComputeWorkgroupsPerDimension = saved;
    EXPECT_EQ(covered,
              "Dispatch workgroup count Z (70000) exceeds max compute workgroups per dimension "
              "(65535). This adapter supports a higher maxComputeWorkgroupsPerDimension of 70000, "
              "which can be specified in requiredLimits when calling requestDevice(). Limits "
              "differ by hardware, so always check the adapter limits prior to requesting a "
              "higher limit.");
    EXPECT_EQ(beyond,
              "Dispatch workgroup count X (70001) exceeds max compute workgroups per dimension "
              "(65535).");
}

// Ending a pass twice is handled differently from other calls on an ended pass: the first part
// shows the parent surviving it, the second shows a late dispatch spoiling the parent.
TEST_F(ComputePassTest, EndTwiceReportsToTheDeviceAndAppendsNothing) {
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUComputePassEncoder pass = BeginPass(encoder);
    Procs().computePassEncoderEnd(pass);
    EXPECT_EQ(TakeError(), "");
    Procs().computePassEncoderEnd(pass);
    // Available before Finish, so the error went straight to the device instead of being held by
    // the encoder. That is why the Finish below succeeds.
    EXPECT_EQ(FirstLine(TakeError()), "[ComputePassEncoder \"pass\"] was already ended.");
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");
    ASSERT_FALSE(FromAPI(commandBuffer)->IsError());
    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    // One begin and one end: the second End left no record.
    ASSERT_NE(NextRecordedCommand<BeginComputePassCmd>(commands, Command::BeginComputePass),
              nullptr);
    ASSERT_NE(NextRecordedCommand<EndComputePassCmd>(commands, Command::EndComputePass), nullptr);
    ExpectNoMoreCommands(commands);

    // Other calls after the end invalidate the parent.
    WGPUCommandEncoder second = MakeEncoder();
    WGPUComputePassEncoder ended = BeginPass(second);
    Procs().computePassEncoderEnd(ended);
    Procs().computePassEncoderDispatchWorkgroups(ended, 1, 1, 1);
    Finish(second);
    // Here the error waits for Finish and carries the encoding context, unlike the one from the
    // second End.
    EXPECT_EQ(TakeError(),
              "Commands cannot be recorded in [ComputePassEncoder \"pass\"] which has already "
              "been ended.\n"
              " - While encoding [ComputePassEncoder \"pass\"].DispatchWorkgroups(1, 1, 1).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

TEST_F(ComputePassTest, OpenPassLocksItsEncoderAndReleaseEndsTheRecording) {
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUComputePassEncoder pass = BeginPass(encoder);
    // The parent cannot record while its pass is open. The marker is refused, but the pass can
    // still be ended, and the error is reported at Finish.
    Procs().commandEncoderInsertDebugMarker(encoder, {"m", WGPU_STRLEN});
    Procs().computePassEncoderEnd(pass);
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "Recording in [CommandEncoder \"enc\"] which is locked while [ComputePassEncoder "
              "\"pass\"] is open.\n"
              " - While encoding [CommandEncoder \"enc\"].InsertDebugMarker(m).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");

    WGPUCommandEncoder released = MakeEncoder();
    // Begun without BeginPass because the test releases the handle itself, and TearDown would
    // release it a second time. The null descriptor leaves the pass unlabeled, as the message
    // shows.
    WGPUComputePassEncoder open = Procs().commandEncoderBeginComputePass(released, nullptr);
    // Dropping the last handle does not end the pass in a valid way, so the recording counts as
    // cut short.
    Procs().computePassEncoderRelease(open);
    Finish(released);
    EXPECT_EQ(TakeError(),
              "Command buffer recording ended before [ComputePassEncoder (unlabeled)] was "
              "ended.\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

// A failed End leaves the pass open; the recording holds that first error,
// and releasing the pass afterwards adds nothing.
TEST_F(ComputePassTest, FailedEndKeepsTheFirstError) {
    WGPUCommandEncoder encoder = MakeEncoder();
    // Begun directly for the same reason as above: the release is part of what is tested.
    WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    Procs().computePassEncoderPushDebugGroup(pass, {"group", WGPU_STRLEN});
    Procs().computePassEncoderEnd(pass);
    Procs().computePassEncoderRelease(pass);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    EXPECT_TRUE(FromAPI(commandBuffer)->IsError());
    // The error names End as the failing call, not the later release. The open debug groups are
    // listed after the context lines.
    EXPECT_EQ(TakeError(),
              "PushDebugGroup called 1 time(s) without a corresponding PopDebugGroup.\n"
              " - While encoding [ComputePassEncoder (unlabeled)].End().\n"
              " - While finishing [CommandEncoder \"enc\"].\n"
              "\nDebug group stack:\n > \"group\"\n");
}

TEST_F(ComputePassTest, BeginChecksTimestampWritesAndGivesAnErrorPass) {
    WGPUQuerySet timestamps = MakeTimestampQuerySet(2);
    WGPUPassTimestampWrites writes = {};
    writes.querySet = timestamps;
    // A query set with neither index defined asks for no timestamp at all, which is refused. One
    // defined index is enough, as in RecordedPassWalksBackAsEncoded.
    writes.beginningOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
    writes.endOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUComputePassEncoder pass = BeginPass(encoder, &writes);
    EXPECT_TRUE(FromAPI(pass)->IsError());
    // Calls on the error pass are made on purpose: the text below must still be that of the failed
    // begin, with nothing from these two.
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    Procs().computePassEncoderEnd(pass);
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "Both beginningOfPassWriteIndex and endOfPassWriteIndex are undefined.\n"
              " - While validating timestampWrites.\n"
              " - While encoding [CommandEncoder \"enc\"].BeginComputePass([ComputePassDescriptor "
              "\"pass\"]).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");

    // On a finished encoder the error reaches the device at once, and the
    // absent descriptor prints as such.
    WGPUComputePassEncoder late = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    // Even an error pass is a real object with a reference to release.
    mComputePasses.push_back(late);
    EXPECT_TRUE(FromAPI(late)->IsError());
    EXPECT_EQ(TakeError(),
              "[CommandEncoder \"enc\"] is already finished.\n"
              " - While encoding [CommandEncoder \"enc\"].BeginComputePass([null]).\n");
}

// WriteTimestamp inside a pass needs its own feature besides timestamp
// queries.
TEST_F(ComputePassTest, WriteTimestampNeedsTheInsidePassesFeature) {
    // Timestamp queries are enabled, so making the query set and beginning the pass work. What
    // this device lacks is the separate feature for writing inside a pass.
    WGPUDevice device = MakeOtherDevice(
        {WGPUFeatureName_ImplicitDeviceSynchronization, WGPUFeatureName_TimestampQuery}, {});
    ASSERT_NE(device, nullptr);
    WGPUQuerySet timestamps = MakeTimestampQuerySet(2, device);
    WGPUCommandEncoder encoder = MakeEncoder(device);
    WGPUComputePassEncoder pass = BeginPass(encoder);
    Procs().computePassEncoderWriteTimestamp(pass, timestamps, 0);
    Procs().computePassEncoderEnd(pass);
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "Timestamp queries used without the "
              "FeatureName::QuorvexExperimentalTimestampQueryInsidePasses feature enabled.\n"
              " - While encoding [ComputePassEncoder \"pass\"].WriteTimestamp([QuerySet "
              "(unlabeled)], 0).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
    // The refused call must not mark the query as written.
    EXPECT_FALSE(FromAPI(timestamps)->GetQueryAvailability()[0]);
}

// With skip_validation the application vouches for the state: a dispatch
// that would have no pipeline or group to run with is dropped, never
// recorded, and nothing reads the missing objects (the sanitizers watch).
TEST_F(ComputePassTest, SkipValidationDropsDispatchesWithoutTheirState) {
    WGPUDevice device =
        MakeOtherDevice({WGPUFeatureName_ImplicitDeviceSynchronization}, {"skip_validation"});
    ASSERT_NE(device, nullptr);
    // From here on the buffers, the encoder and the pipeline are made on the device without
    // validation.
    UsingDevice usingDevice(this, device);
    WGPUBuffer indirect = ToAPI(MakeBuffer(WGPUBufferUsage_Indirect, 64));
    WGPUQuerySet timestamps = MakeTimestampQuerySet(2, device);

    WGPUCommandEncoder encoder = MakeEncoder();
    WGPUComputePassEncoder pass = BeginPass(encoder);
    // No pipeline.
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    // Dropped before any check is prepared, like the direct dispatch above it.
    Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, indirect, 0);
    Procs().computePassEncoderSetPipeline(pass, nullptr);
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    // A pipeline without its groups.
    WGPUComputePipeline pipeline = MakeAppPipeline();
    // The single SetComputePipeline in the expected stream. The earlier call with a null pipeline
    // leaves no record.
    Procs().computePassEncoderSetPipeline(pass, pipeline);
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, indirect, 0);
    // An index past the last slot, a query index past the set of two and a null query set: each is
    // ignored without a record, as the command list below shows.
    Procs().computePassEncoderSetBindGroup(pass, 7, mGroup0, 0, nullptr);
    Procs().computePassEncoderWriteTimestamp(pass, timestamps, 5);
    Procs().computePassEncoderWriteTimestamp(pass, nullptr, 0);
    // Complete: the indirect dispatch reads the application's buffer as it
    // is, with nothing checked ahead of it.
    Procs().computePassEncoderSetBindGroup(pass, 0, mGroup0, 0, nullptr);
    Procs().computePassEncoderSetBindGroup(pass, 1, mGroup1, 1, &kDynamicOffset);
    // The offset of 8 is non-zero so that the recorded command can be told apart from one reading
    // a scratch copy at 0. The 12 bytes from there end at 20, inside the buffer.
    Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, indirect, 8);
    Procs().computePassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");

    std::vector<Command> ids;
    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    Command id;
    while (commands->NextCommandId(&id)) {
        // Each id is kept, so the comparison below covers the whole stream and a stray record from
        // a dropped call would show.
        ids.push_back(id);
        if (id == Command::DispatchIndirect) {
            auto* cmd = commands->NextCommand<DispatchIndirectCmd>();
            EXPECT_EQ(cmd->indirectBuffer.Get(), FromAPI(indirect));
            EXPECT_EQ(cmd->indirectOffset, 8u);
        } else {
            SkipCommand(commands, id);
        }
    }
    commands->Reset();
    // Of all the calls above, only the valid pipeline, the two groups and the final dispatch
    // remain between begin and end.
    EXPECT_EQ(ids, (std::vector<Command>{Command::BeginComputePass, Command::SetComputePipeline,
                                         Command::SetBindGroup, Command::SetBindGroup,
                                         Command::DispatchIndirect, Command::EndComputePass}));
    const ComputePassResourceUsage& usage =
        FromAPI(commandBuffer)->GetResourceUsages().computePasses.at(0);
    // Dropped dispatches open no scope, and without the check the indirect dispatch has one scope
    // instead of two.
    ASSERT_EQ(usage.dispatchUsages.size(), 1u);
    // The submit runs on this device's own queue and shows that the remaining stream can be
    // executed.
    WGPUQueue queue = Procs().deviceGetQueue(device);
    Procs().queueSubmit(queue, 1, &commandBuffer);
    Procs().queueRelease(queue);
}

}  // namespace
}  // namespace velt::native
