/*
 * Checks when pipeline creation and idle-time work read and write the blob cache, using an
 * in-memory platform. The fixture's helpers make pipelines through the C API, and the tests then
 * compare the platform's record of stored keys and hit or miss histograms with the keys of those
 * pipelines. The base fixture turns vulkan_monolithic_pipeline_cache off, so a pipeline stores
 * under its own key; the derived one turns it on, so PerformIdleTasks writes one device-wide
 * entry. Some tests replace driver functions in the device's table to force a failure or to make
 * the data grow.
 */
#include "velt/native/vulkan/PipelineCacheVk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ComputePipeline.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/RenderPipelineVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"
#include "velt/platform/Platform.h"

namespace velt::native::vulkan::pipeline_cache_test {
namespace {

// A platform with a clock, a blob cache in memory that counts its stores,
// and a record of the pipeline-creation histograms.
class PipelineCachePlatform : public platform::Platform, public platform::CachingInterface {
  public:
    // The first reading is 1.001 and each later one is 1 ms more, so time moves on without any
    // real waiting.
    double CurrentTimeInSeconds() override { return mNow += 0.001; }
    void RecordTimingHistogram(const char* name, int, int, int, int) override {
        // Other timings are dropped, because the tests compare the whole vector and an unrelated
        // entry would break them. The part after the prefix tells a hit from a miss.
        if (std::string_view(name).starts_with("Vulkan.CreateComputePipelines") ||
            std::string_view(name).starts_with("Vulkan.CreateGraphicsPipelines")) {
            std::lock_guard<std::mutex> lock(mMutex);
            histograms.push_back(name);
        }
    }
    platform::CachingInterface* GetBlobCacheHooks() override { return this; }
    // Returns the stored size whether or not it copied, and 0 for a miss. With a 100-byte entry, a
    // null value or a 50-byte buffer gets 100 back and no bytes, while a 100-byte buffer is
    // filled.
    size_t LoadData(const void* key, size_t keySize, void* value, size_t valueSize) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // The string is built with an explicit length, since a binary key may contain zero bytes.
        auto it = blobs.find(std::string(static_cast<const char*>(key), keySize));
        if (it == blobs.end()) {
            return 0;
        }
        if (value != nullptr && valueSize >= it->second.size()) {
            std::memcpy(value, it->second.data(), it->second.size());
        }
        return it->second.size();
    }
    void StoreData(const void* key, size_t keySize, const void* value, size_t valueSize) override {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto* bytes = static_cast<const uint8_t*>(value);
        const std::string keyBytes(static_cast<const char*>(key), keySize);
        // A second store under the same key replaces the blob but still adds to storedKeys below,
        // so repeated stores stay visible.
        blobs[keyBytes].assign(bytes, bytes + valueSize);
        storedKeys.push_back(keyBytes);
    }

    // Held by the overrides while they touch the containers below.
    std::mutex mMutex;
    std::vector<std::string> histograms;
    std::map<std::string, std::vector<uint8_t>> blobs;
    // Keys in the order of their stores, repeats included. The tests count here, because blobs
    // holds one entry per key however often it was written.
    std::vector<std::string> storedKeys;

