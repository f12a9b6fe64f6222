// The Api that Velt's native forwarders are built over: the served entries' implementations
// (NativeEntries_autogen.h, generated with the forwarders) and the device lock of the locking
// entries. Included where NativeProcTable is built.
#ifndef VELT_NATIVE_PROCTABLENATIVEAPI_H_
#define VELT_NATIVE_PROCTABLENATIVEAPI_H_

#include <type_traits>

#include "velt/native/DeviceLock.h"
#include "velt/native/NativeEntries_autogen.h"
#include "velt/native/ProcForwarders_autogen.h"

namespace velt::native {

// The entry's name as the C interface spells it ("wgpuDeviceCreateBuffer").
const char* ProcName(ProcId id);

// Logs at Error severity that the entry `id` has no native implementation yet.
void LogUnservedEntry(ProcId id);

// Logs at Error severity that the method entry `id` was called on a null object, which has no
// device to report to (NullArguments.cc).
void LogCallOnNullObject(ProcId id);

// Report that a non-nullable object argument of `method` is null, with `message`, through the path
// the method's own validation errors take (NullArguments.cc): an encoder's encoding context, which
// keeps the error for Finish; the device of a queue or shared memory (error scopes,
// uncaptured-error callback); the device or instance a surface reports to.
void ReportNullArgument(WGPUCommandEncoder encoder, const char* method, const char* message);
void ReportNullArgument(WGPUComputePassEncoder encoder, const char* method, const char* message);
void ReportNullArgument(WGPURenderPassEncoder encoder, const char* method, const char* message);
void ReportNullArgument(WGPURenderBundleEncoder encoder, const char* method, const char* message);
void ReportNullArgument(WGPUQueue queue, const char* method, const char* message);
void ReportNullArgument(WGPUSharedBufferMemory memory, const char* method, const char* message);
void ReportNullArgument(WGPUSharedTextureMemory memory, const char* method, const char* message);
void ReportNullArgument(WGPUSurface surface, const char* method, const char* message);

// What an entry returns for a call it refuses: an error status for the status results, null or
// zero for everything else.
template <typename R>
R InvalidCallResult() {
    if constexpr (std::is_same_v<R, WGPUStatus>) {
        return WGPUStatus_Error;
    } else if constexpr (std::is_same_v<R, WGPUWaitStatus>) {
        return WGPUWaitStatus_Error;
    } else {
        return R();
    }
}

// The device lock of a locking entry (Device.cc): the device's scoped lock, which locks nothing
// when the device has no mutex.
DeviceLockGuard LockDeviceForEntry(WGPUDevice device);
DeviceLockGuard LockQueueDeviceForEntry(WGPUQueue queue);
DeviceLockGuard LockBufferDeviceForEntry(WGPUBuffer buffer);
DeviceLockGuard LockTextureDeviceForEntry(WGPUTexture texture);
DeviceLockGuard LockTextureViewDeviceForEntry(WGPUTextureView view);
DeviceLockGuard LockBindGroupLayoutDeviceForEntry(WGPUBindGroupLayout layout);
DeviceLockGuard LockBindGroupDeviceForEntry(WGPUBindGroup bindGroup);
DeviceLockGuard LockExternalTextureDeviceForEntry(WGPUExternalTexture texture);
DeviceLockGuard LockQuerySetDeviceForEntry(WGPUQuerySet querySet);
DeviceLockGuard LockSamplerDeviceForEntry(WGPUSampler sampler);
DeviceLockGuard LockPipelineLayoutDeviceForEntry(WGPUPipelineLayout pipelineLayout);
DeviceLockGuard LockShaderModuleDeviceForEntry(WGPUShaderModule shaderModule);
DeviceLockGuard LockComputePipelineDeviceForEntry(WGPUComputePipeline pipeline);
DeviceLockGuard LockRenderPipelineDeviceForEntry(WGPURenderPipeline pipeline);
DeviceLockGuard LockCommandBufferDeviceForEntry(WGPUCommandBuffer commandBuffer);
DeviceLockGuard LockSharedTextureMemoryDeviceForEntry(WGPUSharedTextureMemory memory);
DeviceLockGuard LockSharedBufferMemoryDeviceForEntry(WGPUSharedBufferMemory memory);
DeviceLockGuard LockSharedFenceDeviceForEntry(WGPUSharedFence fence);
DeviceLockGuard LockRenderBundleDeviceForEntry(WGPURenderBundle bundle);

struct NativeApi {
    static DeviceLockGuard LockDevice(WGPUDevice device) { return LockDeviceForEntry(device); }
    static DeviceLockGuard LockOwningDevice(WGPUQueue queue) {
        return LockQueueDeviceForEntry(queue);
    }
    static DeviceLockGuard LockOwningDevice(WGPUBuffer buffer) {
        return LockBufferDeviceForEntry(buffer);
    }
    static DeviceLockGuard LockOwningDevice(WGPUTexture texture) {
        return LockTextureDeviceForEntry(texture);
    }
    static DeviceLockGuard LockOwningDevice(WGPUTextureView view) {
        return LockTextureViewDeviceForEntry(view);
    }
    static DeviceLockGuard LockOwningDevice(WGPUBindGroupLayout layout) {
        return LockBindGroupLayoutDeviceForEntry(layout);
    }
    static DeviceLockGuard LockOwningDevice(WGPUBindGroup bindGroup) {
        return LockBindGroupDeviceForEntry(bindGroup);
    }
    static DeviceLockGuard LockOwningDevice(WGPUExternalTexture texture) {
        return LockExternalTextureDeviceForEntry(texture);
    }
    static DeviceLockGuard LockOwningDevice(WGPUQuerySet querySet) {
        return LockQuerySetDeviceForEntry(querySet);
    }
    static DeviceLockGuard LockOwningDevice(WGPUSampler sampler) {
        return LockSamplerDeviceForEntry(sampler);
    }
    static DeviceLockGuard LockOwningDevice(WGPUPipelineLayout pipelineLayout) {
        return LockPipelineLayoutDeviceForEntry(pipelineLayout);
    }
    static DeviceLockGuard LockOwningDevice(WGPUShaderModule shaderModule) {
        return LockShaderModuleDeviceForEntry(shaderModule);
    }
    static DeviceLockGuard LockOwningDevice(WGPUComputePipeline pipeline) {
        return LockComputePipelineDeviceForEntry(pipeline);
    }
    static DeviceLockGuard LockOwningDevice(WGPURenderPipeline pipeline) {
        return LockRenderPipelineDeviceForEntry(pipeline);
    }
    static DeviceLockGuard LockOwningDevice(WGPUCommandBuffer commandBuffer) {
        return LockCommandBufferDeviceForEntry(commandBuffer);
    }
    static DeviceLockGuard LockOwningDevice(WGPUSharedTextureMemory memory) {
        return LockSharedTextureMemoryDeviceForEntry(memory);
    }
    static DeviceLockGuard LockOwningDevice(WGPUSharedBufferMemory memory) {
        return LockSharedBufferMemoryDeviceForEntry(memory);
    }
    static DeviceLockGuard LockOwningDevice(WGPUSharedFence fence) {
        return LockSharedFenceDeviceForEntry(fence);
    }
    static DeviceLockGuard LockOwningDevice(WGPURenderBundle bundle) {
        return LockRenderBundleDeviceForEntry(bundle);
    }
    // Objects of the other types land with their own lock overloads; until they exist no handle
    // of theirs can reach an entry.
    template <typename Handle>
    static DeviceLockGuard LockOwningDevice(Handle object) {
        return {};
    }

