// Toggles: the named on-off switches for workarounds, debugging aids and
// optional behaviour, their table, and the per-object toggle state that the
// instance, adapters and devices keep.
#ifndef VELT_NATIVE_TOGGLES_H_
#define VELT_NATIVE_TOGGLES_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

struct WGPUVeltTogglesDescriptor;

namespace velt::native {

namespace stream {
class Sink;
}  // namespace stream

// The earliest object that may carry a toggle: instance toggles may be named
// in any descriptor, adapter toggles in adapter and device descriptors, device
// toggles only in device descriptors.
enum class ToggleStage : uint32_t {
    Instance = 0,
    Adapter = 1,
    Device = 2,
};

// A toggle's index, equal to its row in kToggleTable.
enum class Toggle : uint32_t {
    EmulateStoreAndMsaaResolve = 0,
    NonzeroClearResourcesOnCreationForTesting = 1,
    AlwaysResolveIntoZeroLevelAndLayer = 2,
    LazyClearResourceOnFirstUse = 3,
    DisableLazyClearForMappedAtCreationBuffer = 4,
    TurnOffVsync = 5,
    UseTemporaryBufferInTextureToTextureCopy = 6,
    UseD3d12ResourceHeapTier2 = 7,
    UseD3d12RenderPass = 8,
    UseD3d12ResidencyManagement = 9,
    DisableResourceSuballocation = 10,
    SkipValidation = 11,
    VulkanUseD32s8 = 12,
    VulkanUseS8 = 13,
    MetalDisableSamplerCompare = 14,
    MetalUseSharedModeForCounterSampleBuffer = 15,
    DisableBaseVertex = 16,
    DisableBaseInstance = 17,
    DisableIndexedDrawBuffers = 18,
    DisableSampleVariables = 19,
    UseD3d12SmallShaderVisibleHeap = 20,
    UseDxc = 21,
    DisableRobustness = 22,
    MetalEnableVertexPulling = 23,
    DisableTextureViewBindingUsedAsExternalTexture = 24,
    AllowUnsafeApis = 25,
    FlushBeforeClientWaitSync = 26,
    UseTempBufferInSmallFormatTextureToTextureCopyFromGreaterToLessMipLevel = 27,
    EmitHlslDebugSymbols = 28,
    DisallowSpirv = 29,
    DumpShaders = 30,
    DisableWorkgroupInit = 31,
    DisableDemoteToHelper = 32,
    VulkanUseDemoteToHelperInvocationExtension = 33,
    DisableSymbolRenaming = 34,
    UseUserDefinedLabelsInBackend = 35,
    UsePlaceholderFragmentInVertexOnlyPipeline = 36,
    FxcOptimizations = 37,
    RecordDetailedTimingInTraceEvents = 38,
    DisableTimestampQueryConversion = 39,
    TimestampQuantization = 40,
    ClearBufferBeforeResolveQueries = 41,
    UseVulkanZeroInitializeWorkgroupMemoryExtension = 42,
    MetalRenderR8Rg8UnormSmallMipToTempTexture = 43,
    DisableBlobCache = 44,
    D3d12ForceClearCopyableDepthStencilTextureOnCreation = 45,
    D3d12DontSetClearValueOnDepthTextureCreation = 46,
    D3d12AlwaysUseTypelessFormatsForCastableTexture = 47,
    D3d12AllocateExtraMemoryFor2dArrayColorTexture = 48,
    D3d12UseTempBufferInDepthStencilTextureAndBufferCopyWithNonZeroBufferOffset = 49,
    D3d12UseTempBufferInTextureToTextureCopyBetweenDifferentDimensions = 50,
    ApplyClearBigIntegerColorValueWithDraw = 51,
    MetalUseMockBlitEncoderForWriteTimestamp = 52,
    MetalDisableTimestampPeriodEstimation = 53,
    VulkanSplitCommandBufferOnComputePassAfterRenderPass = 54,
    DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment = 55,
    MetalUseCombinedDepthStencilFormatForStencil8 = 56,
    MetalUseBothDepthAndStencilAttachmentsForCombinedDepthStencilFormats = 57,
    MetalKeepMultisubresourceDepthStencilTexturesInitialized = 58,
    MetalFillEmptyOcclusionQueriesWithZero = 59,
    UseBlitForBufferToDepthTextureCopy = 60,
    UseBlitForBufferToStencilTextureCopy = 61,
    UseBlitForStencilTextureWrite = 62,
    UseBlitForDepthTextureToTextureCopyToNonzeroSubresource = 63,
    UseBlitForDepth16unormTextureToBufferCopy = 64,
    UseBlitForDepth32floatTextureToBufferCopy = 65,
    UseBlitForStencilTextureToBufferCopy = 66,
    UseBlitForSnormTextureToBufferCopy = 67,
    UseBlitForBgra8unormTextureToBufferCopy = 68,
    UseBlitForRgb9e5ufloatTextureCopy = 69,
    UseBlitForRg11b10ufloatTextureCopy = 70,
    UseBlitForFloat16TextureCopy = 71,
    UseBlitForFloat32TextureCopy = 72,
    UseBlitForT2b = 73,
    UseBlitForB2t = 74,
    GlUseArrayLengthFromUniform = 75,
    D3d11DisableCpuBuffers = 76,
    UseT2b2tForSrgbTextureCopy = 77,
    D3d12ReplaceAddWithMinusWhenDstFactorIsZeroAndSrcFactorIsDstAlpha = 78,
    D3d12PolyfillReflectVec2F32 = 79,
    VulkanClearGen12TextureWithCcsAmbiguateOnCreation = 80,
    D3d12UseRootSignatureVersion11 = 81,
    VulkanUseImageRobustAccess2 = 82,
    VulkanUseBufferRobustAccess2 = 83,
    D3d12Use64kbAlignmentMsaaTexture = 84,
    ResolveMultipleAttachmentsInSeparatePasses = 85,
    D3d12CreateNotZeroedHeap = 86,
    D3d12DontUseNotZeroedHeapFlagOnTexturesAsCommitedResources = 87,
    UseLumoIr = 88,
    D3dDisableIeeeStrictness = 89,
    PolyfillPacked4x8DotProduct = 90,
    PolyfillPackUnpack4x8Norm = 91,
    D3d12PolyfillPackUnpack4x8 = 92,
    ExposeWgslTestingFeatures = 93,
    ExposeWgslExperimentalFeatures = 94,
    DisablePolyfillsOnIntegerDivAndMod = 95,
    EnableImmediateErrorHandling = 96,
    VulkanUseStorageInputOutput16 = 97,
    D3d12DontUseShaderModel66OrHigher = 98,
    UsePackedDepth24UnormStencil8Format = 99,
    D3d12ForceStencilComponentReplicateSwizzle = 100,
    D3d12ExpandShaderResourceStateTransitionsToCopySource = 101,
    GlDepthBiasModifier = 102,
    GlForceEs31AndNoExtensions = 103,
    VulkanMonolithicPipelineCache = 104,
    MetalSerializeTimestampGenerationAndResolution = 105,
    D3d12RelaxMinSubgroupSizeTo8 = 106,
    D3d12RelaxBufferTextureCopyPitchAndOffsetAlignment = 107,
    UseVulkanMemoryModel = 108,
    NoWorkaroundSampleMaskBecomesZeroForAllButLastColorTarget = 109,
    NoWorkaroundIndirectBaseVertexNotApplied = 110,
    NoWorkaroundDstAlphaAsSrcBlendFactorForBothColorAndAlphaDoesNotWork = 111,
    ClearColorWithDraw = 112,
    VulkanSkipDraw = 113,
    D3d11UseUnmonitoredFence = 114,
    D3d11DisableFence = 115,
    IgnoreImportedAhardwarebufferVulkanImageSize = 116,