  private:
    double mNow = 1.0;
};

// Takes the place of the driver's function and leaves the output handle unwritten. Its signature
// has to match the Vulkan function pointer type it is assigned to.
VKAPI_ATTR VkResult VKAPI_CALL FailCreatePipelineCache(VkDevice,
                                                       const VkPipelineCacheCreateInfo*,
                                                       const VkAllocationCallbacks*,
                                                       VkPipelineCache*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// The driver's cache data followed by `gCachePadding` zero bytes: lets a
// test grow the data as a driver that caches compute pipelines would
// (lavapipe's stays at its header).
PFN_vkGetPipelineCacheData gRealGetPipelineCacheData = nullptr;
// A global, like the pointer above, because a Vulkan entry point has no room for user data. The
// value outlives a test, so each test that installs the padded function first sets it to 0.
size_t gCachePadding = 0;

// Keeps Vulkan's two-call pattern for the padded data. With 32 real bytes and a padding of 64, the
// size query gives 96, and the second call with that capacity writes the 32 bytes followed by 64
// zeros.
VKAPI_ATTR VkResult VKAPI_CALL PaddedGetPipelineCacheData(VkDevice device,
                                                          VkPipelineCache cache,
                                                          size_t* size,
                                                          void* data) {
    size_t realSize = 0;
    VkResult result = gRealGetPipelineCacheData(device, cache, &realSize, nullptr);
    if (result != VK_SUCCESS || data == nullptr) {
        *size = realSize + gCachePadding;
        return result;
    }
    // A temporary buffer lets the driver see a size that fits its own data and not the padded one.
    std::vector<uint8_t> bytes(realSize);
    result = gRealGetPipelineCacheData(device, cache, &realSize, bytes.data());
    const size_t capacity = *size;
    // Clearing the whole capacity first produces the padding; the copy then overwrites the front.
    std::memset(data, 0, capacity);
    std::memcpy(data, bytes.data(), std::min(capacity, realSize));
    *size = std::min(capacity, realSize + gCachePadding);
    return result;
}

// The entry points differ in one constant, so they share a layout but give different SPIR-V.
constexpr char kIncrementShader[] = R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn main() { data[0] = data[0] + 1u; }
@compute @workgroup_size(1) fn other() { data[0] = data[0] + 2u; }
)";

// Both fragment entry points go with the same vertex stage, so a change of key between them comes
// from the fragment stage alone.
constexpr char kDrawShader[] = R"(
@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }
@fragment fn other() -> @location(0) vec4f { return vec4f(0.5); }
)";

// Owns the handles that its helpers make: they are collected in vectors and released in TearDown,
// so a test may ignore what a helper returns.
class VulkanPipelineCacheTest : public VulkanDeviceTest {
  protected:
    VulkanPipelineCacheTest() {
        // GoogleTest runs the constructor before SetUp, so both settings are in place by then. The
        // platform is a member and therefore outlives TearDown.
        mPlatform = &mCachePlatform;
        mDisabledToggles.push_back("vulkan_monolithic_pipeline_cache");
    }

    // Pipelines and modules go before the base class tears down its part. A test that releases
    // them itself must also clear the vectors, or they would be released twice here.
    void TearDown() override {
        for (WGPUComputePipeline pipeline : mPipelines) {
            Procs().computePipelineRelease(pipeline);
        }
        for (WGPURenderPipeline pipeline : mRenderPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        VulkanDeviceTest::TearDown();
    }

    // A compute pipeline of `entryPoint` on `device` with a new module and
    // the default layout; fails the test on any error.
    WGPUComputePipeline MakePipeline(WGPUDevice device, const char* entryPoint = "main") {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {kIncrementShader, WGPU_STRLEN};
        WGPUShaderModuleDescriptor moduleDescriptor = {};
        moduleDescriptor.nextInChain = &source.chain;
        WGPUShaderModule module = Procs().deviceCreateShaderModule(device, &moduleDescriptor);
        mModules.push_back(module);
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.compute.module = module;
        descriptor.compute.entryPoint = {entryPoint, WGPU_STRLEN};
        // An error scope catches one kind of error, so two are needed. Scopes form a stack, and
        // the loop below therefore pops the Internal one first.
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Internal);
        WGPUComputePipeline pipeline = Procs().deviceCreateComputePipeline(device, &descriptor);
        for (int i = 0; i < 2; ++i) {
            WGPUPopErrorScopeCallbackInfo popInfo = {};
            // This mode lets the callback run outside instanceProcessEvents, which this helper
            // does not call.
            popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
            popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView text,
                                  void*, void*) {
                // A length of WGPU_STRLEN marks a null-terminated string, so strlen has to measure
                // it; any other length is the byte count itself.
                EXPECT_EQ(type, WGPUErrorType_NoError) << std::string(
                    text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
            };
            Procs().devicePopErrorScope(device, popInfo);
        }
        // The vector keeps the reference that creation returned. The caller's copy of the handle
        // is good until TearDown or until the test releases the vector's entries.
        mPipelines.push_back(pipeline);
        return pipeline;
    }

