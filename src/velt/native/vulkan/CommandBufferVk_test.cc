/*
 * Runs WebGPU encoder and queue commands on a real Vulkan device and checks both the bytes that
 * come back and the Vulkan calls made on the way. SetUp swaps entries of the device's function
 * table for logging functions, which append to the fixture's CallLog through gLog and forward to
 * the saved real entries. A typical test creates its resources, encodes inside Submit, which
 * empties the log first, asserts on the log, and maps a readback buffer to compare contents.
 * TearDown waits for the queue before it puts the real table back. Derived fixtures add features
 * or toggles before the base SetUp runs.
 */
#include "velt/native/vulkan/CommandBufferVk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/ErrorData.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/Texture.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan::command_buffer_test {
namespace {

// What the fakes in the device's function table saw; each fake then calls
// the real entry point, so the commands still run on lavapipe.
struct BarrierCall {
    // Stage masks are kept exactly as passed, so a test can check single bits of them.
    VkPipelineStageFlags srcStages;
    VkPipelineStageFlags dstStages;
    // Counts global VkMemoryBarrier entries only; buffer barriers are forwarded but leave no trace
    // here.
    uint32_t memoryBarrierCount;
    // One handle per image barrier of the call, in call order. It is empty for a call that carries
    // only memory or buffer barriers.
    std::vector<VkImage> images;
};
// One begin or insert label. Ending a label passes no label struct, so it shows up in
// CallLog::names and never here.
struct LabelCall {
    // The Vulkan call that carried the label, while `text` is what the application wrote.
    std::string name;
    std::string text;
    std::array<float, 4> color;
};
// What was recorded since the last ClearLog, along with the saved function table. `names` lists
// every faked call in order, while the other vectors keep the arguments of one kind of call, so
// the nth entry of queryResets belongs to the nth "CmdResetQueryPool" in `names`.
struct CallLog {
    // Copy of the function table taken before any entry is replaced. The fakes forward through
    // this copy, because a call through the device's own table would land in the same fake again
    // without end.
    VulkanFunctions real;
    std::vector<std::string> names;
    // One entry per region, not per call, so a call with two regions adds two entries.
    std::vector<VkImageCopy> imageCopies;
    // {offset, size} of each fill.
    std::vector<std::array<uint64_t, 2>> fills;
    // {first, count} of each query reset.
    std::vector<std::array<uint32_t, 2>> queryResets;
    // {first, count, offset, stride, flags} of each query copy.
    std::vector<std::array<uint64_t, 5>> queryCopies;
    // Begin and insert labels share this list in recording order.
    std::vector<LabelCall> labels;
    std::vector<BarrierCall> barriers;
    // How many buffers the context kept alive at each vkQueueSubmit.
    std::vector<size_t> keptAliveAtSubmit;
    // Lets LogQueueSubmit look at the recording context. Set once in SetUp and left alone by
    // ClearLog.
    Queue* queue = nullptr;

    // Compares whole names, so counting "CmdCopyBuffer" does not pick up "CmdCopyBufferToImage". A
    // call counts once however many regions it carries.
    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const std::string& each : names) {
            n += each == name ? 1 : 0;
        }
        return n;
    }
};
// Vulkan entry points take no user data, so the fakes find the log through this global. It is set
// from SetUp until TearDown, and a fake running outside that span would dereference null.
CallLog* gLog = nullptr;

VKAPI_ATTR void VKAPI_CALL LogCopyBuffer(VkCommandBuffer commands,
                                         VkBuffer source,
                                         VkBuffer destination,
                                         uint32_t count,
                                         const VkBufferCopy* regions) {
    // Every fake logs first and forwards last, so `names` has the order in which the backend made
    // the calls.
    gLog->names.push_back("CmdCopyBuffer");
    gLog->real.CmdCopyBuffer(commands, source, destination, count, regions);
}

VKAPI_ATTR void VKAPI_CALL LogFillBuffer(VkCommandBuffer commands,
                                         VkBuffer buffer,
                                         VkDeviceSize offset,
                                         VkDeviceSize size,
                                         uint32_t value) {
    gLog->names.push_back("CmdFillBuffer");
    // These are the raw arguments to Vulkan, which lets a test tell a fill of a whole buffer from
    // a fill of the part a command asked for.
    gLog->fills.push_back({offset, size});
    gLog->real.CmdFillBuffer(commands, buffer, offset, size, value);
}

