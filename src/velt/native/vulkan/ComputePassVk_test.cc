/*
 * Runs compute passes through the WebGPU procedure table and checks two things: the values the
 * shaders leave in storage buffers and the Vulkan calls made to get them there. SetUp copies the
 * device's function table and replaces some entries with fakes that write to one CallLog, reached
 * through a global pointer, and forward to the saved entry point. A test builds its objects with
 * the Make helpers, encodes with SubmitPass, which clears the log's per-submission part, then
 * calls ReadBack and inspects the log. TearDown drains the queue before it restores the table,
 * because the fakes need the log for as long as they are installed.
 */
#include "velt/native/vulkan/ComputePassVk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ComputePipeline.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/ComputePipelineVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/PhysicalDeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan::compute_pass_test {
namespace {

// What the fakes in the device's function table saw; each fake then calls
// the real entry point, so the work still runs on lavapipe.
struct DescriptorBind {
    // Index of the set in the pipeline layout, which is the bind group index. It identifies the
    // whole call because the fake expects one set per call.
    uint32_t firstSet;
    // Copied out of the caller's array, which Vulkan guarantees only for the duration of the call.
    // Empty for a group without dynamic offsets.
    std::vector<uint32_t> dynamicOffsets;
};
// One vkCmdPushConstants call. `value` keeps just the first four bytes of the data, so a test that
// relies on it should also check that `size` is 4.
struct PushConstant {
    uint32_t offset;
    uint32_t size;
    uint32_t value;
};
// Holds two kinds of records. What is recorded or submitted for a pass is wiped by Clear, while
// the three vectors about pipeline creation keep growing until a test clears them itself.
struct CallLog {
    // The table as it was before the fakes went in. Fakes must forward through this copy: a call
    // through the device's own table would land in the same fake again and recurse without end.
    VulkanFunctions real;
    std::vector<DescriptorBind> binds;
    std::vector<PushConstant> pushes;
    // Direct dispatches with their workgroup counts, including those the implementation records
    // for itself. Indirect ones are merely counted, since their arguments sit in a GPU buffer and
    // are not known at recording time.
    std::vector<std::array<uint32_t, 3>> dispatches;
    uint32_t indirectDispatches = 0;
    uint32_t pipelineBinds = 0;
    // The command-buffer count of each vkQueueSubmit.
    std::vector<uint32_t> submittedCommandBuffers;
    // The stage flags of each created compute pipeline.
    std::vector<VkPipelineShaderStageCreateFlags> stageFlags;
    // Parallel to the stage flags and the required subgroup sizes: the creation fake appends one
    // element to each of the three per create info, so equal indices describe the same pipeline.
    std::vector<VkPipelineCreateFlags> pipelineFlags;
    // The required subgroup size chained to each stage, 0 for none.
    std::vector<uint32_t> requiredSubgroupSizes;
    // Query resets, timestamp writes and dispatches, in recording order.
    std::vector<std::string> events;