    // A render pipeline drawing with fragment entry point `fragmentEntry`
    // into an RGBA8Unorm target, on `device` with a new module and the
    // default layout; fails the test on any error.
    WGPURenderPipeline MakeRenderPipeline(WGPUDevice device, const char* fragmentEntry = "fs") {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {kDrawShader, WGPU_STRLEN};
        WGPUShaderModuleDescriptor moduleDescriptor = {};
        moduleDescriptor.nextInChain = &source.chain;
        WGPUShaderModule module = Procs().deviceCreateShaderModule(device, &moduleDescriptor);
        mModules.push_back(module);
        WGPUColorTargetState target = {};
        target.format = WGPUTextureFormat_RGBA8Unorm;
        target.writeMask = WGPUColorWriteMask_All;
        WGPUFragmentState fragment = {};
        fragment.module = module;
        fragment.entryPoint = {fragmentEntry, WGPU_STRLEN};
        fragment.targetCount = 1;
        // The descriptor refers to target and fragment by pointer, so these locals have to stay
        // alive until the create call returns.
        fragment.targets = &target;
        WGPURenderPipelineDescriptor descriptor = {};
        descriptor.vertex.module = module;
        descriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
        // No test draws with the pipeline, so the topology matters here only as pipeline state.
        descriptor.primitive.topology = WGPUPrimitiveTopology_PointList;
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFFFFFF;
        descriptor.fragment = &fragment;
        // The same pair of scopes as in MakePipeline, popped in reverse order below.
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Internal);
        WGPURenderPipeline pipeline = Procs().deviceCreateRenderPipeline(device, &descriptor);
        for (int i = 0; i < 2; ++i) {
            WGPUPopErrorScopeCallbackInfo popInfo = {};
            popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
            popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView text,
                                  void*, void*) {
                EXPECT_EQ(type, WGPUErrorType_NoError) << std::string(
                    text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
            };
            Procs().devicePopErrorScope(device, popInfo);
        }
        mRenderPipelines.push_back(pipeline);
        return pipeline;
    }

    // Reads the key from the native object behind the C handle, so the pipeline must still be
    // held.
    static const CacheKey& KeyOf(WGPUComputePipeline pipeline) {
        return FromAPI(pipeline)->GetCacheKey();
    }
    static const CacheKey& KeyOf(WGPURenderPipeline pipeline) {
        return FromAPI(pipeline)->GetCacheKey();
    }

    // How many of the stores were made under `key`.
    size_t StoresUnder(const CacheKey& key) {
        // Gives the key the same form as StoreData records, so that the two can be compared
        // directly.
        const std::string keyBytes(key.begin(), key.end());
        size_t count = 0;
        for (const std::string& stored : mCachePlatform.storedKeys) {
            count += stored == keyBytes ? 1 : 0;
        }
        return count;
    }

    // One instance serves both devices in the two-device tests, which is how the second device
    // finds what the first one stored.
    PipelineCachePlatform mCachePlatform;
    std::vector<WGPUComputePipeline> mPipelines;
    std::vector<WGPURenderPipeline> mRenderPipelines;
    std::vector<WGPUShaderModule> mModules;
};

