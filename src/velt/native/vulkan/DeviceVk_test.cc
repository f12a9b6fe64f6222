/*
 * Tests the Vulkan device together with the queue, validation-message list and deferred deleter it
 * works with. The fixture tests run on a live device, mixing calls through the C entry points in
 * Procs() with direct calls on the backend objects, and compare serials and free counts with
 * values read earlier in the same test. The plain tests need no device: they fill in a struct by
 * hand or give the deleter a function table of fakes. In the live tests the order is to open a
 * recording context, submit it, wait for its serial, and only then look at what was completed or
 * recycled.
 */
#include "velt/native/vulkan/DeviceVk.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/PhysicalDeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
namespace {

TEST_F(VulkanDeviceTest, SubmissionsAdvanceTheSerialOnlyWithCommands) {
    Queue* queue = VkQueue();
    ASSERT_NE(VkDevice()->GetVkDevice(), VK_NULL_HANDLE);
    // Later serials are compared with this one, so the test does not depend on where the fixture's
    // device starts counting.
    const ExecutionSerial start = queue->GetLastSubmittedSerial();

    // Nothing recorded: nothing submitted.
    ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
    EXPECT_EQ(queue->GetLastSubmittedSerial(), start);

    // Passive work waits for a flush or a normal recording.
    queue->GetRecordingContext(PendingSubmitMode::Passive);
    // Opening a passive context does not by itself count as pending work, so a submit at this
    // point would have nothing to send.
    EXPECT_FALSE(queue->HasPendingCommands());
    queue->MarkPendingCommandsForFlush();
    EXPECT_TRUE(queue->HasPendingCommands());
    ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
    const ExecutionSerial first = queue->GetLastSubmittedSerial();
    // Marking for flush was enough: no command was recorded into the context, yet the submission
    // took exactly one serial, for example 4 to 5.
    EXPECT_EQ(uint64_t(first), uint64_t(start) + 1);

    // With the longest timeout the wait ends once the serial has passed, so the completed-serial
    // check below can be expected to return exactly this serial.
    ResultOrError<bool> waited = queue->WaitForQueueSerial(first, UINT64_MAX);
    ASSERT_FALSE(waited.IsError());
    EXPECT_TRUE(waited.AcquireSuccess());
    ResultOrError<ExecutionSerial> completed = queue->CheckAndUpdateCompletedSerials();
    ASSERT_FALSE(completed.IsError());
    EXPECT_EQ(completed.AcquireSuccess(), first);
    // Once the check has returned the serial, the fence of the only submission made here is back
    // in the free list.
    EXPECT_EQ(queue->GetFreeFenceCountForTesting(), 1u);

    // The fence is reused (last in, first out) by the next submission.
    queue->GetRecordingContext(PendingSubmitMode::Normal);
    ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
    // Going from 1 to 0 shows the free fence was taken; a newly created one would have left the
    // count at 1.
    EXPECT_EQ(queue->GetFreeFenceCountForTesting(), 0u);
    EXPECT_EQ(uint64_t(queue->GetLastSubmittedSerial()), uint64_t(first) + 1);
    // A serial past every submission counts as complete at once.
    waited = queue->WaitForQueueSerial(ExecutionSerial(uint64_t(first) + 100), 0);
    // The timeout was 0, so the answer cannot come from waiting. The last submitted serial is
    // first + 1, which puts first + 100 well past it.
    ASSERT_FALSE(waited.IsError());
    EXPECT_TRUE(waited.AcquireSuccess());
}

TEST_F(VulkanDeviceTest, SplitContextIsSubmittedOnceAndRecycledTogether) {
    Queue* queue = VkQueue();
    CommandRecordingContext* context = queue->GetRecordingContext(PendingSubmitMode::Normal);
    // The context opens with one command buffer and each call adds another while keeping the
    // earlier ones, so three calls give four.
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(queue->StartNewCommandBuffer(context).IsError());
    }
    EXPECT_EQ(context->commandBuffers.size(), 4u);
    const ExecutionSerial before = queue->GetLastSubmittedSerial();
    ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
    const ExecutionSerial serial = queue->GetLastSubmittedSerial();
    // All four command buffers go out in one submission and share one serial.
    EXPECT_EQ(uint64_t(serial), uint64_t(before) + 1);
    ASSERT_FALSE(queue->WaitForQueueSerial(serial, UINT64_MAX).IsError());
    // Read after the wait and before any explicit recycling, so the differences below come from
    // the two recycle calls alone.
    const size_t freeBefore = queue->GetFreeCommandPoolCountForTesting();
    // The serial just before the submission's must free nothing, even though the GPU has finished:
    // recycling goes by the serial passed in.
    queue->RecycleCommandsUpTo(ExecutionSerial(uint64_t(serial) - 1));
    EXPECT_EQ(queue->GetFreeCommandPoolCountForTesting(), freeBefore);
    queue->RecycleCommandsUpTo(serial);
    // Each command buffer has its own pool, so the split context gives back four pools at once.
    EXPECT_EQ(queue->GetFreeCommandPoolCountForTesting(), freeBefore + 4);
}