    // Leaves `real` alone, as the fakes forward through it, and also keeps the pipeline creation
    // vectors. Tests create their pipelines before SubmitPass, which calls this, and would
    // otherwise find the stage flags gone when they check them after the submission.
    void Clear() {
        binds.clear();
        pushes.clear();
        dispatches.clear();
        indirectDispatches = 0;
        pipelineBinds = 0;
        submittedCommandBuffers.clear();
        events.clear();
    }
};
// Vulkan entry points are plain functions without a user pointer, so the fakes find the log
// through this global. It points at the running test's log from SetUp to TearDown and is null
// outside that span, when no fake may be installed.
CallLog* gComputeLog = nullptr;

// Checks that sets arrive one at a time, so that the list of `firstSet` values reads as the list
// of groups bound. The expectations are non-fatal, and the call is forwarded even when one fails.
VKAPI_ATTR void VKAPI_CALL LogBindDescriptorSets(VkCommandBuffer commands,
                                                 VkPipelineBindPoint bindPoint,
                                                 VkPipelineLayout layout,
                                                 uint32_t firstSet,
                                                 uint32_t setCount,
                                                 const VkDescriptorSet* sets,
                                                 uint32_t offsetCount,
                                                 const uint32_t* offsets) {
    EXPECT_EQ(bindPoint, VK_PIPELINE_BIND_POINT_COMPUTE);
    EXPECT_EQ(setCount, 1u);
    // The pair of pointers forms an empty range when `offsetCount` is 0, which gives an empty
    // vector for groups without dynamic offsets.
    gComputeLog->binds.push_back({firstSet, std::vector<uint32_t>(offsets, offsets + offsetCount)});
    gComputeLog->real.CmdBindDescriptorSets(commands, bindPoint, layout, firstSet, setCount, sets,
                                            offsetCount, offsets);
}

VKAPI_ATTR void VKAPI_CALL LogPushConstants(VkCommandBuffer commands,
                                            VkPipelineLayout layout,
                                            VkShaderStageFlags stages,
                                            uint32_t offset,
                                            uint32_t size,
                                            const void* values) {
    uint32_t value = 0;
    // Reads four bytes whatever `size` says. Vulkan requires the size to be a non-zero multiple of
    // 4, so a valid call has at least that many.
    std::memcpy(&value, values, sizeof(value));
    gComputeLog->pushes.push_back({offset, size, value});
    gComputeLog->real.CmdPushConstants(commands, layout, stages, offset, size, values);
}

VKAPI_ATTR void VKAPI_CALL LogDispatch(VkCommandBuffer commands,
                                       uint32_t x,
                                       uint32_t y,
                                       uint32_t z) {
    gComputeLog->dispatches.push_back({x, y, z});
    // The same dispatch is logged twice: with its counts for tests that look at arguments, and as
    // an event for tests that look at its order relative to resets and timestamp writes.
    gComputeLog->events.push_back("Dispatch");
    gComputeLog->real.CmdDispatch(commands, x, y, z);
}

VKAPI_ATTR void VKAPI_CALL LogResetQueryPool(VkCommandBuffer commands,
                                             VkQueryPool pool,
                                             uint32_t first,
                                             uint32_t count) {
    // Text form is first query, then count: resetting one query at index 2 gives "Reset 2 1".
    gComputeLog->events.push_back("Reset " + std::to_string(first) + " " + std::to_string(count));
    gComputeLog->real.CmdResetQueryPool(commands, pool, first, count);
}

// Turns the stage into a word so that a whole recording can be compared as a list of strings. A
// write of query 3 at the bottom of the pipe becomes "Write Bottom 3", and a stage other than the
// two named ones shows up as "Other" and fails the comparison.
VKAPI_ATTR void VKAPI_CALL LogWriteTimestamp(VkCommandBuffer commands,
                                             VkPipelineStageFlagBits stage,
                                             VkQueryPool pool,
                                             uint32_t query) {
    const char* name = stage == VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT      ? "Top"
                       : stage == VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT ? "Bottom"
                                                                       : "Other";
    gComputeLog->events.push_back(std::string("Write ") + name + " " + std::to_string(query));
    gComputeLog->real.CmdWriteTimestamp(commands, stage, pool, query);
}

VKAPI_ATTR void VKAPI_CALL LogDispatchIndirect(VkCommandBuffer commands,
                                               VkBuffer buffer,
                                               VkDeviceSize offset) {
    ++gComputeLog->indirectDispatches;
    gComputeLog->real.CmdDispatchIndirect(commands, buffer, offset);
}

// Counts each bind, also one that binds the same pipeline again, so that a test can tell how many
// binds the recorder really issued.
VKAPI_ATTR void VKAPI_CALL LogBindPipeline(VkCommandBuffer commands,
                                           VkPipelineBindPoint bindPoint,
                                           VkPipeline pipeline) {
    ++gComputeLog->pipelineBinds;
    gComputeLog->real.CmdBindPipeline(commands, bindPoint, pipeline);
}

VKAPI_ATTR VkResult VKAPI_CALL LogQueueSubmit(VkQueue queue,
                                              uint32_t count,
                                              const VkSubmitInfo* submits,
                                              VkFence fence) {
    // One entry per VkSubmitInfo, not per vkQueueSubmit call. Two command buffers in one
    // submission give {2}, while two submissions of one buffer each give {1, 1}; the split test
    // depends on this difference.
    for (uint32_t i = 0; i < count; ++i) {
        gComputeLog->submittedCommandBuffers.push_back(submits[i].commandBufferCount);
    }
    return gComputeLog->real.QueueSubmit(queue, count, submits, fence);
}

// Logs before forwarding, so a create info is recorded even if the driver then refuses it. The
// vectors are not guarded by a lock, so a test that creates pipelines asynchronously must wait for
// the creation to finish before it reads them or creates another.
VKAPI_ATTR VkResult VKAPI_CALL LogCreateComputePipelines(VkDevice device,
                                                         VkPipelineCache cache,
                                                         uint32_t count,
                                                         const VkComputePipelineCreateInfo* infos,
                                                         const VkAllocationCallbacks* allocator,
                                                         VkPipeline* pipelines) {
    for (uint32_t i = 0; i < count; ++i) {
        gComputeLog->stageFlags.push_back(infos[i].stage.flags);
        gComputeLog->pipelineFlags.push_back(infos[i].flags);
        uint32_t required = 0;
        // Every structure in a pNext chain starts with `sType` and `pNext`, which is what
        // VkBaseInStructure exposes. The walk can therefore step over structures it does not know
        // and cast only the one whose type matches.
        for (auto* next = static_cast<const VkBaseInStructure*>(infos[i].stage.pNext);
             next != nullptr; next = next->pNext) {
            if (next->sType ==
                VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO) {
                required =
                    reinterpret_cast<const VkPipelineShaderStageRequiredSubgroupSizeCreateInfo*>(
                        next)
                        ->requiredSubgroupSize;
            }
        }
        // Appended even when nothing was chained, as 0, to keep this vector in step with the flags
        // above.
        gComputeLog->requiredSubgroupSizes.push_back(required);
    }
    return gComputeLog->real.CreateComputePipelines(device, cache, count, infos, allocator,
                                                    pipelines);
}

// Doubles every element of the storage buffer at group 0, binding 0.
constexpr char kDoubleShader[] = R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id : vec3u) {
    if (id.x < arrayLength(&data)) {
        data[id.x] = data[id.x] * 2u;
    }
}
)";

// Fixture for the tests below. The Make helpers return handles whose references the fixture keeps
// and releases in TearDown, so a test must not release them itself.
class VulkanComputePassTest : public VulkanDeviceTest {
  protected:
    // These settings belong in the constructor because gtest runs it before SetUp, where the base
    // class can then take them into account. The derived fixtures add their feature or toggle in
    // the same way.
    VulkanComputePassTest() {
        // Immediate data is an experimental feature.
        mAllowUnsafeApis = true;
        mRequiredFeatures.push_back(WGPUFeatureName_QuorvexExperimentalImmediateData);
        mShareDevice = true;
    }

    void SetUp() override {
        VulkanDeviceTest::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone, so the failure
        // has to be asked for here. Going on would use a device that may not have been created.
        if (HasFatalFailure()) {
            return;
        }
        VulkanFunctions* fn = VkDevice()->GetMutableFunctionsForTesting();
        // The copy must come before the assignments below. Taken later, it would contain the
        // fakes, and each of them would forward to itself.
        mLog.real = *fn;
        // Set before the first fake is installed, since the fakes dereference it unconditionally.
        gComputeLog = &mLog;
        fn->CmdBindDescriptorSets = LogBindDescriptorSets;
        fn->CmdPushConstants = LogPushConstants;
        fn->CmdDispatch = LogDispatch;
        fn->CmdDispatchIndirect = LogDispatchIndirect;
        fn->CmdBindPipeline = LogBindPipeline;
        fn->QueueSubmit = LogQueueSubmit;
        fn->CreateComputePipelines = LogCreateComputePipelines;
        fn->CmdResetQueryPool = LogResetQueryPool;
        fn->CmdWriteTimestamp = LogWriteTimestamp;
    }

