// The null backend: a backend whose objects need no GPU. This file holds its
// connection, its one physical device and its device.
#ifndef VELT_NATIVE_NULL_DEVICENULL_H_
#define VELT_NATIVE_NULL_DEVICENULL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/BackendConnection.h"
#include "velt/native/Device.h"
#include "velt/native/PhysicalDevice.h"

namespace velt::native {
class InstanceBase;
}  // namespace velt::native

namespace velt::native::null {

// Answers every query with fixed values: vendor and device id 0, the name
// "Null backend", a CPU adapter, every feature, the core default limits and
// the limits its features bring.
class PhysicalDevice : public PhysicalDeviceBase {
  public:
    PhysicalDevice();

    bool SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                              InstanceBase* instance) const override;
    bool SupportsExternalImageImport() const override;
    void ApplyAdapterToggleDefaults(platform::Platform* platform,
                                    ToggleStates* adapterToggles) const override;
    void ApplyDeviceToggleDefaults(platform::Platform* platform,
                                   ToggleStates* deviceToggles) const override;
    void PopulateBackendProperties(const AdapterInfoExtensions& extensions) const override;
    // BGRA8Unorm, Fifo and Opaque for render attachments, for every surface
    // (SwapChainNull.cc).
    ResultOrError<PhysicalDeviceSurfaceCapabilities> GetSurfaceCapabilities(
        InstanceBase* instance,
        const Surface* surface) const override;

  protected:
    ~PhysicalDevice() override;

  private:
    MaybeError InitializeImpl() override;
    ResultOrError<Ref<DeviceBase>> CreateDeviceImpl(
        AdapterBase* adapter,
        const Unpacked<DeviceDescriptor>& descriptor,
        const ToggleStates& deviceToggles,
        Ref<DeviceBase::DeviceLostEvent>&& lostEvent) override;
    void InitializeSupportedFeaturesImpl() override;
    MaybeError InitializeSupportedLimitsImpl(CombinedLimits* limits) override;
    FeatureValidationResult ValidateFeatureSupportedWithTogglesImpl(
        wgpu::FeatureName feature,
        const ToggleStates& toggles) const override;
};

// A host copy that stands in for a GPU copy; it runs when the device next
// runs its pending operations and cannot fail.
class PendingOperation {
  public:
    virtual ~PendingOperation();
    virtual void Run() = 0;
};

// Creates every object on the host and accounts the bytes of its buffers and
// textures against a fixed budget. Tests derive from it to give other answers
// to the questions the frontend asks backends.
class Device : public DeviceBase {
  public:
    // The budget of the bytes of live buffers and textures.
    static constexpr uint64_t kMemoryBudget = 0x20000000;

    static ResultOrError<Ref<DeviceBase>> Create(AdapterBase* adapter,
                                                 const Unpacked<DeviceDescriptor>& descriptor,
                                                 const ToggleStates& deviceToggles,
                                                 Ref<DeviceLostEvent>&& lostEvent);

    // Fails with the OutOfMemory error "Out of memory." (usage unchanged)
    // when `bytes` more would exceed the budget.
    MaybeError IncrementMemoryUsage(uint64_t bytes);
    void ReleaseMemoryUsage(uint64_t bytes);
    uint64_t GetMemoryUsageForTesting() const { return mMemoryUsage; }

    // A null command buffer, which replays its copies at submission
    // (CommandBufferNull.cc).
    ResultOrError<Ref<CommandBufferBase>> CreateCommandBuffer(
        CommandEncoder* encoder,
        const CommandBufferDescriptor* descriptor) override;

    // The null device has no render passes of its own: the frontend's
    // expand draw stands in for ExpandResolveTexture.
    bool NeedsExpandResolveTextureEmulation() const override { return true; }

    void QueuePendingOperation(std::unique_ptr<PendingOperation> operation);
    // Runs the queued operations in order, then refreshes the completed
    // serial, whose error is the only one returned.
    MaybeError RunPendingOperations();
    void DropPendingOperations();

  protected:
    using DeviceBase::DeviceBase;
    ~Device() override;

    MaybeError Initialize(const Unpacked<DeviceDescriptor>& descriptor);

