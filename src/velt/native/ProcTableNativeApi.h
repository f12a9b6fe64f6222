// The Api that Velt's native forwarders are built over: which entries are served, and the device
// lock of the locking entries. Included where NativeProcTable is built.
#ifndef VELT_NATIVE_PROCTABLENATIVEAPI_H_
#define VELT_NATIVE_PROCTABLENATIVEAPI_H_

#include <type_traits>

#include "velt/native/DeviceLock.h"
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

// An entry is served once code specialises NativeEntry for it with kServed = true and a static
// Call taking the entry's C arguments (the object handle first). The specialisation must be
// visible here, so the code that serves entries adds its header below. Unserved entries log and
// return a zero result, so every slot of the table can be called safely from the start.
template <ProcId kId>
struct NativeEntry {
    static constexpr bool kServed = false;
};

// Free functions that need no object (ProcTableFreeFunctions.cc).
#define VELT_SERVED_ENTRY(Id, Returns, ...)   \
    template <>                               \
    struct NativeEntry<ProcId::Id> {          \
        static constexpr bool kServed = true; \
        static Returns Call(__VA_ARGS__);     \
    }
VELT_SERVED_ENTRY(AdapterInfoFreeMembers, void, WGPUAdapterInfo info);
VELT_SERVED_ENTRY(AdapterPropertiesMemoryHeapsFreeMembers,
                  void,
                  WGPUAdapterPropertiesMemoryHeaps heaps);
VELT_SERVED_ENTRY(AdapterPropertiesSubgroupMatrixConfigsFreeMembers,
                  void,
                  WGPUAdapterPropertiesSubgroupMatrixConfigs configs);
VELT_SERVED_ENTRY(VeltDrmFormatCapabilitiesFreeMembers,
                  void,
                  WGPUVeltDrmFormatCapabilities capabilities);
VELT_SERVED_ENTRY(GetProcAddress, WGPUProc, WGPUStringView procName);
VELT_SERVED_ENTRY(SupportedFeaturesFreeMembers, void, WGPUSupportedFeatures features);
VELT_SERVED_ENTRY(SupportedWGSLLanguageFeaturesFreeMembers,
                  void,
                  WGPUSupportedWGSLLanguageFeatures features);
VELT_SERVED_ENTRY(SurfaceCapabilitiesFreeMembers, void, WGPUSurfaceCapabilities capabilities);

// The instance (Instance.cc).
VELT_SERVED_ENTRY(CreateInstance, WGPUInstance, const WGPUInstanceDescriptor* descriptor);
VELT_SERVED_ENTRY(GetInstanceCapabilities, WGPUStatus, WGPUInstanceCapabilities* capabilities);
VELT_SERVED_ENTRY(InstanceGetWGSLLanguageFeatures,
                  WGPUStatus,
                  WGPUInstance instance,
                  WGPUSupportedWGSLLanguageFeatures* features);
VELT_SERVED_ENTRY(InstanceHasWGSLLanguageFeature,
                  WGPUBool,
                  WGPUInstance instance,
                  WGPUWGSLLanguageFeatureName feature);
VELT_SERVED_ENTRY(InstanceProcessEvents, void, WGPUInstance instance);
VELT_SERVED_ENTRY(InstanceRequestAdapter,
                  WGPUFuture,
                  WGPUInstance instance,
                  const WGPURequestAdapterOptions* options,
                  WGPURequestAdapterCallbackInfo callbackInfo);
VELT_SERVED_ENTRY(InstanceWaitAny,
                  WGPUWaitStatus,
                  WGPUInstance instance,
                  size_t futureCount,
                  WGPUFutureWaitInfo* futures,
                  uint64_t timeoutNS);
VELT_SERVED_ENTRY(InstanceAddRef, void, WGPUInstance instance);
VELT_SERVED_ENTRY(InstanceRelease, void, WGPUInstance instance);

// Adapters (Adapter.cc).
VELT_SERVED_ENTRY(AdapterGetFeatures, void, WGPUAdapter adapter, WGPUSupportedFeatures* features);
VELT_SERVED_ENTRY(AdapterGetFormatCapabilities,
                  WGPUStatus,
                  WGPUAdapter adapter,
                  WGPUTextureFormat format,
                  WGPUVeltFormatCapabilities* capabilities);
VELT_SERVED_ENTRY(AdapterGetInfo, WGPUStatus, WGPUAdapter adapter, WGPUAdapterInfo* info);
VELT_SERVED_ENTRY(AdapterGetInstance, WGPUInstance, WGPUAdapter adapter);
VELT_SERVED_ENTRY(AdapterGetLimits, WGPUStatus, WGPUAdapter adapter, WGPULimits* limits);
VELT_SERVED_ENTRY(AdapterHasFeature, WGPUBool, WGPUAdapter adapter, WGPUFeatureName feature);
VELT_SERVED_ENTRY(AdapterAddRef, void, WGPUAdapter adapter);
VELT_SERVED_ENTRY(AdapterRelease, void, WGPUAdapter adapter);
VELT_SERVED_ENTRY(AdapterCreateDevice,
                  WGPUDevice,
                  WGPUAdapter adapter,
                  const WGPUDeviceDescriptor* descriptor);
VELT_SERVED_ENTRY(AdapterRequestDevice,
                  WGPUFuture,
                  WGPUAdapter adapter,
                  const WGPUDeviceDescriptor* descriptor,
                  WGPURequestDeviceCallbackInfo callbackInfo);

