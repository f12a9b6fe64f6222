// Which forwarders hold the device lock: built over a test Api whose device lock counts, every
// entry is called once and the entries that ran under the lock are compared with the fixed list.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ProcForwarders_autogen.h"

namespace velt::native {
namespace {

// The entries that run under the device lock, as the C interface fixes them.
const std::set<std::string> kLockingEntries = {
    "wgpuBindGroupSetLabel",
    "wgpuBindGroupLayoutSetLabel",
    "wgpuBufferDestroy",
    "wgpuBufferGetConstMappedRange",
    "wgpuBufferGetMapState",
    "wgpuBufferGetMappedRange",
    "wgpuBufferReadMappedRange",
    "wgpuBufferSetLabel",
    "wgpuBufferUnmap",
    "wgpuBufferWriteMappedRange",
    "wgpuCommandBufferSetLabel",
    "wgpuComputePipelineGetBindGroupLayout",
    "wgpuComputePipelineSetLabel",
    "wgpuDeviceCreateBindGroup",
    "wgpuDeviceCreateBindGroupLayout",
    "wgpuDeviceCreateCommandEncoder",
    "wgpuDeviceCreateErrorBuffer",
    "wgpuDeviceCreateErrorExternalTexture",
    "wgpuDeviceCreateErrorShaderModule",
    "wgpuDeviceCreateErrorTexture",
    "wgpuDeviceCreateExternalTexture",
    "wgpuDeviceCreatePipelineLayout",
    "wgpuDeviceCreateQuerySet",
    "wgpuDeviceCreateRenderBundleEncoder",
    "wgpuDeviceCreateSampler",
    "wgpuDeviceCreateTexture",
    "wgpuDeviceDestroy",
    "wgpuDeviceForceLoss",
    "wgpuDeviceGetTarnelHardwareBufferProperties",
    "wgpuDeviceGetAdapter",
    "wgpuDeviceGetAdapterInfo",
    "wgpuDeviceGetFeatures",
    "wgpuDeviceGetLimits",
    "wgpuDeviceGetQueue",
    "wgpuDeviceHasFeature",
    "wgpuDeviceImportSharedBufferMemory",
    "wgpuDeviceImportSharedFence",
    "wgpuDeviceImportSharedTextureMemory",
    "wgpuDeviceInjectError",
    "wgpuDevicePushErrorScope",
    "wgpuDeviceSetLabel",
    "wgpuDeviceValidateTextureDescriptor",
    "wgpuExternalTextureDestroy",
    "wgpuExternalTextureExpire",
    "wgpuExternalTextureRefresh",
    "wgpuExternalTextureSetLabel",
    "wgpuPipelineLayoutSetLabel",
    "wgpuQuerySetDestroy",
    "wgpuQuerySetGetCount",
    "wgpuQuerySetGetType",
    "wgpuQuerySetSetLabel",
    "wgpuQueueCopyExternalTextureForBrowser",
    "wgpuQueueCopyTextureForBrowser",
    "wgpuQueueSetLabel",
    "wgpuQueueSubmit",
    "wgpuQueueWriteBuffer",
    "wgpuQueueWriteTexture",
    "wgpuRenderBundleSetLabel",
    "wgpuRenderPipelineGetBindGroupLayout",
    "wgpuRenderPipelineSetLabel",
    "wgpuSamplerSetLabel",
    "wgpuShaderModuleSetLabel",
    "wgpuSharedBufferMemoryBeginAccess",
    "wgpuSharedBufferMemoryCreateBuffer",
    "wgpuSharedBufferMemoryEndAccess",
    "wgpuSharedBufferMemoryGetProperties",
    "wgpuSharedBufferMemoryIsDeviceLost",
    "wgpuSharedBufferMemorySetLabel",
    "wgpuSharedFenceExportInfo",
    "wgpuSharedTextureMemoryBeginAccess",
    "wgpuSharedTextureMemoryCreateTexture",
    "wgpuSharedTextureMemoryEndAccess",
    "wgpuSharedTextureMemoryGetProperties",
    "wgpuSharedTextureMemoryIsDeviceLost",
    "wgpuSharedTextureMemorySetLabel",
    "wgpuTextureCreateErrorView",
    "wgpuTextureCreateView",
    "wgpuTextureDestroy",
    "wgpuTextureGetDepthOrArrayLayers",
    "wgpuTextureGetDimension",
    "wgpuTextureGetFormat",
    "wgpuTextureGetHeight",
    "wgpuTextureGetMipLevelCount",
    "wgpuTextureGetSampleCount",
    "wgpuTextureGetUsage",
    "wgpuTextureGetWidth",
    "wgpuTextureSetLabel",
    "wgpuTextureViewSetLabel",
};

constexpr uint32_t kDeviceTag = 0xDE1CE;
constexpr uint32_t kObjectTag = 0x0B7EC7;

struct CountingLock {
    int locks = 0;
    int unlocks = 0;
    int Held() const { return locks - unlocks; }
};

// Handles of the test Api: a device (with or without a lock, like a device created with or
// without implicit device synchronization) and an object owned by it. The tags catch a forwarder
// that asks for the device of a handle the wrong way.
struct TestDevice {
    uint32_t tag = kDeviceTag;
    CountingLock* lock = nullptr;
};
struct LockingTestObject {
    uint32_t tag = kObjectTag;
    TestDevice* device = nullptr;
};

struct CallRecord {
    ProcId id;
    int heldDuringCall;
};
std::vector<CallRecord> gCalls;
CountingLock* gLastLock = nullptr;

struct CountingApi {
    class DeviceLock {
      public:
        explicit DeviceLock(CountingLock* lock) : mLock(lock) {
            if (mLock != nullptr) {
                ++mLock->locks;
            }
        }
        DeviceLock(const DeviceLock&) = delete;
        DeviceLock& operator=(const DeviceLock&) = delete;
        ~DeviceLock() {
            if (mLock != nullptr) {
                ++mLock->unlocks;
            }
        }

