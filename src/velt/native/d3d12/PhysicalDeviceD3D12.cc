// The Direct3D 12 physical device: device creation, the info-queue filters,
// features, limits and toggle defaults.
#include "velt/native/d3d12/PhysicalDeviceD3D12.h"

#include <algorithm>
#include <utility>

#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/BackendD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/platform/Platform.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::d3d12 {

namespace {

// The platform feature that turns the Lumo IR road on by default.
constexpr uint32_t kPlatformFeatureLumoIR = 1;

// The result of comparing the adapter's driver with `version` (-1 older, 0
// the same, 1 newer). A driver that did not report a version counts as
// older than any.
int CompareDriver(const D3D12AdapterIdentity& identity, std::initializer_list<uint16_t> version) {
    // Only Intel's build numbers compare; the rules ask only about Intel.
    if (!gpu_info::IsIntel(identity.vendorId)) {
        // Says "the same" for other vendors, which would satisfy a test such as != -1. Rules must
        // therefore check for an Intel GPU before they call this, as the ones below do.
        return 0;
    }
    if (identity.driverVersion.size() < 2) {
        // An unreported version thus switches on rules for drivers older than some version and
        // leaves off those that need at least some version.
        return -1;
    }
    return gpu_info::CompareWindowsDriverVersion(identity.vendorId, identity.driverVersion,
                                                 GpuDriverVersion(version));
}

}  // namespace

// Works on plain data only, so rules can be run for an adapter that is not present. It settles the
// two toggles that ApplyD3D12DeviceToggleRules reads back later: UseDxc and
// D3d12DontUseShaderModel66OrHigher.
void ApplyD3D12AdapterToggleRules(const D3D12AdapterIdentity& identity,
                                  const D3D12DXCSupport& dxc,
                                  ToggleStates* toggles) {
    const uint32_t vendor = identity.vendorId;
    const uint32_t device = identity.deviceId;
    // Without a usable DXC the toggle is forced off and not merely defaulted, as shaders could not
    // be compiled with it.
    if (!dxc.usable) {
        toggles->Force(Toggle::UseDxc, false);
    }
    toggles->SetDefault(Toggle::UseDxc, false);

    // Applies below 32.0.101.5762 and to drivers without a reported version; 5762 itself is
    // outside.
    if ((gpu_info::IsIntelGen12HP(vendor, device) || gpu_info::IsIntelGen12LP(vendor, device)) &&
        CompareDriver(identity, {32, 0, 101, 5762}) == -1) {
        toggles->SetDefault(Toggle::D3d12DontUseShaderModel66OrHigher, true);
    }
    // Both ends are exclusive: 27.20.100.9000 is caught, while 8935 and 9684 are not. A driver
    // without a version compares as older, fails the first comparison and is left alone.
    if (gpu_info::IsIntelGen9(vendor, device) &&
        CompareDriver(identity, {27, 20, 100, 8935}) == 1 &&
        CompareDriver(identity, {27, 20, 100, 9684}) == -1) {
        toggles->Force(Toggle::D3d12DontUseShaderModel66OrHigher, true);
    }
    // Unlike the two rules above, this one holds for Gen11 whatever the driver.
    if (gpu_info::IsIntelGen11(vendor, device)) {
        toggles->Force(Toggle::D3d12DontUseShaderModel66OrHigher, true);
    }
    if (gpu_info::IsIntelGen12LP(vendor, device)) {
        toggles->SetDefault(Toggle::D3d12RelaxMinSubgroupSizeTo8, true);
    }
}