// Devices (Device.cc).
VELT_SERVED_ENTRY(DeviceDestroy, void, WGPUDevice device);
VELT_SERVED_ENTRY(DeviceForceLoss,
                  void,
                  WGPUDevice device,
                  WGPUDeviceLostReason type,
                  WGPUStringView message);
VELT_SERVED_ENTRY(DeviceGetAdapter, WGPUAdapter, WGPUDevice device);
VELT_SERVED_ENTRY(DeviceGetAdapterInfo, WGPUStatus, WGPUDevice device, WGPUAdapterInfo* info);
VELT_SERVED_ENTRY(DeviceGetFeatures, void, WGPUDevice device, WGPUSupportedFeatures* features);
VELT_SERVED_ENTRY(DeviceGetLimits, WGPUStatus, WGPUDevice device, WGPULimits* limits);
VELT_SERVED_ENTRY(DeviceGetLostFuture, WGPUFuture, WGPUDevice device);
VELT_SERVED_ENTRY(DeviceGetQueue, WGPUQueue, WGPUDevice device);
VELT_SERVED_ENTRY(DeviceHasFeature, WGPUBool, WGPUDevice device, WGPUFeatureName feature);
VELT_SERVED_ENTRY(DeviceInjectError,
                  void,
                  WGPUDevice device,
                  WGPUErrorType type,
                  WGPUStringView message);
VELT_SERVED_ENTRY(DevicePopErrorScope,
                  WGPUFuture,
                  WGPUDevice device,
                  WGPUPopErrorScopeCallbackInfo callbackInfo);
VELT_SERVED_ENTRY(DevicePushErrorScope, void, WGPUDevice device, WGPUErrorFilter filter);
VELT_SERVED_ENTRY(DeviceSetLabel, void, WGPUDevice device, WGPUStringView label);
VELT_SERVED_ENTRY(DeviceSetLoggingCallback,
                  void,
                  WGPUDevice device,
                  WGPULoggingCallbackInfo callbackInfo);
VELT_SERVED_ENTRY(DeviceTick, void, WGPUDevice device);
VELT_SERVED_ENTRY(DeviceAddRef, void, WGPUDevice device);
VELT_SERVED_ENTRY(DeviceRelease, void, WGPUDevice device);

// Buffers (Buffer.cc, BufferMapping.cc) and their creation (DeviceCreation.cc).
VELT_SERVED_ENTRY(DeviceCreateBuffer,
                  WGPUBuffer,
                  WGPUDevice device,
                  const WGPUBufferDescriptor* descriptor);
VELT_SERVED_ENTRY(DeviceCreateErrorBuffer,
                  WGPUBuffer,
                  WGPUDevice device,
                  const WGPUBufferDescriptor* descriptor);
VELT_SERVED_ENTRY(BufferDestroy, void, WGPUBuffer buffer);
VELT_SERVED_ENTRY(BufferGetConstMappedRange,
                  const void*,
                  WGPUBuffer buffer,
                  size_t offset,
                  size_t size);
VELT_SERVED_ENTRY(BufferGetMapState, WGPUBufferMapState, WGPUBuffer buffer);
VELT_SERVED_ENTRY(BufferGetMappedRange, void*, WGPUBuffer buffer, size_t offset, size_t size);
VELT_SERVED_ENTRY(BufferGetSize, uint64_t, WGPUBuffer buffer);
VELT_SERVED_ENTRY(BufferGetUsage, WGPUBufferUsage, WGPUBuffer buffer);
VELT_SERVED_ENTRY(BufferMapAsync,
                  WGPUFuture,
                  WGPUBuffer buffer,
                  WGPUMapMode mode,
                  size_t offset,
                  size_t size,
                  WGPUBufferMapCallbackInfo callbackInfo);
VELT_SERVED_ENTRY(BufferReadMappedRange,
                  WGPUStatus,
                  WGPUBuffer buffer,
                  size_t offset,
                  void* data,
                  size_t size);
VELT_SERVED_ENTRY(BufferSetLabel, void, WGPUBuffer buffer, WGPUStringView label);
VELT_SERVED_ENTRY(BufferUnmap, void, WGPUBuffer buffer);
VELT_SERVED_ENTRY(BufferWriteMappedRange,
                  WGPUStatus,
                  WGPUBuffer buffer,
                  size_t offset,
                  const void* data,
                  size_t size);
VELT_SERVED_ENTRY(BufferAddRef, void, WGPUBuffer buffer);
VELT_SERVED_ENTRY(BufferRelease, void, WGPUBuffer buffer);

// Queues (Queue.cc).
VELT_SERVED_ENTRY(QueueWriteBuffer,
                  void,
                  WGPUQueue queue,
                  WGPUBuffer buffer,
                  uint64_t bufferOffset,
                  const void* data,
                  size_t size);
VELT_SERVED_ENTRY(QueueSetLabel, void, WGPUQueue queue, WGPUStringView label);
VELT_SERVED_ENTRY(QueueSubmit,
                  void,
                  WGPUQueue queue,
                  size_t commandCount,
                  const WGPUCommandBuffer* commands);
VELT_SERVED_ENTRY(QueueCopyTextureForBrowser,
                  void,
                  WGPUQueue queue,
                  const WGPUTexelCopyTextureInfo* source,
                  const WGPUTexelCopyTextureInfo* destination,
                  const WGPUExtent3D* copySize,
                  const WGPUCopyTextureForBrowserOptions* options);
VELT_SERVED_ENTRY(QueueCopyExternalTextureForBrowser,
                  void,
                  WGPUQueue queue,
                  const WGPUImageCopyExternalTexture* source,
                  const WGPUTexelCopyTextureInfo* destination,
                  const WGPUExtent3D* copySize,
                  const WGPUCopyTextureForBrowserOptions* options);