    // A method called on a null object has no device to report to: it logs and does nothing.
    // An entry that is not served yet logs that instead and returns zero, as it does for any
    // call.
    template <ProcId kId, typename R>
    static R CallOnNull() {
        if constexpr (NativeEntry<kId>::kServed) {
            LogCallOnNullObject(kId);
            return InvalidCallResult<R>();
        } else {
            LogUnservedEntry(kId);
            return R();
        }
    }

    // The error reaches the application's callbacks when the outermost entry returns, as the
    // method's own errors do.
    template <ProcId kId, typename R, typename Handle>
    static R RejectNullArgument(Handle object, const char* method, const char* message) {
        CallbackScope callbackScope;
        if constexpr (NativeEntry<kId>::kServed) {
            ReportNullArgument(object, method, message);
        } else {
            LogUnservedEntry(kId);
        }
        return InvalidCallResult<R>();
    }

    // Application callbacks delivered during the call run when the outermost entry of the
    // thread returns, after the forwarder released the device lock.
    template <ProcId kId, typename R, typename... Args>
    static R Call(Args... args) {
        CallbackScope callbackScope;
        if constexpr (NativeEntry<kId>::kServed) {
            return NativeEntry<kId>::Call(args...);
        } else {
            LogUnservedEntry(kId);
            return R();
        }
    }
};

}  // namespace velt::native

#endif  // VELT_NATIVE_PROCTABLENATIVEAPI_H_