// A miss stores the driver's cache data under the pipeline's key; the same
// pipeline on a second device sharing the blob cache hits and stores
// nothing.
TEST_F(VulkanPipelineCacheTest, MissStoresAndSecondDeviceHits) {
    // GoogleTest builds a new fixture for each test, so the blob cache starts empty and this
    // pipeline has to miss.
    WGPUComputePipeline first = MakePipeline(mDevice);
    EXPECT_EQ(mCachePlatform.histograms,
              std::vector<std::string>{"Vulkan.CreateComputePipelines.CacheMiss"});
    EXPECT_EQ(StoresUnder(KeyOf(first)), 1u);
    // Taken after the first pipeline, so its own stores are already counted and any increase comes
    // from the second device.
    const size_t storesBefore = mCachePlatform.storedKeys.size();

    std::string message;
    // The toggle is named again so that this device runs in the same mode as mDevice; in the other
    // mode the pipeline keys are shorter and would not match.
    WGPUDevice second = CreateDevice({}, {"vulkan_monolithic_pipeline_cache"}, &message);
    ASSERT_NE(second, nullptr) << message;
    WGPUComputePipeline again = MakePipeline(second);
    EXPECT_EQ(KeyOf(again), KeyOf(first));
    EXPECT_EQ(mCachePlatform.histograms,
              (std::vector<std::string>{"Vulkan.CreateComputePipelines.CacheMiss",
                                        "Vulkan.CreateComputePipelines.CacheHit"}));
    // Neither the pipeline cache nor the SPIR-V (a hit as well) is stored.
    EXPECT_EQ(mCachePlatform.storedKeys.size(), storesBefore);

    // Objects of the second device are released before the device itself. The vectors also hold
    // those of mDevice, so all go together, and clearing them leaves nothing for TearDown to
    // release again.
    for (WGPUComputePipeline pipeline : mPipelines) {
        Procs().computePipelineRelease(pipeline);
    }
    mPipelines.clear();
    for (WGPUShaderModule module : mModules) {
        Procs().shaderModuleRelease(module);
    }
    mModules.clear();
    Procs().deviceRelease(second);
}

// The same for render pipelines: a miss stores under the pipeline's key, a
// second device sharing the blob cache hits and stores nothing.
TEST_F(VulkanPipelineCacheTest, RenderPipelineMissStoresAndSecondDeviceHits) {
    // The render path has its own histogram names, so this test expects no compute entries in the
    // record.
    WGPURenderPipeline first = MakeRenderPipeline(mDevice);
    EXPECT_EQ(mCachePlatform.histograms,
              std::vector<std::string>{"Vulkan.CreateGraphicsPipelines.CacheMiss"});
    EXPECT_EQ(StoresUnder(KeyOf(first)), 1u);
    const size_t storesBefore = mCachePlatform.storedKeys.size();

    std::string message;
    WGPUDevice second = CreateDevice({}, {"vulkan_monolithic_pipeline_cache"}, &message);
    ASSERT_NE(second, nullptr) << message;
    WGPURenderPipeline again = MakeRenderPipeline(second);
    EXPECT_EQ(KeyOf(again), KeyOf(first));
    // Another fragment shader: another key.
    EXPECT_NE(KeyOf(MakeRenderPipeline(second, "other")), KeyOf(first));
    EXPECT_EQ(mCachePlatform.histograms,
              (std::vector<std::string>{"Vulkan.CreateGraphicsPipelines.CacheMiss",
                                        "Vulkan.CreateGraphicsPipelines.CacheHit",
                                        "Vulkan.CreateGraphicsPipelines.CacheMiss"}));
    // Only the third pipeline's cache (and its SPIR-V) is stored.
    EXPECT_EQ(StoresUnder(KeyOf(first)), 1u);
    // A lower bound is enough, since this total mixes pipeline cache and SPIR-V entries. The check
    // above shows that the first key was not among the new stores.
    EXPECT_GT(mCachePlatform.storedKeys.size(), storesBefore);

    // The same early cleanup as in the compute test, needed because the second device is released
    // below.
    for (WGPURenderPipeline pipeline : mRenderPipelines) {
        Procs().renderPipelineRelease(pipeline);
    }
    mRenderPipelines.clear();
    for (WGPUShaderModule module : mModules) {
        Procs().shaderModuleRelease(module);
    }
    mModules.clear();
    Procs().deviceRelease(second);
}