VELT_SERVED_ENTRY(QueueWriteTexture,
                  void,
                  WGPUQueue queue,
                  const WGPUTexelCopyTextureInfo* destination,
                  const void* data,
                  size_t dataSize,
                  const WGPUTexelCopyBufferLayout* dataLayout,
                  const WGPUExtent3D* writeSize);
VELT_SERVED_ENTRY(QueueOnSubmittedWorkDone,
                  WGPUFuture,
                  WGPUQueue queue,
                  WGPUQueueWorkDoneCallbackInfo callbackInfo);
VELT_SERVED_ENTRY(QueueAddRef, void, WGPUQueue queue);
VELT_SERVED_ENTRY(QueueRelease, void, WGPUQueue queue);

// Surfaces (Surface.cc) and their creation by the instance.
VELT_SERVED_ENTRY(InstanceCreateSurface,
                  WGPUSurface,
                  WGPUInstance instance,
                  const WGPUSurfaceDescriptor* descriptor);
VELT_SERVED_ENTRY(SurfaceConfigure,
                  void,
                  WGPUSurface surface,
                  const WGPUSurfaceConfiguration* config);
VELT_SERVED_ENTRY(SurfaceGetCapabilities,
                  WGPUStatus,
                  WGPUSurface surface,
                  WGPUAdapter adapter,
                  WGPUSurfaceCapabilities* capabilities);
VELT_SERVED_ENTRY(SurfaceGetCurrentTexture,
                  void,
                  WGPUSurface surface,
                  WGPUSurfaceTexture* surfaceTexture);
VELT_SERVED_ENTRY(SurfacePresent, WGPUStatus, WGPUSurface surface);
VELT_SERVED_ENTRY(SurfaceSetLabel, void, WGPUSurface surface, WGPUStringView label);
VELT_SERVED_ENTRY(SurfaceUnconfigure, void, WGPUSurface surface);
VELT_SERVED_ENTRY(SurfaceAddRef, void, WGPUSurface surface);
VELT_SERVED_ENTRY(SurfaceRelease, void, WGPUSurface surface);

// Textures and their creation (Texture.cc), texture views (TextureView.cc).
VELT_SERVED_ENTRY(DeviceCreateTexture,
                  WGPUTexture,
                  WGPUDevice device,
                  const WGPUTextureDescriptor* descriptor);
VELT_SERVED_ENTRY(DeviceCreateErrorTexture,
                  WGPUTexture,
                  WGPUDevice device,
                  const WGPUTextureDescriptor* descriptor);
VELT_SERVED_ENTRY(DeviceValidateTextureDescriptor,
                  void,
                  WGPUDevice device,
                  const WGPUTextureDescriptor* descriptor);
VELT_SERVED_ENTRY(TextureCreateErrorView,
                  WGPUTextureView,
                  WGPUTexture texture,
                  const WGPUTextureViewDescriptor* descriptor);
VELT_SERVED_ENTRY(TextureCreateView,
                  WGPUTextureView,
                  WGPUTexture texture,
                  const WGPUTextureViewDescriptor* descriptor);
VELT_SERVED_ENTRY(TextureDestroy, void, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureGetDepthOrArrayLayers, uint32_t, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureGetDimension, WGPUTextureDimension, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureGetFormat, WGPUTextureFormat, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureGetHeight, uint32_t, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureGetMipLevelCount, uint32_t, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureGetSampleCount, uint32_t, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureGetUsage, WGPUTextureUsage, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureGetWidth, uint32_t, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureSetLabel, void, WGPUTexture texture, WGPUStringView label);
VELT_SERVED_ENTRY(TextureAddRef, void, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureRelease, void, WGPUTexture texture);
VELT_SERVED_ENTRY(TextureViewSetLabel, void, WGPUTextureView view, WGPUStringView label);
VELT_SERVED_ENTRY(TextureViewAddRef, void, WGPUTextureView view);
VELT_SERVED_ENTRY(TextureViewRelease, void, WGPUTextureView view);

// Bind group layouts (BindGroupLayout.cc), bind groups (BindGroup.cc) and external textures
// (ExternalTexture.cc).
VELT_SERVED_ENTRY(DeviceCreateBindGroupLayout,
                  WGPUBindGroupLayout,
                  WGPUDevice device,
                  const WGPUBindGroupLayoutDescriptor* descriptor);
VELT_SERVED_ENTRY(BindGroupLayoutSetLabel, void, WGPUBindGroupLayout layout, WGPUStringView label);
VELT_SERVED_ENTRY(BindGroupLayoutAddRef, void, WGPUBindGroupLayout layout);
VELT_SERVED_ENTRY(BindGroupLayoutRelease, void, WGPUBindGroupLayout layout);
VELT_SERVED_ENTRY(DeviceCreateBindGroup,
                  WGPUBindGroup,
                  WGPUDevice device,
                  const WGPUBindGroupDescriptor* descriptor);
VELT_SERVED_ENTRY(BindGroupSetLabel, void, WGPUBindGroup bindGroup, WGPUStringView label);
VELT_SERVED_ENTRY(BindGroupAddRef, void, WGPUBindGroup bindGroup);
VELT_SERVED_ENTRY(BindGroupRelease, void, WGPUBindGroup bindGroup);
VELT_SERVED_ENTRY(DeviceCreateExternalTexture,
                  WGPUExternalTexture,
                  WGPUDevice device,
                  const WGPUExternalTextureDescriptor* descriptor);