// Expects `toggles` to hold the adapter-level choices already, because the shader polyfills below
// depend on them. `info` supplies what the runtime reports, `identity` what the driver rules need.
void ApplyD3D12DeviceToggleRules(const D3D12DeviceInfo& info,
                                 const D3D12AdapterIdentity& identity,
                                 const D3D12DXCSupport& dxc,
                                 bool useLumoIR,
                                 ToggleStates* toggles) {
    const uint32_t vendor = identity.vendorId;
    const uint32_t device = identity.deviceId;
    const bool gen9 = gpu_info::IsIntelGen9(vendor, device);
    const bool gen11 = gpu_info::IsIntelGen11(vendor, device);
    const bool gen12LP = gpu_info::IsIntelGen12LP(vendor, device);
    const bool gen12HP = gpu_info::IsIntelGen12HP(vendor, device);
    const bool xeLPG = gpu_info::IsIntelXeLPG(vendor, device);

    // Resource heap tier 2 lets one heap mix buffers, render targets and other textures; on tier 1
    // they need separate heaps.
    toggles->SetDefault(Toggle::UseD3d12ResourceHeapTier2, info.resourceHeapTier >= 2);
    toggles->SetDefault(Toggle::UseD3d12RenderPass, false);
    toggles->SetDefault(Toggle::UseD3d12ResidencyManagement, true);
    // A device that cannot cast between fully typed formats needs a typeless resource for views in
    // another format.
    toggles->SetDefault(Toggle::D3d12AlwaysUseTypelessFormatsForCastableTexture,
                        !info.supportsCastingFullyTypedFormat);
    toggles->SetDefault(Toggle::ApplyClearBigIntegerColorValueWithDraw, true);
    // On only for tier 0, where the device has no programmable sample positions; tiers 1 and 2
    // leave it off.
    toggles->SetDefault(
        Toggle::D3d12UseTempBufferInDepthStencilTextureAndBufferCopyWithNonZeroBufferOffset,
        info.programmableSamplePositionsTier == 0);
    toggles->SetDefault(Toggle::FxcOptimizations, false);
    toggles->SetDefault(Toggle::UseD3d12SmallShaderVisibleHeap, false);

    // Root signature 1.1 needs a WDDM 2.4 (version 24.x) driver besides the
    // runtime's answer.
    if (info.supportsRootSignatureVersion1_1 && identity.driverVersion.size() > 0 &&
        identity.driverVersion[0] >= 24) {
        // The size test comes before index 0 is read, so a driver with no reported version ends in
        // the forced-off branch. A 23.x driver does too, even when the runtime supports version
        // 1.1.
        toggles->SetDefault(Toggle::D3d12UseRootSignatureVersion11, true);
    } else {
        toggles->Force(Toggle::D3d12UseRootSignatureVersion11, false);
    }
    // This toggle and the next two follow one pattern: forced off where the device lacks the
    // feature, then defaulted to the support flag. They come on by default exactly where the
    // feature exists.
    if (!info.supportsMSAA64KBAlignedTexture) {
        toggles->Force(Toggle::D3d12Use64kbAlignmentMsaaTexture, false);
    }
    toggles->SetDefault(Toggle::D3d12Use64kbAlignmentMsaaTexture,
                        info.supportsMSAA64KBAlignedTexture);
    if (!info.supportsHeapFlagCreateNotZeroed) {
        toggles->Force(Toggle::D3d12CreateNotZeroedHeap, false);
    }
    toggles->SetDefault(Toggle::D3d12CreateNotZeroedHeap, info.supportsHeapFlagCreateNotZeroed);
    if (!info.supportsUnrestrictedBufferTextureCopyPitch) {
        toggles->Force(Toggle::D3d12RelaxBufferTextureCopyPitchAndOffsetAlignment, false);
    }
    toggles->SetDefault(Toggle::D3d12RelaxBufferTextureCopyPitchAndOffsetAlignment,
                        info.supportsUnrestrictedBufferTextureCopyPitch);

    // Read once for the rules below and not decided here, so a change of UseDxc after this point
    // would leave the polyfills out of step with the compiler.
    const bool useDXC = toggles->IsEnabled(Toggle::UseDxc);
    // Shader models are written as major times ten plus minor, so 64 is 6.4, the first with packed
    // dot products. If the model, DXC or its version falls short, the polyfill is forced.
    if (info.shaderModel < 64 || !useDXC || !dxc.reaches1_4) {
        toggles->Force(Toggle::PolyfillPacked4x8DotProduct, true);
    }
    // The pack and unpack intrinsics arrived with 6.6. A 6.6 device under
    // D3d12DontUseShaderModel66OrHigher counts as lacking them, because EffectiveShaderModel gives
    // 65 for it.
    if (info.shaderModel < 66 || toggles->IsEnabled(Toggle::D3d12DontUseShaderModel66OrHigher) ||
        !useDXC || !dxc.reaches1_6) {
        toggles->Force(Toggle::D3d12PolyfillPackUnpack4x8, true);
    }

    // Needed below 31.0.101.2114; a driver without a version counts as older and gets the
    // workaround too.
    if ((gen9 || gen11) && CompareDriver(identity, {31, 0, 101, 2114}) == -1) {
        toggles->SetDefault(
            Toggle::UseTempBufferInSmallFormatTextureToTextureCopyFromGreaterToLessMipLevel, true);
    }
    // Gen11 is left out here. The next rule covers the same GPUs except Gen9.
    if (gen9 || gen12LP || gen12HP || xeLPG) {
        toggles->SetDefault(Toggle::D3d12ForceClearCopyableDepthStencilTextureOnCreation, true);
    }
    if (gen12LP || gen12HP || xeLPG) {
        toggles->SetDefault(Toggle::D3d12DontSetClearValueOnDepthTextureCreation, true);
    }
    if (gen12LP && CompareDriver(identity, {30, 0, 101, 1692}) == -1) {
        toggles->SetDefault(Toggle::D3d12AllocateExtraMemoryFor2dArrayColorTexture, true);
    }
    // The two generations have different starting drivers, and != -1 includes the named version
    // itself. A Gen12LP driver at 31.0.101.2121 is still too old, since that generation starts at
    // 4091.
    if ((gen9 && CompareDriver(identity, {31, 0, 101, 2121}) != -1) ||
        (gen12LP && CompareDriver(identity, {31, 0, 101, 4091}) != -1)) {
        toggles->SetDefault(Toggle::UseBlitForDepthTextureToTextureCopyToNonzeroSubresource, true);
    }
    if ((gen12LP || gen12HP) && CompareDriver(identity, {30, 0, 101, 3413}) != -1) {
        toggles->SetDefault(Toggle::ClearBufferBeforeResolveQueries, true);
    }
    if (gen12HP || xeLPG) {
        toggles->SetDefault(Toggle::UseBlitForBufferToStencilTextureCopy, true);
    }
    // Skylake is a Gen9 part and is taken out again by the inner test; for AMD the vendor alone
    // decides.
    if ((gen9 && !gpu_info::IsIntelSkylake(device)) || gen11 || gpu_info::IsAMD(vendor)) {
        toggles->SetDefault(Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment,
                            true);
    }
    // Both toggles are forced under one condition. Version 31.0.101.2121 divides Gen9: drivers
    // below it get this pair, drivers from it on get the depth blit above.
    if (gen9 && CompareDriver(identity, {31, 0, 101, 2121}) == -1) {
        toggles->Force(Toggle::D3d12ReplaceAddWithMinusWhenDstFactorIsZeroAndSrcFactorIsDstAlpha,
                       true);
        toggles->Force(Toggle::NoWorkaroundDstAlphaAsSrcBlendFactorForBothColorAndAlphaDoesNotWork,
                       true);
    }
    if (gen9 || gen11) {
        toggles->SetDefault(Toggle::D3d12DontUseNotZeroedHeapFlagOnTexturesAsCommitedResources,
                            true);
    }
    // The temporary buffer is forced because the device cannot copy directly between textures of
    // different dimensions.
    if (!info.supportsTextureCopyBetweenDimensions) {
        toggles->Force(Toggle::D3d12UseTempBufferInTextureToTextureCopyBetweenDifferentDimensions,
                       true);
    }
    // Concerns Intel shaders compiled without DXC, that is, through FXC.
    if (gpu_info::IsIntel(vendor) && !useDXC) {
        toggles->SetDefault(Toggle::D3d12PolyfillReflectVec2F32, true);
    }
    // Both conditions must hold: a Windows build above 25956, and a driver no newer than
    // 27.20.100.9664. That version itself counts, and so does a driver that reports none.
    if (gpu_info::IsIntel(vendor) && identity.windowsBuildNumber > 25956 &&
        CompareDriver(identity, {27, 20, 100, 9664}) != 1) {
        toggles->SetDefault(Toggle::DisableResourceSuballocation, true);
    }
    if (gpu_info::IsNvidia(vendor)) {
        toggles->SetDefault(Toggle::D3d12ForceStencilComponentReplicateSwizzle, true);
        toggles->SetDefault(Toggle::D3d12ExpandShaderResourceStateTransitionsToCopySource, true);
    }
    toggles->SetDefault(Toggle::UseLumoIr, useLumoIR);
}

