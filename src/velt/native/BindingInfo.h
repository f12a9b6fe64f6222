// The description of one binding of a bind group layout (its number, the
// stages that see it and its kind-specific layout), and the per-kind and
// per-stage binding counts that the binding limits are checked against.
#ifndef VELT_NATIVE_BINDINGINFO_H_
#define VELT_NATIVE_BINDINGINFO_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <variant>

#include "velt/foundation/Ref.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class AdapterBase;
class SamplerBase;
struct CombinedLimits;

// The binding number as the application wrote it (0 to 999), or one that the
// expansion of external textures hands out (1000 and up).
using BindingNumber = uint32_t;
// The position of a binding in a layout's ordered binding list.
using BindingIndex = uint32_t;

// Application binding numbers lie below it; the expansion of external
// textures numbers its extra bindings from exactly this value.
inline constexpr uint32_t kMaxBindingsPerBindGroup = 1000;

// Enumerator values outside the API enums that only the library's own
// layouts may use.
inline constexpr wgpu::BufferBindingType kInternalStorageBufferType =
    static_cast<wgpu::BufferBindingType>(0xFFFFFFFF);
inline constexpr wgpu::BufferBindingType kInternalReadOnlyStorageBufferType =
    static_cast<wgpu::BufferBindingType>(0xFFFFFFFE);
inline constexpr wgpu::TextureSampleType kInternalResolveSampleType =
    static_cast<wgpu::TextureSampleType>(0xFFFFFFFF);
inline constexpr wgpu::TextureViewDimension kInternalInputAttachmentViewDimension =
    static_cast<wgpu::TextureViewDimension>(0xFFFFFFFF);

// The value of a C enum field of an entry as the API enum `To`. The internal
// values lie outside the range of the C enums, so the field is read (and
// written) as its bits, never as the C enum itself.
template <typename To, typename From>
To ReadEnumBits(const From& field) {
    static_assert(sizeof(From) == sizeof(uint32_t));
    uint32_t bits = 0;
    std::memcpy(&bits, &field, sizeof(bits));
    return static_cast<To>(bits);
}
template <typename From, typename To>
void WriteEnumBits(To* field, From value) {
    static_assert(sizeof(To) == sizeof(uint32_t));
    const auto bits = static_cast<uint32_t>(value);
    std::memcpy(field, &bits, sizeof(bits));
}

// A static sampler's `sampledTextureBinding` when it samples no particular
// texture.
inline constexpr BindingNumber kNoSampledTextureBinding = 0xFFFFFFFF;

// The numeric values order bindings and enter content hashes.
enum class BindingInfoType : uint32_t {
    Buffer = 0,
    Sampler = 1,
    Texture = 2,
    StorageTexture = 3,
    ExternalTexture = 4,
    StaticSampler = 5,
    InputAttachment = 6,
};

enum class SingleShaderStage : uint32_t {
    Vertex = 0,
    Fragment = 1,
    Compute = 2,
};
inline constexpr uint32_t kNumStages = 3;

struct BufferBindingInfo {
    wgpu::BufferBindingType type = wgpu::BufferBindingType::BindingNotUsed;
    uint64_t minBindingSize = 0;
    bool hasDynamicOffset = false;
};

struct SamplerBindingInfo {
    wgpu::SamplerBindingType type = wgpu::SamplerBindingType::BindingNotUsed;
};

struct TextureBindingInfo {
    wgpu::TextureSampleType sampleType = wgpu::TextureSampleType::BindingNotUsed;
    wgpu::TextureViewDimension viewDimension = wgpu::TextureViewDimension::Undefined;
    bool multisampled = false;
};

struct StorageTextureBindingInfo {
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    wgpu::TextureViewDimension viewDimension = wgpu::TextureViewDimension::Undefined;
    wgpu::StorageTextureAccess access = wgpu::StorageTextureAccess::BindingNotUsed;
};

// Holds its sampler: copying the record adds a reference.
struct StaticSamplerBindingInfo {
    StaticSamplerBindingInfo();
    StaticSamplerBindingInfo(Ref<SamplerBase> sampler, BindingNumber sampledTextureBinding);
    StaticSamplerBindingInfo(const StaticSamplerBindingInfo& other);
    StaticSamplerBindingInfo(StaticSamplerBindingInfo&& other);
    StaticSamplerBindingInfo& operator=(const StaticSamplerBindingInfo& other);
    StaticSamplerBindingInfo& operator=(StaticSamplerBindingInfo&& other);
    ~StaticSamplerBindingInfo();

    Ref<SamplerBase> sampler;
    BindingNumber sampledTextureBinding = kNoSampledTextureBinding;
    bool isUsedForSingleTextureBinding = false;
};

struct InputAttachmentBindingInfo {
    wgpu::TextureSampleType sampleType = wgpu::TextureSampleType::BindingNotUsed;
};

// A shader's external-texture binding; layouts never hold one (they expand
// it into plain bindings).
struct ExternalTextureBindingInfo {};

// The alternative's position is its tag.
using BindingLayout = std::variant<BufferBindingInfo,
                                   SamplerBindingInfo,
                                   TextureBindingInfo,
                                   StorageTextureBindingInfo,
                                   StaticSamplerBindingInfo,
                                   InputAttachmentBindingInfo>;

// The layout of one reflected shader binding; the same records, with the
// external texture where layouts have static samplers.
using ShaderBindingLayout = std::variant<BufferBindingInfo,
                                         SamplerBindingInfo,
                                         TextureBindingInfo,
                                         StorageTextureBindingInfo,
                                         ExternalTextureBindingInfo,
                                         InputAttachmentBindingInfo>;

struct BindingInfo {
    BindingNumber binding = 0;
    wgpu::ShaderStage visibility = wgpu::ShaderStage::None;
    BindingLayout bindingLayout;
};

// The kind of a binding's layout alternative (never ExternalTexture).
BindingInfoType GetBindingInfoType(const BindingInfo& info);

struct PerStageBindingCounts {
    uint32_t sampledTextureCount = 0;
    uint32_t samplerCount = 0;
    uint32_t storageBufferCount = 0;
    uint32_t storageTextureCount = 0;
    uint32_t uniformBufferCount = 0;
    uint32_t externalTextureCount = 0;
    uint32_t staticSamplerCount = 0;
};

struct BindingCounts {
    uint32_t totalCount = 0;
    uint32_t bufferCount = 0;
    // Buffer bindings whose minBindingSize is 0: their size is known only
    // from the bound range.
    uint32_t unverifiedBufferCount = 0;
    uint32_t dynamicUniformBufferCount = 0;
    uint32_t dynamicStorageBufferCount = 0;
    uint32_t staticSamplerCount = 0;
    std::array<PerStageBindingCounts, kNumStages> perStage{};
};

// Adds one entry, of the single kind validation guarantees, to `counts`.
void IncrementBindingCounts(BindingCounts* counts, const Unpacked<BindGroupLayoutEntry>& entry);
// Adds every counter of `source` but the record-level static sampler count.
void AddBindingCounts(BindingCounts* counts, const BindingCounts& source);
// The first limit of `limits` that `counts` exceed, as a validation error
// whose message ends with a hint when `adapter` supports a higher limit.
MaybeError ValidateBindingCounts(const CombinedLimits& limits,
                                 const BindingCounts& counts,
                                 const AdapterBase* adapter);

}  // namespace velt::native

#endif  // VELT_NATIVE_BINDINGINFO_H_