VELT_SERVED_ENTRY(DeviceCreateErrorExternalTexture, WGPUExternalTexture, WGPUDevice device);
VELT_SERVED_ENTRY(ExternalTextureDestroy, void, WGPUExternalTexture texture);
VELT_SERVED_ENTRY(ExternalTextureExpire, void, WGPUExternalTexture texture);
VELT_SERVED_ENTRY(ExternalTextureRefresh, void, WGPUExternalTexture texture);
VELT_SERVED_ENTRY(ExternalTextureSetLabel, void, WGPUExternalTexture texture, WGPUStringView label);
VELT_SERVED_ENTRY(ExternalTextureAddRef, void, WGPUExternalTexture texture);
VELT_SERVED_ENTRY(ExternalTextureRelease, void, WGPUExternalTexture texture);

// Samplers (Sampler.cc) and pipeline layouts (PipelineLayout.cc).
VELT_SERVED_ENTRY(DeviceCreateSampler,
                  WGPUSampler,
                  WGPUDevice device,
                  const WGPUSamplerDescriptor* descriptor);
VELT_SERVED_ENTRY(SamplerSetLabel, void, WGPUSampler sampler, WGPUStringView label);
VELT_SERVED_ENTRY(SamplerAddRef, void, WGPUSampler sampler);
VELT_SERVED_ENTRY(SamplerRelease, void, WGPUSampler sampler);
VELT_SERVED_ENTRY(DeviceCreatePipelineLayout,
                  WGPUPipelineLayout,
                  WGPUDevice device,
                  const WGPUPipelineLayoutDescriptor* descriptor);
VELT_SERVED_ENTRY(PipelineLayoutSetLabel,
                  void,
                  WGPUPipelineLayout pipelineLayout,
                  WGPUStringView label);
VELT_SERVED_ENTRY(PipelineLayoutAddRef, void, WGPUPipelineLayout pipelineLayout);
VELT_SERVED_ENTRY(PipelineLayoutRelease, void, WGPUPipelineLayout pipelineLayout);
// Shader modules (ShaderModule.cc) and their creation (ShaderModuleCreation.cc).
VELT_SERVED_ENTRY(DeviceCreateShaderModule,
                  WGPUShaderModule,
                  WGPUDevice device,
                  const WGPUShaderModuleDescriptor* descriptor);
VELT_SERVED_ENTRY(DeviceCreateErrorShaderModule,
                  WGPUShaderModule,
                  WGPUDevice device,
                  const WGPUShaderModuleDescriptor* descriptor,
                  WGPUStringView errorMessage);
VELT_SERVED_ENTRY(ShaderModuleGetCompilationInfo,
                  WGPUFuture,
                  WGPUShaderModule shaderModule,
                  WGPUCompilationInfoCallbackInfo callbackInfo);
VELT_SERVED_ENTRY(ShaderModuleSetLabel, void, WGPUShaderModule shaderModule, WGPUStringView label);
VELT_SERVED_ENTRY(ShaderModuleAddRef, void, WGPUShaderModule shaderModule);
VELT_SERVED_ENTRY(ShaderModuleRelease, void, WGPUShaderModule shaderModule);
// Compute pipelines (ComputePipeline.cc).
VELT_SERVED_ENTRY(DeviceCreateComputePipeline,
                  WGPUComputePipeline,
                  WGPUDevice device,
                  const WGPUComputePipelineDescriptor* descriptor);
VELT_SERVED_ENTRY(DeviceCreateComputePipelineAsync,
                  WGPUFuture,
                  WGPUDevice device,
                  const WGPUComputePipelineDescriptor* descriptor,
                  WGPUCreateComputePipelineAsyncCallbackInfo callbackInfo);
VELT_SERVED_ENTRY(ComputePipelineGetBindGroupLayout,
                  WGPUBindGroupLayout,
                  WGPUComputePipeline pipeline,
                  uint32_t groupIndex);
VELT_SERVED_ENTRY(ComputePipelineSetLabel,
                  void,
                  WGPUComputePipeline pipeline,
                  WGPUStringView label);
VELT_SERVED_ENTRY(ComputePipelineAddRef, void, WGPUComputePipeline pipeline);
VELT_SERVED_ENTRY(ComputePipelineRelease, void, WGPUComputePipeline pipeline);
// Render pipelines (RenderPipeline.cc).
VELT_SERVED_ENTRY(DeviceCreateRenderPipeline,
                  WGPURenderPipeline,
                  WGPUDevice device,
                  const WGPURenderPipelineDescriptor* descriptor);
VELT_SERVED_ENTRY(DeviceCreateRenderPipelineAsync,
                  WGPUFuture,
                  WGPUDevice device,
                  const WGPURenderPipelineDescriptor* descriptor,
                  WGPUCreateRenderPipelineAsyncCallbackInfo callbackInfo);
VELT_SERVED_ENTRY(RenderPipelineGetBindGroupLayout,
                  WGPUBindGroupLayout,
                  WGPURenderPipeline pipeline,
                  uint32_t groupIndex);
VELT_SERVED_ENTRY(RenderPipelineSetLabel, void, WGPURenderPipeline pipeline, WGPUStringView label);
VELT_SERVED_ENTRY(RenderPipelineAddRef, void, WGPURenderPipeline pipeline);
VELT_SERVED_ENTRY(RenderPipelineRelease, void, WGPURenderPipeline pipeline);
// Query sets (QuerySet.cc).
VELT_SERVED_ENTRY(DeviceCreateQuerySet,
                  WGPUQuerySet,
                  WGPUDevice device,
                  const WGPUQuerySetDescriptor* descriptor);