// Each pipeline's key ends in what its VkPipeline depends on: two entry
// points of one module (different SPIR-V) get different keys, and both
// start with the driver's pipelineCacheUUID after the base key.
TEST_F(VulkanPipelineCacheTest, KeysDifferBySpirv) {
    // Each call makes a new module from the same source, so the entry point is the only difference
    // between the two pipelines.
    const CacheKey& mainKey = KeyOf(MakePipeline(mDevice, "main"));
    const CacheKey& otherKey = KeyOf(MakePipeline(mDevice, "other"));
    EXPECT_NE(mainKey, otherKey);
    const uint8_t* uuid = VkDevice()->GetDeviceInfo().properties.pipelineCacheUUID;
    const CacheKey& deviceKey = VkDevice()->GetCacheKey();
    // Type (4 bytes), the device's key, then the UUID.
    ASSERT_GT(mainKey.size(), 4 + deviceKey.size() + VK_UUID_SIZE);
    // With a device key of 100 bytes the UUID takes bytes 104 to 119, as VK_UUID_SIZE is 16. The
    // ASSERT_GT above keeps this range inside the key and demands at least one byte after it.
    EXPECT_EQ(std::vector<uint8_t>(mainKey.begin() + 4 + deviceKey.size(),
                                   mainKey.begin() + 4 + deviceKey.size() + VK_UUID_SIZE),
              std::vector<uint8_t>(uuid, uuid + VK_UUID_SIZE));
}

// A driver that cannot make the cache still makes the pipeline: the
// failure is logged, and nothing of the pipeline cache is stored.
TEST_F(VulkanPipelineCacheTest, FailingCacheCreationStillGivesAPipeline) {
    std::vector<std::string> logged;
    WGPULoggingCallbackInfo logging = {};
    // A lambda must capture nothing to convert to the C callback type, so the vector is passed
    // through userdata1.
    logging.callback = [](WGPULoggingType type, WGPUStringView text, void* userdata1, void*) {
        EXPECT_EQ(type, WGPULoggingType_Info);
        static_cast<std::vector<std::string>*>(userdata1)->emplace_back(
            text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
    };
    logging.userdata1 = &logged;
    Procs().deviceSetLoggingCallback(mDevice, logging);
    // Has to come before MakePipeline, because in this mode the pipeline cache is created along
    // with the pipeline.
    VkDevice()->GetMutableFunctionsForTesting()->CreatePipelineCache = FailCreatePipelineCache;
    WGPUComputePipeline pipeline = MakePipeline(mDevice);
    // Events are processed before logged is read, so that a message still waiting would be
    // counted.
    Procs().instanceProcessEvents(mInstance);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_NE(FromAPI(pipeline)->IsError(), true);
    // Without a handle WriteCacheDataImpl gives an empty blob, which must not turn into a store.
    EXPECT_EQ(StoresUnder(KeyOf(pipeline)), 0u);
    // The blob cache held nothing for this key, so the creation is recorded as a miss although no
    // VkPipelineCache was made.
    EXPECT_EQ(mCachePlatform.histograms,
              std::vector<std::string>{"Vulkan.CreateComputePipelines.CacheMiss"});
    // One pipeline means one attempt to make a cache, and so one message. ASSERT is needed because
    // logged[0] is read next.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("CreatePipelineCache failed with VK_ERROR_OUT_OF_HOST_MEMORY"),
              std::string::npos)
        << logged[0];
    // Takes the callback away before logged goes out of scope, since the device lives on until
    // TearDown and would otherwise keep a dangling pointer.
    Procs().deviceSetLoggingCallback(mDevice, {});
}