VKAPI_ATTR void VKAPI_CALL LogCopyBufferToImage(VkCommandBuffer commands,
                                                VkBuffer source,
                                                VkImage image,
                                                VkImageLayout layout,
                                                uint32_t count,
                                                const VkBufferImageCopy* regions) {
    gLog->names.push_back("CmdCopyBufferToImage");
    // This check runs for every upload in every test of the suite, not just in tests about
    // layouts. It does not abort, so the command is still recorded and the test goes on to its own
    // checks.
    EXPECT_EQ(layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    gLog->real.CmdCopyBufferToImage(commands, source, image, layout, count, regions);
}

VKAPI_ATTR void VKAPI_CALL LogCopyImageToBuffer(VkCommandBuffer commands,
                                                VkImage image,
                                                VkImageLayout layout,
                                                VkBuffer destination,
                                                uint32_t count,
                                                const VkBufferImageCopy* regions) {
    gLog->names.push_back("CmdCopyImageToBuffer");
    // Images are expected in the general layout when they are the source of a copy and in the
    // transfer destination layout when they are written. A change of the backend's layout choice
    // has to be made here and in LogCopyImage too.
    EXPECT_EQ(layout, VK_IMAGE_LAYOUT_GENERAL);
    gLog->real.CmdCopyImageToBuffer(commands, image, layout, destination, count, regions);
}

VKAPI_ATTR void VKAPI_CALL LogCopyImage(VkCommandBuffer commands,
                                        VkImage source,
                                        VkImageLayout sourceLayout,
                                        VkImage destination,
                                        VkImageLayout destinationLayout,
                                        uint32_t count,
                                        const VkImageCopy* regions) {
    gLog->names.push_back("CmdCopyImage");
    EXPECT_EQ(sourceLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(destinationLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // The array belongs to the caller, so the regions are copied out rather than kept by pointer.
    gLog->imageCopies.insert(gLog->imageCopies.end(), regions, regions + count);
    gLog->real.CmdCopyImage(commands, source, sourceLayout, destination, destinationLayout, count,
                            regions);
}

// Unlike the copy fakes, the two clear fakes leave the layout unchecked. Tests use their names
// only, to see whether an image was cleared at all.
VKAPI_ATTR void VKAPI_CALL LogClearColorImage(VkCommandBuffer commands,
                                              VkImage image,
                                              VkImageLayout layout,
                                              const VkClearColorValue* color,
                                              uint32_t count,
                                              const VkImageSubresourceRange* ranges) {
    gLog->names.push_back("CmdClearColorImage");
    gLog->real.CmdClearColorImage(commands, image, layout, color, count, ranges);
}

VKAPI_ATTR void VKAPI_CALL LogClearDepthStencilImage(VkCommandBuffer commands,
                                                     VkImage image,
                                                     VkImageLayout layout,
                                                     const VkClearDepthStencilValue* value,
                                                     uint32_t count,
                                                     const VkImageSubresourceRange* ranges) {
    gLog->names.push_back("CmdClearDepthStencilImage");
    gLog->real.CmdClearDepthStencilImage(commands, image, layout, value, count, ranges);
}

VKAPI_ATTR void VKAPI_CALL LogResetQueryPool(VkCommandBuffer commands,
                                             VkQueryPool pool,
                                             uint32_t first,
                                             uint32_t count) {
    gLog->names.push_back("CmdResetQueryPool");
    // Together with the order of `names`, this shows which query each reset covers and whether
    // neighbouring queries shared one call.
    gLog->queryResets.push_back({first, count});
    gLog->real.CmdResetQueryPool(commands, pool, first, count);
}

VKAPI_ATTR void VKAPI_CALL LogWriteTimestamp(VkCommandBuffer commands,
                                             VkPipelineStageFlagBits stage,
                                             VkQueryPool pool,
                                             uint32_t query) {
    gLog->names.push_back("CmdWriteTimestamp");
    // Timestamps are expected to be taken once all earlier commands have finished, whichever stage
    // they end in.
    EXPECT_EQ(stage, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    gLog->real.CmdWriteTimestamp(commands, stage, pool, query);
}

VKAPI_ATTR void VKAPI_CALL LogCopyQueryPoolResults(VkCommandBuffer commands,
                                                   VkQueryPool pool,
                                                   uint32_t first,
                                                   uint32_t count,
                                                   VkBuffer destination,
                                                   VkDeviceSize offset,
                                                   VkDeviceSize stride,
                                                   VkQueryResultFlags flags) {
    gLog->names.push_back("CmdCopyQueryPoolResults");
    // The values are all widened to 64 bits so that one array type holds them and a test can
    // compare a whole call with a single literal.
    gLog->queryCopies.push_back({first, count, offset, stride, flags});
    gLog->real.CmdCopyQueryPoolResults(commands, pool, first, count, destination, offset, stride,
                                       flags);
}

// Shared by the begin and insert fakes. Text and colour are copied because the label struct is
// only borrowed for the length of the call.
void LogLabel(const char* name, const VkDebugUtilsLabelEXT* label) {
    gLog->names.push_back(name);
    gLog->labels.push_back({name,
                            label->pLabelName,
                            {label->color[0], label->color[1], label->color[2], label->color[3]}});
}

VKAPI_ATTR void VKAPI_CALL LogInsertLabel(VkCommandBuffer commands,
                                          const VkDebugUtilsLabelEXT* label) {
    LogLabel("CmdInsertDebugUtilsLabelEXT", label);
    gLog->real.CmdInsertDebugUtilsLabelEXT(commands, label);
}

VKAPI_ATTR void VKAPI_CALL LogBeginLabel(VkCommandBuffer commands,
                                         const VkDebugUtilsLabelEXT* label) {
    LogLabel("CmdBeginDebugUtilsLabelEXT", label);
    gLog->real.CmdBeginDebugUtilsLabelEXT(commands, label);
}

VKAPI_ATTR void VKAPI_CALL LogEndLabel(VkCommandBuffer commands) {
    // There is no label to pass to LogLabel, so only the name is logged, and tests count it with
    // Count.
    gLog->names.push_back("CmdEndDebugUtilsLabelEXT");
    gLog->real.CmdEndDebugUtilsLabelEXT(commands);
}

VKAPI_ATTR void VKAPI_CALL LogPipelineBarrier(VkCommandBuffer commands,
                                              VkPipelineStageFlags srcStages,
                                              VkPipelineStageFlags dstStages,
                                              VkDependencyFlags flags,
                                              uint32_t memoryCount,
                                              const VkMemoryBarrier* memory,
                                              uint32_t bufferCount,
                                              const VkBufferMemoryBarrier* buffers,
                                              uint32_t imageCount,
                                              const VkImageMemoryBarrier* images) {
    gLog->names.push_back("CmdPipelineBarrier");
    BarrierCall call = {srcStages, dstStages, memoryCount, {}};
    // Only the handles are kept. That is enough to tell which textures were grouped into one call,
    // which is what the barrier test looks at.
    for (uint32_t i = 0; i < imageCount; ++i) {
        call.images.push_back(images[i].image);
    }
    gLog->barriers.push_back(call);
    gLog->real.CmdPipelineBarrier(commands, srcStages, dstStages, flags, memoryCount, memory,
                                  bufferCount, buffers, imageCount, images);
}

VKAPI_ATTR VkResult VKAPI_CALL LogQueueSubmit(VkQueue queue,
                                              uint32_t count,
                                              const VkSubmitInfo* submits,
                                              VkFence fence) {
    // Runs from within the queue's own submission, so the sizes logged next describe the commands
    // being submitted. Each submission adds one entry to keptAliveAtSubmit, even when no buffer is
    // kept.
    gLog->names.push_back("QueueSubmit");
    // The context is reset only after the submission.
    gLog->keptAliveAtSubmit.push_back(
        gLog->queue->GetRecordingContext(PendingSubmitMode::Passive)->keptAliveBuffers.size());
    return gLog->real.QueueSubmit(queue, count, submits, fence);
}

// Copies and clears that record anything at all.
const char* const kTransferCalls[] = {
    "CmdCopyBuffer", "CmdFillBuffer",      "CmdCopyBufferToImage",      "CmdCopyImageToBuffer",
    "CmdCopyImage",  "CmdClearColorImage", "CmdClearDepthStencilImage", "CmdPipelineBarrier",
};

// Base fixture of the suite. It owns the log and the handles made by MakeBuffer and MakeTexture,
// so tests need not release those themselves.
class VulkanCommandBufferTest : public VulkanDeviceTest {
  protected:
    VulkanCommandBufferTest() {
        // The lazy clear counts that several tests compare depend on this toggle. It is added in
        // the constructor, ahead of SetUp, and constructors of derived fixtures can append more
        // after it.
        mExtraToggles.push_back("lazy_clear_resource_on_first_use");
        mShareDevice = true;
    }

    void SetUp() override {
        VulkanDeviceTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the device is used.
        if (HasFatalFailure()) {
            return;
        }
        VulkanFunctions* fn = VkDevice()->GetMutableFunctionsForTesting();
        // This copy must come before the first replacement. Taken later, it would hold the fakes
        // themselves, and they would call each other forever.
        mLog.real = *fn;
        mLog.queue = VkQueue();
        // Set before the first fake goes into the table, so no fake can run without a log.
        gLog = &mLog;
        fn->CmdCopyBuffer = LogCopyBuffer;
        fn->CmdFillBuffer = LogFillBuffer;
        fn->CmdCopyBufferToImage = LogCopyBufferToImage;
        fn->CmdCopyImageToBuffer = LogCopyImageToBuffer;
        fn->CmdCopyImage = LogCopyImage;
        fn->CmdClearColorImage = LogClearColorImage;
        fn->CmdClearDepthStencilImage = LogClearDepthStencilImage;
        fn->CmdResetQueryPool = LogResetQueryPool;
        fn->CmdWriteTimestamp = LogWriteTimestamp;
        fn->CmdCopyQueryPoolResults = LogCopyQueryPoolResults;
        fn->CmdPipelineBarrier = LogPipelineBarrier;
        fn->QueueSubmit = LogQueueSubmit;
        // The label entries are null when the extension is not loaded. They are then left null,
        // since a fake would have no real function to forward to.
        if (mLog.real.CmdBeginDebugUtilsLabelEXT != nullptr) {
            fn->CmdInsertDebugUtilsLabelEXT = LogInsertLabel;
            fn->CmdBeginDebugUtilsLabelEXT = LogBeginLabel;
            fn->CmdEndDebugUtilsLabelEXT = LogEndLabel;
        }
    }

    void TearDown() override {
        // The handles are released while the fakes are still in place, so anything this records is
        // logged and forwarded as usual.
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        // gtest runs TearDown even after SetUp failed or skipped, and then there may be no device
        // and no saved table to put back.
        if (mDevice != nullptr) {
            // Let every submission finish before the real functions return.
            WaitIdle();
            *VkDevice()->GetMutableFunctionsForTesting() = mLog.real;
            // Catches a test that lost the device without noticing, which could otherwise pass on
            // its call counts alone.
            EXPECT_EQ(VkDevice()->GetState(), DeviceBase::State::Alive);
            // Makes every test a validation test as well: a wrong barrier, layout or lifetime
            // fails here even when the bytes came out right.
            ExpectNoValidationMessages();
        }
        // The log is a member of the fixture and dies with it, so the global must not outlive the
        // test.
        gLog = nullptr;
        VulkanDeviceTest::TearDown();
    }

    // Test data in which a shifted or swapped copy shows up. The same size and seed give the same
    // bytes, and different seeds give different bytes at each index as long as they differ modulo
    // 256.
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) {
            // The step of 13 is odd, so 256 consecutive bytes within a block all differ, and the
            // shift makes each block of 256 start one higher. With seed 7, bytes 0 and 1 are 7 and
            // 20, and byte 256 is 7 + 3328 + 1, which is 8 modulo 256. Rows 256 bytes apart
            // therefore differ too.
            bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
        }
        return bytes;
    }

    // A buffer, filled with `contents` through a mapping at creation when
    // any are given.
    WGPUBuffer MakeBuffer(uint64_t size,
                          WGPUBufferUsage usage,
                          const std::vector<uint8_t>& contents = {}) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        // A buffer made without contents stays uninitialised, and tests of lazy clears rely on
        // that. Writing through the mapping also avoids needing CopyDst usage.
        descriptor.mappedAtCreation = !contents.empty();
        WGPUBuffer buffer = nullptr;
        // CatchError gives the first error message or an empty string, so comparing with "" both
        // demands success and prints the error on failure.
        EXPECT_EQ(CatchError([&] { buffer = Procs().deviceCreateBuffer(mDevice, &descriptor); }),
                  "");
        // From here the fixture owns the reference, and TearDown releases it.
        mBuffers.push_back(buffer);
        if (!contents.empty()) {
            void* mapped = Procs().bufferGetMappedRange(buffer, 0, size);
            EXPECT_NE(mapped, nullptr);
            if (mapped != nullptr) {
                // The smaller size wins, so contents shorter than the buffer fill only its start
                // and longer ones are cut off.
                std::memcpy(mapped, contents.data(), std::min<size_t>(size, contents.size()));
            }
            // The buffer has to be unmapped before a submission may use it.
            Procs().bufferUnmap(buffer);
        }
        return buffer;
    }

    // A buffer the test reads back.
    WGPUBuffer MakeReadbackBuffer(uint64_t size) {
        // WebGPU allows MapRead together with CopyDst only, so results go through a separate
        // buffer instead of being mapped where they were written.
        return MakeBuffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    }

    // The last argument replaces the default usage rather than adding to it: a texture made with
    // RenderAttachment alone cannot be copied. Like buffers, the texture belongs to the fixture
    // afterwards.
    WGPUTexture MakeTexture(WGPUTextureFormat format,
                            WGPUExtent3D size,
                            uint32_t mipLevels = 1,
                            WGPUTextureDimension dimension = WGPUTextureDimension_2D,
                            WGPUTextureUsage usage = WGPUTextureUsage_CopySrc |
                                                     WGPUTextureUsage_CopyDst) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.dimension = dimension;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = mipLevels;
        descriptor.sampleCount = 1;
        WGPUTexture texture = nullptr;
        EXPECT_EQ(CatchError([&] { texture = Procs().deviceCreateTexture(mDevice, &descriptor); }),
                  "");
        mTextures.push_back(texture);
        return texture;
    }

    // Encodes with `encode`, then submits; the first error message, and the
    // calls recorded from the encoding on.
    template <typename F>
    std::string Submit(F&& encode) {
        // Drops whatever was logged while the test made its resources, so counts start at zero
        // here. A test that needs earlier entries must read them before it submits again.
        ClearLog();
        return CatchError([&] {
            WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
            encode(encoder);
            WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
            // The finished command buffer stands on its own, so the encoder can go before the
            // submission.
            Procs().commandEncoderRelease(encoder);
            Procs().queueSubmit(Queue(), 1, &commands);
            // Taken directly after the submit call, inside the callback, because work done before
            // CatchError returns could add submissions to the log.
            mSubmitsInCall = mLog.Count("QueueSubmit");
            Procs().commandBufferRelease(commands);
        });
    }

    // Empties every recorded list but keeps `real` and `queue`, which the fakes need for the whole
    // test.
    void ClearLog() {
        mLog.names.clear();
        mLog.imageCopies.clear();
        mLog.fills.clear();
        mLog.queryResets.clear();
        mLog.queryCopies.clear();
        mLog.labels.clear();
        mLog.barriers.clear();
        mLog.keptAliveAtSubmit.clear();
    }

    WGPUQueue Queue() const { return ToAPI(VkDevice()->GetQueue()); }

    // Blocks until everything submitted so far has finished on the GPU.
    void WaitIdle() {
        bool done = false;
        WGPUQueueWorkDoneCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        // The lambda has no captures because it must convert to a C function pointer, so the flag
        // travels as userdata.
        info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
            *static_cast<bool*>(userdata1) = true;
        };
        info.userdata1 = &done;
        WGPUFutureWaitInfo wait = {Procs().queueOnSubmittedWorkDone(Queue(), info), 0};
        // With WaitAnyOnly the callback runs inside this call, while `done` is still on the stack.
        // The timeout is the largest possible, so the wait ends with the work and not before.
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_TRUE(done);
    }

    // Maps `buffer` for reading and returns its first `size` bytes.
    std::vector<uint8_t> ReadBack(WGPUBuffer buffer, size_t size) {
        // Starts as an error, so a callback that never runs fails the check below instead of
        // passing by accident.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        WGPUBufferMapCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        WGPUFutureWaitInfo wait = {Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, size, info),
                                   0};
        // Mapping completes only after submitted work that uses the buffer, so callers need no
        // WaitIdle between Submit and ReadBack.
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_EQ(status, WGPUMapAsyncStatus_Success);
        std::vector<uint8_t> bytes(size);
        const void* mapped = Procs().bufferGetConstMappedRange(buffer, 0, size);
        EXPECT_NE(mapped, nullptr);
        if (mapped != nullptr) {
            std::memcpy(bytes.data(), mapped, size);
        }
        // Leaves the buffer unmapped, so it can be read again or used in another submission.
        Procs().bufferUnmap(buffer);
        return bytes;
    }

    // Sums the calls named in kTransferCalls. Barriers are in that list, so a result of 0 also
    // means that no transition was recorded.
    size_t TransferCallCount() const {
        size_t n = 0;
        for (const char* name : kTransferCalls) {
            n += mLog.Count(name);
        }
        return n;
    }

    // gLog points here for the length of a test.
    CallLog mLog;
    // The vkQueueSubmit calls of the last Submit's wgpuQueueSubmit itself,
    // before any later tick.
    size_t mSubmitsInCall = 0;
    // Handles to release in TearDown, in the order they were made.
    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPUTexture> mTextures;
};