MaybeError ComputeD3D12Limits(uint32_t resourceBindingTier,
                              D3D_FEATURE_LEVEL maxFeatureLevel,
                              uint32_t vendorId,
                              wgpu::FeatureLevel defaultsLevel,
                              CombinedLimits* limits) {
    // Tier 1 is refused only at feature level 11.0. An 11.1 device with tier 1 goes on, so the
    // tier 1 values below are still used.
    if (maxFeatureLevel == D3D_FEATURE_LEVEL_11_0 && resourceBindingTier < 2) {
        return VELT_VALIDATION_ERROR(
            "At least Resource Binding Tier 2 is required for D3D12 Feature Level 11.0 devices.");
    }
    // Has to come first: the assignments below overwrite part of these limits, the others keep
    // their defaults, and the root signature budget at the end starts from the default binding
    // counts.
    FillDefaultLimits(limits, defaultsLevel);
    WGPULimits& l = limits->standard;

    l.maxTextureDimension1D = 16384;
    l.maxTextureDimension2D = 16384;
    l.maxTextureDimension3D = 2048;
    l.maxTextureArrayLayers = 2048;
    l.maxVertexBuffers = 16;
    l.maxVertexAttributes = 30;

    // Resource binding tiers: the per-stage descriptor counts of the D3D12
    // hardware tiers table.
    l.maxUniformBuffersPerShaderStage = resourceBindingTier <= 2 ? 14 : 1100000;
    // Gives 128 on tier 1, 1000000 on tier 2 and 1100000 on tier 3.
    l.maxSampledTexturesPerShaderStage =
        resourceBindingTier <= 1 ? 128 : (resourceBindingTier == 2 ? 1000000 : 1100000);
    l.maxSamplersPerShaderStage = resourceBindingTier <= 1 ? 16 : 2048;
    // UAVs: 64 on tier 1 hardware of feature level 11_1 and tier 2, but the
    // 11_0 devices share their 8 between all stages; 32 is what every tier 2
    // device can give to storage textures and buffers together.
    const uint32_t unorderedAccessViews = resourceBindingTier <= 2 ? 32 : 550000;
    // Splits the views evenly: 32 become 16 textures and 16 buffers, 550000 become 275000 each.
    // Taking the buffers as the remainder keeps the sum exact even for an odd total.
    const uint32_t storageTextures = unorderedAccessViews / 2;
    const uint32_t storageBuffers = unorderedAccessViews - storageTextures;
    l.maxStorageTexturesPerShaderStage = storageTextures;
    // D3D12 visibility does not single out these stages here, so the vertex and fragment limits
    // equal the per-stage one and must change with it.
    l.maxStorageTexturesInVertexStage = storageTextures;
    l.maxStorageTexturesInFragmentStage = storageTextures;
    l.maxStorageBuffersPerShaderStage = storageBuffers;
    l.maxStorageBuffersInVertexStage = storageBuffers;
    l.maxStorageBuffersInFragmentStage = storageBuffers;

    l.maxColorAttachments = 8;
    l.maxColorAttachmentBytesPerSample = 128;
    l.maxComputeWorkgroupSizeX = 1024;
    l.maxComputeWorkgroupSizeY = 1024;
    l.maxComputeWorkgroupSizeZ = 64;
    l.maxComputeInvocationsPerWorkgroup = 1024;
    l.maxComputeWorkgroupsPerDimension = 65535;
    l.maxComputeWorkgroupStorageSize = 32768;
    // A constant buffer view covers at most 4096 constants of 16 bytes, which is 65536 bytes.
    l.maxUniformBufferBindingSize = 65536;
    // 512 MiB for the Qualcomm ACPI vendor id and 2 GiB otherwise, which is also maxBufferSize, so
    // a binding never exceeds a buffer. 2147483648 does not fit a signed 32-bit integer, hence the
    // 64-bit literals.
    l.maxStorageBufferBindingSize =
        vendorId == gpu_info::kVendorIdQualcommACPI ? 536870912ull : 2147483648ull;
    l.maxBufferSize = 2147483648ull;
    l.maxInterStageShaderVariables = 30;

    // A root signature holds 64 DWORDs: a descriptor table costs 1, a root
    // descriptor 2. Three go to the internal root constants, so the rest
    // (61) is spent on bind groups (a view and a sampler table each),
    // dynamic uniform buffers (one root descriptor each) and dynamic storage
    // buffers (a root descriptor and a length constant each).
    int64_t budget = 61 - 3 * int64_t(l.maxDynamicStorageBuffersPerPipelineLayout) -
                     2 * (int64_t(l.maxBindGroups) + l.maxDynamicUniformBuffersPerPipelineLayout);
    // Hands out the rest in turn: a dynamic storage buffer (3), a bind group (2), a dynamic
    // uniform buffer (2). From the WebGPU defaults of 4, 4 and 8 the budget is 61 - 12 - 24 = 25,
    // and the loop ends at 8, 7 and 11 with 1 DWORD unspent. The budget is signed, so defaults
    // that already cost more skip the loop.
    while (budget >= 2) {
        if (budget >= 3) {
            l.maxDynamicStorageBuffersPerPipelineLayout += 1;
            budget -= 3;
        }
        // Checked after each grant, because the remaining 0 or 1 DWORD cannot pay for a bind group
        // or a root descriptor.
        if (budget < 2) {
            break;
        }
        l.maxBindGroups += 1;
        budget -= 2;
        if (budget < 2) {
            break;
        }
        l.maxDynamicUniformBuffersPerPipelineLayout += 1;
        budget -= 2;
    }
    return {};
}

