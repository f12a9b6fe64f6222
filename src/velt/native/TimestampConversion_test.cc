// The timestamp conversion pass as the null backend records it after a
// resolve: the pass, its bindings and its dispatch size. The values it
// computes are checked on lavapipe.
#include "velt/native/TimestampConversion.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/InternalPipelineStore.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// Resolves timestamp queries on a null-backend device and inspects the commands that end up in the
// finished command buffer. SetUp makes a device and one query set of 4096 timestamps, Destination
// and Resolve build the inputs, and the tests read either the command stream or the device's
// internal pipeline store. Uncaptured device errors collect in mErrors, which the tests expect to
// stay empty. The fixture owns the device, the query set and the destination buffers, while each
// test releases the command buffers it gets.
class TimestampConversionTest : public NullDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        WGPUDeviceDescriptor descriptor = {};
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata1, void*) {
                static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(message));
            };
        // The callback writes through this pointer, so mErrors must outlive the device; TearDown
        // drops the device reference while the fixture's members still exist.
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mErrors;
        mDevice = RequestToggledDevice(
            descriptor, {},
            {WGPUFeatureName_ImplicitDeviceSynchronization, WGPUFeatureName_TimestampQuery});
        ASSERT_NE(mDevice, nullptr);
        WGPUQuerySetDescriptor querySetDescriptor = {};
        querySetDescriptor.type = WGPUQueryType_Timestamp;
        // As many queries as the largest case resolves at once, which makes the availability
        // buffer 4096 × 4 = 16384 bytes.
        querySetDescriptor.count = 4096;
        mQuerySet = Procs().deviceCreateQuerySet(mDevice, &querySetDescriptor);
    }

    void TearDown() override {
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        // TearDown runs even when an assertion ends SetUp early, so the query set and the device
        // may still be null here.
        if (mQuerySet != nullptr) {
            Procs().querySetRelease(mQuerySet);
        }
        if (mDevice != nullptr) {
            Procs().deviceRelease(mDevice);
        }
        NullDeviceTest::TearDown();
    }

    WGPUBuffer Destination(uint64_t size) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc;
        descriptor.size = size;
        // mBuffers keeps the reference and TearDown releases it, so a test must not release the
        // returned buffer itself.
        mBuffers.push_back(Procs().deviceCreateBuffer(mDevice, &descriptor));
        return mBuffers.back();
    }

    // Resolves `count` queries from `first` into `destination` at `offset`
    // and returns the finished command buffer (owned by the caller).
    WGPUCommandBuffer Resolve(uint32_t first,
                              uint32_t count,
                              WGPUBuffer destination,
                              uint64_t offset) {
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        Procs().commandEncoderResolveQuerySet(encoder, mQuerySet, first, count, destination,
                                              offset);
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().commandEncoderRelease(encoder);
        return commandBuffer;
    }

    WGPUDevice mDevice = nullptr;
    WGPUQuerySet mQuerySet = nullptr;
    std::vector<WGPUBuffer> mBuffers;
    std::vector<std::string> mErrors;
};