// The offset and bytesPerRow are in bytes, while rowsPerImage counts rows of blocks. For encoder
// copies WebGPU wants bytesPerRow to be a multiple of 256; queue writes are free of that rule.
WGPUTexelCopyBufferInfo BufferInfo(WGPUBuffer buffer,
                                   uint64_t offset,
                                   uint32_t bytesPerRow,
                                   uint32_t rowsPerImage) {
    WGPUTexelCopyBufferInfo info = {};
    info.buffer = buffer;
    info.layout.offset = offset;
    info.layout.bytesPerRow = bytesPerRow;
    info.layout.rowsPerImage = rowsPerImage;
    return info;
}

// The origin is in texels even for block-compressed formats. Its z is the array layer of a 2D
// texture and the depth slice of a 3D one.
WGPUTexelCopyTextureInfo TextureInfo(WGPUTexture texture,
                                     uint32_t mipLevel,
                                     WGPUOrigin3D origin,
                                     WGPUTextureAspect aspect = WGPUTextureAspect_All) {
    WGPUTexelCopyTextureInfo info = {};
    info.texture = texture;
    info.mipLevel = mipLevel;
    info.origin = origin;
    info.aspect = aspect;
    return info;
}

// Buffer copies, clears and writes land where they should, over bytes that
// were there before.
TEST_F(VulkanCommandBufferTest, BufferCopyClearAndWriteReadBackRight) {
    const std::vector<uint8_t> source = Pattern(64, 5);
    const std::vector<uint8_t> before = Pattern(64, 101);
    // The source needs CopySrc only, because MakeBuffer fills it through the mapping.
    WGPUBuffer from = MakeBuffer(64, WGPUBufferUsage_CopySrc, source);
    WGPUBuffer to = MakeBuffer(64, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, before);
    WGPUBuffer readback = MakeReadbackBuffer(64);
    const uint8_t written[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  Procs().commandEncoderCopyBufferToBuffer(encoder, from, 4, to, 8, 32);
                  Procs().commandEncoderClearBuffer(encoder, to, 40, 8);
                  // Recorded on the encoder between the clear and the copy, so it has to take
                  // effect in that order and not ahead of the whole command buffer.
                  Procs().commandEncoderWriteBuffer(encoder, to, 52, written, 8);
                  Procs().commandEncoderCopyBufferToBuffer(encoder, to, 0, readback, 0, 64);
              }),
              "");
    EXPECT_EQ(mLog.Count("CmdCopyBuffer"), 3u) << "two copies and the write's upload";
    EXPECT_EQ(mLog.Count("CmdFillBuffer"), 1u);
    EXPECT_EQ(mLog.Count("QueueSubmit"), 1u);

    // Bytes 4-35 of the source land at 8-39, the clear zeroes 40-47 and the write covers 52-59.
    // Bytes 0-7, 48-51 and 60-63 keep the old pattern, which shows that no command touched more
    // than its range.
    std::vector<uint8_t> expected = before;
    std::memcpy(&expected[8], &source[4], 32);
    std::memset(&expected[40], 0, 8);
    std::memcpy(&expected[52], written, 8);
    EXPECT_EQ(ReadBack(readback, 64), expected);
}

// A buffer never written is cleared by its lazy initialisation; a clear of
// it then has nothing left to do.
TEST_F(VulkanCommandBufferTest, ClearOfAFreshBufferIsItsLazyClear) {
    // Made without contents, so its first use must zero all 32 bytes although the command clears
    // only bytes 8-15.
    WGPUBuffer fresh = MakeBuffer(32, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WGPUBuffer readback = MakeReadbackBuffer(32);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  Procs().commandEncoderClearBuffer(encoder, fresh, 8, 8);
                  Procs().commandEncoderCopyBufferToBuffer(encoder, fresh, 0, readback, 0, 32);
              }),
              "");
    // One fill covers both the lazy clear and the command. The readback buffer adds none, because
    // the copy overwrites all of it. The assertion is fatal since the first entry is read next.
    ASSERT_EQ(mLog.fills.size(), 1u);
    EXPECT_EQ(mLog.fills[0][0], 0u) << "the whole buffer";
    EXPECT_EQ(ReadBack(readback, 32), std::vector<uint8_t>(32, 0));
}

// Nothing of size 0 reaches Vulkan, not even a barrier.
TEST_F(VulkanCommandBufferTest, SizeZeroCommandsRecordNothing) {
    // The buffers get contents up front, so no lazy clear of theirs can blur the counts. The
    // textures stay uninitialised on purpose.
    WGPUBuffer buffer =
        MakeBuffer(256, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, Pattern(256, 1));
    WGPUBuffer other =
        MakeBuffer(256, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, Pattern(256, 2));
    WGPUTexture texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm, {4, 4, 1});
    WGPUTexture texture2 = MakeTexture(WGPUTextureFormat_RGBA8Unorm, {4, 4, 1});
    WGPUBuffer resolved = MakeBuffer(256, WGPUBufferUsage_QueryResolve, Pattern(256, 3));
    WGPUQuerySetDescriptor queryDescriptor = {};
    queryDescriptor.type = WGPUQueryType_Occlusion;
    queryDescriptor.count = 1;
    WGPUQuerySet occlusion = Procs().deviceCreateQuerySet(mDevice, &queryDescriptor);
    const uint8_t data[1] = {0};
    // Read after all resources exist, so that only the empty commands could raise it.
    const uint64_t clearsBefore = VkDevice()->GetLazyClearCountForTesting();
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  Procs().commandEncoderCopyBufferToBuffer(encoder, buffer, 0, other, 0, 0);
                  Procs().commandEncoderClearBuffer(encoder, buffer, 0, 0);
                  Procs().commandEncoderWriteBuffer(encoder, buffer, 0, data, 0);
                  WGPUTexelCopyBufferInfo layout = BufferInfo(buffer, 0, 256, 1);
                  WGPUTexelCopyTextureInfo at = TextureInfo(texture, 0, {0, 0, 0});
                  WGPUTexelCopyTextureInfo at2 = TextureInfo(texture2, 0, {0, 0, 0});
                  // Each extent is zero along one axis only, so a check that looks at just the
                  // width or just the layers would let one of them through.
                  for (WGPUExtent3D size :
                       {WGPUExtent3D{0, 1, 1}, WGPUExtent3D{1, 0, 1}, WGPUExtent3D{1, 1, 0}}) {
                      Procs().commandEncoderCopyBufferToTexture(encoder, &layout, &at, &size);
                      Procs().commandEncoderCopyTextureToBuffer(encoder, &at, &layout, &size);
                      Procs().commandEncoderCopyTextureToTexture(encoder, &at, &at2, &size);
                  }
                  Procs().commandEncoderResolveQuerySet(encoder, occlusion, 0, 0, resolved, 0);
              }),
              "");
    // This fixture keeps no list of query sets, so the test releases its own.
    Procs().querySetRelease(occlusion);
    EXPECT_EQ(TransferCallCount(), 0u);
    EXPECT_EQ(mLog.Count("CmdCopyQueryPoolResults"), 0u);
    // An empty copy must not count as a first use of the textures, or it would clear them.
    EXPECT_EQ(VkDevice()->GetLazyClearCountForTesting(), clearsBefore);
}