// The embedder's memory reduction: a release waiting for a serial not yet
// submitted gets it submitted; the device answers true until the queue has
// passed it, then false, submitting nothing more. (Completed serials are
// read by the device's tick, which the embedder calls between tries.)
TEST_F(VulkanDeviceTest, ReduceMemoryAndCheckPendingWorkSubmitsThenDrains) {
    Device* device = VkDevice();
    Queue* queue = VkQueue();
    // Bounded so that a release that never completes fails the test rather than hanging it: up to
    // 5000 rounds of at least 1 ms, about five seconds. The lambda reports nothing itself; the
    // expectation after each call catches a loop that ran out.
    auto drain = [&] {
        for (int i = 0; i < 5000 && device->ReduceMemoryAndCheckPendingWork(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Procs().deviceTick(mDevice);
        }
    };
    drain();
    // Starts the test from an idle device, so the submission seen below can only come from the
    // buffer released next.
    EXPECT_FALSE(device->ReduceMemoryAndCheckPendingWork());

    WGPUBufferDescriptor descriptor = {};
    descriptor.size = 256;
    descriptor.usage = WGPUBufferUsage_CopyDst;
    // Released as soon as it is created, so what the buffer owned waits for a serial that no
    // submission has reached yet.
    Procs().bufferRelease(Procs().deviceCreateBuffer(mDevice, &descriptor));
    const ExecutionSerial before = queue->GetLastSubmittedSerial();
    // The answer is ignored because the GPU may or may not have finished already; only the
    // submission it causes is checked.
    device->ReduceMemoryAndCheckPendingWork();
    EXPECT_GT(uint64_t(queue->GetLastSubmittedSerial()), uint64_t(before));
    drain();
    // Taken after draining, to show that the call answering false does not submit again.
    const ExecutionSerial drained = queue->GetLastSubmittedSerial();
    EXPECT_FALSE(device->ReduceMemoryAndCheckPendingWork());
    EXPECT_EQ(queue->GetLastSubmittedSerial(), drained);
    // A destroyed device has nothing left.
    Procs().deviceDestroy(mDevice);
    // Destroying does not drop the fixture's reference, so the raw device pointer can still be
    // called here.
    EXPECT_FALSE(device->ReduceMemoryAndCheckPendingWork());
}

// Messages routed to the device go into the next error, newest first, and
// the next tick finds none.
TEST_F(VulkanDeviceTest, RoutedMessagesJoinErrorsNewestFirst) {
    Device* device = VkDevice();
    EXPECT_THAT(device->GetDebugPrefix(), ::testing::StartsWith("VeltDbg="));
    auto* vulkanInstance =
        static_cast<PhysicalDevice*>(device->GetPhysicalDevice())->GetVulkanInstance();
    // The prefix is what selects the device, so messages can be injected by hand without provoking
    // the validation layer. The result is asserted because an unmatched prefix would leave the
    // list empty.
    ASSERT_TRUE(vulkanInstance->RouteMessageToDevice(device->GetDebugPrefix(), "first"));
    ASSERT_TRUE(vulkanInstance->RouteMessageToDevice(device->GetDebugPrefix(), "second"));
    // The error is only a carrier: appending moves the pending messages into it and empties the
    // device's list.
    std::unique_ptr<ErrorData> error = VELT_VALIDATION_ERROR("x");
    device->AppendDebugLayerMessages(error.get());
    EXPECT_EQ(error->GetBackendMessages(), (std::vector<std::string>{"second", "first"}));
    EXPECT_TRUE(Procs().deviceTick != nullptr);
    Procs().deviceTick(mDevice);
}

// The synchronisation layer is on: two writes of one buffer without a
// barrier between them are a hazard it reports to the buffer's device.
TEST_F(VulkanDeviceTest, SynchronisationValidationReportsHazards) {
    Device* device = VkDevice();
    auto* vulkanInstance =
        static_cast<PhysicalDevice*>(device->GetPhysicalDevice())->GetVulkanInstance();
    // Synchronisation checks are switched on through this extension, so without it the hazard
    // below would go unreported.
    if (!vulkanInstance->GetGlobalInfo().HasExtension(InstanceExtension::ValidationFeatures)) {
        GTEST_SKIP() << "the validation layer offers no validation features";
    }
    WGPUBufferDescriptor descriptor = {};
    descriptor.size = 256;
    descriptor.usage = WGPUBufferUsage_CopyDst;
    WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
    VkBuffer handle = static_cast<Buffer*>(FromAPI(buffer))->GetHandle();
    CommandRecordingContext* context = VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    // Both fills cover bytes 0 to 255 of the same buffer. They are recorded straight through the
    // function table, so nothing in the backend gets the chance to put a barrier between them.
    device->GetFunctions().CmdFillBuffer(context->currentCommandBuffer, handle, 0, 256, 1);
    device->GetFunctions().CmdFillBuffer(context->currentCommandBuffer, handle, 0, 256, 2);
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());

    std::unique_ptr<ErrorData> error = VELT_VALIDATION_ERROR("x");
    device->AppendDebugLayerMessages(error.get());
    // Matches a substring of one message, since the rest of the text belongs to the layer and
    // other messages may stand beside it.
    EXPECT_THAT(error->GetBackendMessages(),
                ::testing::Contains(::testing::HasSubstr("SYNC-HAZARD-WRITE-AFTER-WRITE")));
    Procs().bufferRelease(buffer);
}