// An empty result means the feature may be used. DXC is tested before the shader model, so a
// feature that fails both reports the DXC error.
FeatureValidationResult ValidateD3D12FeatureWithToggles(wgpu::FeatureName feature,
                                                        uint32_t shaderModel,
                                                        const ToggleStates& toggles) {
    const bool needsDXC = feature == wgpu::FeatureName::ShaderF16 ||
                          feature == wgpu::FeatureName::Subgroups ||
                          feature == wgpu::FeatureName::SubgroupsF16;
    if (needsDXC && !toggles.IsEnabled(Toggle::UseDxc)) {
        return FeatureValidationResult(
            absl::StrFormat("Feature %s requires DXC for D3D12.", feature));
    }
    // Native 16-bit types need shader model 6.2, written 62. Plain Subgroups is not held to this
    // limit here.
    if ((feature == wgpu::FeatureName::ShaderF16 || feature == wgpu::FeatureName::SubgroupsF16) &&
        shaderModel < 62) {
        return FeatureValidationResult(
            absl::StrFormat("Feature %s requires shader model 6.2 or higher for D3D12.", feature));
    }
    return {};
}

// Caps at 65 and otherwise changes nothing: with the toggle on, 66 and 67 become 65, while 62
// stays 62.
uint32_t EffectiveShaderModel(uint32_t shaderModel, const ToggleStates& toggles) {
    if (shaderModel >= 66 && toggles.IsEnabled(Toggle::D3d12DontUseShaderModel66OrHigher)) {
        return 65;
    }
    return shaderModel;
}

