#include "velt/native/vulkan/QueueVk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ErrorData.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
namespace {

// Fakes put into the device's function table; each records its name and,
// unless told otherwise, calls the real entry point.
struct Recorder {
    std::vector<std::string> calls;
    VulkanFunctions real;
    // GetFenceStatus answers VK_SUCCESS this many times, then VK_NOT_READY.
    int signalledFences = -1;
    VkResult submitResult = VK_SUCCESS;
};
Recorder* gRecorder = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL FakeGetFenceStatus(VkDevice device, VkFence fence) {
    if (gRecorder->signalledFences < 0) {
        return gRecorder->real.GetFenceStatus(device, fence);
    }
    if (gRecorder->signalledFences == 0) {
        return VK_NOT_READY;
    }
    --gRecorder->signalledFences;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL FakeQueueSubmit(VkQueue queue,
                                               uint32_t count,
                                               const VkSubmitInfo* submits,
                                               VkFence fence) {
    gRecorder->calls.push_back("QueueSubmit");
    if (gRecorder->submitResult != VK_SUCCESS) {
        return gRecorder->submitResult;
    }
    return gRecorder->real.QueueSubmit(queue, count, submits, fence);
}

VKAPI_ATTR void VKAPI_CALL FakeDestroyBuffer(VkDevice device,
                                             VkBuffer buffer,
                                             const VkAllocationCallbacks* allocator) {
    gRecorder->calls.push_back("DestroyBuffer");
    gRecorder->real.DestroyBuffer(device, buffer, allocator);
}

VKAPI_ATTR void VKAPI_CALL FakeFreeMemory(VkDevice device,
                                          VkDeviceMemory memory,
                                          const VkAllocationCallbacks* allocator) {
    gRecorder->calls.push_back("FreeMemory");
    gRecorder->real.FreeMemory(device, memory, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL FakeResetCommandPool(VkDevice device,
                                                    VkCommandPool pool,
                                                    VkCommandPoolResetFlags flags) {
    gRecorder->calls.push_back("ResetCommandPool");
    return gRecorder->real.ResetCommandPool(device, pool, flags);
}

class VulkanQueueTest : public VulkanDeviceTest {
  protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        VulkanFunctions* functions = VkDevice()->GetMutableFunctionsForTesting();
        mRecorder.real = *functions;
        gRecorder = &mRecorder;
        functions->GetFenceStatus = FakeGetFenceStatus;
        functions->QueueSubmit = FakeQueueSubmit;
        functions->DestroyBuffer = FakeDestroyBuffer;
        functions->FreeMemory = FakeFreeMemory;
        functions->ResetCommandPool = FakeResetCommandPool;
    }
    void TearDown() override {
        if (mDevice != nullptr) {
            *VkDevice()->GetMutableFunctionsForTesting() = mRecorder.real;
        }
        gRecorder = nullptr;
        VulkanDeviceTest::TearDown();
    }

    // Records an empty command buffer that must be submitted, submits it
    // and returns its serial.
    ExecutionSerial SubmitOne() {
        VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
        EXPECT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
        return VkQueue()->GetLastSubmittedSerial();
    }
    void WaitFor(ExecutionSerial serial) {
        ResultOrError<bool> done = VkQueue()->WaitForQueueSerial(serial, UINT64_MAX);
        ASSERT_TRUE(done.IsSuccess() && done.AcquireSuccess());
    }

    Recorder mRecorder;
};

// Fences are polled in submission order; the walk stops at the first one
// that is not signalled.
TEST_F(VulkanQueueTest, TwoOfThreeSignalledFencesCompleteTwoSerials) {
    Queue* queue = VkQueue();
    ASSERT_FALSE(queue->CheckAndUpdateCompletedSerials().IsError());
    const size_t freeBefore = queue->GetFreeFenceCountForTesting();
    const ExecutionSerial first = SubmitOne();
    const ExecutionSerial second = SubmitOne();
    const ExecutionSerial third = SubmitOne();
    WaitFor(third);

    mRecorder.signalledFences = 2;
    ResultOrError<ExecutionSerial> completed = queue->CheckAndUpdateCompletedSerials();
    ASSERT_TRUE(completed.IsSuccess());
    EXPECT_EQ(completed.AcquireSuccess(), second);
    EXPECT_LT(uint64_t(first), uint64_t(second));
    // Fences are reused from the free list, so only the ones beyond it are
    // new; the two signalled ones are free again.
    const size_t freeAfterTwo = queue->GetFreeFenceCountForTesting();
    EXPECT_GE(freeAfterTwo, 2u);

    mRecorder.signalledFences = -1;
    completed = queue->CheckAndUpdateCompletedSerials();
    ASSERT_TRUE(completed.IsSuccess());
    EXPECT_EQ(completed.AcquireSuccess(), third);
    EXPECT_EQ(queue->GetFreeFenceCountForTesting(), freeAfterTwo + 1);
    EXPECT_GE(queue->GetFreeFenceCountForTesting(), freeBefore);
}

// A failed submission keeps the serial and gives its fence back.
TEST_F(VulkanQueueTest, FailedSubmitReturnsItsFence) {
    Queue* queue = VkQueue();
    WaitFor(SubmitOne());
    ASSERT_FALSE(queue->CheckAndUpdateCompletedSerials().IsError());
    const size_t freeBefore = queue->GetFreeFenceCountForTesting();
    ASSERT_GE(freeBefore, 1u);
    const ExecutionSerial serialBefore = queue->GetLastSubmittedSerial();

    mRecorder.submitResult = VK_ERROR_DEVICE_LOST;
    queue->GetRecordingContext(PendingSubmitMode::Normal);
    MaybeError submitted = queue->SubmitPendingCommands();
    ASSERT_TRUE(submitted.IsError());
    std::unique_ptr<ErrorData> error = submitted.AcquireError();
    EXPECT_NE(error->GetMessage().find("vkQueueSubmit failed with"), std::string::npos)
        << error->GetMessage();
    EXPECT_EQ(queue->GetFreeFenceCountForTesting(), freeBefore);
    EXPECT_EQ(queue->GetLastSubmittedSerial(), serialBefore);
    // The context was never submitted: drop it as a destruction would.
    ASSERT_FALSE(queue->WaitForIdleBeforeDestruction().IsError());
}

// A tick releases what completed serials free (the deleter destroys the
// buffer and frees its memory) before it submits the pending commands, and
// the recycled command pool is reused by the next context.
TEST_F(VulkanQueueTest, TickReleasesBeforeItSubmits) {
    WGPUBufferDescriptor descriptor = {};
    descriptor.size = 16 << 20;  // dedicated memory of its own
    descriptor.usage = WGPUBufferUsage_CopyDst;
    WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
    ASSERT_NE(buffer, nullptr);
    Procs().bufferDestroy(buffer);
    Procs().bufferRelease(buffer);
    // The releases wait for the next serial.
    WaitFor(SubmitOne());
    // Commands due at the tick.
    VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    mRecorder.calls.clear();
    Procs().deviceTick(mDevice);

    const std::vector<std::string>& calls = mRecorder.calls;
    auto at = [&calls](const char* name) {
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    ASSERT_GE(at("DestroyBuffer"), 0);
    ASSERT_GE(at("FreeMemory"), 0);
    ASSERT_GE(at("QueueSubmit"), 0);
    EXPECT_LT(at("DestroyBuffer"), at("QueueSubmit"));
    EXPECT_LT(at("FreeMemory"), at("QueueSubmit"));
    // The new context reuses a recycled pool.
    EXPECT_GT(at("ResetCommandPool"), at("QueueSubmit"));
}

}  // namespace
}  // namespace velt::native::vulkan