VELT_SERVED_ENTRY(QuerySetDestroy, void, WGPUQuerySet querySet);
VELT_SERVED_ENTRY(QuerySetGetCount, uint32_t, WGPUQuerySet querySet);
VELT_SERVED_ENTRY(QuerySetGetType, WGPUQueryType, WGPUQuerySet querySet);
VELT_SERVED_ENTRY(QuerySetSetLabel, void, WGPUQuerySet querySet, WGPUStringView label);
VELT_SERVED_ENTRY(QuerySetAddRef, void, WGPUQuerySet querySet);
VELT_SERVED_ENTRY(QuerySetRelease, void, WGPUQuerySet querySet);
// Command encoders (CommandEncoder.cc, CopyCommands.cc, QueryResolution.cc) and command buffers
// (CommandBuffer.cc).
VELT_SERVED_ENTRY(DeviceCreateCommandEncoder,
                  WGPUCommandEncoder,
                  WGPUDevice device,
                  const WGPUCommandEncoderDescriptor* descriptor);
VELT_SERVED_ENTRY(CommandEncoderClearBuffer,
                  void,
                  WGPUCommandEncoder encoder,
                  WGPUBuffer buffer,
                  uint64_t offset,
                  uint64_t size);
VELT_SERVED_ENTRY(CommandEncoderCopyBufferToBuffer,
                  void,
                  WGPUCommandEncoder encoder,
                  WGPUBuffer source,
                  uint64_t sourceOffset,
                  WGPUBuffer destination,
                  uint64_t destinationOffset,
                  uint64_t size);
VELT_SERVED_ENTRY(CommandEncoderCopyBufferToTexture,
                  void,
                  WGPUCommandEncoder encoder,
                  const WGPUTexelCopyBufferInfo* source,
                  const WGPUTexelCopyTextureInfo* destination,
                  const WGPUExtent3D* copySize);
VELT_SERVED_ENTRY(CommandEncoderCopyTextureToBuffer,
                  void,
                  WGPUCommandEncoder encoder,
                  const WGPUTexelCopyTextureInfo* source,
                  const WGPUTexelCopyBufferInfo* destination,
                  const WGPUExtent3D* copySize);
VELT_SERVED_ENTRY(CommandEncoderCopyTextureToTexture,
                  void,
                  WGPUCommandEncoder encoder,
                  const WGPUTexelCopyTextureInfo* source,
                  const WGPUTexelCopyTextureInfo* destination,
                  const WGPUExtent3D* copySize);
VELT_SERVED_ENTRY(CommandEncoderFinish,
                  WGPUCommandBuffer,
                  WGPUCommandEncoder encoder,
                  const WGPUCommandBufferDescriptor* descriptor);
VELT_SERVED_ENTRY(CommandEncoderInjectValidationError,
                  void,
                  WGPUCommandEncoder encoder,
                  WGPUStringView message);
VELT_SERVED_ENTRY(CommandEncoderInsertDebugMarker,
                  void,
                  WGPUCommandEncoder encoder,
                  WGPUStringView markerLabel);
VELT_SERVED_ENTRY(CommandEncoderPopDebugGroup, void, WGPUCommandEncoder encoder);
VELT_SERVED_ENTRY(CommandEncoderPushDebugGroup,
                  void,
                  WGPUCommandEncoder encoder,
                  WGPUStringView groupLabel);
VELT_SERVED_ENTRY(CommandEncoderWriteBuffer,
                  void,
                  WGPUCommandEncoder encoder,
                  WGPUBuffer buffer,
                  uint64_t bufferOffset,
                  const uint8_t* data,
                  uint64_t size);
VELT_SERVED_ENTRY(CommandEncoderResolveQuerySet,
                  void,
                  WGPUCommandEncoder encoder,
                  WGPUQuerySet querySet,
                  uint32_t firstQuery,
                  uint32_t queryCount,
                  WGPUBuffer destination,
                  uint64_t destinationOffset);
VELT_SERVED_ENTRY(CommandEncoderWriteTimestamp,
                  void,
                  WGPUCommandEncoder encoder,
                  WGPUQuerySet querySet,
                  uint32_t queryIndex);
VELT_SERVED_ENTRY(CommandEncoderSetLabel, void, WGPUCommandEncoder encoder, WGPUStringView label);
VELT_SERVED_ENTRY(CommandEncoderAddRef, void, WGPUCommandEncoder encoder);
VELT_SERVED_ENTRY(CommandEncoderRelease, void, WGPUCommandEncoder encoder);
VELT_SERVED_ENTRY(CommandBufferSetLabel,
                  void,
                  WGPUCommandBuffer commandBuffer,
                  WGPUStringView label);
VELT_SERVED_ENTRY(CommandBufferAddRef, void, WGPUCommandBuffer commandBuffer);
VELT_SERVED_ENTRY(CommandBufferRelease, void, WGPUCommandBuffer commandBuffer);
// Shared memory and fences (SharedTextureMemory.cc, SharedBufferMemory.cc, SharedFence.cc) and
// the FreeMembers of their end-access states (SharedResourceMemory.cc).
VELT_SERVED_ENTRY(DeviceImportSharedTextureMemory,
                  WGPUSharedTextureMemory,
                  WGPUDevice device,
                  const WGPUSharedTextureMemoryDescriptor* descriptor);