PhysicalDevice::PhysicalDevice(Backend* backend, ComPtr<IDXGIAdapter3> adapter)
    : d3d::PhysicalDevice(backend, std::move(adapter), wgpu::BackendType::D3D12) {}

// Undoes the two pushes of InstallInfoQueueFilters in reverse order. The runtime shares one
// ID3D12Device per adapter, so filters left on it would also apply to whoever else uses that
// device. The pointer is null if initialization failed, and the query fails when there is no info
// queue.
PhysicalDevice::~PhysicalDevice() {
    if (mD3D12Device != nullptr) {
        ComPtr<ID3D12InfoQueue> infoQueue;
        if (SUCCEEDED(mD3D12Device.As(&infoQueue))) {
            infoQueue->PopRetrievalFilter();
            infoQueue->PopStorageFilter();
        }
    }
    mD3D12Device.Reset();
}

Backend* PhysicalDevice::GetBackend() const {
    // The downcast holds because the constructor accepts only the Direct3D 12 Backend.
    return static_cast<Backend*>(d3d::PhysicalDevice::GetBackend());
}

uint32_t PhysicalDevice::EffectiveShaderModel(const ToggleStates& toggles) const {
    // The namespace is spelled out because the member function hides the free function of the same
    // name.
    return d3d12::EffectiveShaderModel(mDeviceInfo.shaderModel, toggles);
}

// Collects what the toggle rules need into a plain struct, so that the rules themselves never
// touch the adapter.
D3D12AdapterIdentity PhysicalDevice::GetIdentity() const {
    D3D12AdapterIdentity identity;
    identity.vendorId = GetVendorId();
    identity.deviceId = GetDeviceId();
    identity.driverVersion = GetDriverVersion();
    identity.windowsBuildNumber = GetBackend()->GetFunctions()->BuildNumber();
    return identity;
}

D3D12DXCSupport PhysicalDevice::GetDXCSupport() const {
    const Backend* backend = GetBackend();
    D3D12DXCSupport dxc;
    dxc.usable = backend->IsDXCUsable();
    dxc.reaches1_4 = backend->DXCVersionReaches(1, 4, 1, 4);
    dxc.reaches1_6 = backend->DXCVersionReaches(1, 6, 1, 6);
    return dxc;
}