// The resolve is followed by a copy of the resolved range and one compute
// pass of the conversion pipeline over the whole destination, the
// availability, the parameters and that copy, with one invocation per
// resolved query. A 16 MiB destination would need
// 262,144 workgroups if the dispatch covered it; it needs one here.
TEST_F(TimestampConversionTest, ResolveIsFollowedByTheConversionPass) {
    struct Case {
        uint64_t destinationSize;
        uint32_t first;
        uint32_t count;
        uint64_t offset;
        // The count divided by 8, rounded up: 9 queries give (9 + 7) / 8 = 2 and 4096 give 512,
        // whatever the destination's size.
        uint32_t workgroups;
    };
    for (const Case& c :
         std::vector<Case>{{256, 0, 4, 0, 1},
                           {1024, 3, 9, 256, 2},
                           {uint64_t{16} << 20, 0, 4, (uint64_t{16} << 20) - 256, 1},
                           {uint64_t{16} << 20, 0, 4096, 0, 512}}) {
        SCOPED_TRACE(c.destinationSize);
        WGPUBuffer destination = Destination(c.destinationSize);
        WGPUCommandBuffer commandBuffer = Resolve(c.first, c.count, destination, c.offset);
        // Checked before the command buffer is opened, since a failed resolve or finish would
        // leave no valid command stream to walk.
        ASSERT_EQ(mErrors, std::vector<std::string>{});
        CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
        std::vector<Command> ids;
        Command id;
        // Each id must be followed by reading or skipping that command's data, or the iterator
        // would not stand at the next id. That is why the last branch calls SkipCommand for ids
        // the test does not examine.
        while (commands->NextCommandId(&id)) {
            ids.push_back(id);
            if (id == Command::SetComputePipeline) {
                EXPECT_EQ(commands->NextCommand<SetComputePipelineCmd>()->pipeline.Get(),
                          FromAPI(mDevice)->GetInternalPipelines()->timestampComputePipeline.Get());
            } else if (id == Command::SetBindGroup) {
                BindGroupBase* group = commands->NextCommand<SetBindGroupCmd>()->group.Get();
                EXPECT_EQ(group->GetBindingAsBufferBinding(0).buffer, FromAPI(destination));
                EXPECT_EQ(group->GetBindingAsBufferBinding(0).offset, 0u);
                EXPECT_EQ(group->GetBindingAsBufferBinding(0).size, c.destinationSize);
                // The availability covers the whole query set, not just the resolved range,
                // because the shader indexes it by query number, starting at `first`.
                EXPECT_EQ(group->GetBindingAsBufferBinding(1).size, 4096u * 4);
                EXPECT_EQ(group->GetBindingAsBufferBinding(2).size, 24u);
                // The copy holds just the resolved values, 8 bytes each: 9 queries make 72 bytes.
                EXPECT_EQ(group->GetBindingAsBufferBinding(3).size, uint64_t{c.count} * 8);
            } else if (id == Command::CopyBufferToBuffer) {
                auto* copy = commands->NextCommand<CopyBufferToBufferCmd>();
                EXPECT_EQ(copy->source.Get(), FromAPI(destination));
                EXPECT_EQ(copy->sourceOffset, c.offset);
                EXPECT_EQ(copy->size, uint64_t{c.count} * 8);
            } else if (id == Command::Dispatch) {
                auto* dispatch = commands->NextCommand<DispatchCmd>();
                EXPECT_EQ(dispatch->x, c.workgroups);
                EXPECT_EQ(dispatch->y, 1u);
                EXPECT_EQ(dispatch->z, 1u);
            } else {
                SkipCommand(commands, id);
            }
        }
        commands->Reset();
        // The order matters as much as the set: the copy must follow the resolve that produces the
        // ticks, and precede the pass that reads them from it.
        EXPECT_EQ(ids, (std::vector<Command>{Command::ResolveQuerySet, Command::CopyBufferToBuffer,
                                             Command::BeginComputePass,
                                             Command::SetComputePipeline, Command::SetBindGroup,
                                             Command::Dispatch, Command::EndComputePass}));
        // Released last, because the iterator and the commands compared above belong to this
        // command buffer.
        Procs().commandBufferRelease(commandBuffer);
    }
}

// The pipeline and its module are made once per device.
TEST_F(TimestampConversionTest, PipelineIsMadeOnce) {
    WGPUBuffer destination = Destination(256);
    Procs().commandBufferRelease(Resolve(0, 1, destination, 0));
    InternalPipelines* store = FromAPI(mDevice)->GetInternalPipelines();
    // A plain pointer is enough for the comparison, as the store's own reference keeps the
    // pipeline alive across the second resolve.
    ComputePipelineBase* pipeline = store->timestampComputePipeline.Get();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_NE(store->timestampShaderModule.Get(), nullptr);
    Procs().commandBufferRelease(Resolve(0, 2, destination, 0));
    EXPECT_EQ(store->timestampComputePipeline.Get(), pipeline);
    EXPECT_EQ(mErrors, std::vector<std::string>{});
}

}  // namespace
}  // namespace velt::native