class VulkanSkipDrawTest : public VulkanDeviceTest {
  protected:
    // gtest constructs the fixture before calling SetUp, so the toggle is already in the list by
    // then; a test body would run too late to add it.
    VulkanSkipDrawTest() { mExtraToggles.push_back("vulkan_skip_draw"); }
};

// Draws record nothing: outside a render pass a real draw would be refused
// by the validation layer.
TEST_F(VulkanSkipDrawTest, DrawsRecordNothing) {
    const VulkanFunctions& fn = VkDevice()->GetFunctions();
    CommandRecordingContext* context = VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    fn.CmdDraw(context->currentCommandBuffer, 3, 1, 0, 0);
    fn.CmdDrawIndexed(context->currentCommandBuffer, 3, 1, 0, 0, 0);
    // A null buffer can be passed only because the call stops at the table; a real indirect draw
    // needs a valid buffer.
    fn.CmdDrawIndirect(context->currentCommandBuffer, VK_NULL_HANDLE, 0, 1, 0);
    fn.CmdDrawIndexedIndirect(context->currentCommandBuffer, VK_NULL_HANDLE, 0, 1, 0);
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    std::unique_ptr<ErrorData> error = VELT_VALIDATION_ERROR("x");
    VkDevice()->AppendDebugLayerMessages(error.get());
    // Validation is the witness here: a draw that got through would have left a message about the
    // missing render pass.
    EXPECT_TRUE(error->GetBackendMessages().empty());
}

