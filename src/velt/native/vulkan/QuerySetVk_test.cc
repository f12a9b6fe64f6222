/*
 * Checks how a query set creates, names and destroys its Vulkan query pool. The fixture swaps
 * entries in the device's function table for fakes that note each call and pass it on to the saved
 * originals, so the tests run against a real driver yet see the exact arguments. The fakes find
 * their notes through one global pointer, which has to be set before they are installed and
 * cleared only after the table is restored. Tests about destruction submit, wait for the serial
 * and tick the device before counting destroyed pools.
 */
#include "velt/native/vulkan/QuerySetVk.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
namespace {

// What the fakes in the device's function table saw of query pools.
struct QueryPoolCalls {
    // The whole table as it was before the fakes went in. Forwarding through the device's own
    // table would call the fake again without end.
    VulkanFunctions real;
    // One entry per call, failed ones included. The copy is shallow, so a `pNext` chain would not
    // be kept.
    std::vector<VkQueryPoolCreateInfo> createInfos;
    std::vector<VkQueryPool> destroyed;
    // Names given to query pools, in order.
    std::vector<std::string> names;
    // Answered by vkCreateQueryPool instead of calling the driver when not
    // VK_SUCCESS.
    VkResult createResult = VK_SUCCESS;
};
// Vulkan entry points are plain function pointers with no user data, so the fakes can reach the
// running test's record only through a global.
QueryPoolCalls* gQueryPoolCalls = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL RecordingCreateQueryPool(VkDevice device,
                                                        const VkQueryPoolCreateInfo* createInfo,
                                                        const VkAllocationCallbacks* allocator,
                                                        VkQueryPool* pool) {
    gQueryPoolCalls->createInfos.push_back(*createInfo);
    if (gQueryPoolCalls->createResult != VK_SUCCESS) {
        return gQueryPoolCalls->createResult;
    }
    return gQueryPoolCalls->real.CreateQueryPool(device, createInfo, allocator, pool);
}

VKAPI_ATTR void VKAPI_CALL RecordingDestroyQueryPool(VkDevice device,
                                                     VkQueryPool pool,
                                                     const VkAllocationCallbacks* allocator) {
    gQueryPoolCalls->destroyed.push_back(pool);
    gQueryPoolCalls->real.DestroyQueryPool(device, pool, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL RecordingSetObjectName(VkDevice device,
                                                      const VkDebugUtilsObjectNameInfoEXT* info) {
    if (info->objectType == VK_OBJECT_TYPE_QUERY_POOL) {
        gQueryPoolCalls->names.push_back(info->pObjectName);
    }
    return gQueryPoolCalls->real.SetDebugUtilsObjectNameEXT(device, info);
}

class VulkanQuerySetTest : public VulkanDeviceTest {
  protected:
    VulkanQuerySetTest() { mShareDevice = true; }

    void SetUp() override {
        mRequiredFeatures = {WGPUFeatureName_TimestampQuery};
        VulkanDeviceTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the code below could go on with no usable device.
        if (HasFatalFailure()) {
            return;
        }
        VulkanFunctions* functions = VkDevice()->GetMutableFunctionsForTesting();
        // Copied before any entry is replaced, so that `real` never points at a fake.
        mCalls.real = *functions;
        gQueryPoolCalls = &mCalls;
        functions->CreateQueryPool = RecordingCreateQueryPool;
        functions->DestroyQueryPool = RecordingDestroyQueryPool;
        // Null when the debug extension is absent. Leaving it null keeps that visible to the code
        // under test, and the fake would have nothing to forward to.
        if (functions->SetDebugUtilsObjectNameEXT != nullptr) {
            functions->SetDebugUtilsObjectNameEXT = RecordingSetObjectName;
        }
    }
    void TearDown() override {
        // Released while the fakes and their record are still in place, since a release can lead
        // to a pool being destroyed. A test that releases a set itself pops the handle first, or
        // it would be released twice here.
        for (WGPUQuerySet querySet : mQuerySets) {
            Procs().querySetRelease(querySet);
        }
        // Without a device, SetUp has stopped before filling `mCalls.real`, so there is no table
        // to put back.
        if (mDevice != nullptr) {
            *VkDevice()->GetMutableFunctionsForTesting() = mCalls.real;
        }
        // Only after the table is restored: a fake called with a null record would crash. The base
        // TearDown therefore runs with the original functions.
        gQueryPoolCalls = nullptr;
        VulkanDeviceTest::TearDown();
    }

    // Creates a query set inside an error scope of `filter`; returns the
    // scope's error type and puts its message in `message`.
    WGPUErrorType CreateInScope(WGPUQueryType type,
                                uint32_t count,
                                WGPUErrorFilter filter,
                                std::string* message,
                                const char* label = nullptr) {
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.type = type;
        descriptor.count = count;
        if (label != nullptr) {
            descriptor.label = {label, strlen(label)};
        }
        Procs().devicePushErrorScope(mDevice, filter);
        // Kept even when creation fails, because an error query set is still an object that has to
        // be released.
        mQuerySets.push_back(Procs().deviceCreateQuerySet(mDevice, &descriptor));
        // The callback is a C function pointer, so its lambda can't capture; it gets this struct
        // through `userdata1`. The struct lives on the stack, so the callback has to run before
        // this function returns.
        struct Popped {
            WGPUErrorType type = WGPUErrorType_NoError;
            std::string message;
        } popped;
        WGPUPopErrorScopeCallbackInfo popInfo = {};
        popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType errorType, WGPUStringView text,
                              void* userdata1, void*) {
            auto* out = static_cast<Popped*>(userdata1);
            out->type = errorType;
            if (text.data != nullptr) {
                // WGPU_STRLEN marks a null-terminated string; any other length is exact and the
                // text need not end in a null.
                out->message.assign(text.data,
                                    text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
            }
        };
        popInfo.userdata1 = &popped;
        Procs().devicePopErrorScope(mDevice, popInfo);
        Procs().instanceProcessEvents(mInstance);
        *message = popped.message;
        return popped.type;
    }

    // A query set that must create without error, or null.
    QuerySet* Create(WGPUQueryType type, uint32_t count, const char* label = nullptr) {
        std::string message;
        const WGPUErrorType error =
            CreateInScope(type, count, WGPUErrorFilter_Validation, &message, label);
        // A non-fatal check, as gtest's fatal assertions only work in functions returning void.
        // Callers test the result for null instead.
        EXPECT_EQ(error, WGPUErrorType_NoError) << message;
        // Borrowed: the reference stays in `mQuerySets`, so the pointer holds as long as that
        // handle is not released.
        return error == WGPUErrorType_NoError ? ToBackend(FromAPI(mQuerySets.back())) : nullptr;
    }

    QueryPoolCalls mCalls;
    std::vector<WGPUQuerySet> mQuerySets;
};

// `count` is what the set is asked for and `poolCount` what Vulkan must be given. They differ for
// an empty set: 0 becomes 1, because Vulkan doesn't allow a pool of no queries.
struct QueryPoolCase {
    const char* name;
    WGPUQueryType type;
    uint32_t count;
    VkQueryType poolType;
    uint32_t poolCount;
};

class VulkanQueryPoolTest : public VulkanQuerySetTest,
                            public ::testing::WithParamInterface<QueryPoolCase> {};

// Each set owns a pool of its type. Resetting every query of the pool on
// the GPU lets the validation layers check the pool really holds that many
// (VUID-vkCmdResetQueryPool-firstQuery-09436).
TEST_P(VulkanQueryPoolTest, PoolHasTheSetsTypeAndAtLeastOneQuery) {
    const QueryPoolCase& c = GetParam();
    QuerySet* querySet = Create(c.type, c.count);
    ASSERT_NE(querySet, nullptr);
    ASSERT_NE(querySet->GetHandle(), VK_NULL_HANDLE);
    ASSERT_EQ(mCalls.createInfos.size(), 1u);
    const VkQueryPoolCreateInfo& info = mCalls.createInfos[0];
    EXPECT_EQ(info.pNext, nullptr);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.queryType, c.poolType);
    EXPECT_EQ(info.queryCount, c.poolCount);
    EXPECT_EQ(info.pipelineStatistics, 0u);
    EXPECT_EQ(querySet->GetQueryCount(), c.count);

    // Normal mode marks the commands as due; with Passive alone SubmitPendingCommands would return
    // without submitting.
    CommandRecordingContext* context = VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    mCalls.real.CmdResetQueryPool(context->currentCommandBuffer, querySet->GetHandle(), 0,
                                  c.poolCount);
    // Writes the last query, index 4 of 5 for Timestamp and index 0 for TimestampEmpty. It has to
    // follow the reset, as Vulkan requires a query to be reset before it is written.
    if (c.poolType == VK_QUERY_TYPE_TIMESTAMP) {
        mCalls.real.CmdWriteTimestamp(context->currentCommandBuffer,
                                      VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, querySet->GetHandle(),
                                      c.poolCount - 1);
    }
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    ResultOrError<bool> done =
        VkQueue()->WaitForQueueSerial(VkQueue()->GetLastSubmittedSerial(), UINT64_MAX);
    ASSERT_TRUE(done.IsSuccess() && done.AcquireSuccess());
    if (c.poolType == VK_QUERY_TYPE_TIMESTAMP) {
        // Only a timestamp pool gives a result for a written timestamp.
        uint64_t value = 0;
        // The WAIT bit would block on a query that was never written, so the index matches the one
        // written above. Only the result code is checked; the time itself can be anything.
        EXPECT_EQ(
            mCalls.real.GetQueryPoolResults(
                VkDevice()->GetVkDevice(), querySet->GetHandle(), c.poolCount - 1, 1, sizeof(value),
                &value, sizeof(value), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
            VK_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types,
    VulkanQueryPoolTest,
    ::testing::Values(
        QueryPoolCase{"OcclusionEmpty", WGPUQueryType_Occlusion, 0, VK_QUERY_TYPE_OCCLUSION, 1},
        QueryPoolCase{"Occlusion", WGPUQueryType_Occlusion, 7, VK_QUERY_TYPE_OCCLUSION, 7},
        QueryPoolCase{"TimestampEmpty", WGPUQueryType_Timestamp, 0, VK_QUERY_TYPE_TIMESTAMP, 1},
        QueryPoolCase{"Timestamp", WGPUQueryType_Timestamp, 5, VK_QUERY_TYPE_TIMESTAMP, 5},
        QueryPoolCase{"Largest", WGPUQueryType_Occlusion, kMaxQueryCount, VK_QUERY_TYPE_OCCLUSION,
                      kMaxQueryCount}),
    [](const ::testing::TestParamInfo<QueryPoolCase>& info) {
        return std::string(info.param.name);
    });

// A pool that recorded commands use survives the set's destruction until
// the serial of those commands has completed, and is destroyed once.
TEST_F(VulkanQuerySetTest, DestroyKeepsThePoolUntilItsSerialCompletes) {
    QuerySet* querySet = Create(WGPUQueryType_Timestamp, 2);
    ASSERT_NE(querySet, nullptr);
    // Read now, because destroying the set clears its handle.
    const VkQueryPool pool = querySet->GetHandle();
    CommandRecordingContext* context = VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    mCalls.real.CmdResetQueryPool(context->currentCommandBuffer, pool, 0, 2);
    mCalls.real.CmdWriteTimestamp(context->currentCommandBuffer,
                                  VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 1);
    const ExecutionSerial pending = VkQueue()->GetNextSubmitSerial();

    Procs().querySetDestroy(mQuerySets.back());
    EXPECT_EQ(querySet->GetHandle(), VK_NULL_HANDLE);
    EXPECT_EQ(querySet->GetState(), QuerySetState::Destroyed);
    {
        std::lock_guard<std::mutex> lock(VkDevice()->GetDeferredDeleterMutex());
        EXPECT_EQ(VkDevice()->GetDeferredDeleter()->GetLatestPendingSerial(), pending);
    }
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    EXPECT_EQ(VkQueue()->GetLastSubmittedSerial(), pending);
    EXPECT_TRUE(mCalls.destroyed.empty());

    ResultOrError<bool> done = VkQueue()->WaitForQueueSerial(pending, UINT64_MAX);
    ASSERT_TRUE(done.IsSuccess() && done.AcquireSuccess());
    // The wait only watches the fence; the deleter gets to destroy the pool in this tick.
    Procs().deviceTick(mDevice);
    ASSERT_EQ(mCalls.destroyed.size(), 1u);
    EXPECT_EQ(mCalls.destroyed[0], pool);

    // A second destruction and the release find nothing more to destroy.
    Procs().querySetDestroy(mQuerySets.back());
    Procs().querySetRelease(mQuerySets.back());
    mQuerySets.pop_back();
    Procs().deviceTick(mDevice);
    EXPECT_EQ(mCalls.destroyed.size(), 1u);
}

// The last release of a set that was never destroyed hands its pool to the
// deleter too.
TEST_F(VulkanQuerySetTest, ReleaseDestroysThePool) {
    QuerySet* querySet = Create(WGPUQueryType_Occlusion, 3);
    ASSERT_NE(querySet, nullptr);
    const VkQueryPool pool = querySet->GetHandle();
    const ExecutionSerial pending = VkQueue()->GetNextSubmitSerial();
    Procs().querySetRelease(mQuerySets.back());
    mQuerySets.pop_back();
    {
        std::lock_guard<std::mutex> lock(VkDevice()->GetDeferredDeleterMutex());
        EXPECT_EQ(VkDevice()->GetDeferredDeleter()->GetLatestPendingSerial(), pending);
    }
    // Records nothing but makes a submission due. Otherwise SubmitPendingCommands would return
    // early, `pending` would never be submitted, and the wait would find no fence and report
    // success at once.
    VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    ResultOrError<bool> done = VkQueue()->WaitForQueueSerial(pending, UINT64_MAX);
    ASSERT_TRUE(done.IsSuccess() && done.AcquireSuccess());
    Procs().deviceTick(mDevice);
    ASSERT_EQ(mCalls.destroyed.size(), 1u);
    EXPECT_EQ(mCalls.destroyed[0], pool);
}

// Pool creation runs out of memory: the application sees an out-of-memory
// error naming the call, and gets an error query set.
TEST_F(VulkanQuerySetTest, PoolOutOfMemoryIsAnOutOfMemoryError) {
    for (VkResult result : {VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_OUT_OF_DEVICE_MEMORY}) {
        mCalls.createResult = result;
        std::string message;
        EXPECT_EQ(CreateInScope(WGPUQueryType_Occlusion, 4, WGPUErrorFilter_OutOfMemory, &message),
                  WGPUErrorType_OutOfMemory);
        EXPECT_NE(message.find("vkCreateQueryPool failed with " + VkResultToString(result)),
                  std::string::npos)
            << message;
        EXPECT_EQ(FromAPI(mQuerySets.back())->GetState(), QuerySetState::Unusable);
    }
    mCalls.createResult = VK_SUCCESS;
    EXPECT_NE(Create(WGPUQueryType_Occlusion, 4), nullptr);
}

// The pool is named after the set's label at creation and again when the
// label changes.
TEST_F(VulkanQuerySetTest, PoolIsNamedAfterTheLabel) {
    if (mCalls.real.SetDebugUtilsObjectNameEXT == nullptr) {
        GTEST_SKIP() << "no VK_EXT_debug_utils";
    }
    QuerySet* querySet = Create(WGPUQueryType_Occlusion, 1, "occlusion");
    ASSERT_NE(querySet, nullptr);
    // The names expected are this prefix, an underscore and the label, so the first ends in
    // `;Velt_QuerySet_occlusion`.
    const std::string prefix = VkDevice()->GetDebugPrefix() + ";Velt_QuerySet";
    Procs().querySetSetLabel(mQuerySets.back(), {"renamed", strlen("renamed")});
    EXPECT_EQ(mCalls.names, (std::vector<std::string>{prefix + "_occlusion", prefix + "_renamed"}));
}

}  // namespace
}  // namespace velt::native::vulkan
