// The Direct3D 11 physical device: native device creation, features, limits
// by feature level, memory heaps and toggle defaults.
#include "velt/native/d3d11/PhysicalDeviceD3D11.h"

#include <algorithm>
#include <utility>

#include "velt/foundation/GpuInfo.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
#include "velt/native/Limits.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/BackendD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/PlatformFunctionsD3D11.h"
#include "velt/platform/Platform.h"

namespace velt::native::d3d11 {

namespace {

// D3D11 guarantees these at feature level 11.0 and above.
constexpr uint32_t kMaxUniformBuffersPerStage = 13;  // Slot 13 holds the built-in uniforms.
// 134217728 bytes. It limits only a single binding; maxBufferSize stays at the larger value below
// for every vendor.
constexpr uint64_t kMaxStorageBufferBindingSizeQualcomm = 128ull * 1024 * 1024;
// The ull suffix matters: 2 * 1024 * 1024 * 1024 is 2^31, one more than a 32-bit int can hold.
constexpr uint64_t kMaxStorageBufferBindingSize = 2ull * 1024 * 1024 * 1024;
// The platform's feature query that turns the IR road of the HLSL writer on.
constexpr uint32_t kPlatformFeatureUseLumoIR = 1;

}  // namespace

// Overwrites only the limits it names, so the caller must fill in defaults first. On an
// unsupported level the texture and vertex limits are already written while the UAV slot count is
// untouched, so the output is of no use after an error.
MaybeError ApplyFeatureLevelLimits(D3D_FEATURE_LEVEL featureLevel,
                                   uint32_t vendorId,
                                   CombinedLimits* limits,
                                   uint32_t* uavSlotCount) {
    WGPULimits& l = limits->standard;
    l.maxTextureDimension1D = D3D11_REQ_TEXTURE1D_U_DIMENSION;
    l.maxTextureDimension2D = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
    l.maxTextureDimension3D = D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION;
    l.maxTextureArrayLayers = D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION;
    l.maxVertexBuffers = 16;
    l.maxVertexAttributes = 30;

    // Storage buffers and textures are UAVs: 64 slots shared by every stage
    // from 11.1 (D3D11_1_UAV_SLOT_COUNT), 8 at 11.0 (D3D11_PS_CS_UAV_REGISTER_COUNT).
    uint32_t storagePerStage = 0;
    if (featureLevel >= D3D_FEATURE_LEVEL_11_1) {
        // 16 buffers and 16 textures make 32 UAVs for a stage, so a vertex and a fragment stage at
        // their limits fill the 64 shared slots exactly.
        storagePerStage = 16;
        *uavSlotCount = D3D11_1_UAV_SLOT_COUNT;
    } else if (featureLevel >= D3D_FEATURE_LEVEL_11_0) {
        // 4 buffers and 4 textures fill the 8 slots with a single stage.
        storagePerStage = 4;
        *uavSlotCount = D3D11_PS_CS_UAV_REGISTER_COUNT;
    } else {
        // CreateD3D11Device asks only for 11.1 and 11.0, so a lower level can reach this only with
        // a device supplied by the application.
        return VELT_VALIDATION_ERROR("Unsupported D3D feature level %u",
                                     static_cast<uint32_t>(featureLevel));
    }

    l.maxUniformBuffersPerShaderStage = kMaxUniformBuffersPerStage;
    l.maxStorageTexturesPerShaderStage = storagePerStage;
    l.maxStorageBuffersPerShaderStage = storagePerStage;
    l.maxStorageTexturesInFragmentStage = storagePerStage;
    l.maxStorageBuffersInFragmentStage = storagePerStage;
    l.maxStorageTexturesInVertexStage = storagePerStage;
    l.maxStorageBuffersInVertexStage = storagePerStage;
    l.maxDynamicStorageBuffersPerPipelineLayout = storagePerStage;
    l.maxSampledTexturesPerShaderStage = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
    l.maxSamplersPerShaderStage = D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT;
    l.maxColorAttachments = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
    // Eight colour attachments of up to 16 bytes each, the size of a four-channel 32-bit texel.
    l.maxColorAttachmentBytesPerSample = 128;
    // Counts over the whole pipeline layout, yet equals the limit of one stage, so a layout whose
    // dynamic uniform buffers are all visible to one stage still fits its slots.
    l.maxDynamicUniformBuffersPerPipelineLayout = kMaxUniformBuffersPerStage;
    l.maxComputeWorkgroupSizeX = D3D11_CS_THREAD_GROUP_MAX_X;
    l.maxComputeWorkgroupSizeY = D3D11_CS_THREAD_GROUP_MAX_Y;
    l.maxComputeWorkgroupSizeZ = D3D11_CS_THREAD_GROUP_MAX_Z;
    l.maxComputeInvocationsPerWorkgroup = D3D11_CS_THREAD_GROUP_MAX_THREADS_PER_GROUP;
    l.maxComputeWorkgroupsPerDimension = D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION;
    // 32 KiB, the most group-shared memory a shader model 5.0 compute shader may declare.
    l.maxComputeWorkgroupStorageSize = 32768;
    // 4096 constants of 16 bytes (D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT).
    l.maxUniformBufferBindingSize = 65536;
    // Depends on the vendor and not on the feature level, which is why the vendor id is passed in.
    l.maxStorageBufferBindingSize = gpu_info::IsQualcomm(vendorId)
                                        ? kMaxStorageBufferBindingSizeQualcomm
                                        : kMaxStorageBufferBindingSize;
    l.maxBufferSize = kMaxStorageBufferBindingSize;
    l.maxInterStageShaderVariables = 30;
    limits->texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment = 4;
    return {};
}

// Values set with SetDefault give way to an explicit choice for the device, as with UseLumoIr,
// which can be switched either way on request.
void ApplyDeviceToggles(const DeviceInfo& info,
                        uint32_t vendorId,
                        uint32_t deviceId,
                        bool useLumoIR,
                        ToggleStates* deviceToggles) {
    deviceToggles->SetDefault(Toggle::ApplyClearBigIntegerColorValueWithDraw, true);
    deviceToggles->SetDefault(Toggle::UseBlitForBufferToStencilTextureCopy, true);
    if (!info.supportsMonitoredFence) {
        // Without monitored fences the queue completes work through events;
        // a non-monitored fence still serves shared textures when there is
        // one, and without it there is no fence at all.
        deviceToggles->SetDefault(Toggle::D3d11UseUnmonitoredFence, info.supportsNonMonitoredFence);
        // With only non-monitored fences, D3d11UseUnmonitoredFence defaults to true and this is
        // forced to false; with no fences the two values are swapped. With monitored fences
        // neither toggle is touched here.
        deviceToggles->Force(Toggle::D3d11DisableFence, !info.supportsNonMonitoredFence);
    }
    deviceToggles->SetDefault(Toggle::UseBlitForT2b, true);
    deviceToggles->SetDefault(Toggle::UseBlitForB2t, true);
    if (gpu_info::IsIntelGen7To11(vendorId, deviceId)) {
        deviceToggles->SetDefault(Toggle::ClearColorWithDraw, true);
    }
    deviceToggles->SetDefault(Toggle::UseLumoIr, useLumoIR);
}

// Depends on its arguments alone, so the list can be worked out for any DeviceInfo without a
// device.
std::vector<Feature> SupportedFeatures(const DeviceInfo& info, bool bgra8UnormStorage) {
    std::vector<Feature> features = {
        Feature::Depth32FloatStencil8,
        Feature::DepthClipControl,
        Feature::TextureCompressionBC,
        Feature::D3D11MultithreadProtected,
        Feature::Float32Filterable,
        Feature::Float32Blendable,
        Feature::DualSourceBlending,
        Feature::ClipDistances,
        Feature::Unorm16TextureFormats,
        Feature::Snorm16TextureFormats,
        Feature::Norm16TextureFormats,
        Feature::AdapterPropertiesMemoryHeaps,
        Feature::AdapterPropertiesD3D,
        Feature::R8UnormStorage,
        Feature::ShaderModuleCompilationOptions,
        Feature::VeltLoadResolveTexture,
        Feature::VeltPartialLoadResolveTexture,
        Feature::RG11B10UfloatRenderable,
    };
    // Both conditions are needed: a discrete adapter does not get the feature even if its driver
    // allows no-overwrite maps of dynamic buffers.
    if (info.isUMA && info.supportsMapNoOverwriteDynamicBuffers) {
        features.push_back(Feature::BufferMapExtendedUsages);
    }
    features.push_back(Feature::VeltMultiPlanarFormats);
    features.push_back(Feature::MultiPlanarFormatP010);
    features.push_back(Feature::MultiPlanarRenderTargets);
    // Coherent pixel-local storage needs rasterizer-ordered views, which make overlapping
    // fragments access a pixel in order.
    if (info.supportsROV) {
        features.push_back(Feature::PixelLocalStorageCoherent);
    }
    features.push_back(Feature::SharedTextureMemoryD3D11Texture2D);
    features.push_back(Feature::SharedTextureMemoryDXGISharedHandle);
    // Either kind of fence is enough. This matches ApplyDeviceToggles, which forces fences off
    // only when both are missing.
    if (info.supportsMonitoredFence || info.supportsNonMonitoredFence) {
        features.push_back(Feature::SharedFenceDXGISharedHandle);
    }
    // Passed in separately because it comes from a format query on the device and is not part of
    // DeviceInfo.
    if (bgra8UnormStorage) {
        features.push_back(Feature::BGRA8UnormStorage);
    }
    features.push_back(Feature::VeltTexelCopyBufferRowAlignment);
    features.push_back(Feature::FlexibleTextureViews);
    return features;
}

// The flag must be read from applicationDevice before that pointer is moved from. Members are
// initialized in the order of their declaration, so mUsesApplicationDevice has to stay declared
// before mD3D11Device; the other way round it would be false even with an application device.
PhysicalDevice::PhysicalDevice(Backend* backend,
                               d3d::ComPtr<IDXGIAdapter3> adapter,
                               d3d::ComPtr<ID3D11Device> applicationDevice)
    : d3d::PhysicalDevice(backend, std::move(adapter), wgpu::BackendType::D3D11),
      mUsesApplicationDevice(applicationDevice != nullptr),
      mD3D11Device(std::move(applicationDevice)),
      mContextStateInterfaces({__uuidof(ID3D11Device5), __uuidof(ID3D11Device3)}) {}

PhysicalDevice::~PhysicalDevice() = default;

// Yields one of three devices: the application's own, the one kept from initialization if its
// debug layer matches the request, or a new one. An application device is returned as it is,
// whatever enableDebugLayer says, and is shared by all callers.
ResultOrError<d3d::ComPtr<ID3D11Device>> PhysicalDevice::CreateD3D11Device(bool enableDebugLayer) {
    if (mUsesApplicationDevice) {
        return mD3D11Device;
    }
    if (mD3D11Device != nullptr) {
        d3d::ComPtr<ID3D11Debug> debug;
        // A device exposes ID3D11Debug only when it was created with the debug layer, so this
        // query tells how the kept device was made.
        const bool hasDebugLayer = SUCCEEDED(mD3D11Device.As(&debug));
        if (hasDebugLayer == enableDebugLayer) {
            // Moves the kept device out, so it is handed over only once. mD3D11Device is null
            // afterwards, and the next call creates a new device; code that uses the member must
            // not run after this without checking it.
            return std::move(mD3D11Device);
        }
        // The debug layer cannot be switched on or off after creation, so a kept device of the
        // wrong kind is dropped and replaced.
        mD3D11Device.Reset();
    }

    const PlatformFunctions* functions = static_cast<Backend*>(GetBackend())->GetFunctions();
    // D3D11CreateDevice takes the first level in the list that the adapter supports, so the higher
    // one must come first.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    // The two attempts below differ only in their flags, so everything else is fixed here.
    auto create = [&](UINT flags, d3d::ComPtr<ID3D11Device>* device) {
        // D3D_DRIVER_TYPE_UNKNOWN: the adapter is given.
        return functions->D3D11CreateDevice(GetDXGIAdapter(), D3D_DRIVER_TYPE_UNKNOWN,
                                            /*Software=*/nullptr, flags, levels,
                                            static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION,
                                            device->GetAddressOf(),
                                            /*pFeatureLevel=*/nullptr,
                                            /*ppImmediateContext=*/nullptr);
    };
    d3d::ComPtr<ID3D11Device> device;
    // The debug layer is missing unless the SDK layers are installed; the
    // device is then made without it.
    if (enableDebugLayer && SUCCEEDED(create(D3D11_CREATE_DEVICE_DEBUG, &device))) {
        return device;
    }
    // GetAddressOf does not release what the pointer holds, so it is cleared before the second
    // attempt writes to it.
    device.Reset();
    // This is the last attempt, with the debug layer either not wanted or not available, so its
    // failure is returned to the caller.
    VELT_TRY(d3d::CheckHRESULTImpl(create(0, &device), "D3D11CreateDevice failed"));
    return device;
}

// The order matters: the base class sets up the adapter first, then a device must exist before its
// feature level and options can be read. The later feature, limit and toggle steps use the
// mFeatureLevel and mDeviceInfo stored here.
MaybeError PhysicalDevice::InitializeImpl() {
    VELT_TRY(d3d::PhysicalDevice::InitializeImpl());
    if (!mUsesApplicationDevice) {
        // Made without the debug layer because it serves the queries first. A later request
        // without that layer can then take this same device instead of creating another.
        VELT_TRY_ASSIGN(mD3D11Device, CreateD3D11Device(/*enableDebugLayer=*/false));
    }
    mFeatureLevel = mD3D11Device->GetFeatureLevel();
    VELT_TRY_ASSIGN(mDeviceInfo, GatherDeviceInfo(GetDXGIAdapter(), mD3D11Device.Get()));
    // Unified memory means that the GPU shares the system's memory, so a discrete type is
    // corrected. Other types, such as a CPU adapter, are kept even when their memory is unified.
    if (mAdapterType == wgpu::AdapterType::DiscreteGPU && mDeviceInfo.isUMA) {
        mAdapterType = wgpu::AdapterType::IntegratedGPU;
    }
    return {};
}

// Compatibility is satisfied from 11.0 up, while any other level needs 11.1. An 11.0 adapter, with
// its 8 UAV slots, is therefore offered for Compatibility only.
bool PhysicalDevice::SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                                          InstanceBase* instance) const {
    if (featureLevel == wgpu::FeatureLevel::Compatibility) {
        return mFeatureLevel >= D3D_FEATURE_LEVEL_11_0;
    }
    return mFeatureLevel >= D3D_FEATURE_LEVEL_11_1;
}