    // Asynchronous pipeline creations initialise their pipelines at once, on
    // the calling thread (ComputePipelineNull.cc, RenderPipelineNull.cc).
    void InitializeComputePipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<ComputePipelineBase>> event) override;
    void InitializeRenderPipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<RenderPipelineBase>> event) override;
    // Render pipelines (RenderPipelineNull.cc), initialised by the frontend
    // afterwards.
    ResultOrError<Ref<RenderPipelineBase>> CreateUninitializedRenderPipelineImpl(
        const Unpacked<RenderPipelineDescriptor>& descriptor) override;

  private:
    MaybeError TickImpl() override;
    void DestroyImpl() override;
    // Buffers (BufferNull.cc): the memory check, then a buffer with host
    // storage; staging copies are queued as pending operations.
    ResultOrError<Ref<BufferBase>> CreateBufferImpl(
        const Unpacked<BufferDescriptor>& descriptor) override;
    MaybeError CopyFromStagingToBufferImpl(BufferBase* source,
                                           uint64_t sourceOffset,
                                           BufferBase* destination,
                                           uint64_t destinationOffset,
                                           uint64_t size) override;
    // Staging uploads into textures are queued like those into buffers
    // (CommandBufferNull.cc).
    MaybeError CopyFromStagingToTextureImpl(BufferBase* source,
                                            const TexelCopyBufferLayout& layout,
                                            const TextureCopy& destination,
                                            const Extent3D& copySize) override;
    // Textures and views (TextureNull.cc): a texture's host storage is
    // charged to the budget and allocated at creation, which fails with
    // "Out of memory." as buffers do; views never fail.
    ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) override;
    ResultOrError<Ref<TextureViewBase>> CreateTextureViewImpl(
        TextureBase* texture,
        const Unpacked<TextureViewDescriptor>& descriptor) override;
    // Bind groups and their layouts (BindGroupNull.cc): never fail but for
    // the bind group's own initialisation.
    ResultOrError<Ref<BindGroupBase>> CreateBindGroupImpl(
        const BindGroupDescriptor* descriptor) override;
    ResultOrError<Ref<BindGroupLayoutInternalBase>> CreateBindGroupLayoutImpl(
        const BindGroupLayoutDescriptor* descriptor) override;
    // Samplers and pipeline layouts (SamplerNull.cc): never fail.
    ResultOrError<Ref<SamplerBase>> CreateSamplerImpl(const SamplerDescriptor* descriptor) override;
    ResultOrError<Ref<PipelineLayoutBase>> CreatePipelineLayoutImpl(
        const Unpacked<PipelineLayoutDescriptor>& descriptor) override;
    // Compute pipelines (ComputePipelineNull.cc), initialised by the
    // frontend afterwards.
    ResultOrError<Ref<ComputePipelineBase>> CreateUninitializedComputePipelineImpl(
        const ComputePipelineDescriptor* descriptor) override;
    // Query sets (QuerySetNull.cc): never fail.
    ResultOrError<Ref<QuerySetBase>> CreateQuerySetImpl(
        const QuerySetDescriptor* descriptor) override;
    // Staging uploads to textures (QueueNull.cc): no alignment needs.
    uint32_t GetCopyRowPitchAlignment() const override;
    uint64_t GetCopyOffsetAlignment() const override;
    // Swap chains (SwapChainNull.cc).
    ResultOrError<Ref<SwapChainBase>> CreateSwapChainImpl(
        Surface* surface,
        SwapChainBase* previous,
        const SurfaceConfiguration& configuration) override;

    std::vector<std::unique_ptr<PendingOperation>> mPendingOperations;
    uint64_t mMemoryUsage = 0;
};

// The null backend's connection: it discovers one physical device, made on
// the first discovery and shared by every later one.
class Backend final : public BackendConnection {
  public:
    explicit Backend(InstanceBase* instance);
    ~Backend() override;

    // Empty when the options force a fallback adapter: the null backend is
    // never the fallback.
    std::vector<Ref<PhysicalDeviceBase>> DiscoverPhysicalDevices(
        const WGPURequestAdapterOptions& options) override;

  private:
    Ref<PhysicalDevice> mPhysicalDevice;
};

// A new null backend connection for `instance`; it cannot fail.
std::unique_ptr<BackendConnection> Connect(InstanceBase* instance);

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_DEVICENULL_H_