// Debug groups and markers become labels, black and opaque; the copy after
// them still reads its own record.
TEST_F(VulkanCommandBufferTest, DebugLabels) {
    if (!VkDevice()->HasDebugUtils()) {
        GTEST_SKIP() << "no VK_EXT_debug_utils";
    }
    // The order matters: the second round disables the extension on the device, and nothing in
    // this test turns it on again.
    for (bool withLabels : {true, false}) {
        SCOPED_TRACE(withLabels ? "with VK_EXT_debug_utils" : "without");
        if (!withLabels) {
            VkDevice()->DisableDebugUtilsForTesting();
        }
        // A different seed per round, so that bytes of the first round cannot pass for those of
        // the second.
        const std::vector<uint8_t> source = Pattern(16, withLabels ? 3 : 4);
        WGPUBuffer from = MakeBuffer(16, WGPUBufferUsage_CopySrc, source);
        WGPUBuffer readback = MakeReadbackBuffer(16);
        EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                      Procs().commandEncoderPushDebugGroup(encoder, {"outer group", WGPU_STRLEN});
                      Procs().commandEncoderInsertDebugMarker(encoder, {"mark", WGPU_STRLEN});
                      Procs().commandEncoderPopDebugGroup(encoder);
                      // Follows the label commands on purpose. Without the extension they record
                      // nothing but must still be consumed properly, or this copy would be read
                      // from the wrong place.
                      Procs().commandEncoderCopyBufferToBuffer(encoder, from, 0, readback, 0, 16);
                  }),
                  "");
        if (withLabels) {
            // Fatal, because both entries are indexed next. The push and the marker make two
            // labels; the pop adds only a name.
            ASSERT_EQ(mLog.labels.size(), 2u);
            EXPECT_EQ(mLog.labels[0].name, "CmdBeginDebugUtilsLabelEXT");
            EXPECT_EQ(mLog.labels[0].text, "outer group");
            EXPECT_EQ(mLog.labels[1].name, "CmdInsertDebugUtilsLabelEXT");
            EXPECT_EQ(mLog.labels[1].text, "mark");
            for (const LabelCall& label : mLog.labels) {
                EXPECT_EQ(label.color, (std::array<float, 4>{0, 0, 0, 1}));
            }
            EXPECT_EQ(mLog.Count("CmdEndDebugUtilsLabelEXT"), 1u);
        } else {
            EXPECT_TRUE(mLog.labels.empty());
            // With the extension off, the pop must not reach Vulkan either, as there is no begin
            // for it to close.
            EXPECT_EQ(mLog.Count("CmdEndDebugUtilsLabelEXT"), 0u);
        }
        EXPECT_EQ(mLog.Count("CmdCopyBuffer"), 1u);
        EXPECT_EQ(ReadBack(readback, 16), source);
    }
}

// One row of the buffer-texture round trip: a texture of `format`, a copy
// of `copySize` at `origin` of `mipLevel` and the aspect, with rows per
// image larger than the copy's rows.
struct RoundTripCase {
    // Becomes part of the gtest name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    WGPUTextureFormat format;
    WGPUTextureAspect aspect;
    // Size of a block in the copied aspect, not in the whole format: the stencil row of
    // Depth24PlusStencil8 has 1 here.
    uint32_t bytesPerBlock;
    // It is 1 for uncompressed formats and 4 for the BC ones.
    uint32_t blockSize;  // texels per block side
    // Size of level 0; the third number is the layer count.
    WGPUExtent3D textureSize;
    uint32_t mipLevels;
    uint32_t mipLevel;
    // In texels of the chosen level, with z as the first layer. The x and y must be multiples of
    // blockSize, because the test divides by it.
    WGPUOrigin3D origin;
    // In texels, again whole blocks in width and height.
    WGPUExtent3D copySize;
    // Zero means that the format needs no optional feature.
    WGPUFeatureName feature;
};

// How the bytes reach the texture.
enum class UploadKind { EncoderCopy, QueueWrite };

// Runs every case of the table through both upload kinds, and skips the cases whose format the
// adapter does not offer.
class VulkanCopyRoundTripTest
    : public VulkanCommandBufferTest,
      public ::testing::WithParamInterface<std::tuple<RoundTripCase, UploadKind>> {
  protected:
    void SetUp() override {
        // Comes first because asking for an adapter needs mInstance, which has to happen before
        // the fixture's own SetUp makes a device.
        VulkanTest::SetUp();
        const RoundTripCase& c = std::get<0>(GetParam());
        if (c.feature != WGPUFeatureName(0)) {
            WGPUAdapter adapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
            ASSERT_NE(adapter, nullptr);
            const bool supported = Procs().adapterHasFeature(adapter, c.feature);
            // Released before the result is looked at, so the skip below does not leak it.
            Procs().adapterRelease(adapter);
            if (!supported) {
                GTEST_SKIP() << "feature not offered";
            }
            // Has to be in the list before the base SetUp, since a device's features are fixed
            // when it is created.
            mRequiredFeatures.push_back(c.feature);
        }
        VulkanCommandBufferTest::SetUp();
    }
};

// The smallest row pitch WebGPU accepts in encoder copies. The rows of the cases are all shorter,
// so every row ends in padding that must not reach the texture.
constexpr uint32_t kRowPitch = 256;

TEST_P(VulkanCopyRoundTripTest, BytesComeBackAndTheRestReadsZero) {
    const RoundTripCase& c = std::get<0>(GetParam());
    const UploadKind upload = std::get<1>(GetParam());
    WGPUTexture texture = MakeTexture(c.format, c.textureSize, c.mipLevels);

    // Counts rows of blocks: a BC copy 4 texels high is a single row.
    const uint32_t rows = c.copySize.height / c.blockSize;
    // The extra row leaves a gap between layers in the buffer, which a backend that ignores
    // rowsPerImage gets wrong. For RGBA8UnormPartial there are 2 rows, 3 per image, so layer 1
    // starts at byte 768 rather than 512.
    const uint32_t rowsPerImage = rows + 1;
    const uint32_t rowBytes = c.copySize.width / c.blockSize * c.bytesPerBlock;
    const uint32_t layers = c.copySize.depthOrArrayLayers;
    const uint64_t imageBytes = uint64_t{kRowPitch} * rowsPerImage;
    const uint64_t size = imageBytes * layers;
    const std::vector<uint8_t> data = Pattern(size, 7);
    WGPUBuffer source = MakeBuffer(size, WGPUBufferUsage_CopySrc, data);

    // The whole mip level, for the layers the copy touches.
    const uint32_t levelWidth = std::max(c.textureSize.width >> c.mipLevel, 1u);
    // Levels halve and round down but never drop below one texel.
    const uint32_t levelHeight = std::max(c.textureSize.height >> c.mipLevel, 1u);
    // Rounds up to whole blocks. In BC7EdgeOfLevel the level is 24 >> 2 = 6 texels wide, so (6 +
    // 3) / 4 gives 2 blocks, and the copy extent becomes 8 texels although only 6 exist.
    const uint32_t levelBlocksWide = (levelWidth + c.blockSize - 1) / c.blockSize;
    const uint32_t levelRows = (levelHeight + c.blockSize - 1) / c.blockSize;
    const WGPUExtent3D levelSize = {levelBlocksWide * c.blockSize, levelRows * c.blockSize, layers};
    const uint64_t levelImageBytes = uint64_t{kRowPitch} * levelRows;
    // `region` gets back exactly what was uploaded, with the same padding, and `level` gets the
    // whole mip level so that texels around the copy can be checked.
    WGPUBuffer region = MakeReadbackBuffer(size);
    WGPUBuffer level = MakeReadbackBuffer(levelImageBytes * layers);

    const WGPUTexelCopyTextureInfo at = TextureInfo(texture, c.mipLevel, c.origin, c.aspect);
    const WGPUTexelCopyTextureInfo levelAt =
        TextureInfo(texture, c.mipLevel, {0, 0, c.origin.z}, c.aspect);
    // The upload alone first: the readbacks clear their own buffers.
    const uint64_t clearsBefore = VkDevice()->GetLazyClearCountForTesting();
    if (upload == UploadKind::QueueWrite) {
        // A queue write does not pass through Submit, so the log is emptied by hand; the counts
        // below would otherwise include earlier calls.
        ClearLog();
        WGPUTexelCopyBufferLayout layout = {0, kRowPitch, rowsPerImage};
        EXPECT_EQ(CatchError([&] {
                      Procs().queueWriteTexture(Queue(), &at, data.data(), data.size(), &layout,
                                                &c.copySize);
                  }),
                  "");
    } else {
        EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                      const WGPUTexelCopyBufferInfo from =
                          BufferInfo(source, 0, kRowPitch, rowsPerImage);
                      Procs().commandEncoderCopyBufferToTexture(encoder, &from, &at, &c.copySize);
                  }),
                  "");
    }
    // Compared with the size rounded to blocks, so BC7WholeLevel counts as whole. The layers do
    // not matter, since each layer is a subresource of its own.
    const bool wholeLevel = c.origin.x == 0 && c.origin.y == 0 &&
                            c.copySize.width == levelSize.width &&
                            c.copySize.height == levelSize.height;
    if (wholeLevel) {
        EXPECT_EQ(VkDevice()->GetLazyClearCountForTesting(), clearsBefore)
            << "a copy of whole subresources needs no clear";
        // One call serves all layers, both for the encoder copy and for the queue write.
        EXPECT_EQ(mLog.Count("CmdCopyBufferToImage"), 1u);
        EXPECT_EQ(mLog.Count("CmdClearColorImage") + mLog.Count("CmdClearDepthStencilImage"), 0u);
    } else {
        // The copy leaves part of the level unwritten, so the backend has to zero it first. The
        // exact number of clears is left open.
        EXPECT_GT(VkDevice()->GetLazyClearCountForTesting(), clearsBefore);
    }

    EXPECT_EQ(
        Submit([&](WGPUCommandEncoder encoder) {
            const WGPUTexelCopyBufferInfo to = BufferInfo(region, 0, kRowPitch, rowsPerImage);
            // Reads with the upload's own layout, so offsets into `copied` and `data` agree.
            Procs().commandEncoderCopyTextureToBuffer(encoder, &at, &to, &c.copySize);
            const WGPUTexelCopyBufferInfo toLevel = BufferInfo(level, 0, kRowPitch, levelRows);
            Procs().commandEncoderCopyTextureToBuffer(encoder, &levelAt, &toLevel, &levelSize);
        }),
        "");
    const std::vector<uint8_t> copied = ReadBack(region, size);
    const std::vector<uint8_t> whole = ReadBack(level, levelImageBytes * layers);
    const uint32_t originRow = c.origin.y / c.blockSize;
    const uint32_t originByte = c.origin.x / c.blockSize * c.bytesPerBlock;
    for (uint32_t z = 0; z < layers; ++z) {
        for (uint32_t row = 0; row < rows; ++row) {
            const uint64_t offset = z * imageBytes + row * kRowPitch;
            // Only the real bytes of the row are compared, because the padding up to the row pitch
            // never went through the texture.
            ASSERT_EQ(0, std::memcmp(&copied[offset], &data[offset], rowBytes))
                << "layer " << z << " row " << row;
        }
        for (uint32_t row = 0; row < levelRows; ++row) {
            for (uint32_t byte = 0; byte < levelBlocksWide * c.bytesPerBlock; ++byte) {
                // For RGBA8UnormPartial the origin {2, 1} gives row 1 and byte 8, and the copy
                // spans 2 rows of 16 bytes, so rows 1-2 and bytes 8-23 are inside.
                const bool inCopy = row >= originRow && row < originRow + rows &&
                                    byte >= originByte && byte < originByte + rowBytes;
                // Inside the copy, the position is moved back to the upload's layout: row 2, byte
                // 10 of layer 0 in RGBA8UnormPartial comes from data[256 + 2]. Everything else was
                // zeroed by the lazy clear.
                const uint8_t expected =
                    inCopy
                        ? data[z * imageBytes + (row - originRow) * kRowPitch + byte - originByte]
                        : 0;
                ASSERT_EQ(whole[z * levelImageBytes + row * kRowPitch + byte], expected)
                    << "layer " << z << " row " << row << " byte " << byte;
            }
        }
    }
}