bool PhysicalDevice::SupportsExternalImageImport() const {
    return true;
}

void PhysicalDevice::ApplyAdapterToggleDefaults(platform::Platform* platform,
                                                ToggleStates* adapterToggles) const {
    // DXC compiles DXIL, which Direct3D 11 cannot run.
    adapterToggles->Force(Toggle::UseDxc, false);
}

void PhysicalDevice::ApplyDeviceToggleDefaults(platform::Platform* platform,
                                               ToggleStates* deviceToggles) const {
    // Without a platform there is nobody to ask, so the IR road stays off by default.
    const bool useLumoIR =
        platform != nullptr && platform->IsFeatureEnabled(kPlatformFeatureUseLumoIR);
    ApplyDeviceToggles(mDeviceInfo, mVendorId, mDeviceId, useLumoIR, deviceToggles);
}

// Each extension pointer is null when the caller did not ask for that struct, so each one is
// checked and filled on its own.
void PhysicalDevice::PopulateBackendProperties(const AdapterInfoExtensions& extensions) const {
    if (extensions.memoryHeaps != nullptr) {
        // Freed by the memory-heaps free-members entry point.
        if (mDeviceInfo.isUMA) {
            // Allocated as an array even for a single heap, so that both branches can be released
            // in the same way. The caller owns it from here on.
            auto* heaps = new WGPUMemoryHeapInfo[1];
            heaps[0].properties = WGPUHeapProperty_DeviceLocal | WGPUHeapProperty_HostVisible |
                                  WGPUHeapProperty_HostUncached | WGPUHeapProperty_HostCached;
            // Both figures describe the same physical memory, so the larger is taken and not the
            // sum: 128 MiB dedicated and 8 GiB shared give one heap of 8 GiB.
            heaps[0].size =
                std::max(mDeviceInfo.dedicatedVideoMemory, mDeviceInfo.sharedSystemMemory);
            extensions.memoryHeaps->heapCount = 1;
            extensions.memoryHeaps->heapInfo = heaps;
        } else {
            // Heap 0 is the video memory, which the CPU cannot map, and heap 1 is the system
            // memory the GPU can also reach.
            auto* heaps = new WGPUMemoryHeapInfo[2];
            heaps[0].properties = WGPUHeapProperty_DeviceLocal;
            heaps[0].size = mDeviceInfo.dedicatedVideoMemory;
            heaps[1].properties = WGPUHeapProperty_HostVisible | WGPUHeapProperty_HostCoherent |
                                  WGPUHeapProperty_HostUncached | WGPUHeapProperty_HostCached;
            heaps[1].size = mDeviceInfo.sharedSystemMemory;
            extensions.memoryHeaps->heapCount = 2;
            extensions.memoryHeaps->heapInfo = heaps;
        }
    }
    if (extensions.d3d != nullptr) {
        extensions.d3d->shaderModel = mDeviceInfo.shaderModel;
    }
}