// The same failure on the render path: vkCreateGraphicsPipelines accepts a null VkPipelineCache,
// so only the stored data is lost.
TEST_F(VulkanPipelineCacheTest, FailingCacheCreationStillGivesARenderPipeline) {
    std::vector<std::string> logged;
    WGPULoggingCallbackInfo logging = {};
    logging.callback = [](WGPULoggingType type, WGPUStringView text, void* userdata1, void*) {
        EXPECT_EQ(type, WGPULoggingType_Info);
        static_cast<std::vector<std::string>*>(userdata1)->emplace_back(
            text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
    };
    logging.userdata1 = &logged;
    Procs().deviceSetLoggingCallback(mDevice, logging);
    VkDevice()->GetMutableFunctionsForTesting()->CreatePipelineCache = FailCreatePipelineCache;
    WGPURenderPipeline pipeline = MakeRenderPipeline(mDevice);
    Procs().instanceProcessEvents(mInstance);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_NE(FromAPI(pipeline)->IsError(), true);
    // The frontend object could exist with no Vulkan pipeline behind it, so the backend's handle
    // is checked as well.
    EXPECT_NE(static_cast<RenderPipeline*>(FromAPI(pipeline))->GetHandle(), VK_NULL_HANDLE);
    EXPECT_EQ(StoresUnder(KeyOf(pipeline)), 0u);
    EXPECT_EQ(mCachePlatform.histograms,
              std::vector<std::string>{"Vulkan.CreateGraphicsPipelines.CacheMiss"});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("CreatePipelineCache failed with VK_ERROR_OUT_OF_HOST_MEMORY"),
              std::string::npos)
        << logged[0];
    // As in the compute test, the callback must not outlive the vector it writes to.
    Procs().deviceSetLoggingCallback(mDevice, {});
}

// With vulkan_monolithic_pipeline_cache on, pipeline creation stores no
// cache data itself and pipeline keys are not extended.
class VulkanMonolithicPipelineCacheTest : public VulkanPipelineCacheTest {
  protected:
    // The base constructor has already run and put the toggle on the disabled list. Clearing that
    // list keeps the toggle from being both disabled and enabled; the platform set there stays in
    // use.
    VulkanMonolithicPipelineCacheTest() {
        mDisabledToggles.clear();
        mExtraToggles.push_back("vulkan_monolithic_pipeline_cache");
    }
};

// The device's idle-time work stores the device-wide cache once after
// pipelines were made through it, not again while nothing changed, nor when
// a pipeline left the cache's data size as it was; a pipeline that grew it
// is stored again.
TEST_F(VulkanMonolithicPipelineCacheTest, IdleTasksStoreOnlyWhenTheSizeChanged) {
    // Rebuilds the key of the device-wide entry by hand: the device's key followed by the UUID,
    // without the 4 type bytes that lead a pipeline's key. If the real layout changes, the counts
    // below stay at 0.
    std::vector<uint8_t> deviceWideKey = VkDevice()->GetCacheKey();
    const uint8_t* uuid = VkDevice()->GetDeviceInfo().properties.pipelineCacheUUID;
    deviceWideKey.insert(deviceWideKey.end(), uuid, uuid + VK_UUID_SIZE);
    const std::string keyBytes(deviceWideKey.begin(), deviceWideKey.end());
    // Counts this one key only, because SPIR-V entries land in storedKeys too.
    auto stores = [&] {
        size_t count = 0;
        for (const std::string& stored : mCachePlatform.storedKeys) {
            count += stored == keyBytes ? 1 : 0;
        }
        return count;
    };
    VulkanFunctions* fn = VkDevice()->GetMutableFunctionsForTesting();
    // The real function must be saved before the table entry is replaced. In the other order the
    // padded function would end up calling itself.
    gRealGetPipelineCacheData = fn->GetPipelineCacheData;
    gCachePadding = 0;
    fn->GetPipelineCacheData = PaddedGetPipelineCacheData;

    MakePipeline(mDevice, "main");
    // Making the pipeline must not store the shared cache; that waits for the idle-time work.
    EXPECT_EQ(stores(), 0u);
    VkDevice()->PerformIdleTasks();
    // With no blob loaded mLastDataSize is 0, so the first size the driver reports, unless it is 0
    // itself, counts as a change.
    EXPECT_EQ(stores(), 1u);
    // Nothing made since.
    VkDevice()->PerformIdleTasks();
    EXPECT_EQ(stores(), 1u);
    // Marked, but the data kept its size.
    MakePipeline(mDevice, "main");
    VkDevice()->PerformIdleTasks();
    // The size equals mLastDataSize, so WriteCacheDataImpl returns before it fetches any data.
    EXPECT_EQ(stores(), 1u);
    // Marked, and the data grew.
    gCachePadding = 64;
    // The new padding makes the size grow even if the driver adds nothing for this pipeline, for
    // example from 32 to 96 bytes.
    MakePipeline(mDevice, "other");
    VkDevice()->PerformIdleTasks();
    EXPECT_EQ(stores(), 2u);
    // The record holds a miss for each of the three pipelines, the repeated "main" included, and
    // idle-time work adds nothing to it.
    EXPECT_EQ(mCachePlatform.histograms,
              (std::vector<std::string>{"Vulkan.CreateComputePipelines.CacheMiss",
                                        "Vulkan.CreateComputePipelines.CacheMiss",
                                        "Vulkan.CreateComputePipelines.CacheMiss"}));
    // Puts the driver's own function back, so that teardown does not depend on the padding.
    fn->GetPipelineCacheData = gRealGetPipelineCacheData;
}