// The order matters: the base class sets up the adapter data, the device is created on it, the
// filters go in, and the capabilities are read last. Features, limits and toggle defaults all use
// `mDeviceInfo` from here.
MaybeError PhysicalDevice::InitializeImpl() {
    VELT_TRY(d3d::PhysicalDevice::InitializeImpl());

    // This can run again on the same object, see ResetInternalDeviceForTestingImpl, so an earlier
    // device is dropped first.
    mD3D12Device.Reset();
    const PlatformFunctions* functions = GetBackend()->GetFunctions();
    // The entry point is tested for null before it is called. Level 11_0 is the minimum that
    // device creation accepts; the highest level is asked for later, with the limits.
    if (functions->D3D12CreateDevice == nullptr ||
        FAILED(functions->D3D12CreateDevice(GetDXGIAdapter(), D3D_FEATURE_LEVEL_11_0,
                                            __uuidof(ID3D12Device), &mD3D12Device))) {
        mD3D12Device.Reset();
        return VELT_INTERNAL_ERROR("D3D12CreateDevice failed");
    }

    // Installed before the capabilities are queried, so that messages from those queries are
    // filtered as well.
    VELT_TRY(InstallInfoQueueFilters());
    VELT_TRY_ASSIGN(mDeviceInfo, GatherDeviceInfo(mD3D12Device.Get(), GetDXGIAdapter()));

    // Corrects one way only: a GPU reported as discrete that shares its memory with the CPU is
    // integrated. Other adapter types stay as they are.
    if (mAdapterType == wgpu::AdapterType::DiscreteGPU && mDeviceInfo.isUMA) {
        mAdapterType = wgpu::AdapterType::IntegratedGPU;
    }
    // PopulateBackendProperties reports the same pair, the minimum wave lane count and 128, so a
    // change has to be made in both places.
    mSubgroupMinSize = mDeviceInfo.waveLaneCountMin;
    mSubgroupMaxSize = 128;
    return {};
}

MaybeError PhysicalDevice::InstallInfoQueueFilters() {
    ComPtr<ID3D12InfoQueue> infoQueue;
    // The info queue exists only with the debug layer on. Its absence is the usual case and counts
    // as success.
    if (FAILED(mD3D12Device.As(&infoQueue))) {
        return {};
    }
    D3D12_MESSAGE_SEVERITY deniedSeverities[] = {D3D12_MESSAGE_SEVERITY_INFO,
                                                 D3D12_MESSAGE_SEVERITY_MESSAGE};
    // Messages about what the backend does on purpose: clear values that
    // differ from the optimized ones, maps of default-heap resources being
    // reported, copies with overlapping ranges it checked, and the like.
    D3D12_MESSAGE_ID deniedIds[] = {
        D3D12_MESSAGE_ID(923), D3D12_MESSAGE_ID(926),  D3D12_MESSAGE_ID(679), D3D12_MESSAGE_ID(820),
        D3D12_MESSAGE_ID(821), D3D12_MESSAGE_ID(927),  D3D12_MESSAGE_ID(695), D3D12_MESSAGE_ID(24),
        D3D12_MESSAGE_ID(721), D3D12_MESSAGE_ID(1380), D3D12_MESSAGE_ID(210), D3D12_MESSAGE_ID(202),
        D3D12_MESSAGE_ID(245)};
    // Only the deny list is filled; the empty allow list lets other messages through, warnings and
    // errors included.
    D3D12_INFO_QUEUE_FILTER filter = {};
    filter.DenyList.NumSeverities = static_cast<UINT>(std::size(deniedSeverities));
    filter.DenyList.pSeverityList = deniedSeverities;
    filter.DenyList.NumIDs = static_cast<UINT>(std::size(deniedIds));
    filter.DenyList.pIDList = deniedIds;
    // The storage filter keeps denied messages out of the queue, and the retrieval filter hides
    // them when the queue is read. The destructor has to pop both.
    VELT_TRY(d3d::CheckHRESULTImpl(infoQueue->PushStorageFilter(&filter),
                                   "ID3D12InfoQueue::PushStorageFilter"));
    VELT_TRY(d3d::CheckHRESULTImpl(infoQueue->PushRetrievalFilter(&filter),
                                   "ID3D12InfoQueue::PushRetrievalFilter"));
    return {};
}