// Fields follow the order of RoundTripCase. A case whose origin is {0, 0} and whose copy fills the
// level takes the branch that expects no clear, and the others expect one, so changing an origin
// or size can switch a case from one branch to the other.
const RoundTripCase kRoundTripCases[] = {
    {"RGBA8UnormPartial",
     WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureAspect_All,
     4,
     1,
     {16, 8, 3},
     2,
     1,
     {2, 1, 1},
     {4, 2, 2},
     WGPUFeatureName(0)},
    {"RGBA8UnormWholeLevel",
     WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureAspect_All,
     4,
     1,
     {16, 8, 3},
     2,
     1,
     {0, 0, 1},
     {8, 4, 2},
     WGPUFeatureName(0)},
    {"R8Uint",
     WGPUTextureFormat_R8Uint,
     WGPUTextureAspect_All,
     1,
     1,
     {8, 8, 1},
     1,
     0,
     {3, 2, 0},
     {5, 3, 1},
     WGPUFeatureName(0)},
    {"RG16Float",
     WGPUTextureFormat_RG16Float,
     WGPUTextureAspect_All,
     4,
     1,
     {8, 8, 2},
     1,
     0,
     {1, 1, 1},
     {3, 4, 1},
     WGPUFeatureName(0)},
    {"R16Sint",
     WGPUTextureFormat_R16Sint,
     WGPUTextureAspect_All,
     2,
     1,
     {8, 4, 1},
     1,
     0,
     {0, 0, 0},
     {8, 4, 1},
     WGPUFeatureName(0)},
    {"RGBA32Uint",
     WGPUTextureFormat_RGBA32Uint,
     WGPUTextureAspect_All,
     16,
     1,
     {8, 8, 2},
     2,
     1,
     {1, 0, 0},
     {2, 3, 2},
     WGPUFeatureName(0)},
    {"R32Float",
     WGPUTextureFormat_R32Float,
     WGPUTextureAspect_All,
     4,
     1,
     {4, 4, 1},
     1,
     0,
     {0, 0, 0},
     {4, 4, 1},
     WGPUFeatureName(0)},
    {"RGBA8Snorm",
     WGPUTextureFormat_RGBA8Snorm,
     WGPUTextureAspect_All,
     4,
     1,
     {8, 8, 1},
     1,
     0,
     {2, 2, 0},
     {4, 4, 1},
     WGPUFeatureName(0)},
    {"RGB10A2Unorm",
     WGPUTextureFormat_RGB10A2Unorm,
     WGPUTextureAspect_All,
     4,
     1,
     {8, 8, 1},
     1,
     0,
     {1, 2, 0},
     {6, 5, 1},
     WGPUFeatureName(0)},
    {"RG11B10Ufloat",
     WGPUTextureFormat_RG11B10Ufloat,
     WGPUTextureAspect_All,
     4,
     1,
     {8, 8, 1},
     1,
     0,
     {0, 0, 0},
     {8, 8, 1},
     WGPUFeatureName(0)},
    // Depth and stencil copies cover whole subresources.
    {"Depth16UnormMipLevel",
     WGPUTextureFormat_Depth16Unorm,
     WGPUTextureAspect_DepthOnly,
     2,
     1,
     {8, 8, 2},
     2,
     1,
     {0, 0, 0},
     {4, 4, 2},
     WGPUFeatureName(0)},
    {"Depth16UnormLayer",
     WGPUTextureFormat_Depth16Unorm,
     WGPUTextureAspect_All,
     2,
     1,
     {8, 8, 3},
     1,
     0,
     {0, 0, 1},
     {8, 8, 2},
     WGPUFeatureName(0)},
    {"Stencil8",
     WGPUTextureFormat_Stencil8,
     WGPUTextureAspect_StencilOnly,
     1,
     1,
     {8, 8, 2},
     1,
     0,
     {0, 0, 1},
     {8, 8, 1},
     WGPUFeatureName(0)},
    {"Depth24PlusStencil8Stencil",
     WGPUTextureFormat_Depth24PlusStencil8,
     WGPUTextureAspect_StencilOnly,
     1,
     1,
     {8, 8, 2},
     2,
     1,
     {0, 0, 0},
     {4, 4, 2},
     WGPUFeatureName(0)},
    {"BC1Partial",
     WGPUTextureFormat_BC1RGBAUnorm,
     WGPUTextureAspect_All,
     8,
     4,
     {16, 16, 2},
     2,
     0,
     {4, 8, 1},
     {8, 4, 1},
     WGPUFeatureName_TextureCompressionBC},
    {"BC7WholeLevel",
     WGPUTextureFormat_BC7RGBAUnorm,
     WGPUTextureAspect_All,
     16,
     4,
     {16, 16, 2},
     2,
     1,
     {0, 0, 0},
     {8, 8, 2},
     WGPUFeatureName_TextureCompressionBC},
    // Mip level 2 of a 24-texel-wide texture is 6 texels wide: its last
    // block column is partly outside the level.
    {"BC7EdgeOfLevel",
     WGPUTextureFormat_BC7RGBAUnorm,
     WGPUTextureAspect_All,
     16,
     4,
     {24, 24, 1},
     3,
     2,
     {4, 4, 0},
     {4, 4, 1},
     WGPUFeatureName_TextureCompressionBC},
};

// Combine pairs each case with each upload kind, so one new row in the table adds two tests.
INSTANTIATE_TEST_SUITE_P(
    Formats,
    VulkanCopyRoundTripTest,
    ::testing::Combine(::testing::ValuesIn(kRoundTripCases),
                       ::testing::Values(UploadKind::EncoderCopy, UploadKind::QueueWrite)),
    [](const ::testing::TestParamInfo<std::tuple<RoundTripCase, UploadKind>>& info) {
        // Gives names such as RGBA8UnormPartialEncoder and RGBA8UnormPartialQueueWrite; the suffix
        // keeps the two runs of a case apart.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == UploadKind::EncoderCopy ? "Encoder" : "QueueWrite");
    });

// Writes `bytes` into the whole of `size` at `mipLevel` of `texture`
// through the queue, `bytesPerRow` and `rows` per image.
void WriteWhole(WGPUQueue queue,
                WGPUTexture texture,
                uint32_t mipLevel,
                WGPUTextureAspect aspect,
                const std::vector<uint8_t>& bytes,
                uint32_t bytesPerRow,
                uint32_t rows,
                WGPUExtent3D size) {
    // Starts at the origin of the level and layer 0. Nothing is checked here, so callers wrap it
    // in CatchError to see errors.
    const WGPUTexelCopyTextureInfo at = TextureInfo(texture, mipLevel, {0, 0, 0}, aspect);
    const WGPUTexelCopyBufferLayout layout = {0, bytesPerRow, rows};
    Procs().queueWriteTexture(queue, &at, bytes.data(), bytes.size(), &layout, &size);
}

