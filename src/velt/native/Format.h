// The texture format table: one fixed record per known texture format telling
// its aspects, block layout, sample types, usages and attachment roles, its
// family for view reinterpretation, and why a device may not use it.
#ifndef VELT_NATIVE_FORMAT_H_
#define VELT_NATIVE_FORMAT_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "velt/native/Aspect.h"

namespace wgpu {
enum class FeatureName : uint32_t;
enum class TextureFormat : uint32_t;
enum class TextureSampleType : uint32_t;
}  // namespace wgpu

namespace velt::native {

class FeaturesSet;

// The 95 core formats (values 1 to 95) and the 14 extension formats (values
// 0x50000 to 0x5000D).
inline constexpr uint32_t kKnownFormatCount = 109;
// What ComputeFormatIndex gives for a value that is no known format.
inline constexpr uint32_t kInvalidFormatIndex = 0xFFFFFFFF;

// A set over the format indices; a texture's extra view formats.
using FormatSet = std::bitset<kKnownFormatCount>;

enum class TextureComponentType : uint32_t {
    Float = 0,
    Sint = 1,
    Uint = 2,
};

// A set of the sample types a binding may read an aspect with.
enum class SampleTypeBit : uint8_t {
    None = 0,
    Float = 0x01,
    UnfilterableFloat = 0x02,
    Depth = 0x04,
    Sint = 0x08,
    Uint = 0x10,
    External = 0x20,
};
constexpr SampleTypeBit operator|(SampleTypeBit a, SampleTypeBit b) {
    return static_cast<SampleTypeBit>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr SampleTypeBit operator&(SampleTypeBit a, SampleTypeBit b) {
    return static_cast<SampleTypeBit>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}

// The bit of an API sample type: none for BindingNotUsed and Undefined.
SampleTypeBit SampleTypeToSampleTypeBit(wgpu::TextureSampleType sampleType);

struct TexelBlockInfo {
    uint32_t byteSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// One aspect of a format.
struct AspectInfo {
    TexelBlockInfo block;
    TextureComponentType baseType = TextureComponentType::Float;
    SampleTypeBit supportedSampleTypes = SampleTypeBit::None;
    // The single-aspect format a view of this aspect uses.
    wgpu::TextureFormat format{};
};

// Why a device may not use a format, if it may not.
struct UnsupportedReason {
    enum class Kind : uint8_t {
        Supported = 0,
        // `feature` must be enabled.
        RequiresFeature = 1,
        // Not available in compatibility mode.
        CompatibilityMode = 2,
    };

    static UnsupportedReason Supported() { return {}; }
    static UnsupportedReason RequiresFeature(wgpu::FeatureName feature);
    static UnsupportedReason CompatibilityMode();

    bool operator==(const UnsupportedReason& other) const = default;

    wgpu::FeatureName feature{};
    Kind kind = Kind::Supported;
};

// The reason as messages print it: "requires feature " and the feature, or
// "not supported in compatibility mode". A supported reason prints nothing.
std::string UnsupportedReasonToString(const UnsupportedReason& reason);

struct Format {
    // The record a format's index names, and its own index.
    uint32_t GetIndex() const;

    // Only the Color aspect.
    bool IsColor() const;
    bool HasDepth() const;
    bool HasStencil() const;
    bool HasDepthOrStencil() const;
    bool IsMultiPlanar() const;
    bool IsSupported() const;
    // Only the Color aspect, with four components.
    bool IsColorWithFourComponents() const;
    // Both are of the same view-reinterpretation family.
    bool HasSameBaseFormat(const Format& other) const;

    // The record of a single aspect (Color, Depth, Stencil or a plane).
    const AspectInfo& GetAspectInfo(Aspect aspect) const;
    // The record of the aspect that an API aspect value selects.
    const AspectInfo& GetAspectInfo(wgpu::TextureAspect aspect) const;

    wgpu::TextureFormat format{};
    bool isRenderable = false;
    // BC is the only compressed family that may be 3D.
    bool isBCCompressed = false;
    bool isCompressed = false;
    bool isBlendable = false;
    UnsupportedReason unsupportedReason;
    bool supportsStorageUsage = false;
    bool supportsReadWriteStorageUsage = false;
    bool supportsMultisample = false;
    bool supportsResolveTarget = false;
    // Pixel local storage.
    bool supportsStorageAttachment = false;
    Aspect aspects = Aspect::None;
    uint8_t componentCount = 0;
    // Zero for formats that are not renderable.
    uint8_t renderTargetPixelByteCost = 0;
    uint8_t renderTargetComponentAlignment = 0;
    // The non-sRGB twin of an sRGB format; the format itself otherwise.
    wgpu::TextureFormat baseFormat{};
    // On a base format, the other member of its family; Undefined otherwise.
    wgpu::TextureFormat pairedViewFormat{};
    // Chroma subsampling of multi-planar formats: 0 none, 1 4:2:0, 2 4:2:2,
    // 3 4:4:4.
    uint32_t subsampling = 0;
    std::array<AspectInfo, kMaxAspects> aspectInfo{};
};

using FormatTable = std::array<Format, kKnownFormatCount>;

// The table index of a format value: value - 1 for the core formats, 95 and
// up for the extension formats, kInvalidFormatIndex for anything else.
uint32_t ComputeFormatIndex(wgpu::TextureFormat format);

// R8Snorm, RG8Snorm and RGBA8Snorm.
bool IsSnorm8Format(wgpu::TextureFormat format);

// Fills every record for a device with `enabledFeatures`; the device runs in
// compatibility mode when core-features-and-limits is not among them.
void BuildFormatTable(FormatTable* table, const FeaturesSet& enabledFeatures);

}  // namespace velt::native

#endif  // VELT_NATIVE_FORMAT_H_