// Render pipelines go through the same device-wide cache: the idle-time
// work stores it once, and again only when its data size changed.
TEST_F(VulkanMonolithicPipelineCacheTest, RenderPipelinesAreStoredOnIdleOnlyWhenTheSizeChanged) {
    std::vector<uint8_t> deviceWideKey = VkDevice()->GetCacheKey();
    const uint8_t* uuid = VkDevice()->GetDeviceInfo().properties.pipelineCacheUUID;
    deviceWideKey.insert(deviceWideKey.end(), uuid, uuid + VK_UUID_SIZE);
    const std::string keyBytes(deviceWideKey.begin(), deviceWideKey.end());
    // std::count returns a signed type, which is why the checks below compare with 1 and not 1u.
    auto stores = [&] {
        return std::count(mCachePlatform.storedKeys.begin(), mCachePlatform.storedKeys.end(),
                          keyBytes);
    };
    VulkanFunctions* fn = VkDevice()->GetMutableFunctionsForTesting();
    // Saved first for the same reason as in the compute test: the padded function calls through
    // this pointer.
    gRealGetPipelineCacheData = fn->GetPipelineCacheData;
    gCachePadding = 0;
    fn->GetPipelineCacheData = PaddedGetPipelineCacheData;

    // Two different pipelines are made before any idle-time work, so the single store expected
    // below shows that both went into one cache.
    const WGPURenderPipeline first = MakeRenderPipeline(mDevice, "fs");
    const WGPURenderPipeline second = MakeRenderPipeline(mDevice, "other");
    // Nothing appended to the keys in this mode.
    EXPECT_EQ(KeyOf(first), KeyOf(second));
    EXPECT_EQ(stores(), 0);
    // Through the frontend's entry.
    FromAPI(mDevice)->PerformIdleTasks();
    EXPECT_EQ(stores(), 1);
    FromAPI(mDevice)->PerformIdleTasks();
    // No pipeline was made between the two calls, so the count has to stay where it was.
    EXPECT_EQ(stores(), 1);
    gCachePadding = 32;
    // Padding alone is not enough for this step: making a pipeline marks the cache, and the
    // idle-time work then finds 32 bytes more than it last stored.
    MakeRenderPipeline(mDevice, "fs");
    FromAPI(mDevice)->PerformIdleTasks();
    EXPECT_EQ(stores(), 2);
    fn->GetPipelineCacheData = gRealGetPipelineCacheData;
}

// In this mode a pipeline's key is its 4 type bytes plus the device's key, so a device key of 100
// bytes gives 104. Neither the UUID nor the SPIR-V is added, and the two entry points therefore
// share a key.
TEST_F(VulkanMonolithicPipelineCacheTest, CreationStoresNothingAndKeysStayShort) {
    const CacheKey& mainKey = KeyOf(MakePipeline(mDevice, "main"));
    const CacheKey& otherKey = KeyOf(MakePipeline(mDevice, "other"));
    EXPECT_EQ(mainKey, otherKey);
    // Looks for stores under the pipeline key alone, so the SPIR-V entries made along the way do
    // not disturb it.
    EXPECT_EQ(StoresUnder(mainKey), 0u);
    EXPECT_EQ(mainKey.size(), 4 + VkDevice()->GetCacheKey().size());
}

}  // namespace
}  // namespace velt::native::vulkan::pipeline_cache_test