    // Order matters here: handles are released first, then the queue is drained while the fakes
    // and the log still work, then the real table goes back, and last the global pointer is
    // cleared. The log is a member of this fixture, so a fake left in the table would write
    // through a dead pointer.
    void TearDown() override {
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPUBindGroup group : mBindGroups) {
            Procs().bindGroupRelease(group);
        }
        for (WGPUBindGroupLayout layout : mBindGroupLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        for (WGPUComputePipeline pipeline : mPipelines) {
            Procs().computePipelineRelease(pipeline);
        }
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        // Null when the base SetUp failed. The vectors above are then empty as well, so the
        // release loops did nothing.
        if (mDevice != nullptr) {
            WaitIdle();
            *VkDevice()->GetMutableFunctionsForTesting() = mLog.real;
            // Catches a device that was lost during the test even if the test's own expectations
            // passed.
            EXPECT_EQ(VkDevice()->GetState(), DeviceBase::State::Alive);
            ExpectNoValidationMessages();
        }
        gComputeLog = nullptr;
        VulkanDeviceTest::TearDown();
    }

    // Creates a buffer and, when `contents` is not empty, fills it through a mapping made at
    // creation. That kind of mapping needs no map usage, so storage and indirect buffers can be
    // filled without a staging copy. WebGPU asks for a size that is a multiple of 4 in this case.
    WGPUBuffer MakeBuffer(uint64_t size,
                          WGPUBufferUsage usage,
                          const std::vector<uint32_t>& contents = {}) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        descriptor.mappedAtCreation = !contents.empty();
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        if (!contents.empty()) {
            void* mapped = Procs().bufferGetMappedRange(buffer, 0, size);
            EXPECT_NE(mapped, nullptr);
            // The expectation above does not end the function, so the null check keeps a failed
            // mapping from turning into a crash in memcpy.
            if (mapped != nullptr) {
                // Bounded by both lengths: a short vector leaves the rest of the buffer at zero,
                // as WebGPU initialises it, and a long one is cut at the buffer's end.
                std::memcpy(mapped, contents.data(),
                            std::min<size_t>(size, contents.size() * sizeof(uint32_t)));
            }
            // WebGPU rejects a submission that uses a mapped buffer, so the mapping has to end
            // before any pass can use this one.
            Procs().bufferUnmap(buffer);
        }
        return buffer;
    }

    // The buffer is exactly as long as its contents: 200 words give 800 bytes, and arrayLength in
    // the shader then yields 200. CopySrc is there because SubmitPass copies the results out of
    // it.
    WGPUBuffer MakeStorageBuffer(const std::vector<uint32_t>& contents) {
        return MakeBuffer(contents.size() * sizeof(uint32_t),
                          WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, contents);
    }

    // The WGSL text travels in a structure chained to the descriptor. WGPU_STRLEN as the length
    // means that `code` must be null-terminated.
    WGPUShaderModule MakeModule(const char* code) {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {code, WGPU_STRLEN};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        WGPUShaderModule module = Procs().deviceCreateShaderModule(mDevice, &descriptor);
        mModules.push_back(module);
        return module;
    }

    // A layout of storage buffers at bindings 0.., each with a dynamic
    // offset when `dynamic`.
    WGPUBindGroupLayout MakeStorageLayout(uint32_t bindingCount, bool dynamic) {
        std::vector<WGPUBindGroupLayoutEntry> entries(bindingCount);
        for (uint32_t i = 0; i < bindingCount; ++i) {
            entries[i] = {};
            entries[i].binding = i;
            entries[i].visibility = WGPUShaderStage_Compute;
            entries[i].buffer.type = WGPUBufferBindingType_Storage;
            // Each dynamic binding consumes one offset in SetBindGroup, in order of binding
            // number, so a layout of two such bindings needs two offsets on every call.
            entries[i].buffer.hasDynamicOffset = dynamic;
        }
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor);
        mBindGroupLayouts.push_back(layout);
        return layout;
    }

    // An `immediateBytes` of 0 reserves no range for immediate data, which suits shaders that read
    // none.
    WGPUPipelineLayout MakePipelineLayout(const std::vector<WGPUBindGroupLayout>& groups,
                                          uint32_t immediateBytes = 0) {
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        descriptor.immediateDataRangeByteSize = immediateBytes;
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(mDevice, &descriptor);
        mPipelineLayouts.push_back(layout);
        return layout;
    }

    // The entry point has to be called "main". A null `layout` requests one derived from the
    // shader; bind groups for such a pipeline must be made with the layout that
    // computePipelineGetBindGroupLayout returns.
    WGPUComputePipeline MakePipeline(WGPUShaderModule module, WGPUPipelineLayout layout) {
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.compute.module = module;
        descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
        WGPUComputePipeline pipeline = nullptr;
        // An error during creation fails the test right here and prints its message, rather than
        // surfacing later as a puzzling failure at submission.
        EXPECT_EQ(CatchError([&] {
                      pipeline = Procs().deviceCreateComputePipeline(mDevice, &descriptor);
                  }),
                  "");
        mPipelines.push_back(pipeline);
        return pipeline;
    }

    // Binds each buffer whole (or `size` bytes of it) at bindings 0...
    WGPUBindGroup MakeBindGroup(WGPUBindGroupLayout layout,
                                const std::vector<WGPUBuffer>& buffers,
                                uint64_t size = WGPU_WHOLE_SIZE) {
        std::vector<WGPUBindGroupEntry> entries(buffers.size());
        for (uint32_t i = 0; i < buffers.size(); ++i) {
            entries[i] = {};
            entries[i].binding = i;
            entries[i].buffer = buffers[i];
            // With dynamic offsets the size must leave room for the largest one. A 512-byte buffer
            // bound with size 16 accepts offset 256, since 256 + 16 is within 512, whereas binding
            // it whole would accept no offset but 0.
            entries[i].size = size;
        }
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &descriptor);
        mBindGroups.push_back(group);
        return group;
    }

    // Encodes one compute pass with `encode`, copies `readback` (when given)
    // into a mappable buffer, submits; returns the first error message.
    template <typename F>
    std::string SubmitPass(F&& encode, WGPUBuffer readback = nullptr, uint64_t size = 0) {
        // Cleared before encoding so that the log describes this submission alone.
        mLog.Clear();
        if (readback != nullptr) {
            // A fresh buffer per call, because the previous one may still be in use. The old one
            // stays in `mBuffers` until TearDown, and ReadBack sees the newest.
            mReadback = MakeBuffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        }
        // The whole sequence runs inside the error scope because WebGPU defers many encoding
        // errors until the encoder is finished or the commands are submitted.
        return CatchError([&] {
            WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
            WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
            encode(pass);
            // The pass must end before the copy below, since the command encoder accepts no
            // commands of its own while a pass is open on it.
            Procs().computePassEncoderEnd(pass);
            Procs().computePassEncoderRelease(pass);
            if (readback != nullptr) {
                // Recorded after the pass in the same command buffer, so it copies what the pass
                // wrote. The size must be a multiple of 4, as for any buffer copy.
                Procs().commandEncoderCopyBufferToBuffer(encoder, readback, 0, mReadback, 0, size);
            }
            WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
            Procs().commandEncoderRelease(encoder);
            Procs().queueSubmit(Queue(), 1, &commands);
            Procs().commandBufferRelease(commands);
        });
    }

    WGPUQueue Queue() const { return ToAPI(VkDevice()->GetQueue()); }

    void WaitIdle() {
        bool done = false;
        WGPUQueueWorkDoneCallbackInfo info = {};
        // In this mode the callback runs inside instanceWaitAny and nowhere else, so `done` on the
        // stack is still alive when it is written.
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
            *static_cast<bool*>(userdata1) = true;
        };
        info.userdata1 = &done;
        WGPUFutureWaitInfo wait = {Procs().queueOnSubmittedWorkDone(Queue(), info), 0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_TRUE(done);
    }

    // The words of the last SubmitPass's readback.
    std::vector<uint32_t> ReadBack(size_t size) {
        // Starts as an error, so a callback that never runs fails the check below as surely as a
        // failed mapping does.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        WGPUBufferMapCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        // No separate wait for the queue is needed: a map request completes after the submitted
        // work that uses the buffer, including the copy into it.
        WGPUFutureWaitInfo wait = {
            Procs().bufferMapAsync(mReadback, WGPUMapMode_Read, 0, size, info), 0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_EQ(status, WGPUMapAsyncStatus_Success);
        // Filled with zeros up front. If the mapping fails, the caller gets a vector of the
        // expected length and its comparisons fail instead of reading out of bounds. `size` is in
        // bytes, so 800 gives 200 words.
        std::vector<uint32_t> words(size / sizeof(uint32_t));
        const void* mapped = Procs().bufferGetConstMappedRange(mReadback, 0, size);
        EXPECT_NE(mapped, nullptr);
        if (mapped != nullptr) {
            std::memcpy(words.data(), mapped, size);
        }
        Procs().bufferUnmap(mReadback);
        return words;
    }

    // Gives every word a value that depends on its index: Sequence(200, 1) is 1, 4, 7 and so on up
    // to 598. A result written to the wrong place therefore differs from the expected one, and
    // with a non-zero seed a doubled word differs from an untouched one.
    static std::vector<uint32_t> Sequence(size_t count, uint32_t seed) {
        std::vector<uint32_t> words(count);
        for (size_t i = 0; i < count; ++i) {
            words[i] = seed + static_cast<uint32_t>(i) * 3;
        }
        return words;
    }

    CallLog mLog;
    // Borrowed: the reference belongs to `mBuffers`, so this handle is not released on its own.
    // SubmitPass calls without a readback leave it as it was.
    WGPUBuffer mReadback = nullptr;
    // This vector and those after it hold one reference per entry. A test that obtains an object
    // without a Make helper, such as a layout taken from a pipeline, appends it here to have it
    // released.
    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPUBindGroup> mBindGroups;
    std::vector<WGPUBindGroupLayout> mBindGroupLayouts;
    std::vector<WGPUPipelineLayout> mPipelineLayouts;
    std::vector<WGPUComputePipeline> mPipelines;
    std::vector<WGPUShaderModule> mModules;
};