VELT_SERVED_ENTRY(SharedTextureMemoryBeginAccess,
                  WGPUStatus,
                  WGPUSharedTextureMemory memory,
                  WGPUTexture texture,
                  const WGPUSharedTextureMemoryBeginAccessDescriptor* descriptor);
VELT_SERVED_ENTRY(SharedTextureMemoryCreateTexture,
                  WGPUTexture,
                  WGPUSharedTextureMemory memory,
                  const WGPUTextureDescriptor* descriptor);
VELT_SERVED_ENTRY(SharedTextureMemoryEndAccess,
                  WGPUStatus,
                  WGPUSharedTextureMemory memory,
                  WGPUTexture texture,
                  WGPUSharedTextureMemoryEndAccessState* state);
VELT_SERVED_ENTRY(SharedTextureMemoryGetProperties,
                  WGPUStatus,
                  WGPUSharedTextureMemory memory,
                  WGPUSharedTextureMemoryProperties* properties);
VELT_SERVED_ENTRY(SharedTextureMemoryIsDeviceLost, WGPUBool, WGPUSharedTextureMemory memory);
VELT_SERVED_ENTRY(SharedTextureMemorySetLabel,
                  void,
                  WGPUSharedTextureMemory memory,
                  WGPUStringView label);
VELT_SERVED_ENTRY(SharedTextureMemoryAddRef, void, WGPUSharedTextureMemory memory);
VELT_SERVED_ENTRY(SharedTextureMemoryRelease, void, WGPUSharedTextureMemory memory);
VELT_SERVED_ENTRY(DeviceImportSharedBufferMemory,
                  WGPUSharedBufferMemory,
                  WGPUDevice device,
                  const WGPUSharedBufferMemoryDescriptor* descriptor);
VELT_SERVED_ENTRY(SharedBufferMemoryBeginAccess,
                  WGPUStatus,
                  WGPUSharedBufferMemory memory,
                  WGPUBuffer buffer,
                  const WGPUSharedBufferMemoryBeginAccessDescriptor* descriptor);
VELT_SERVED_ENTRY(SharedBufferMemoryCreateBuffer,
                  WGPUBuffer,
                  WGPUSharedBufferMemory memory,
                  const WGPUBufferDescriptor* descriptor);
VELT_SERVED_ENTRY(SharedBufferMemoryEndAccess,
                  WGPUStatus,
                  WGPUSharedBufferMemory memory,
                  WGPUBuffer buffer,
                  WGPUSharedBufferMemoryEndAccessState* state);
VELT_SERVED_ENTRY(SharedBufferMemoryGetProperties,
                  WGPUStatus,
                  WGPUSharedBufferMemory memory,
                  WGPUSharedBufferMemoryProperties* properties);
VELT_SERVED_ENTRY(SharedBufferMemoryIsDeviceLost, WGPUBool, WGPUSharedBufferMemory memory);
VELT_SERVED_ENTRY(SharedBufferMemorySetLabel,
                  void,
                  WGPUSharedBufferMemory memory,
                  WGPUStringView label);
VELT_SERVED_ENTRY(SharedBufferMemoryAddRef, void, WGPUSharedBufferMemory memory);
VELT_SERVED_ENTRY(SharedBufferMemoryRelease, void, WGPUSharedBufferMemory memory);
VELT_SERVED_ENTRY(DeviceImportSharedFence,
                  WGPUSharedFence,
                  WGPUDevice device,
                  const WGPUSharedFenceDescriptor* descriptor);
VELT_SERVED_ENTRY(SharedFenceExportInfo,
                  void,
                  WGPUSharedFence fence,
                  WGPUSharedFenceExportInfo* info);
VELT_SERVED_ENTRY(SharedFenceAddRef, void, WGPUSharedFence fence);
VELT_SERVED_ENTRY(SharedFenceRelease, void, WGPUSharedFence fence);
VELT_SERVED_ENTRY(SharedTextureMemoryEndAccessStateFreeMembers,
                  void,
                  WGPUSharedTextureMemoryEndAccessState state);
VELT_SERVED_ENTRY(SharedBufferMemoryEndAccessStateFreeMembers,
                  void,
                  WGPUSharedBufferMemoryEndAccessState state);
// Compute passes (PassBegin.cc, ComputePassEncoder.cc).
VELT_SERVED_ENTRY(CommandEncoderBeginComputePass,
                  WGPUComputePassEncoder,
                  WGPUCommandEncoder encoder,
                  const WGPUComputePassDescriptor* descriptor);
VELT_SERVED_ENTRY(ComputePassEncoderDispatchWorkgroups,
                  void,
                  WGPUComputePassEncoder encoder,
                  uint32_t workgroupCountX,
                  uint32_t workgroupCountY,
                  uint32_t workgroupCountZ);
VELT_SERVED_ENTRY(ComputePassEncoderDispatchWorkgroupsIndirect,
                  void,
                  WGPUComputePassEncoder encoder,
                  WGPUBuffer indirectBuffer,
                  uint64_t indirectOffset);
VELT_SERVED_ENTRY(ComputePassEncoderSetPipeline,
                  void,
                  WGPUComputePassEncoder encoder,
                  WGPUComputePipeline pipeline);
VELT_SERVED_ENTRY(ComputePassEncoderSetBindGroup,
                  void,
                  WGPUComputePassEncoder encoder,
                  uint32_t groupIndex,
                  WGPUBindGroup group,
                  size_t dynamicOffsetCount,
                  const uint32_t* dynamicOffsets);
VELT_SERVED_ENTRY(ComputePassEncoderWriteTimestamp,
                  void,
                  WGPUComputePassEncoder encoder,
                  WGPUQuerySet querySet,
                  uint32_t queryIndex);