// The features in this list are enabled without asking the device. Those after it depend on a
// probe or on `mDeviceInfo`, and a probe that fails just leaves its feature off.
void PhysicalDevice::InitializeSupportedFeaturesImpl() {
    for (Feature feature : {Feature::TextureCompressionBC,
                            Feature::VeltMultiPlanarFormats,
                            Feature::Depth32FloatStencil8,
                            Feature::IndirectFirstInstance,
                            Feature::RG11B10UfloatRenderable,
                            Feature::DepthClipControl,
                            Feature::Float32Filterable,
                            Feature::Float32Blendable,
                            Feature::DualSourceBlending,
                            Feature::Unorm16TextureFormats,
                            Feature::Snorm16TextureFormats,
                            Feature::Norm16TextureFormats,
                            Feature::AdapterPropertiesMemoryHeaps,
                            Feature::AdapterPropertiesD3D,
                            Feature::MultiPlanarRenderTargets,
                            Feature::R8UnormStorage,
                            Feature::SharedBufferMemoryD3D12Resource,
                            Feature::ShaderModuleCompilationOptions,
                            Feature::StaticSamplers,
                            Feature::MultiDrawIndirect,
                            Feature::ClipDistances,
                            Feature::FlexibleTextureViews}) {
        EnableFeature(feature);
    }

    // Timestamps need a direct queue that can tell its tick frequency.
    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    // The zeroed description means a direct queue, as that list type has the value 0. The queue
    // serves only this question and is released right after it.
    ComPtr<ID3D12CommandQueue> probeQueue;
    UINT64 frequency = 0;
    if (SUCCEEDED(mD3D12Device->CreateCommandQueue(&queueDesc, __uuidof(ID3D12CommandQueue),
                                                   &probeQueue)) &&
        SUCCEEDED(probeQueue->GetTimestampFrequency(&frequency))) {
        EnableFeature(Feature::TimestampQuery);
        EnableFeature(Feature::QuorvexExperimentalTimestampQueryInsidePasses);
    }
    probeQueue.Reset();

    const Backend* backend = GetBackend();
    // Remembered because SubgroupsF16 below needs 16-bit floats and subgroups together.
    bool shaderF16 = false;
    if (backend->DXCVersionReaches(1, 4, 1, 4) && mDeviceInfo.shaderModel >= 62 &&
        mDeviceInfo.supportsNative16BitShaderOps) {
        EnableFeature(Feature::ShaderF16);
        shaderF16 = true;
    }
    // Gen9 is excluded even if it reports wave operations.
    if (!gpu_info::IsIntelGen9(GetVendorId(), GetDeviceId()) && backend->IsDXCUsable() &&
        mDeviceInfo.supportsWaveOps) {
        EnableFeature(Feature::Subgroups);
        if (shaderF16) {
            EnableFeature(Feature::SubgroupsF16);
        }
    }

    // Typed unordered access is optional for BGRA8, so it is asked per format. The call may
    // succeed without the bit, hence the test of both.
    D3D12_FEATURE_DATA_FORMAT_SUPPORT bgra8 = {};
    bgra8.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    if (SUCCEEDED(mD3D12Device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &bgra8,
                                                    sizeof(bgra8))) &&
        (bgra8.Support1 & D3D12_FORMAT_SUPPORT1_TYPED_UNORDERED_ACCESS_VIEW) != 0) {
        EnableFeature(Feature::BGRA8UnormStorage);
    }

    // The call succeeding says only that the runtime knows the question; `Supported` holds the
    // answer.
    D3D12_FEATURE_DATA_EXISTING_HEAPS existingHeaps = {};
    if (SUCCEEDED(mD3D12Device->CheckFeatureSupport(D3D12_FEATURE_EXISTING_HEAPS, &existingHeaps,
                                                    sizeof(existingHeaps))) &&
        existingHeaps.Supported) {
        EnableFeature(Feature::HostMappedPointer);
    }

    EnableFeature(Feature::SharedTextureMemoryDXGISharedHandle);
    EnableFeature(Feature::SharedFenceDXGISharedHandle);
    // Both flags are needed: memory shared with the CPU, and caches kept coherent with the GPU.
    if (mDeviceInfo.isUMA && mDeviceInfo.isCacheCoherentUMA) {
        EnableFeature(Feature::BufferMapExtendedUsages);
    }
}

MaybeError PhysicalDevice::InitializeSupportedLimitsImpl(CombinedLimits* limits) {
    D3D12_FEATURE_DATA_D3D12_OPTIONS options = {};
    // Unlike the feature probes, a failed query here is an error, because the limits cannot be
    // computed without the tier.
    VELT_TRY(d3d::CheckHRESULTImpl(
        mD3D12Device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof(options)),
        "CheckFeatureSupport D3D12_FEATURE_D3D12_OPTIONS"));
    // The answer is the highest level in this list that the device supports, so a 12_1 device
    // reports 11_1. That is enough, as ComputeD3D12Limits only asks whether the level is 11_0.
    D3D_FEATURE_LEVEL requested[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    D3D12_FEATURE_DATA_FEATURE_LEVELS levels = {};
    levels.NumFeatureLevels = static_cast<UINT>(std::size(requested));
    levels.pFeatureLevelsRequested = requested;
    VELT_TRY(d3d::CheckHRESULTImpl(
        mD3D12Device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &levels, sizeof(levels)),
        "CheckFeatureSupport D3D12_FEATURE_FEATURE_LEVELS"));
    return ComputeD3D12Limits(static_cast<uint32_t>(options.ResourceBindingTier),
                              levels.MaxSupportedFeatureLevel, GetVendorId(),
                              wgpu::FeatureLevel::Core, limits);
}