// Layers of a 2D texture go to depth slices of a 3D one and back: one
// region each, whose 2D side counts layers and whose 3D side offsets
// slices.
TEST_F(VulkanCommandBufferTest, TextureToTexture2DLayersAnd3DSlices) {
    constexpr uint32_t kBytesPerRow = kRowPitch;
    WGPUTexture layers = MakeTexture(WGPUTextureFormat_RGBA8Unorm, {8, 8, 4});
    WGPUTexture volume =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, {8, 8, 4}, 1, WGPUTextureDimension_3D);
    // Just as large as the copied box, so the way back fills it completely.
    WGPUTexture back = MakeTexture(WGPUTextureFormat_RGBA8Unorm, {4, 4, 2});
    // All 4 layers of 8 rows are filled, although only a 4x4 box of layers 1 and 2 is copied. A
    // wrong origin therefore reads other bytes, not zeros.
    const std::vector<uint8_t> data = Pattern(kBytesPerRow * 8 * 4, 9);
    EXPECT_EQ(
        CatchError([&] {
            WriteWhole(Queue(), layers, 0, WGPUTextureAspect_All, data, kBytesPerRow, 8, {8, 8, 4});
        }),
        "");
    WGPUBuffer volumeBytes = MakeReadbackBuffer(kBytesPerRow * 8 * 4);
    WGPUBuffer backBytes = MakeReadbackBuffer(kBytesPerRow * 4 * 2);
    EXPECT_EQ(
        Submit([&](WGPUCommandEncoder encoder) {
            const WGPUExtent3D size = {4, 4, 2};
            // The x and y origins differ between the two sides, so mixing up source and
            // destination offsets shows in the bytes.
            const WGPUTexelCopyTextureInfo from = TextureInfo(layers, 0, {2, 2, 1});
            const WGPUTexelCopyTextureInfo slices = TextureInfo(volume, 0, {4, 0, 1});
            const WGPUTexelCopyTextureInfo to = TextureInfo(back, 0, {0, 0, 0});
            Procs().commandEncoderCopyTextureToTexture(encoder, &from, &slices, &size);
            // Reads the volume that the copy before it has just written, so the result is right
            // only if the backend orders the two copies.
            Procs().commandEncoderCopyTextureToTexture(encoder, &slices, &to, &size);
            const WGPUExtent3D volumeSize = {8, 8, 4};
            const WGPUTexelCopyTextureInfo all = TextureInfo(volume, 0, {0, 0, 0});
            const WGPUTexelCopyBufferInfo volumeLayout =
                BufferInfo(volumeBytes, 0, kBytesPerRow, 8);
            Procs().commandEncoderCopyTextureToBuffer(encoder, &all, &volumeLayout, &volumeSize);
            const WGPUTexelCopyBufferInfo backLayout = BufferInfo(backBytes, 0, kBytesPerRow, 4);
            Procs().commandEncoderCopyTextureToBuffer(encoder, &to, &backLayout, &size);
        }),
        "");
    // Two commands give two regions, so two layers are not split into a region each.
    ASSERT_EQ(mLog.imageCopies.size(), 2u);
    const VkImageCopy& in = mLog.imageCopies[0];
    // On the 2D side the z origin becomes a base layer and the depth a layer count, while the
    // offset's z stays 0.
    EXPECT_EQ(in.srcSubresource.baseArrayLayer, 1u);
    EXPECT_EQ(in.srcSubresource.layerCount, 2u);
    EXPECT_EQ(in.srcOffset.z, 0);
    // A 3D image has a single layer, so here z moves into the offset and the depth into the
    // extent.
    EXPECT_EQ(in.dstSubresource.baseArrayLayer, 0u);
    EXPECT_EQ(in.dstSubresource.layerCount, 1u);
    EXPECT_EQ(in.dstOffset.z, 1);
    EXPECT_EQ(in.extent.depth, 2u);
    const VkImageCopy& out = mLog.imageCopies[1];
    // The way back swaps the roles: the slice offset is now on the source and the layer count on
    // the destination.
    EXPECT_EQ(out.srcOffset.z, 1);
    EXPECT_EQ(out.dstSubresource.layerCount, 2u);
    EXPECT_EQ(out.extent.depth, 2u);

    // Texel (x, y) of layer z of `layers` in `data`.
    auto texel = [&](uint32_t x, uint32_t y, uint32_t z) {
        // A layer takes 8 rows of 256 bytes, so texel (2, 2) of layer 1 starts at 2048 + 512 + 8 =
        // 2568.
        return &data[z * kBytesPerRow * 8 + y * kBytesPerRow + x * 4];
    };
    const std::vector<uint8_t> volumeRead = ReadBack(volumeBytes, kBytesPerRow * 8 * 4);
    const std::vector<uint8_t> backRead = ReadBack(backBytes, kBytesPerRow * 4 * 2);
    for (uint32_t z = 0; z < 4; ++z) {
        for (uint32_t y = 0; y < 8; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                const uint8_t* got = &volumeRead[z * kBytesPerRow * 8 + y * kBytesPerRow + x * 4];
                // The box of 4x4x2 placed at {4, 0, 1}. The rest of the volume was never written
                // and must read as zero.
                const bool copied = z >= 1 && z < 3 && x >= 4 && y < 4;
                const uint8_t zeros[4] = {};
                // Undoes the move from {2, 2, 1} to {4, 0, 1}: volume texel (4, 0, 1) came from
                // layer texel (2, 2, 1). The z needs no change because both origins have 1 there.
                const uint8_t* want = copied ? texel(x - 4 + 2, y + 2, z) : zeros;
                ASSERT_EQ(0, std::memcmp(got, want, 4)) << x << "," << y << "," << z;
                if (copied) {
                    // The copy back started at {0, 0, 0}, so the box origin is taken off again.
                    // Images of this buffer are 4 rows high, not 8.
                    ASSERT_EQ(
                        0,
                        std::memcmp(
                            &backRead[(z - 1) * kBytesPerRow * 4 + y * kBytesPerRow + (x - 4) * 4],
                            want, 4));
                }
            }
        }
    }
}

// Every aspect of a depth-stencil texture is copied by a region of its own.
TEST_F(VulkanCommandBufferTest, DepthStencilTextureCopiesEachAspect) {
    WGPUTexture from = MakeTexture(WGPUTextureFormat_Depth24PlusStencil8, {4, 4, 1});
    WGPUTexture to = MakeTexture(WGPUTextureFormat_Depth24PlusStencil8, {4, 4, 1});
    const std::vector<uint8_t> stencil = Pattern(kRowPitch * 4, 21);
    EXPECT_EQ(CatchError([&] {
                  // Only stencil gets data, since WebGPU has no buffer copies for the depth of
                  // this format. The depth aspect is checked through the recorded regions instead.
                  WriteWhole(Queue(), from, 0, WGPUTextureAspect_StencilOnly, stencil, kRowPitch, 4,
                             {4, 4, 1});
              }),
              "");
    WGPUBuffer readback = MakeReadbackBuffer(kRowPitch * 4);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  const WGPUExtent3D size = {4, 4, 1};
                  // The aspect is left at All, so a single command has to copy both depth and
                  // stencil.
                  const WGPUTexelCopyTextureInfo src = TextureInfo(from, 0, {0, 0, 0});
                  const WGPUTexelCopyTextureInfo dst = TextureInfo(to, 0, {0, 0, 0});
                  Procs().commandEncoderCopyTextureToTexture(encoder, &src, &dst, &size);
                  const WGPUTexelCopyTextureInfo dstStencil =
                      TextureInfo(to, 0, {0, 0, 0}, WGPUTextureAspect_StencilOnly);
                  const WGPUTexelCopyBufferInfo layout = BufferInfo(readback, 0, kRowPitch, 4);
                  Procs().commandEncoderCopyTextureToBuffer(encoder, &dstStencil, &layout, &size);
              }),
              "");
    ASSERT_EQ(mLog.imageCopies.size(), 2u);
    // The order is fixed here as well: depth first, then stencil.
    EXPECT_EQ(mLog.imageCopies[0].srcSubresource.aspectMask,
              static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(mLog.imageCopies[1].srcSubresource.aspectMask,
              static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_STENCIL_BIT));
    const std::vector<uint8_t> read = ReadBack(readback, kRowPitch * 4);
    for (uint32_t row = 0; row < 4; ++row) {
        // A stencil texel is one byte, so 4 bytes make up a row of the texture and the rest is
        // padding.
        EXPECT_EQ(0, std::memcmp(&read[row * kRowPitch], &stencil[row * kRowPitch], 4));
    }
}

// Block-compressed textures, where a mip level smaller than a block has
// a different extent on each side of a copy.
class VulkanCompressedCopyTest : public VulkanCommandBufferTest {
  protected:
    // Works in the same order as the round trip fixture: an instance to ask the adapter, the
    // feature added to the list, and then the base SetUp.
    void SetUp() override {
        VulkanTest::SetUp();
        WGPUAdapter adapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
        ASSERT_NE(adapter, nullptr);
        const bool supported =
            Procs().adapterHasFeature(adapter, WGPUFeatureName_TextureCompressionBC);
        Procs().adapterRelease(adapter);
        if (!supported) {
            GTEST_SKIP() << "no BC formats";
        }
        mRequiredFeatures.push_back(WGPUFeatureName_TextureCompressionBC);
        VulkanCommandBufferTest::SetUp();
    }
};