// The default-layout pipeline doubles 200 words in four workgroups; the
// words past the buffer's end are not touched (no fault on lavapipe).
TEST_F(VulkanComputePassTest, DoublingShaderReadsBackRight) {
    // The count is deliberately no multiple of the workgroup size of 64. Three workgroups would
    // cover 192 words, so four are needed; they run 256 invocations, and the last 56 fail the
    // shader's arrayLength test and write nothing.
    const std::vector<uint32_t> input = Sequence(200, 1);
    WGPUBuffer data = MakeStorageBuffer(input);
    WGPUComputePipeline pipeline = MakePipeline(MakeModule(kDoubleShader), nullptr);
    WGPUBindGroupLayout layout = Procs().computePipelineGetBindGroupLayout(pipeline, 0);
    mBindGroupLayouts.push_back(layout);
    WGPUBindGroup group = MakeBindGroup(layout, {data});

    EXPECT_EQ(SubmitPass(
                  [&](WGPUComputePassEncoder pass) {
                      Procs().computePassEncoderSetPipeline(pass, pipeline);
                      Procs().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
                      Procs().computePassEncoderDispatchWorkgroups(pass, 4, 1, 1);
                  },
                  data, input.size() * sizeof(uint32_t)),
              "");
    const std::vector<uint32_t> output = ReadBack(input.size() * sizeof(uint32_t));
    for (size_t i = 0; i < input.size(); ++i) {
        // Fatal, so that a broken shader reports its first wrong word and not all 200.
        ASSERT_EQ(output[i], input[i] * 2) << "word " << i;
    }
    // The size checks in front of indexed accesses are fatal because an empty vector would
    // otherwise be read past its end.
    ASSERT_EQ(mLog.dispatches.size(), 1u);
    EXPECT_EQ(mLog.dispatches[0], (std::array<uint32_t, 3>{4, 1, 1}));
    ASSERT_EQ(mLog.binds.size(), 1u);
    EXPECT_TRUE(mLog.binds[0].dynamicOffsets.empty());
    // The compute pass is the only one: no split.
    EXPECT_EQ(mLog.submittedCommandBuffers, std::vector<uint32_t>{1});
    // A shader without subgroup matrices: no stage or pipeline flags.
    EXPECT_EQ(mLog.stageFlags, std::vector<VkPipelineShaderStageCreateFlags>{0});
    EXPECT_EQ(mLog.pipelineFlags, std::vector<VkPipelineCreateFlags>{0});
}