// Messages still pending when the device goes are logged, oldest first.
TEST_F(VulkanDeviceTest, UnhandledMessagesAreLoggedAtDestruction) {
    Device* device = VkDevice();
    auto* vulkanInstance =
        static_cast<PhysicalDevice*>(device->GetPhysicalDevice())->GetVulkanInstance();
    ASSERT_TRUE(vulkanInstance->RouteMessageToDevice(device->GetDebugPrefix(), "first"));
    ASSERT_TRUE(vulkanInstance->RouteMessageToDevice(device->GetDebugPrefix(), "second"));
    ::testing::internal::CaptureStderr();
    // Drops the fixture's reference while stderr is captured, since the text under test is written
    // during destruction.
    Procs().deviceRelease(mDevice);
    // Cleared so that the fixture's teardown does not release the device a second time.
    mDevice = nullptr;
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(logged, ::testing::HasSubstr("Error: Some VVL messages were not handled before "
                                             "velt::native::vulkan::Device destruction:\n"
                                             "Error:  - first\n"
                                             "Error:  - second\n"));
}

TEST(VulkanValidationMessagesTest, ConcurrentAppendsAndDrainsLoseNothing) {
    ValidationMessages messages;
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 500;
    std::atomic<bool> done{false};
    size_t drained = 0;
    std::thread drainer([&] {
        while (!done.load()) {
            drained += messages.TakeAll().size();
        }
        // Picks up messages appended between the last pass of the loop and the moment the flag was
        // seen.
        drained += messages.TakeAll().size();
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&messages, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                messages.Append(std::to_string(w) + ":" + std::to_string(i));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Set only after every writer has been joined, so the drainer's final pass comes after the
    // last append.
    done = true;
    drainer.join();
    // The counter is a plain integer: only the drainer writes it, and joining that thread makes
    // this read well ordered. The total is 4 × 500 = 2000.
    EXPECT_EQ(drained, size_t{kWriters * kPerWriter});
    EXPECT_TRUE(messages.Empty());
}

TEST(VulkanDeviceCreationTest, NoUniversalQueueFamily) {
    VulkanPhysicalDeviceInfo info;
    info.queueFamilies.resize(2);
    // Between them the two families offer graphics and compute, but neither has both, so combining
    // flags across families would wrongly succeed.
    info.queueFamilies[0].queueFlags = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT;
    info.queueFamilies[1].queueFlags = VK_QUEUE_COMPUTE_BIT;
    ResultOrError<uint32_t> family = FindUniversalQueueFamily(info);
    ASSERT_TRUE(family.IsError());
    std::unique_ptr<ErrorData> error = family.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(), "No universal queue family");

    info.queueFamilies.push_back({});
    // Added last, so the expected answer is index 2 and the search must pass over the two partial
    // matches.
    info.queueFamilies[2].queueFlags = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    family = FindUniversalQueueFamily(info);
    ASSERT_FALSE(family.IsError());
    EXPECT_EQ(family.AcquireSuccess(), 2u);
}

// Destroy calls recorded in order, through a table of fakes.
std::vector<std::string>& DestroyLog() {
    static std::vector<std::string> log;
    return log;
}

template <typename T>
uint64_t Id(T handle) {
    return reinterpret_cast<uint64_t>(handle);
}

TEST(VulkanDeferredDeleterTest, DestroysInTypeOrderOnceTheSerialCompletes) {
    DestroyLog().clear();
    VulkanFunctions fn;
    fn.DestroyBuffer = [](VkDevice, VkBuffer h, const VkAllocationCallbacks*) {
        DestroyLog().push_back("buffer" + std::to_string(Id(h)));
    };
    fn.FreeMemory = [](VkDevice, VkDeviceMemory h, const VkAllocationCallbacks*) {
        DestroyLog().push_back("memory" + std::to_string(Id(h)));
    };
    fn.DestroyImage = [](VkDevice, VkImage h, const VkAllocationCallbacks*) {
        DestroyLog().push_back("image" + std::to_string(Id(h)));
    };
    fn.DestroyFramebuffer = [](VkDevice, VkFramebuffer h, const VkAllocationCallbacks*) {
        DestroyLog().push_back("framebuffer" + std::to_string(Id(h)));
    };
    fn.DestroyImageView = [](VkDevice, VkImageView h, const VkAllocationCallbacks*) {
        DestroyLog().push_back("view" + std::to_string(Id(h)));
    };
    fn.DestroySwapchainKHR = [](VkDevice, VkSwapchainKHR h, const VkAllocationCallbacks*) {
        DestroyLog().push_back("swapchain" + std::to_string(Id(h)));
    };
    // A surface is destroyed through the instance rather than the device, so this fake also logs
    // the instance it was given: 0x1 yields "surface1@1".
    fn.DestroySurfaceKHR = [](VkInstance instance, VkSurfaceKHR h, const VkAllocationCallbacks*) {
        DestroyLog().push_back("surface" + std::to_string(Id(h)) + "@" +
                               std::to_string(Id(instance)));
    };
    // Captured by reference and read by the deleter as handles come in, so changing it moves later
    // handles to a new serial without touching earlier ones.
    uint64_t nextSerial = 1;
    DeferredDeleter deleter(&fn, reinterpret_cast<VkDevice>(0xD), reinterpret_cast<VkInstance>(0x1),
                            [&] { return ExecutionSerial(nextSerial); });
    // With nothing pending the deleter answers the beginning of GPU time, as it does again once
    // everything is gone.
    EXPECT_EQ(deleter.GetLatestPendingSerial(), kBeginningOfGPUTime);

    // Handed over in the reverse of the order they must go in.
    deleter.DeferDestruction(reinterpret_cast<VkSurfaceKHR>(1));
    deleter.DeferDestruction(reinterpret_cast<VkSwapchainKHR>(1));
    deleter.DeferDestruction(reinterpret_cast<VkImageView>(1));
    deleter.DeferDestruction(reinterpret_cast<VkFramebuffer>(1));
    deleter.DeferDestruction(reinterpret_cast<VkDeviceMemory>(1));
    deleter.DeferDestruction(reinterpret_cast<VkImage>(1));
    deleter.DeferDestruction(reinterpret_cast<VkBuffer>(1));
    nextSerial = 2;
    deleter.DeferDestruction(reinterpret_cast<VkBuffer>(2));
    EXPECT_EQ(deleter.GetLatestPendingSerial(), ExecutionSerial(2));

    // Serial 1 has not completed at this point, so nothing may be destroyed yet.
    deleter.Tick(kBeginningOfGPUTime);
    EXPECT_TRUE(DestroyLog().empty());
    deleter.Tick(ExecutionSerial(1));
    // Seven handles share serial 1 and go by type, not by arrival: buffer and image before memory,
    // framebuffer before view, swapchain before surface. The second buffer, tagged with serial 2,
    // stays.
    EXPECT_EQ(DestroyLog(),
              (std::vector<std::string>{"buffer1", "image1", "memory1", "framebuffer1", "view1",
                                        "swapchain1", "surface1@1"}));
    DestroyLog().clear();
    // The largest serial covers whatever is left, here just the second buffer.
    deleter.Tick(ExecutionSerial(UINT64_MAX));
    EXPECT_EQ(DestroyLog(), std::vector<std::string>{"buffer2"});
    EXPECT_EQ(deleter.GetLatestPendingSerial(), kBeginningOfGPUTime);
}

}  // namespace
}  // namespace velt::native::vulkan