TEST_F(VulkanCompressedCopyTest, MismatchedExtentsGoThroughATemporaryBuffer) {
    // The calls expected below hold only with this toggle on, so the test stops at once if the
    // device does not have it.
    ASSERT_TRUE(VkDevice()->IsToggleEnabled(Toggle::UseTemporaryBufferInTextureToTextureCopy));
    // Level 2 of an 8x8 texture is 2x2 texels in one 4x4 block; level 1 is
    // one whole block.
    WGPUTexture from = MakeTexture(WGPUTextureFormat_BC1RGBAUnorm, {8, 8, 1}, 3);
    const std::vector<uint8_t> smallBlock = Pattern(8, 40);
    const std::vector<uint8_t> wholeBlock = Pattern(8, 80);
    EXPECT_EQ(CatchError([&] {
                  // The extent is 4x4 although level 2 has only 2x2 texels, because copies of
                  // compressed formats deal in whole blocks. One BC1 block is 8 bytes, hence the
                  // row of 8, which a queue write permits.
                  WriteWhole(Queue(), from, 2, WGPUTextureAspect_All, smallBlock, 8, 1, {4, 4, 1});
                  WriteWhole(Queue(), from, 1, WGPUTextureAspect_All, wholeBlock, 8, 1, {4, 4, 1});
              }),
              "");
    struct Case {
        uint32_t sourceLevel;
        const std::vector<uint8_t>* bytes;
        bool throughBuffer;
    };
    // The destination is one 4x4 level. Source level 2 is 2x2 there, so the extents differ and the
    // copy takes the detour; source level 1 is 4x4 and can be copied directly.
    for (const Case& c : {Case{2, &smallBlock, true}, Case{1, &wholeBlock, false}}) {
        SCOPED_TRACE(c.sourceLevel);
        // A new destination each round, so the second round cannot pass on the first one's bytes.
        WGPUTexture to = MakeTexture(WGPUTextureFormat_BC1RGBAUnorm, {4, 4, 1});
        WGPUBuffer readback = MakeReadbackBuffer(kRowPitch);
        EXPECT_EQ(
            Submit([&](WGPUCommandEncoder encoder) {
                const WGPUExtent3D size = {4, 4, 1};
                const WGPUTexelCopyTextureInfo src = TextureInfo(from, c.sourceLevel, {0, 0, 0});
                const WGPUTexelCopyTextureInfo dst = TextureInfo(to, 0, {0, 0, 0});
                Procs().commandEncoderCopyTextureToTexture(encoder, &src, &dst, &size);
                const WGPUTexelCopyBufferInfo layout = BufferInfo(readback, 0, kRowPitch, 1);
                Procs().commandEncoderCopyTextureToBuffer(encoder, &dst, &layout, &size);
            }),
            "");
        if (c.throughBuffer) {
            EXPECT_EQ(mLog.Count("CmdCopyImage"), 0u);
            // The temporary buffer, then the readback.
            EXPECT_EQ(mLog.Count("CmdCopyImageToBuffer"), 2u);
            EXPECT_EQ(mLog.Count("CmdCopyBufferToImage"), 1u);
            // The braces make a list with the single element 1: one submission, with one buffer
            // kept alive at that moment.
            EXPECT_EQ(mLog.keptAliveAtSubmit, std::vector<size_t>{1})
                << "the temporary buffer lives until the submission";
        } else {
            EXPECT_EQ(mLog.Count("CmdCopyImage"), 1u);
            EXPECT_EQ(mLog.Count("CmdCopyBufferToImage"), 0u);
            // Also one element, so the direct copy still makes one submission but keeps no buffer.
            EXPECT_EQ(mLog.keptAliveAtSubmit, std::vector<size_t>{0});
        }
        // One BC1 block is 8 bytes, so that is all the copy can have moved.
        EXPECT_EQ(ReadBack(readback, 8), *c.bytes);
    }
}

// Empty compute and render passes submit; the render pass's stored clear
// initialises its attachment.
TEST_F(VulkanCommandBufferTest, EmptyPassesSubmit) {
    std::string message = Submit([&](WGPUCommandEncoder encoder) {
        WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
        Procs().computePassEncoderEnd(pass);
        Procs().computePassEncoderRelease(pass);
    });
    // Compute passes are recorded (ComputePassVk_test.cc).
    EXPECT_EQ(message, "");
    // Even a command buffer that does no work must reach the queue once, and within the submit
    // call itself.
    EXPECT_EQ(mSubmitsInCall, 1u);

    WGPUTexture target = MakeTexture(WGPUTextureFormat_RGBA8Unorm, {4, 4, 1}, 1,
                                     WGPUTextureDimension_2D, WGPUTextureUsage_RenderAttachment);
    // Created outside Submit and released after it, because the encoding callback uses it.
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    message = Submit([&](WGPUCommandEncoder encoder) {
        WGPURenderPassColorAttachment color = {};
        color.view = view;
        // Required for an attachment that is not 3D; a zero here would name a slice and fail
        // validation.
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        color.loadOp = WGPULoadOp_Clear;
        color.storeOp = WGPUStoreOp_Store;
        WGPURenderPassDescriptor descriptor = {};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &color;
        WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
    });
    Procs().textureViewRelease(view);
    EXPECT_EQ(message, "");
    EXPECT_EQ(mSubmitsInCall, 1u);
    // The pass draws nothing, so the clear and store alone must have marked the texture as
    // initialised. Otherwise a later use would clear it a second time.
    EXPECT_TRUE(FromAPI(target)->IsSubresourceInitialized(FromAPI(target)->GetAllSubresources()));
}

// The image barriers of a synchronization scope come in two batches, those
// for the start of the pipeline first, then the buffers' memory barrier.
TEST_F(VulkanCommandBufferTest, SyncScopeBarrierGroups) {
    WGPUTexture fragmentRead =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, {4, 4, 1}, 1, WGPUTextureDimension_2D,
                    WGPUTextureUsage_TextureBinding);
    WGPUTexture vertexRead = MakeTexture(WGPUTextureFormat_RGBA8Unorm, {4, 4, 1}, 1,
                                         WGPUTextureDimension_2D, WGPUTextureUsage_TextureBinding);
    WGPUBuffer uniform = MakeBuffer(16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    // Written by a copy, so reading it needs a barrier.
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  Procs().commandEncoderClearBuffer(encoder, uniform, 0, 16);
              }),
              "");

    // Built by hand instead of by a pass. Buffers and their sync states are parallel lists, and so
    // are textures and theirs, so the entries must be pushed in step.
    SyncScopeResourceUsage usage;
    usage.buffers.push_back(FromAPI(uniform));
    usage.bufferSyncStates.push_back(
        {wgpu::BufferUsage::Uniform | wgpu::BufferUsage::Indirect, wgpu::ShaderStage::Vertex});
    // The fragment texture goes in first on purpose: the checks below expect the vertex one first,
    // so the order must come from the stages and not from the list.
    for (const auto& [texture, stage] : {std::pair{fragmentRead, wgpu::ShaderStage::Fragment},
                                         std::pair{vertexRead, wgpu::ShaderStage::Vertex}}) {
        usage.textures.push_back(FromAPI(texture));
        // One layer and one mip level, as the textures were made.
        TextureSyncStateStorage states(Aspect::Color, 1, 1);
        const TextureSyncState used = {wgpu::TextureUsage::TextureBinding, stage};
        states.Update(SubresourceRange::MakeFull(Aspect::Color, 1, 1),
                      [&used](const SubresourceRange&, TextureSyncState* state) { *state = used; });
        usage.textureSyncStates.push_back(std::move(states));
    }
    // The submission above logged barriers of its own, which do not belong to the scope.
    mLog.barriers.clear();
    CommandRecordingContext* context = VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    ASSERT_FALSE(PrepareSyncScopeResources(VkDevice(), context, usage).IsError());
    // The lazy clears of the two textures may record barriers before those of the scope, so there
    // can be more than three. Only the last three are looked at.
    ASSERT_GE(mLog.barriers.size(), 3u);
    // Points at the third barrier from the end, so last[0] to last[2] are the vertex batch, the
    // fragment batch and the memory barrier.
    const BarrierCall* last = &mLog.barriers[mLog.barriers.size() - 3];
    EXPECT_EQ(last[0].images,
              std::vector<VkImage>{static_cast<Texture*>(FromAPI(vertexRead))->GetHandle()});
    EXPECT_NE(last[0].dstStages & VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0u);
    EXPECT_EQ(last[1].images,
              std::vector<VkImage>{static_cast<Texture*>(FromAPI(fragmentRead))->GetHandle()});
    // Were the batches merged, indirect, vertex input and vertex shader work would wait for a
    // texture that only the fragment shader reads.
    EXPECT_EQ(last[1].dstStages &
                  (VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                   VK_PIPELINE_STAGE_VERTEX_SHADER_BIT),
              0u);
    // The buffer is covered by one global memory barrier, so this call names no image.
    EXPECT_TRUE(last[2].images.empty());
    EXPECT_EQ(last[2].memoryBarrierCount, 1u);
    // The scope's lazy clears made both textures initialised.
    EXPECT_TRUE(
        FromAPI(vertexRead)->IsSubresourceInitialized(FromAPI(vertexRead)->GetAllSubresources()));
    // The commands were recorded straight into the queue's context, so they are submitted
    // explicitly, and TearDown can then wait for them.
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
}

// Timestamp and occlusion queries, with the unsafe APIs that let an
// encoder write timestamps.
class VulkanQueryTest : public VulkanCommandBufferTest {
  protected:
    void SetUp() override {
        // Has to be set before VulkanTest::SetUp, as the setting must be in place when the
        // instance and device are made.
        mAllowUnsafeApis = true;
        VulkanTest::SetUp();
        WGPUAdapter adapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
        ASSERT_NE(adapter, nullptr);
        const bool supported = Procs().adapterHasFeature(adapter, WGPUFeatureName_TimestampQuery);
        Procs().adapterRelease(adapter);
        if (!supported) {
            GTEST_SKIP() << "no timestamp queries";
        }
        mRequiredFeatures.push_back(WGPUFeatureName_TimestampQuery);
        VulkanCommandBufferTest::SetUp();
    }