    EnumCount = 117,
    // What a lookup that finds no toggle yields.
    InvalidEnum = EnumCount,
};

inline constexpr uint32_t kToggleCount = static_cast<uint32_t>(Toggle::EnumCount);

struct ToggleInfo {
    Toggle toggle;
    // Lower case with underscores; the exact text applications pass.
    const char* name;
    const char* description;
    // A page documenting the toggle; informational only.
    const char* link;
    ToggleStage stage;
};

// Every toggle, in index order.
extern const std::array<ToggleInfo, kToggleCount> kToggleTable;

// The row of `toggle`, which must be a toggle's index (below kToggleCount).
const ToggleInfo& GetToggleInfo(Toggle toggle);

// Finds toggles by their exact, case-sensitive name. The map is built on the
// first lookup and kept for the life of this object.
class ToggleNameMap {
  public:
    ToggleNameMap();
    ~ToggleNameMap();
    ToggleNameMap(const ToggleNameMap&) = delete;
    ToggleNameMap& operator=(const ToggleNameMap&) = delete;

    // The toggle called `name`, or Toggle::InvalidEnum.
    Toggle Lookup(std::string_view name);

  private:
    struct Map;
    std::unique_ptr<Map> mMap;
};

// A set over the toggle indices, held as two 64-bit words (bits 0-63 in the
// first, 64-116 in the low bits of the second).
class ToggleBitSet {
  public:
    bool Test(Toggle toggle) const;
    void Set(Toggle toggle, bool value);
    const std::array<uint64_t, 2>& Words() const { return mWords; }

  private:
    friend class ToggleStates;
    std::array<uint64_t, 2> mWords = {0, 0};
};

// The toggles of one instance, adapter or device: for each toggle whether it
// has a value, the value, and whether the value was forced (a forced value
// wins over whatever a later stage would keep of its own).
class ToggleStates {
  public:
    explicit ToggleStates(ToggleStage stage = ToggleStage::Instance);

    // The state named by a chained toggles descriptor (null for none): names
    // of no toggle, and names of toggles of a stage later than `stage`, are
    // skipped silently; the disabled list is applied after the enabled one,
    // so a name in both ends disabled. Nothing in a descriptor is forced.
    static ToggleStates CreateFromTogglesDescriptor(const WGPUVeltTogglesDescriptor* descriptor,
                                                    ToggleStage stage);

    // Gives `toggle` the value unless it already has one.
    void SetDefault(Toggle toggle, bool enabled);
    // Gives `toggle` the value and marks it forced. Overturning a value that
    // was already set logs a warning naming the toggle and both values.
    void Force(Toggle toggle, bool enabled);
    // Takes each toggle that `previous` has set, when this state has not set
    // it or when `previous` forced it.
    void InheritFrom(const ToggleStates& previous);

    // A toggle that has no value reads as disabled.
    bool IsEnabled(Toggle toggle) const;
    bool IsSet(Toggle toggle) const;
    bool IsForced(Toggle toggle) const;
    ToggleStage GetStage() const { return mStage; }

    const ToggleBitSet& GetEnabledBits() const { return mEnabled; }

  private:
    ToggleStage mStage;
    ToggleBitSet mSet;
    ToggleBitSet mEnabled;
    ToggleBitSet mForced;
};

// Writes the enabled set into a cache key as two little-endian 64-bit words,
// bits 0-63 first.
void StreamIn(stream::Sink* sink, const ToggleStates& states);

}  // namespace velt::native

#endif  // VELT_NATIVE_TOGGLES_H_