// A pipeline initialised on a worker by createComputePipelineAsync runs
// as one created synchronously.
TEST_F(VulkanComputePassTest, AsynchronousPipelineRuns) {
    WGPUComputePipelineDescriptor descriptor = {};
    descriptor.compute.module = MakeModule(kDoubleShader);
    descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
    struct Outcome {
        // Initialised to a failure so that a callback that never ran cannot pass for success.
        WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_InternalError;
        WGPUComputePipeline pipeline = nullptr;
        std::string message;
    } outcome;
    WGPUCreateComputePipelineAsyncCallbackInfo info = {};
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline,
                       WGPUStringView message, void* userdata1, void*) {
        auto* result = static_cast<Outcome*>(userdata1);
        result->status = status;
        result->pipeline = pipeline;
        // A string view has three forms here: null data means no text, a length of WGPU_STRLEN
        // means null-terminated, and any other length is taken as given. The text is copied
        // because the view need not outlive the callback.
        result->message.assign(message.data != nullptr ? message.data : "",
                               message.data == nullptr         ? 0
                               : message.length == WGPU_STRLEN ? strlen(message.data)
                                                               : message.length);
    };
    info.userdata1 = &outcome;
    WGPUFutureWaitInfo wait = {Procs().deviceCreateComputePipelineAsync(mDevice, &descriptor, info),
                               0};
    EXPECT_EQ(Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX), WGPUWaitStatus_Success);
    ASSERT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success) << outcome.message;
    // The callback hands over a reference, which the fixture takes. This follows the fatal check
    // on the status, so a failed creation puts no null handle in the list.
    mPipelines.push_back(outcome.pipeline);
    // Success must mean that the Vulkan pipeline already exists, not that its creation is merely
    // queued.
    EXPECT_NE(ToBackend(FromAPI(outcome.pipeline))->GetHandle(), VK_NULL_HANDLE);

    const std::vector<uint32_t> input = Sequence(64, 5);
    WGPUBuffer data = MakeStorageBuffer(input);
    WGPUBindGroupLayout layout = Procs().computePipelineGetBindGroupLayout(outcome.pipeline, 0);
    mBindGroupLayouts.push_back(layout);
    WGPUBindGroup group = MakeBindGroup(layout, {data});
    EXPECT_EQ(SubmitPass(
                  [&](WGPUComputePassEncoder pass) {
                      Procs().computePassEncoderSetPipeline(pass, outcome.pipeline);
                      Procs().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
                      Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
                  },
                  data, input.size() * sizeof(uint32_t)),
              "");
    const std::vector<uint32_t> output = ReadBack(input.size() * sizeof(uint32_t));
    for (size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(output[i], input[i] * 2) << "word " << i;
    }
}