void PhysicalDevice::ApplyAdapterToggleDefaults(platform::Platform* platform,
                                                ToggleStates* adapterToggles) const {
    ApplyD3D12AdapterToggleRules(GetIdentity(), GetDXCSupport(), adapterToggles);
}

void PhysicalDevice::ApplyDeviceToggleDefaults(platform::Platform* platform,
                                               ToggleStates* deviceToggles) const {
    // Without a platform to ask, the Lumo IR default is off.
    const bool useLumoIR =
        platform != nullptr && platform->IsFeatureEnabled(kPlatformFeatureLumoIR);
    ApplyD3D12DeviceToggleRules(mDeviceInfo, GetIdentity(), GetDXCSupport(), useLumoIR,
                                deviceToggles);
}

FeatureValidationResult PhysicalDevice::ValidateFeatureSupportedWithTogglesImpl(
    wgpu::FeatureName feature,
    const ToggleStates& toggles) const {
    // Passes the device's own shader model and not the capped one. The cap is 65 and the check
    // asks for 62, so the answer is the same.
    return ValidateD3D12FeatureWithToggles(feature, mDeviceInfo.shaderModel, toggles);
}

// Each extension pointer is optional, and a null one is skipped.
void PhysicalDevice::PopulateBackendProperties(const AdapterInfoExtensions& extensions) const {
    if (extensions.subgroups != nullptr) {
        extensions.subgroups->subgroupMinSize = mDeviceInfo.waveLaneCountMin;
        extensions.subgroups->subgroupMaxSize = 128;
    }
    if (extensions.memoryHeaps != nullptr) {
        // Owned by the caller's structure, freed with its members.
        if (mDeviceInfo.isUMA) {
            // With unified memory the two sizes describe the same pool, so one heap is reported
            // with the larger: 128 MB dedicated and 8 GB shared give 8 GB.
            auto* heaps = new WGPUMemoryHeapInfo[1];
            heaps[0].size =
                std::max(mDeviceInfo.dedicatedVideoMemory, mDeviceInfo.sharedSystemMemory);
            heaps[0].properties =
                mDeviceInfo.isCacheCoherentUMA
                    ? (WGPUHeapProperty_DeviceLocal | WGPUHeapProperty_HostVisible |
                       WGPUHeapProperty_HostCoherent | WGPUHeapProperty_HostCached)
                    : (WGPUHeapProperty_DeviceLocal | WGPUHeapProperty_HostVisible |
                       WGPUHeapProperty_HostUncached | WGPUHeapProperty_HostCached);
            extensions.memoryHeaps->heapCount = 1;
            extensions.memoryHeaps->heapInfo = heaps;
        } else {
            // Dedicated memory comes first and is device-local only; system memory is second and
            // visible to the host. Like the single heap above it is allocated as an array, so it
            // has to be freed with delete[].
            auto* heaps = new WGPUMemoryHeapInfo[2];
            heaps[0].size = mDeviceInfo.dedicatedVideoMemory;
            heaps[0].properties = WGPUHeapProperty_DeviceLocal;
            heaps[1].size = mDeviceInfo.sharedSystemMemory;
            heaps[1].properties = WGPUHeapProperty_HostVisible | WGPUHeapProperty_HostCoherent |
                                  WGPUHeapProperty_HostUncached | WGPUHeapProperty_HostCached;
            extensions.memoryHeaps->heapCount = 2;
            extensions.memoryHeaps->heapInfo = heaps;
        }
    }
    if (extensions.d3d != nullptr) {
        // The model the device reports, without the cap of EffectiveShaderModel, since no toggles
        // are known here.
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

MaybeError PhysicalDevice::ResetInternalDeviceForTestingImpl() {
    mD3D12Device.Reset();
    // Runs initialization as a whole, so the new device gets its filters and its info is gathered
    // afresh.
    return Initialize();
}

}  // namespace velt::native::d3d12