VELT_SERVED_ENTRY(ComputePassEncoderInsertDebugMarker,
                  void,
                  WGPUComputePassEncoder encoder,
                  WGPUStringView markerLabel);
VELT_SERVED_ENTRY(ComputePassEncoderPushDebugGroup,
                  void,
                  WGPUComputePassEncoder encoder,
                  WGPUStringView groupLabel);
VELT_SERVED_ENTRY(ComputePassEncoderPopDebugGroup, void, WGPUComputePassEncoder encoder);
VELT_SERVED_ENTRY(ComputePassEncoderSetImmediateData,
                  void,
                  WGPUComputePassEncoder encoder,
                  uint32_t offset,
                  const void* data,
                  size_t size);
VELT_SERVED_ENTRY(ComputePassEncoderEnd, void, WGPUComputePassEncoder encoder);
VELT_SERVED_ENTRY(ComputePassEncoderSetLabel,
                  void,
                  WGPUComputePassEncoder encoder,
                  WGPUStringView label);
VELT_SERVED_ENTRY(ComputePassEncoderAddRef, void, WGPUComputePassEncoder encoder);
VELT_SERVED_ENTRY(ComputePassEncoderRelease, void, WGPUComputePassEncoder encoder);
// Render passes (PassBegin.cc, RenderPassEncoder.cc).
VELT_SERVED_ENTRY(CommandEncoderBeginRenderPass,
                  WGPURenderPassEncoder,
                  WGPUCommandEncoder encoder,
                  const WGPURenderPassDescriptor* descriptor);
VELT_SERVED_ENTRY(RenderPassEncoderDraw,
                  void,
                  WGPURenderPassEncoder encoder,
                  uint32_t vertexCount,
                  uint32_t instanceCount,
                  uint32_t firstVertex,
                  uint32_t firstInstance);
VELT_SERVED_ENTRY(RenderPassEncoderDrawIndexed,
                  void,
                  WGPURenderPassEncoder encoder,
                  uint32_t indexCount,
                  uint32_t instanceCount,
                  uint32_t firstIndex,
                  int32_t baseVertex,
                  uint32_t firstInstance);
VELT_SERVED_ENTRY(RenderPassEncoderDrawIndirect,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPUBuffer indirectBuffer,
                  uint64_t indirectOffset);
VELT_SERVED_ENTRY(RenderPassEncoderDrawIndexedIndirect,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPUBuffer indirectBuffer,
                  uint64_t indirectOffset);
VELT_SERVED_ENTRY(RenderPassEncoderMultiDrawIndirect,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPUBuffer indirectBuffer,
                  uint64_t indirectOffset,
                  uint32_t maxDrawCount,
                  WGPUBuffer drawCountBuffer,
                  uint64_t drawCountBufferOffset);
VELT_SERVED_ENTRY(RenderPassEncoderMultiDrawIndexedIndirect,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPUBuffer indirectBuffer,
                  uint64_t indirectOffset,
                  uint32_t maxDrawCount,
                  WGPUBuffer drawCountBuffer,
                  uint64_t drawCountBufferOffset);
VELT_SERVED_ENTRY(RenderPassEncoderSetPipeline,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPURenderPipeline pipeline);
VELT_SERVED_ENTRY(RenderPassEncoderSetBindGroup,
                  void,
                  WGPURenderPassEncoder encoder,
                  uint32_t groupIndex,
                  WGPUBindGroup group,
                  size_t dynamicOffsetCount,
                  const uint32_t* dynamicOffsets);
VELT_SERVED_ENTRY(RenderPassEncoderSetIndexBuffer,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPUBuffer buffer,
                  WGPUIndexFormat format,
                  uint64_t offset,
                  uint64_t size);
VELT_SERVED_ENTRY(RenderPassEncoderSetVertexBuffer,
                  void,
                  WGPURenderPassEncoder encoder,
                  uint32_t slot,
                  WGPUBuffer buffer,
                  uint64_t offset,
                  uint64_t size);
VELT_SERVED_ENTRY(RenderPassEncoderSetViewport,
                  void,
                  WGPURenderPassEncoder encoder,
                  float x,
                  float y,
                  float width,
                  float height,
                  float minDepth,
                  float maxDepth);
VELT_SERVED_ENTRY(RenderPassEncoderSetScissorRect,
                  void,
                  WGPURenderPassEncoder encoder,
                  uint32_t x,
                  uint32_t y,
                  uint32_t width,
                  uint32_t height);
VELT_SERVED_ENTRY(RenderPassEncoderSetBlendConstant,
                  void,
                  WGPURenderPassEncoder encoder,
                  const WGPUColor* color);
VELT_SERVED_ENTRY(RenderPassEncoderSetStencilReference,
                  void,
                  WGPURenderPassEncoder encoder,
                  uint32_t reference);
VELT_SERVED_ENTRY(RenderPassEncoderBeginOcclusionQuery,
                  void,
                  WGPURenderPassEncoder encoder,
                  uint32_t queryIndex);
VELT_SERVED_ENTRY(RenderPassEncoderEndOcclusionQuery, void, WGPURenderPassEncoder encoder);
VELT_SERVED_ENTRY(RenderPassEncoderWriteTimestamp,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPUQuerySet querySet,
                  uint32_t queryIndex);