// A shader using subgroup matrices asks for full subgroups; its subgroup
// size may vary only when the device requires none (Vulkan forbids both at
// once). lavapipe offers no subgroup matrix, so the entry point's
// reflection is marked by hand; its minimum and maximum subgroup sizes are
// equal, so a required size of 8 is valid there. The validation layers
// judge each create info, and the pipelines run.
TEST_F(VulkanComputePassTest, SubgroupMatrixStageFlags) {
    auto* physicalDevice = static_cast<PhysicalDevice*>(VkDevice()->GetPhysicalDevice());
    // The override below changes the physical device itself and not just this test's pipeline, so
    // the old value is kept and put back at the end.
    const uint32_t savedSize = physicalDevice->GetDefaultComputeSubgroupSize();
    struct Row {
        const char* name;
        uint32_t defaultSize;
        VkPipelineShaderStageCreateFlags flags;
    };
    const Row rows[] = {
        {"NoRequiredSize", 0,
         VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT |
             VK_PIPELINE_SHADER_STAGE_CREATE_ALLOW_VARYING_SUBGROUP_SIZE_BIT},
        {"RequiredSize", 8, VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Has to precede MakePipeline, because the size is chained to the shader stage when the
        // Vulkan pipeline is created.
        physicalDevice->SetDefaultComputeSubgroupSizeForTesting(row.defaultSize);
        WGPUShaderModule module = MakeModule(kDoubleShader);
        ResultOrError<const EntryPointMetadata*> metadata = FromAPI(module)->GetEntryPoint("main");
        ASSERT_FALSE(metadata.IsError());
        // The metadata is owned by the module and handed out as const. It is changed in place
        // before the pipeline is created from the module, so that creation sees a shader that uses
        // subgroup matrices.
        const_cast<EntryPointMetadata*>(metadata.AcquireSuccess())->usesSubgroupMatrix = true;
        // CallLog::Clear leaves these vectors alone, so without clearing them here the second row
        // would find the first row's pipeline in front of its own.
        mLog.stageFlags.clear();
        mLog.pipelineFlags.clear();
        mLog.requiredSubgroupSizes.clear();
        WGPUComputePipeline pipeline = MakePipeline(module, nullptr);
        EXPECT_EQ(mLog.stageFlags, std::vector<VkPipelineShaderStageCreateFlags>{row.flags});
        EXPECT_EQ(mLog.pipelineFlags, std::vector<VkPipelineCreateFlags>{0});
        EXPECT_EQ(mLog.requiredSubgroupSizes, std::vector<uint32_t>{row.defaultSize});

        const std::vector<uint32_t> input = Sequence(64, 9);
        WGPUBuffer data = MakeStorageBuffer(input);
        WGPUBindGroupLayout layout = Procs().computePipelineGetBindGroupLayout(pipeline, 0);
        mBindGroupLayouts.push_back(layout);
        WGPUBindGroup group = MakeBindGroup(layout, {data});
        EXPECT_EQ(SubmitPass(
                      [&](WGPUComputePassEncoder pass) {
                          Procs().computePassEncoderSetPipeline(pass, pipeline);
                          Procs().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
                          Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
                      },
                      data, input.size() * sizeof(uint32_t)),
                  "");
        // The last word of the single workgroup is enough to show that the pipeline ran: word 63
        // is 9 + 63 * 3 = 198 and must come back as 396.
        EXPECT_EQ(ReadBack(input.size() * sizeof(uint32_t))[63], input[63] * 2);
    }
    physicalDevice->SetDefaultComputeSubgroupSizeForTesting(savedSize);
}

// Two dispatches of one pipeline through the same bind group at two
// dynamic offsets: each reads and writes its own window, and the immediate
// words pushed before each dispatch are the ones set last, written in two
// pieces. Every word of the layout's range is pushed, 4 bytes each, densely.
TEST_F(VulkanComputePassTest, DynamicOffsetsAndImmediateDataReachTheShader) {
    WGPUShaderModule module = MakeModule(R"(
enable quorvex_experimental_push_constant;
struct Immediates { add : u32, mul : u32, tag : u32 }
var<push_constant> im : Immediates;
@group(0) @binding(0) var<storage, read_write> src : array<u32, 4>;
@group(0) @binding(1) var<storage, read_write> dst : array<u32, 4>;
@compute @workgroup_size(1) fn main() {
    dst[0] = src[0] + im.add;
    dst[1] = src[1] * im.mul;
    dst[2] = im.tag;
    dst[3] = src[3];
}
)");
    WGPUBindGroupLayout groupLayout = MakeStorageLayout(2, /*dynamic=*/true);
    // Four words: the shader reads three.
    WGPUComputePipeline pipeline =
        MakePipeline(module, MakePipelineLayout({groupLayout}, /*immediateBytes=*/16));
    // The storage offset alignment is at most 256 bytes.
    constexpr uint32_t kWindow = 256;
    // Two windows of 256 bytes make 128 words. The first window starts at word 0 and holds 10 to
    // 13, the second at word 64 and holds 100 to 103, so a result shows which window was read.
    std::vector<uint32_t> source(2 * kWindow / 4, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        source[i] = 10 + i;
        source[kWindow / 4 + i] = 100 + i;
    }
    WGPUBuffer src = MakeStorageBuffer(source);
    WGPUBuffer dst = MakeStorageBuffer(std::vector<uint32_t>(2 * kWindow / 4, 0));
    // The 16 bytes match the shader's array of four words and leave space behind them for the
    // offset of 256.
    WGPUBindGroup group = MakeBindGroup(groupLayout, {src, dst}, 16);

    EXPECT_EQ(SubmitPass(
                  [&](WGPUComputePassEncoder pass) {
                      Procs().computePassEncoderSetPipeline(pass, pipeline);
                      const uint32_t first[] = {5, 7, 9};
                      Procs().computePassEncoderSetImmediateData(pass, 0, first, 12);
                      const uint32_t high[] = {kWindow, kWindow};
                      // The far window goes first, so an offset that was dropped or kept from the
                      // wrong dispatch changes the result of one of the two.
                      Procs().computePassEncoderSetBindGroup(pass, 0, group, 2, high);
                      Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
                      // Only words 1 and 2 change.
                      const uint32_t second[] = {3, 42};
                      // The first argument is a byte offset: 4 bytes skip `add`, which keeps its
                      // 5, while `mul` becomes 3 and `tag` becomes 42. The dispatch already
                      // recorded must still see 7 and 9.
                      Procs().computePassEncoderSetImmediateData(pass, 4, second, 8);
                      const uint32_t low[] = {0, 0};
                      Procs().computePassEncoderSetBindGroup(pass, 0, group, 2, low);
                      Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
                  },
                  dst, 2 * kWindow),
              "");
    const std::vector<uint32_t> output = ReadBack(2 * kWindow);
    // The far window, with add 5, mul 7 and tag 9: 100 + 5 = 105, 101 * 7 = 707, then 9, then the
    // plain copy 103. The near window, with add 5, mul 3 and tag 42: 10 + 5 = 15, 11 * 3 = 33,
    // then 42, then 13.
    EXPECT_EQ(std::vector<uint32_t>(output.begin() + kWindow / 4, output.begin() + kWindow / 4 + 4),
              (std::vector<uint32_t>{105, 707, 9, 103}));
    EXPECT_EQ(std::vector<uint32_t>(output.begin(), output.begin() + 4),
              (std::vector<uint32_t>{15, 33, 42, 13}));

    ASSERT_EQ(mLog.binds.size(), 2u);
    EXPECT_EQ(mLog.binds[0].dynamicOffsets, (std::vector<uint32_t>{kWindow, kWindow}));
    EXPECT_EQ(mLog.binds[1].dynamicOffsets, (std::vector<uint32_t>{0, 0}));
    // Two dispatches times four words. The second dispatch pushes all four again although two of
    // them changed.
    ASSERT_EQ(mLog.pushes.size(), 8u);
    // The fourth word lies in the layout's range but is never set, and it is expected to go out as
    // 0.
    const uint32_t expected[2][4] = {{5, 7, 9, 0}, {5, 3, 42, 0}};
    for (uint32_t i = 0; i < 8; ++i) {
        // Entry 6, for example, belongs to the second dispatch and is its third word: offset 8,
        // value 42.
        EXPECT_EQ(mLog.pushes[i].offset, (i % 4) * 4) << i;
        EXPECT_EQ(mLog.pushes[i].size, 4u) << i;
        EXPECT_EQ(mLog.pushes[i].value, expected[i / 4][i % 4]) << i;
    }
}

// An indirect dispatch goes through the frontend's indirect-dispatch check
// (itself a compute dispatch on this backend): valid arguments at an
// unaligned offset dispatch as given; arguments past the device's limit
// become an empty dispatch.
TEST_F(VulkanComputePassTest, IndirectDispatchRunsThroughTheCheck) {
    const WGPUComputePipeline pipeline = MakePipeline(MakeModule(kDoubleShader), nullptr);
    WGPUBindGroupLayout layout = Procs().computePipelineGetBindGroupLayout(pipeline, 0);
    mBindGroupLayouts.push_back(layout);

    struct Row {
        const char* name;
        std::array<uint32_t, 3> arguments;
        bool runs;
    };
    const Row rows[] = {
        {"TwoWorkgroups", {2, 1, 1}, true},
        {"PastTheLimit", {1u << 30, 1, 1}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint32_t> input = Sequence(128, 7);
        WGPUBuffer data = MakeStorageBuffer(input);
        WGPUBindGroup group = MakeBindGroup(layout, {data});
        // The arguments start at byte 4, behind a filler word, to match the offset given to the
        // indirect dispatch. They are uploaded at creation, so the buffer needs no usage besides
        // Indirect.
        WGPUBuffer indirect =
            MakeBuffer(16, WGPUBufferUsage_Indirect,
                       {0xDEADu, row.arguments[0], row.arguments[1], row.arguments[2]});
        EXPECT_EQ(SubmitPass(
                      [&](WGPUComputePassEncoder pass) {
                          Procs().computePassEncoderSetPipeline(pass, pipeline);
                          Procs().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
                          Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, indirect, 4);
                      },
                      data, input.size() * sizeof(uint32_t)),
                  "");
        const std::vector<uint32_t> output = ReadBack(input.size() * sizeof(uint32_t));
        for (size_t i = 0; i < input.size(); ++i) {
            // Two workgroups of 64 cover all 128 words. In the other row each word must keep its
            // input value, which shows that no invocation ran.
            ASSERT_EQ(output[i], row.runs ? input[i] * 2 : input[i]) << "word " << i;
        }
        // Holds for both rows: the indirect dispatch is still recorded when its arguments are out
        // of range, and it is the workgroup count that the check reduces to nothing.
        EXPECT_EQ(mLog.indirectDispatches, 1u);
        // The check's own dispatch.
        EXPECT_EQ(mLog.dispatches.size(), 1u);
    }
}

// Descriptor sets are bound only where the current layout needs them
// anew: a pipeline of the same layout rebinds nothing; one whose layout
// shares only group 0 rebinds group 1; a group set at an index the layout
// lacks is bound once a layout uses it.
TEST_F(VulkanComputePassTest, BindGroupsRebindOnlyWhatTheLayoutChanged) {
    WGPUShaderModule module = MakeModule(R"(
@group(0) @binding(0) var<storage, read_write> a : array<u32>;
@compute @workgroup_size(1) fn first() { a[0] = a[0] + 1u; }
@group(1) @binding(0) var<storage, read_write> b : array<u32>;
@compute @workgroup_size(1) fn second() { a[0] = a[0] + 1u; b[0] = b[0] + 1u; }
)");
    WGPUBindGroupLayout layout0 = MakeStorageLayout(1, /*dynamic=*/false);
    WGPUBindGroupLayout layout1 = MakeStorageLayout(1, /*dynamic=*/false);
    WGPUBindGroupLayout layout1b = MakeStorageLayout(1, /*dynamic=*/false);
    WGPUPipelineLayout only0 = MakePipelineLayout({layout0});
    WGPUPipelineLayout with1 = MakePipelineLayout({layout0, layout1});
    WGPUPipelineLayout with1b = MakePipelineLayout({layout0, layout1b});
    // Local because this module has two entry points, neither named "main", so the fixture's
    // MakePipeline does not fit. The pipeline is still handed to the fixture for release.
    auto makePipeline = [&](WGPUPipelineLayout layout, const char* entryPoint) {
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.compute.module = module;
        descriptor.compute.entryPoint = {entryPoint, WGPU_STRLEN};
        WGPUComputePipeline pipeline = Procs().deviceCreateComputePipeline(mDevice, &descriptor);
        mPipelines.push_back(pipeline);
        return pipeline;
    };
    WGPUComputePipeline firstOnly0 = makePipeline(only0, "first");
    // Same layout object and same entry point as the first, so any descriptor set bound between
    // their dispatches would be a needless one.
    WGPUComputePipeline secondOnly0 = makePipeline(only0, "first");
    WGPUComputePipeline secondWith1 = makePipeline(with1, "second");
    WGPUComputePipeline secondWith1b = makePipeline(with1b, "second");
    WGPUBuffer a = MakeStorageBuffer({0, 0, 0, 0});
    WGPUBuffer b = MakeStorageBuffer({0, 0, 0, 0});
    WGPUBindGroup group0 = MakeBindGroup(layout0, {a});
    WGPUBindGroup group1 = MakeBindGroup(layout1, {b});
    WGPUBindGroup group1b = MakeBindGroup(layout1b, {b});

    EXPECT_EQ(SubmitPass(
                  [&](WGPUComputePassEncoder pass) {
                      auto dispatch = [&] {
                          Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
                      };
                      // Both groups are set before any pipeline, which works because the choice of
                      // what to bind is put off until a dispatch, when the layout is known.
                      Procs().computePassEncoderSetBindGroup(pass, 0, group0, 0, nullptr);
                      // Index 1 is not in the first layout.
                      Procs().computePassEncoderSetBindGroup(pass, 1, group1, 0, nullptr);
                      Procs().computePassEncoderSetPipeline(pass, firstOnly0);
                      dispatch();  // binds 0
                      Procs().computePassEncoderSetPipeline(pass, secondOnly0);
                      dispatch();  // nothing: same layout
                      Procs().computePassEncoderSetPipeline(pass, secondWith1);
                      dispatch();  // binds 1, set before
                      Procs().computePassEncoderSetPipeline(pass, secondWith1b);
                      // The pipeline just set expects its own layout at index 1, so group 1 is
                      // replaced before the dispatch. Group 0 has the same layout in both
                      // pipelines and stays bound.
                      Procs().computePassEncoderSetBindGroup(pass, 1, group1b, 0, nullptr);
                      dispatch();  // binds 1 again
                  },
                  a, 16),
              "");
    // Each of the four dispatches adds 1 to the value left by the one before it. Reaching 4
    // therefore also requires each dispatch's write to be visible to the next.
    EXPECT_EQ(ReadBack(16)[0], 4u);
    std::vector<uint32_t> sets;
    for (const DescriptorBind& bind : mLog.binds) {
        sets.push_back(bind.firstSet);
    }
    // Set 0 for the first dispatch, nothing for the second, then set 1 for the third and again for
    // the fourth.
    EXPECT_EQ(sets, (std::vector<uint32_t>{0, 1, 1}));
    // Every change of pipeline is bound, including the one that leaves the layout and the
    // descriptor sets as they were.
    EXPECT_EQ(mLog.pipelineBinds, 4u);
}

// The pass's timestamps are each reset right before their write, at the
// top of the pipe before the dispatch and at its bottom after it.
class VulkanComputeTimestampTest : public VulkanComputePassTest {
  protected:
    // Runs after the base constructor, so the feature is added to the list that already holds
    // immediate data.
    VulkanComputeTimestampTest() { mRequiredFeatures.push_back(WGPUFeatureName_TimestampQuery); }
};

TEST_F(VulkanComputeTimestampTest, PassTimestampsAreResetBeforeTheirWrites) {
    WGPUQuerySetDescriptor queryDescriptor = {};
    queryDescriptor.type = WGPUQueryType_Timestamp;
    queryDescriptor.count = 4;
    WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &queryDescriptor);
    ASSERT_NE(querySet, nullptr);
    const std::vector<uint32_t> input = Sequence(64, 1);
    WGPUBuffer data = MakeStorageBuffer(input);
    WGPUComputePipeline pipeline = MakePipeline(MakeModule(kDoubleShader), nullptr);
    WGPUBindGroupLayout layout = Procs().computePipelineGetBindGroupLayout(pipeline, 0);
    mBindGroupLayouts.push_back(layout);
    WGPUBindGroup group = MakeBindGroup(layout, {data});

    // Cleared by hand because this test encodes its own pass: SubmitPass begins its pass with a
    // null descriptor, which has no place for timestamp writes.
    mLog.Clear();
    EXPECT_EQ(CatchError([&] {
                  WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
                  WGPUPassTimestampWrites writes = {};
                  writes.querySet = querySet;
                  // Indices other than 0 show that the query index itself reaches the reset and
                  // the write.
                  writes.beginningOfPassWriteIndex = 2;
                  writes.endOfPassWriteIndex = 3;
                  WGPUComputePassDescriptor passDescriptor = {};
                  passDescriptor.timestampWrites = &writes;
                  WGPUComputePassEncoder pass =
                      Procs().commandEncoderBeginComputePass(encoder, &passDescriptor);
                  Procs().computePassEncoderSetPipeline(pass, pipeline);
                  Procs().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
                  Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
                  Procs().computePassEncoderEnd(pass);
                  Procs().computePassEncoderRelease(pass);
                  WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
                  Procs().commandEncoderRelease(encoder);
                  Procs().queueSubmit(Queue(), 1, &commands);
                  Procs().commandBufferRelease(commands);
              }),
              "");
    // Vulkan requires a query to be reset before it is written. Each reset covers exactly the one
    // query about to be written, so queries 0 and 1 of the set are left untouched.
    EXPECT_EQ(mLog.events, (std::vector<std::string>{"Reset 2 1", "Write Top 2", "Dispatch",
                                                     "Reset 3 1", "Write Bottom 3"}));
    WaitIdle();
    // The fixture has no list for query sets, so the test drops this reference itself.
    Procs().querySetRelease(querySet);
}