    void TearDown() override {
        // Query sets are released first, because the base TearDown also ends the fixture's use of
        // the device.
        for (WGPUQuerySet querySet : mQuerySets) {
            Procs().querySetRelease(querySet);
        }
        VulkanCommandBufferTest::TearDown();
    }

    WGPUQuerySet MakeQuerySet(WGPUQueryType type, uint32_t count) {
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.type = type;
        descriptor.count = count;
        WGPUQuerySet querySet = nullptr;
        EXPECT_EQ(
            CatchError([&] { querySet = Procs().deviceCreateQuerySet(mDevice, &descriptor); }), "");
        mQuerySets.push_back(querySet);
        return querySet;
    }

    // A resolve destination already initialised, so that only the resolve
    // itself fills it.
    WGPUBuffer MakeResolveBuffer(uint64_t size) {
        // Contents of 0xAB mark the bytes that no resolve has touched, and they tell a real zero
        // fill from memory that happened to be zero.
        return MakeBuffer(size, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc,
                          std::vector<uint8_t>(size, 0xAB));
    }

    // The index counts 64-bit results, not bytes: Word(bytes, 32) reads from byte 256. The copy
    // avoids reading through a pointer that may not be aligned.
    static uint64_t Word(const std::vector<uint8_t>& bytes, size_t index) {
        uint64_t value;
        std::memcpy(&value, &bytes[index * 8], 8);
        return value;
    }

    std::vector<WGPUQuerySet> mQuerySets;
};

// With the wait bit, Vulkan waits until each query in the range is available. A query never
// written would never become so, which is why such queries must be left out of the copies and
// zeroed by a fill.
constexpr VkQueryResultFlags kResolveFlags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT;

// Queries 0-5 but 3 written: the range is zeroed first, then the two runs
// of written queries are copied to their offsets; a resolve of written
// queries only needs no fill.
TEST_F(VulkanQueryTest, ResolveCopiesRunsOfWrittenQueriesOverZeros) {
    // With the toggle on there would be a fill before each resolve, and the expected list of fills
    // would not match.
    ASSERT_FALSE(VkDevice()->IsToggleEnabled(Toggle::ClearBufferBeforeResolveQueries));
    WGPUQuerySet timestamps = MakeQuerySet(WGPUQueryType_Timestamp, 8);
    WGPUBuffer resolved = MakeResolveBuffer(512);
    WGPUBuffer readback = MakeReadbackBuffer(512);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  // Query 3 is left out, which splits the range 0-5 into the runs 0-2 and 4-5.
                  for (uint32_t query : {0u, 1u, 2u, 4u, 5u}) {
                      Procs().commandEncoderWriteTimestamp(encoder, timestamps, query);
                  }
                  Procs().commandEncoderResolveQuerySet(encoder, timestamps, 0, 6, resolved, 256);
                  // Covers written queries only, so it must add a copy but no fill.
                  Procs().commandEncoderResolveQuerySet(encoder, timestamps, 0, 3, resolved, 0);
                  Procs().commandEncoderCopyBufferToBuffer(encoder, resolved, 0, readback, 0, 512);
              }),
              "");
    // Each timestamp outside a pass is reset right before it is written.
    ASSERT_EQ(mLog.queryResets.size(), 5u);
    size_t resets = 0;
    // `resets` walks queryResets in step with the names. The loop stops one short of the end
    // because it looks at the following name.
    for (size_t i = 0; i + 1 < mLog.names.size(); ++i) {
        if (mLog.names[i] == "CmdResetQueryPool") {
            EXPECT_EQ(mLog.names[i + 1], "CmdWriteTimestamp");
            EXPECT_EQ(mLog.queryResets[resets][1], 1u);
            ++resets;
        }
    }
    // The fourth reset is for query 4, as query 3 was never written and so never reset.
    EXPECT_EQ(mLog.queryResets[3][0], 4u);
    // Six results of 8 bytes make 48 bytes at offset 256, and this is the only fill.
    EXPECT_EQ(mLog.fills, (std::vector<std::array<uint64_t, 2>>{{256, 48}}));
    // Each run goes to its own place in the range: query 4 is 4 * 8 = 32 bytes past the start at
    // 256. The third entry is the second resolve, which starts at 0.
    EXPECT_EQ(mLog.queryCopies, (std::vector<std::array<uint64_t, 5>>{
                                    {0, 3, 256, 8, kResolveFlags},
                                    {4, 2, 256 + 32, 8, kResolveFlags},
                                    {0, 3, 0, 8, kResolveFlags},
                                }));

    const std::vector<uint8_t> bytes = ReadBack(readback, 512);
    EXPECT_EQ(Word(bytes, 32 + 3), 0u) << "a query never written resolves to 0";
    uint64_t previous = 0;
    for (size_t query : {0, 1, 2, 4, 5}) {
        // Equal values are allowed, since two timestamps taken close together may read the same.
        EXPECT_GE(Word(bytes, 32 + query), previous) << "query " << query;
        previous = Word(bytes, 32 + query);
    }
    for (size_t query = 0; query < 3; ++query) {
        // Both resolves read the same three queries, so the values must agree exactly.
        EXPECT_EQ(Word(bytes, query), Word(bytes, 32 + query));
    }
    // Word 6 is at byte 48, beyond the 24 bytes of the resolve at offset 0 and before the one at
    // 256, so the marker must still be there.
    EXPECT_EQ(Word(bytes, 6), 0xABABABABABABABABu) << "past the resolved range";
}

// Queries a render pass writes are reset before the pass, one call per run.
TEST_F(VulkanQueryTest, RenderPassQueriesAreResetBeforeThePass) {
    WGPUQuerySet occlusion = MakeQuerySet(WGPUQueryType_Occlusion, 8);
    WGPUTexture target = MakeTexture(WGPUTextureFormat_RGBA8Unorm, {4, 4, 1}, 1,
                                     WGPUTextureDimension_2D, WGPUTextureUsage_RenderAttachment);
    WGPUTextureView view = Procs().textureCreateView(target, nullptr);
    const std::string message = Submit([&](WGPUCommandEncoder encoder) {
        WGPURenderPassColorAttachment color = {};
        color.view = view;
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        color.loadOp = WGPULoadOp_Clear;
        color.storeOp = WGPUStoreOp_Store;
        WGPURenderPassDescriptor descriptor = {};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &color;
        descriptor.occlusionQuerySet = occlusion;
        WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
        // The gap at 3 and 4 makes two runs, 0-2 and 5.
        for (uint32_t query : {0u, 1u, 2u, 5u}) {
            Procs().renderPassEncoderBeginOcclusionQuery(pass, query);
            Procs().renderPassEncoderEndOcclusionQuery(pass);
        }
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
    });
    Procs().textureViewRelease(view);
    EXPECT_EQ(message, "");
    // Vulkan forbids resetting queries inside a render pass. The list shows only how the queries
    // were grouped; a reset in the wrong place would surface as a validation message in TearDown.
    EXPECT_EQ(mLog.queryResets, (std::vector<std::array<uint32_t, 2>>{{0, 3}, {5, 1}}));
}

// A query set destroyed right after its submission keeps its pool until
// the submission completes.
TEST_F(VulkanQueryTest, DestroyedQuerySetOutlivesItsSubmittedWork) {
    WGPUQuerySet timestamps = MakeQuerySet(WGPUQueryType_Timestamp, 2);
    WGPUBuffer resolved = MakeResolveBuffer(256);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  Procs().commandEncoderWriteTimestamp(encoder, timestamps, 0);
                  Procs().commandEncoderWriteTimestamp(encoder, timestamps, 1);
                  Procs().commandEncoderResolveQuerySet(encoder, timestamps, 0, 2, resolved, 0);
              }),
              "");
    // Comes right after the submission, when the GPU may still be busy with the pool. Destroying
    // does not give up the handle, so TearDown still releases it.
    Procs().querySetDestroy(timestamps);
    // The validation layers report a pool destroyed while the GPU uses it.
    WaitIdle();
}

// With clear_buffer_before_resolve_queries the destination is zeroed even
// when every query was written.
class VulkanClearBeforeResolveTest : public VulkanQueryTest {
  protected:
    VulkanClearBeforeResolveTest() {
        // Added after the toggle of the base constructor, so lazy clears stay on as well.
        mExtraToggles.push_back("clear_buffer_before_resolve_queries");
    }
};

TEST_F(VulkanClearBeforeResolveTest, FillsEvenWhenEveryQueryIsAvailable) {
    WGPUQuerySet timestamps = MakeQuerySet(WGPUQueryType_Timestamp, 2);
    WGPUBuffer resolved = MakeResolveBuffer(256);
    EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                  Procs().commandEncoderWriteTimestamp(encoder, timestamps, 0);
                  Procs().commandEncoderWriteTimestamp(encoder, timestamps, 1);
                  Procs().commandEncoderResolveQuerySet(encoder, timestamps, 0, 2, resolved, 0);
              }),
              "");
    // Two results of 8 bytes are zeroed, although both queries were written and the copy
    // overwrites all 16 bytes.
    EXPECT_EQ(mLog.fills, (std::vector<std::array<uint64_t, 2>>{{0, 16}}));
    // The fill comes in addition to the copy and does not change it: still one run with both
    // queries.
    EXPECT_EQ(mLog.queryCopies,
              (std::vector<std::array<uint64_t, 5>>{{0, 2, 0, 8, kResolveFlags}}));
}

}  // namespace
}  // namespace velt::native::vulkan::command_buffer_test