VELT_SERVED_ENTRY(RenderPassEncoderPixelLocalStorageBarrier, void, WGPURenderPassEncoder encoder);
VELT_SERVED_ENTRY(RenderPassEncoderInsertDebugMarker,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPUStringView markerLabel);
VELT_SERVED_ENTRY(RenderPassEncoderPushDebugGroup,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPUStringView groupLabel);
VELT_SERVED_ENTRY(RenderPassEncoderPopDebugGroup, void, WGPURenderPassEncoder encoder);
VELT_SERVED_ENTRY(RenderPassEncoderSetImmediateData,
                  void,
                  WGPURenderPassEncoder encoder,
                  uint32_t offset,
                  const void* data,
                  size_t size);
VELT_SERVED_ENTRY(RenderPassEncoderEnd, void, WGPURenderPassEncoder encoder);
VELT_SERVED_ENTRY(RenderPassEncoderSetLabel,
                  void,
                  WGPURenderPassEncoder encoder,
                  WGPUStringView label);
VELT_SERVED_ENTRY(RenderPassEncoderAddRef, void, WGPURenderPassEncoder encoder);
VELT_SERVED_ENTRY(RenderPassEncoderRelease, void, WGPURenderPassEncoder encoder);
// Render bundle encoders (RenderBundleEncoder.cc), render bundles (RenderBundle.cc) and their
// execution in a render pass (RenderPassEncoder.cc).
VELT_SERVED_ENTRY(DeviceCreateRenderBundleEncoder,
                  WGPURenderBundleEncoder,
                  WGPUDevice device,
                  const WGPURenderBundleEncoderDescriptor* descriptor);
VELT_SERVED_ENTRY(RenderBundleEncoderDraw,
                  void,
                  WGPURenderBundleEncoder encoder,
                  uint32_t vertexCount,
                  uint32_t instanceCount,
                  uint32_t firstVertex,
                  uint32_t firstInstance);
VELT_SERVED_ENTRY(RenderBundleEncoderDrawIndexed,
                  void,
                  WGPURenderBundleEncoder encoder,
                  uint32_t indexCount,
                  uint32_t instanceCount,
                  uint32_t firstIndex,
                  int32_t baseVertex,
                  uint32_t firstInstance);
VELT_SERVED_ENTRY(RenderBundleEncoderDrawIndirect,
                  void,
                  WGPURenderBundleEncoder encoder,
                  WGPUBuffer indirectBuffer,
                  uint64_t indirectOffset);
VELT_SERVED_ENTRY(RenderBundleEncoderDrawIndexedIndirect,
                  void,
                  WGPURenderBundleEncoder encoder,
                  WGPUBuffer indirectBuffer,
                  uint64_t indirectOffset);
VELT_SERVED_ENTRY(RenderBundleEncoderFinish,
                  WGPURenderBundle,
                  WGPURenderBundleEncoder encoder,
                  const WGPURenderBundleDescriptor* descriptor);
VELT_SERVED_ENTRY(RenderBundleEncoderInsertDebugMarker,
                  void,
                  WGPURenderBundleEncoder encoder,
                  WGPUStringView markerLabel);
VELT_SERVED_ENTRY(RenderBundleEncoderPushDebugGroup,
                  void,
                  WGPURenderBundleEncoder encoder,
                  WGPUStringView groupLabel);
VELT_SERVED_ENTRY(RenderBundleEncoderPopDebugGroup, void, WGPURenderBundleEncoder encoder);
VELT_SERVED_ENTRY(RenderBundleEncoderSetBindGroup,
                  void,
                  WGPURenderBundleEncoder encoder,
                  uint32_t groupIndex,
                  WGPUBindGroup group,
                  size_t dynamicOffsetCount,
                  const uint32_t* dynamicOffsets);
VELT_SERVED_ENTRY(RenderBundleEncoderSetImmediateData,
                  void,
                  WGPURenderBundleEncoder encoder,
                  uint32_t offset,
                  const void* data,
                  size_t size);
VELT_SERVED_ENTRY(RenderBundleEncoderSetIndexBuffer,
                  void,
                  WGPURenderBundleEncoder encoder,
                  WGPUBuffer buffer,
                  WGPUIndexFormat format,
                  uint64_t offset,
                  uint64_t size);
VELT_SERVED_ENTRY(RenderBundleEncoderSetPipeline,
                  void,
                  WGPURenderBundleEncoder encoder,
                  WGPURenderPipeline pipeline);
VELT_SERVED_ENTRY(RenderBundleEncoderSetVertexBuffer,
                  void,
                  WGPURenderBundleEncoder encoder,
                  uint32_t slot,
                  WGPUBuffer buffer,
                  uint64_t offset,
                  uint64_t size);
VELT_SERVED_ENTRY(RenderBundleEncoderSetLabel,
                  void,
                  WGPURenderBundleEncoder encoder,
                  WGPUStringView label);
VELT_SERVED_ENTRY(RenderBundleEncoderAddRef, void, WGPURenderBundleEncoder encoder);
VELT_SERVED_ENTRY(RenderBundleEncoderRelease, void, WGPURenderBundleEncoder encoder);
VELT_SERVED_ENTRY(RenderBundleSetLabel, void, WGPURenderBundle bundle, WGPUStringView label);
VELT_SERVED_ENTRY(RenderBundleAddRef, void, WGPURenderBundle bundle);
VELT_SERVED_ENTRY(RenderBundleRelease, void, WGPURenderBundle bundle);
VELT_SERVED_ENTRY(RenderPassEncoderExecuteBundles,
                  void,
                  WGPURenderPassEncoder encoder,
                  size_t bundleCount,
                  const WGPURenderBundle* bundles);
#undef VELT_SERVED_ENTRY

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