// With vulkan_split_command_buffer_on_compute_pass_after_render_pass, a
// compute pass recorded after a render pass starts a second command buffer
// of the same submission; without it, or without a render pass before, it
// does not.
class VulkanComputeSplitTest : public VulkanComputePassTest,
                               public ::testing::WithParamInterface<bool> {
  protected:
    // The off case disables the toggle explicitly rather than leaving it unset, so the outcome
    // does not depend on the toggle's default for the device.
    VulkanComputeSplitTest() {
        (GetParam() ? mExtraToggles : mDisabledToggles)
            .push_back("vulkan_split_command_buffer_on_compute_pass_after_render_pass");
    }
};

TEST_P(VulkanComputeSplitTest, ComputePassAfterRenderPass) {
    const bool split = GetParam();
    // Confirms that the parameter took effect on the device. Without this, a toggle that was
    // ignored would make both cases exercise the same path.
    ASSERT_EQ(
        VkDevice()->IsToggleEnabled(Toggle::VulkanSplitCommandBufferOnComputePassAfterRenderPass),
        split);
    const std::vector<uint32_t> input = Sequence(64, 3);
    WGPUBuffer data = MakeStorageBuffer(input);
    WGPUComputePipeline pipeline = MakePipeline(MakeModule(kDoubleShader), nullptr);
    WGPUBindGroupLayout layout = Procs().computePipelineGetBindGroupLayout(pipeline, 0);
    mBindGroupLayouts.push_back(layout);
    WGPUBindGroup group = MakeBindGroup(layout, {data});
    // Shared by both submissions, which therefore differ in what was recorded before the pass and
    // not in the pass itself.
    auto encode = [&](WGPUComputePassEncoder pass) {
        Procs().computePassEncoderSetPipeline(pass, pipeline);
        Procs().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
        Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    };

    // No render pass before.
    EXPECT_EQ(SubmitPass(encode), "");
    EXPECT_EQ(mLog.submittedCommandBuffers, std::vector<uint32_t>{1});

    // A render pass recorded earlier into the pending commands (as the
    // render pass recorder marks it).
    VkQueue()->GetRecordingContext(PendingSubmitMode::Normal)->renderPassRecorded = true;
    // The flag is set after the first submission has been checked, so it affects just this pass.
    // This submission doubles the same buffer a second time.
    EXPECT_EQ(SubmitPass(encode, data, input.size() * sizeof(uint32_t)), "");
    // A split shows as one entry of 2, meaning two command buffers inside a single submission; a
    // second submission would add another entry.
    EXPECT_EQ(mLog.submittedCommandBuffers, std::vector<uint32_t>{split ? 2u : 1u});
    const std::vector<uint32_t> output = ReadBack(input.size() * sizeof(uint32_t));
    for (size_t i = 0; i < input.size(); ++i) {
        // Four times the input because both submissions ran on the same buffer: the first word
        // goes from 3 to 6 to 12. This also shows that the split neither loses nor repeats the
        // work.
        ASSERT_EQ(output[i], input[i] * 4) << "word " << i;
    }
}

// The prefix is left empty, and the generator turns the parameter into a readable suffix, so the
// cases end in /ToggleOff and /ToggleOn instead of a number.
INSTANTIATE_TEST_SUITE_P(,
                         VulkanComputeSplitTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ToggleOn" : "ToggleOff";
                         });

}  // namespace
}  // namespace velt::native::vulkan::compute_pass_test