      private:
        CountingLock* mLock;
    };

    static DeviceLock LockDevice(WGPUDevice handle) {
        auto* device = reinterpret_cast<TestDevice*>(handle);
        EXPECT_EQ(device->tag, kDeviceTag) << "LockDevice on a handle that is not a device";
        return DeviceLock(device->tag == kDeviceTag ? device->lock : nullptr);
    }
    template <typename Handle>
    static DeviceLock LockOwningDevice(Handle handle) {
        auto* object = reinterpret_cast<LockingTestObject*>(handle);
        EXPECT_EQ(object->tag, kObjectTag) << "LockOwningDevice on a device handle";
        return DeviceLock(object->tag == kObjectTag ? object->device->lock : nullptr);
    }

    template <ProcId kId, typename R, typename... Args>
    static R Call(Args...) {
        gCalls.push_back({kId, gLastLock != nullptr ? gLastLock->Held() : 0});
        return R();
    }
    // Every handle given here is an object, so no forwarder gets this far.
    template <ProcId kId, typename R>
    static R CallOnNull() {
        ADD_FAILURE() << "a forwarder took a handle for a null object";
        return R();
    }
    // The entries are called with null arguments, so those with arguments that must not be null
    // end here instead of in Call; the rejection reports to the device and so must hold its lock
    // like the call.
    template <ProcId kId, typename R, typename Handle>
    static R RejectNullArgument(Handle, const char*, const char*) {
        gCalls.push_back({kId, gLastLock != nullptr ? gLastLock->Held() : 0});
        return R();
    }
};

template <typename R, typename... Args>
void InvokeFunction(R (*fn)(Args...)) {
    fn(Args{}...);
}
template <typename R, typename Self, typename... Rest>
void InvokeMethod(R (*fn)(Self, Rest...), void* handle) {
    fn(reinterpret_cast<Self>(handle), Rest{}...);
}
template <size_t kSlot, typename Fn>
void InvokeEntry(Fn fn, TestDevice* device, LockingTestObject* object, bool isDevice) {
    if constexpr (kSlot < kProcFunctionCount) {
        InvokeFunction(fn);
    } else {
        InvokeMethod(fn, isDevice ? static_cast<void*>(device) : static_cast<void*>(object));
    }
}

constexpr VeltProcTable kCountingTable = MakeProcTable<CountingApi>();

// Calls the entry in `kSlot` of the test Api's table, on `device` or an object it owns.
template <size_t kSlot, auto kEntry>
void CallEntry(TestDevice* device, LockingTestObject* object, bool isDevice) {
    InvokeEntry<kSlot>(kEntry, device, object, isDevice);
}

struct EntryRow {
    const char* name;
    void (*call)(TestDevice*, LockingTestObject*, bool);
    bool isDevice;
};

// One row per entry, called in a loop at run time (a block per entry would make one huge function
// that compiles very slowly).
const EntryRow kEntryRows[] = {
#define ENTRY_ROW(slot, id, member, objectName)           \
    {"wgpu" #id, &CallEntry<slot, kCountingTable.member>, \
     std::string_view(#objectName) == "Device"},
    VELT_FOREACH_PROC(ENTRY_ROW)
#undef ENTRY_ROW
};

struct EntryResult {
    std::string name;
    int locks;
    int unlocks;
    std::vector<CallRecord> calls;
};

// Calls every entry of the test Api's table once, on `device` or an object it owns.
std::vector<EntryResult> CallEveryEntry(CountingLock* lock) {
    TestDevice device;
    device.lock = lock;
    LockingTestObject object;
    object.device = &device;
    gLastLock = lock;
    std::vector<EntryResult> results;
    for (const EntryRow& row : kEntryRows) {
        gCalls.clear();
        int locksBefore = lock != nullptr ? lock->locks : 0;
        int unlocksBefore = lock != nullptr ? lock->unlocks : 0;
        row.call(&device, &object, row.isDevice);
        results.push_back({row.name, (lock != nullptr ? lock->locks : 0) - locksBefore,
                           (lock != nullptr ? lock->unlocks : 0) - unlocksBefore, gCalls});
    }
    gLastLock = nullptr;
    return results;
}

TEST(ProcTableLockingTest, ExactlyTheMarkedEntriesHoldTheDeviceLockAroundTheCall) {
    CountingLock lock;
    std::vector<EntryResult> results = CallEveryEntry(&lock);
    ASSERT_EQ(results.size(), kProcCount);

    std::set<std::string> locked;
    for (size_t slot = 0; slot < results.size(); ++slot) {
        const EntryResult& result = results[slot];
        ASSERT_EQ(result.calls.size(), 1u) << result.name;
        EXPECT_EQ(result.calls[0].id, static_cast<ProcId>(slot)) << result.name;
        EXPECT_EQ(result.unlocks, result.locks) << result.name;
        EXPECT_LE(result.locks, 1) << result.name;
        EXPECT_EQ(result.calls[0].heldDuringCall, result.locks) << result.name;
        if (result.locks == 1) {
            locked.insert(result.name);
        }
    }
    EXPECT_EQ(kLockingEntries.size(), 88u);
    EXPECT_EQ(locked, kLockingEntries);
}

TEST(ProcTableLockingTest, WithoutADeviceLockEveryEntryRunsItsMethodUnlocked) {
    std::vector<EntryResult> results = CallEveryEntry(nullptr);
    ASSERT_EQ(results.size(), kProcCount);
    for (const EntryResult& result : results) {
        ASSERT_EQ(result.calls.size(), 1u) << result.name;
        EXPECT_EQ(result.calls[0].heldDuringCall, 0) << result.name;
    }
}

}  // namespace
}  // namespace velt::native