ResultOrError<Ref<DeviceBase>> PhysicalDevice::CreateDeviceImpl(
    AdapterBase* adapter,
    const Unpacked<DeviceDescriptor>& descriptor,
    const ToggleStates& deviceToggles,
    Ref<DeviceLostEvent>&& lostEvent) {
    return Device::Create(adapter, descriptor, deviceToggles, std::move(lostEvent));
}

// Uses mD3D11Device directly, so it must run while the device from InitializeImpl is still here,
// before CreateD3D11Device gives it away.
void PhysicalDevice::InitializeSupportedFeaturesImpl() {
    UINT support = 0;
    // The call must succeed and the typed UAV bit must be set; a failed query counts as no support
    // and is not an error.
    const bool bgra8UnormStorage =
        SUCCEEDED(mD3D11Device->CheckFormatSupport(DXGI_FORMAT_B8G8R8A8_UNORM, &support)) &&
        (support & D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW) != 0;
    for (Feature feature : SupportedFeatures(mDeviceInfo, bgra8UnormStorage)) {
        EnableFeature(feature);
    }
}

// The defaults go in first because ApplyFeatureLevelLimits replaces only some of them; in the
// reverse order they would overwrite the adapter's values. The UAV slot count is kept in a member,
// as it has no place among the limits.
MaybeError PhysicalDevice::InitializeSupportedLimitsImpl(CombinedLimits* limits) {
    SetDefaultLimitsForFeatureLevel(limits);
    return ApplyFeatureLevelLimits(mFeatureLevel, mVendorId, limits, &mUavSlotCount);
}

FeatureValidationResult PhysicalDevice::ValidateFeatureSupportedWithTogglesImpl(
    wgpu::FeatureName feature,
    const ToggleStates& toggles) const {
    return {};
}

// Dropping the device makes InitializeImpl create a new one and read its level and options again.
// An application device is kept, because this class has no means of making another.
MaybeError PhysicalDevice::ResetInternalDeviceForTestingImpl() {
    if (!mUsesApplicationDevice) {
        mD3D11Device.Reset();
    }
    return PhysicalDeviceBase::Initialize();
}

}  // namespace velt::native::d3d11
