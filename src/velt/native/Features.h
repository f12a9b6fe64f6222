// Features: the optional capabilities of adapters and devices, their table,
// and the mapping between API feature values and Velt's feature indices.
#ifndef VELT_NATIVE_FEATURES_H_
#define VELT_NATIVE_FEATURES_H_

#include <array>
#include <cstdint>

namespace wgpu {
enum class FeatureName : uint32_t;
}  // namespace wgpu

namespace velt::native {

// A feature's index, equal to its row in kFeatureInfo. The enumerators carry
// the names of the wgpu::FeatureName values they stand for.
enum class Feature : uint32_t {
    DepthClipControl = 0,
    Depth32FloatStencil8 = 1,
    TimestampQuery = 2,
    TextureCompressionBC = 3,
    TextureCompressionBCSliced3D = 4,
    TextureCompressionETC2 = 5,
    TextureCompressionASTC = 6,
    IndirectFirstInstance = 7,
    ShaderF16 = 8,
    RG11B10UfloatRenderable = 9,
    BGRA8UnormStorage = 10,
    Float32Filterable = 11,
    Float32Blendable = 12,
    ClipDistances = 13,
    DualSourceBlending = 14,
    Subgroups = 15,
    CoreFeaturesAndLimits = 16,
    VeltInternalUsages = 17,
    VeltMultiPlanarFormats = 18,
    VeltNative = 19,
    QuorvexExperimentalTimestampQueryInsidePasses = 20,
    ImplicitDeviceSynchronization = 21,
    QuorvexExperimentalImmediateData = 22,
    TransientAttachments = 23,
    MSAARenderToSingleSampled = 24,
    SubgroupsF16 = 25,
    D3D11MultithreadProtected = 26,
    VantleTextureSharing = 27,
    PixelLocalStorageCoherent = 28,
    PixelLocalStorageNonCoherent = 29,
    Unorm16TextureFormats = 30,
    Snorm16TextureFormats = 31,
    MultiPlanarFormatExtendedUsages = 32,
    MultiPlanarFormatP010 = 33,
    HostMappedPointer = 34,
    MultiPlanarRenderTargets = 35,
    MultiPlanarFormatNv12a = 36,
    FramebufferFetch = 37,
    BufferMapExtendedUsages = 38,
    AdapterPropertiesMemoryHeaps = 39,
    AdapterPropertiesD3D = 40,
    AdapterPropertiesVk = 41,
    R8UnormStorage = 42,
    VeltFormatCapabilities = 43,
    VeltDrmFormatCapabilities = 44,
    Norm16TextureFormats = 45,
    MultiPlanarFormatNv16 = 46,
    MultiPlanarFormatNv24 = 47,
    MultiPlanarFormatP210 = 48,
    MultiPlanarFormatP410 = 49,
    SharedTextureMemoryVkDedicatedAllocation = 50,
    SharedTextureMemoryTarnelHardwareBuffer = 51,
    SharedTextureMemoryDmaBuf = 52,
    SharedTextureMemoryOpaqueFD = 53,
    SharedTextureMemoryBelkorHandle = 54,
    SharedTextureMemoryDXGISharedHandle = 55,
    SharedTextureMemoryD3D11Texture2D = 56,
    SharedTextureMemoryIOSurface = 57,
    SharedTextureMemoryEGLImage = 58,
    SharedFenceVkSemaphoreOpaqueFD = 59,
    SharedFenceSyncFD = 60,
    SharedFenceVkSemaphoreBelkorHandle = 61,
    SharedFenceDXGISharedHandle = 62,
    SharedFenceMTLSharedEvent = 63,
    SharedBufferMemoryD3D12Resource = 64,
    StaticSamplers = 65,
    YCbCrVulkanSamplers = 66,
    ShaderModuleCompilationOptions = 67,
    VeltLoadResolveTexture = 68,
    VeltPartialLoadResolveTexture = 69,
    MultiDrawIndirect = 70,
    VeltTexelCopyBufferRowAlignment = 71,
    FlexibleTextureViews = 72,
    QuorvexExperimentalSubgroupMatrix = 73,
    SharedFenceEGLSync = 74,
    VeltDeviceAllocatorControl = 75,

    EnumCount = 76,
    // What a value that names no feature maps to; never stored in a set.
    InvalidEnum = EnumCount,
};

inline constexpr uint32_t kFeatureCount = static_cast<uint32_t>(Feature::EnumCount);

// Experimental features are granted only while allow_unsafe_apis is on.
enum class FeatureState : uint32_t {
    Stable = 0,
    Experimental = 1,
};

struct FeatureInfo {
    // The API name: lower case with hyphens.
    const char* name;
    const char* description;
    // A page documenting the feature; informational only.
    const char* link;
    FeatureState state;
};

// Every feature, in index order.
extern const std::array<FeatureInfo, kFeatureCount> kFeatureInfo;

// The index of an API feature value; Feature::InvalidEnum for a value that
// names no feature (0, 8, anything past the last extension value...).
Feature FromAPIFeature(wgpu::FeatureName feature);

// The API value of a feature index. Callers pass table indices only; an index
// outside the table gives 1.
wgpu::FeatureName ToAPIFeature(Feature feature);

// The table row of an API feature value, or null when it names no feature.
const FeatureInfo* GetFeatureInfo(wgpu::FeatureName feature);

}  // namespace velt::native

#endif  // VELT_NATIVE_FEATURES_H_
