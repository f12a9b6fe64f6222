// Limits: defaults, caps, validation and unpacking of required limits.
#include "velt/native/Limits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string>

#include "velt/foundation/Log.h"
#include "velt/native/Error.h"
#include "velt/native/FeaturesSet.h"
#include "velt/native/Formatter.h"
#include "velt/native/stream/Sink.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// A table with one row per limit drives most of the work here: a row gives the limit's name,
// class, width, place in CombinedLimits and two defaults, and the loops reach the fields through
// it. An application's limits are unpacked from their chain, then compared with the supported
// ones; unset limits are skipped there and receive defaults in a separate step. Further passes
// make the per-stage limits agree and cap values at internal maximums. A value with all bits set
// means undefined throughout. The row alignment has no table row and is checked on its own,
// together with the features.
constexpr uint32_t kUndefined32 = WGPU_LIMIT_U32_UNDEFINED;
constexpr uint64_t kUndefined64 = WGPU_LIMIT_U64_UNDEFINED;
// WebGPU's bytesPerRow alignment of buffer-texture copies.
constexpr uint32_t kTextureBytesPerRowAlignmentLimit = 256;

// Takes the width from the field itself, and the offset from the start of CombinedLimits rather
// than of WGPULimits. That lets GetLimitValue and SetLimitValue reach both the standard limits and
// the extension record, whose row is written out by hand at the end of the table.
#define VELT_LIMIT(name, limitClass, core, compatibility)                                         \
    LimitDescriptor {                                                                             \
#name, LimitClass::limitClass, sizeof(WGPULimits::name),                                  \
            static_cast < uint16_t>(offsetof(CombinedLimits, standard.name)), core, compatibility \
    }

// In the order ValidateLimits checks them: the compute limits first, then
// buffers and bindings, then textures and the rest, the immediate-data
// record last. The defaults are WebGPU's core and compatibility defaults.
constexpr std::array<LimitDescriptor, 36> kLimits = {{
    VELT_LIMIT(maxComputeWorkgroupStorageSize, Maximum, 16384, 16384),
    VELT_LIMIT(maxComputeInvocationsPerWorkgroup, Maximum, 256, 128),
    VELT_LIMIT(maxComputeWorkgroupSizeX, Maximum, 256, 128),
    VELT_LIMIT(maxComputeWorkgroupSizeY, Maximum, 256, 128),
    VELT_LIMIT(maxComputeWorkgroupSizeZ, Maximum, 64, 64),
    VELT_LIMIT(maxComputeWorkgroupsPerDimension, Maximum, 65535, 65535),
    VELT_LIMIT(maxStorageBufferBindingSize, Maximum, 134217728, 134217728),
    VELT_LIMIT(maxBufferSize, Maximum, 268435456, 268435456),
    VELT_LIMIT(maxDynamicUniformBuffersPerPipelineLayout, Maximum, 8, 8),
    VELT_LIMIT(maxDynamicStorageBuffersPerPipelineLayout, Maximum, 4, 4),
    VELT_LIMIT(maxSampledTexturesPerShaderStage, Maximum, 16, 16),
    VELT_LIMIT(maxSamplersPerShaderStage, Maximum, 16, 16),
    VELT_LIMIT(maxStorageTexturesPerShaderStage, Maximum, 4, 4),
    VELT_LIMIT(maxStorageTexturesInFragmentStage, Maximum, 4, 4),
    VELT_LIMIT(maxStorageTexturesInVertexStage, Maximum, 4, 0),
    VELT_LIMIT(maxUniformBuffersPerShaderStage, Maximum, 12, 12),
    VELT_LIMIT(maxStorageBuffersPerShaderStage, Maximum, 8, 8),
    VELT_LIMIT(maxStorageBuffersInFragmentStage, Maximum, 8, 4),
    VELT_LIMIT(maxStorageBuffersInVertexStage, Maximum, 8, 0),
    VELT_LIMIT(maxColorAttachmentBytesPerSample, Maximum, 32, 32),
    VELT_LIMIT(maxInterStageShaderVariables, Maximum, 16, 15),
    VELT_LIMIT(maxTextureDimension1D, Maximum, 8192, 4096),
    VELT_LIMIT(maxTextureDimension2D, Maximum, 8192, 4096),
    VELT_LIMIT(maxTextureDimension3D, Maximum, 2048, 1024),
    VELT_LIMIT(maxTextureArrayLayers, Maximum, 256, 256),
    VELT_LIMIT(maxBindGroups, Maximum, 4, 4),
    VELT_LIMIT(maxBindGroupsPlusVertexBuffers, Maximum, 24, 24),
    VELT_LIMIT(maxBindingsPerBindGroup, Maximum, 1000, 1000),
    VELT_LIMIT(maxUniformBufferBindingSize, Maximum, 65536, 16384),
    VELT_LIMIT(minUniformBufferOffsetAlignment, Alignment, 256, 256),
    VELT_LIMIT(minStorageBufferOffsetAlignment, Alignment, 256, 256),
    VELT_LIMIT(maxVertexBuffers, Maximum, 8, 8),
    VELT_LIMIT(maxVertexAttributes, Maximum, 16, 16),
    VELT_LIMIT(maxVertexBufferArrayStride, Maximum, 2048, 2048),
    VELT_LIMIT(maxColorAttachments, Maximum, 8, 4),
    LimitDescriptor{"maxImmediateDataRangeByteSize", LimitClass::Maximum,
                    sizeof(WGPUVeltExperimentalImmediateDataLimits::maxImmediateDataRangeByteSize),
                    static_cast<uint16_t>(
                        offsetof(CombinedLimits,
                                 experimentalImmediateDataLimits.maxImmediateDataRangeByteSize)),
                    16, 16},
}};

#undef VELT_LIMIT

// Every standard limit has a row, once.
static_assert(kLimits.size() == 35 + 1);

bool IsCompatibility(wgpu::FeatureLevel featureLevel) {
    return featureLevel == wgpu::FeatureLevel::Compatibility;
}

// Any level other than Compatibility takes the core default: maxTextureDimension2D gives 8192 for
// core and 4096 for compatibility.
uint64_t DefaultOf(const LimitDescriptor& limit, wgpu::FeatureLevel featureLevel) {
    return IsCompatibility(featureLevel) ? limit.compatibilityDefault : limit.coreDefault;
}

// The marker depends on the width. An undefined 32-bit limit widened to 64 bits reads 0xFFFFFFFF,
// which differs from kUndefined64, so a single marker for all rows would miss it.
uint64_t UndefinedOf(const LimitDescriptor& limit) {
    return limit.byteSize == 8 ? kUndefined64 : kUndefined32;
}

// The inverse of GetLimitValue. A 32-bit field receives the low half of the value, so anything
// larger would be cut off. The bytes are copied because the field is known only by its offset and
// width, not by its type.
void SetLimitValue(CombinedLimits* limits, const LimitDescriptor& limit, uint64_t value) {
    auto* bytes = reinterpret_cast<unsigned char*>(limits) + limit.offset;
    if (limit.byteSize == 8) {
        std::memcpy(bytes, &value, sizeof(uint64_t));
    } else {
        const uint32_t narrow = static_cast<uint32_t>(value);
        std::memcpy(bytes, &narrow, sizeof(uint32_t));
    }
}

// Picks the check by class, then by width. The casts lose nothing, since values of 32-bit fields
// were only widened by GetLimitValue, and both alignment rows are 32-bit. Undefined requirements
// must be filtered out beforehand, because an undefined maximum would compare as a huge request.
MaybeError ValidateOneLimit(const LimitDescriptor& limit, uint64_t supported, uint64_t required) {
    if (limit.limitClass == LimitClass::Alignment) {
        return AlignmentLimit::Validate(static_cast<uint32_t>(supported),
                                        static_cast<uint32_t>(required));
    }
    if (limit.byteSize == 8) {
        return MaximumLimit::Validate(supported, required);
    }
    return MaximumLimit::Validate(static_cast<uint32_t>(supported),
                                  static_cast<uint32_t>(required));
}

// The line comes from the caller so that the error points at the check that failed and not at this
// helper. The format needs two %s, first for the structure type and then for the chain's name.
std::unique_ptr<ErrorData> ChainError(const char* format, WGPUSType sType, int line) {
    return ErrorData::Create(
        InternalErrorType::Validation,
        detail::FormatOrFallback(format, static_cast<wgpu::SType>(sType), "Limits"), __FILE__,
        "ValidateAndUnpack", line);
}

// Points into the caller's chain without copying, so it must not outlive the caller's structures.
// Null means that the record was not in the chain.
struct LimitsChain {
    const WGPUVeltExperimentalImmediateDataLimits* immediateData = nullptr;
    const WGPUVeltTexelCopyBufferRowAlignmentLimits* rowAlignment = nullptr;
};

// Collects the two extension records of a limits chain, refusing anything
// else and repeats; the first offending structure ends the walk.
ResultOrError<LimitsChain> ValidateLimitsChain(const WGPULimits* limits) {
    LimitsChain chain;
    for (const WGPUChainedStruct* next = limits->nextInChain; next != nullptr; next = next->next) {
        switch (static_cast<uint32_t>(next->sType)) {
            case WGPUSType_VeltExperimentalImmediateDataLimits:
                // A pointer that is already set means this type was seen earlier in the walk; the
                // repeat is refused instead of silently replacing the first record.
                if (chain.immediateData != nullptr) {
                    return ChainError("Duplicate chained struct of type %s found on %s chain.",
                                      next->sType, __LINE__);
                }
                chain.immediateData =
                    reinterpret_cast<const WGPUVeltExperimentalImmediateDataLimits*>(next);
                break;
            case WGPUSType_VeltTexelCopyBufferRowAlignmentLimits:
                if (chain.rowAlignment != nullptr) {
                    return ChainError("Duplicate chained struct of type %s found on %s chain.",
                                      next->sType, __LINE__);
                }
                chain.rowAlignment =
                    reinterpret_cast<const WGPUVeltTexelCopyBufferRowAlignmentLimits*>(next);
                break;
            case WGPUSType_VeltInjectedInvalidSType:
                // A test hook: reports the sType it carries, as if that were
                // the structure's own.
                return ChainError(
                    "Unexpected chained struct of type %s found on %s chain.",
                    reinterpret_cast<const WGPUVeltInjectedInvalidSType*>(next)->invalidSType,
                    __LINE__);
            default:
                return ChainError("Unexpected chained struct of type %s found on %s chain.",
                                  next->sType, __LINE__);
        }
    }
    return chain;
}

// The copied nextInChain would still point into the caller's memory, which out may outlive, so the
// link is cut.
void CopyStandardLimits(const WGPULimits* limits, CombinedLimits* out) {
    out->standard = *limits;
    out->standard.nextInChain = nullptr;
}

// Only the link is cleared. The sType comes over with the rest of the structure, so callers must
// have checked it before casting to this type.
void CopyImmediateDataLimits(const WGPUVeltExperimentalImmediateDataLimits* in,
                             CombinedLimits* out) {
    out->experimentalImmediateDataLimits = *in;
    out->experimentalImmediateDataLimits.chain.next = nullptr;
}

}  // namespace

// Starts every limit as undefined, so that one nobody sets is skipped by ValidateLimits and given
// its default by ReifyDefaultLimits. The extension records need real chain headers and are
// therefore set field by field.
CombinedLimits::CombinedLimits() {
    // The limits are all 32- and 64-bit unsigned values: all bits set is
    // undefined for both widths.
    std::memset(&standard, 0xFF, sizeof(standard));
    // The fill above also set every bit of this pointer, and a chain walk would follow it to an
    // invalid address.
    standard.nextInChain = nullptr;
    experimentalImmediateDataLimits.chain = {nullptr,
                                             WGPUSType_VeltExperimentalImmediateDataLimits};
    experimentalImmediateDataLimits.maxImmediateDataRangeByteSize = kUndefined32;
    texelCopyBufferRowAlignmentLimits.chain = {nullptr,
                                               WGPUSType_VeltTexelCopyBufferRowAlignmentLimits};
    texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment = kUndefined32;
}

// Asking for less than is supported is fine for a maximum: with 16 supported, 8 and 16 pass and 17
// fails.
MaybeError MaximumLimit::Validate(uint32_t supported, uint32_t required) {
    VELT_INVALID_IF(required > supported,
                    "Required limit (%u) is greater than the supported limit (%u).", required,
                    supported);
    return {};
}

MaybeError MaximumLimit::Validate(uint64_t supported, uint64_t required) {
    VELT_INVALID_IF(required > supported,
                    "Required limit (%u) is greater than the supported limit (%u).", required,
                    supported);
    return {};
}

// For an alignment the smaller value is the more demanding one, so the comparison is reversed.
// With 64 supported, 256 passes, 32 is refused as too low, and 96 gets past the first test but is
// not a power of two.
MaybeError AlignmentLimit::Validate(uint32_t supported, uint32_t required) {
    VELT_INVALID_IF(required < supported,
                    "Required limit (%u) is lower than the supported limit (%u).", required,
                    supported);
    VELT_INVALID_IF(!std::has_single_bit(required), "Required limit (%u) is not a power of two.",
                    required);
    return {};
}

// Null from index 36 on, so a caller can walk the table by counting up until it gets null.
const LimitDescriptor* GetLimitDescriptor(uint32_t i) {
    return i < kLimits.size() ? &kLimits[i] : nullptr;
}

// Matches the exact, case-sensitive name by a linear scan and returns null when no row has it. The
// name must be a null-terminated string.
const LimitDescriptor* FindLimitDescriptor(const char* name) {
    for (const LimitDescriptor& limit : kLimits) {
        if (std::strcmp(limit.name, name) == 0) {
            return &limit;
        }
    }
    return nullptr;
}

// Widens 32-bit limits to 64 bits so that callers can treat all rows alike. To test the result for
// undefined, compare it with UndefinedOf for the same row.
uint64_t GetLimitValue(const CombinedLimits& limits, const LimitDescriptor& limit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&limits) + limit.offset;
    if (limit.byteSize == 8) {
        uint64_t value;
        std::memcpy(&value, bytes, sizeof(uint64_t));
        return value;
    }
    uint32_t value;
    std::memcpy(&value, bytes, sizeof(uint32_t));
    return value;
}

// Overwrites every limit that has a row, including the immediate-data one. The row alignment has
// none and keeps its value.
void FillDefaultLimits(CombinedLimits* limits, wgpu::FeatureLevel featureLevel) {
    for (const LimitDescriptor& limit : kLimits) {
        SetLimitValue(limits, limit, DefaultOf(limit, featureLevel));
    }
}

// Raises each per-shader-stage limit to the largest of itself and its vertex and fragment limits.
// This must come first, because core devices then copy the result back to both stages. With 8 per
// stage, 10 in vertex and 8 in fragment, a core device ends with 10 in all three, while a
// compatibility device keeps 8 in fragment. An undefined value would win the maximum, being the
// largest uint32_t.
void NormalizeLimits(CombinedLimits* limits, wgpu::FeatureLevel featureLevel) {
    WGPULimits& l = limits->standard;
    l.maxStorageBuffersPerShaderStage =
        std::max({l.maxStorageBuffersPerShaderStage, l.maxStorageBuffersInVertexStage,
                  l.maxStorageBuffersInFragmentStage});
    l.maxStorageTexturesPerShaderStage =
        std::max({l.maxStorageTexturesPerShaderStage, l.maxStorageTexturesInVertexStage,
                  l.maxStorageTexturesInFragmentStage});
    // Core devices have no separate stage limits: every stage gets the
    // per-shader-stage capacity.
    if (!IsCompatibility(featureLevel)) {
        l.maxStorageBuffersInVertexStage = l.maxStorageBuffersPerShaderStage;
        l.maxStorageBuffersInFragmentStage = l.maxStorageBuffersPerShaderStage;
        l.maxStorageTexturesInVertexStage = l.maxStorageTexturesPerShaderStage;
        l.maxStorageTexturesInFragmentStage = l.maxStorageTexturesPerShaderStage;
    }
}

// Keeps whichever is better, the requested value or the default, so a request can improve on a
// default but not fall below it. On core, a maxTextureDimension2D of 4096 becomes 8192 and 16384
// stays; a minUniformBufferOffsetAlignment of 512 becomes 256 and 64 stays. The row alignment has
// no table row and is left undefined in the result.
CombinedLimits ReifyDefaultLimits(const CombinedLimits& required, wgpu::FeatureLevel featureLevel) {
    CombinedLimits out;
    for (const LimitDescriptor& limit : kLimits) {
        const uint64_t value = GetLimitValue(required, limit);
        const uint64_t defaultValue = DefaultOf(limit, featureLevel);
        uint64_t reified;
        if (limit.limitClass == LimitClass::Alignment) {
            // Undefined is above any default, so it takes the default too.
            reified = value <= defaultValue ? value : defaultValue;
        } else {
            // Undefined needs its own test here: as the largest value of its width it would pass
            // the comparison with the default and be kept.
            reified = value != UndefinedOf(limit) && value >= defaultValue ? value : defaultValue;
        }
        SetLimitValue(&out, limit, reified);
    }
    return out;
}

// Validates nothing: other chained structures are ignored, and the last of several immediate-data
// records wins. Without such a record, out keeps the immediate-data limit it already had.
void UnpackLimitsIn(const WGPULimits* limits, CombinedLimits* out) {
    CopyStandardLimits(limits, out);
    for (const WGPUChainedStruct* next = limits->nextInChain; next != nullptr; next = next->next) {
        if (next->sType == WGPUSType_VeltExperimentalImmediateDataLimits) {
            CopyImmediateDataLimits(
                reinterpret_cast<const WGPUVeltExperimentalImmediateDataLimits*>(next), out);
        }
    }
}

MaybeError ValidateAndUnpackLimitsIn(const WGPULimits* limits,
                                     const FeaturesSet& requiredFeatures,
                                     CombinedLimits* out) {
    LimitsChain chain;
    // The whole chain is checked before out is touched, so a refused chain leaves out as it was.
    VELT_TRY_ASSIGN(chain, ValidateLimitsChain(limits));

    CopyStandardLimits(limits, out);

    if (chain.immediateData != nullptr) {
        // The standard limits are already copied at this point, so out has been partly written
        // when this error is returned.
        VELT_INVALID_IF(!requiredFeatures.IsEnabled(Feature::QuorvexExperimentalImmediateData),
                        "ImmediateData is not supported without "
                        "QuorvexExperimentalImmediateData supported.");
        CopyImmediateDataLimits(chain.immediateData, out);
    }

    // The row alignment is something the device reports, not something an
    // application can ask for.
    if (chain.rowAlignment != nullptr) {
        // The record is dropped with a warning: out keeps its own row alignment and the call still
        // succeeds.
        LogWarning() << "VeltTexelCopyBufferRowAlignmentLimits is not supported in required limits";
    }
    return {};
}

// Checks in table order and stops at the first limit that fails, adding its name to the error
// because the individual checks report only numbers.
MaybeError ValidateLimits(const CombinedLimits& supported, const CombinedLimits& required) {
    for (const LimitDescriptor& limit : kLimits) {
        const uint64_t requiredValue = GetLimitValue(required, limit);
        // Undefined means that nothing was asked for. Without this skip, an unset maximum would be
        // refused against any defined supported value.
        if (requiredValue == UndefinedOf(limit)) {
            continue;
        }
        VELT_TRY_CONTEXT(ValidateOneLimit(limit, GetLimitValue(supported, limit), requiredValue),
                         "validating %s", limit.name);
    }
    return {};
}

// The caps only lower values; a limit already below its cap stays as it is. An undefined 32-bit
// limit counts as the largest number and so comes down to the cap.
void ClampLimitsToInternalMaximums(CombinedLimits* limits) {
    WGPULimits& l = limits->standard;
    auto cap = [](uint32_t& value, uint32_t maximum) { value = std::min(value, maximum); };
    cap(l.maxVertexBufferArrayStride, 2048);
    cap(l.maxColorAttachments, 8);
    cap(l.maxBindGroups, 4);
    cap(l.maxBindGroupsPlusVertexBuffers, 24);
    cap(l.maxVertexAttributes, 30);
    cap(l.maxVertexBuffers, 8);
    cap(l.maxSampledTexturesPerShaderStage, 16);
    cap(l.maxSamplersPerShaderStage, 16);
    cap(l.maxStorageBuffersPerShaderStage, 10);
    cap(l.maxStorageTexturesPerShaderStage, 8);
    cap(l.maxStorageBuffersInVertexStage, 10);
    cap(l.maxStorageTexturesInVertexStage, 8);
    cap(l.maxStorageBuffersInFragmentStage, 10);
    cap(l.maxStorageTexturesInFragmentStage, 8);
    cap(l.maxUniformBuffersPerShaderStage, 12);
    // A binding can never be larger than the buffer it views.
    l.maxStorageBufferBindingSize = std::min(l.maxStorageBufferBindingSize, l.maxBufferSize);
    l.maxUniformBufferBindingSize = std::min(l.maxUniformBufferBindingSize, l.maxBufferSize);
    // Assigned rather than capped: whatever was there, undefined included, becomes 64. The limit
    // is therefore defined afterwards, as ValidateLimitsOfFeatures requires when the
    // immediate-data feature is enabled.
    limits->experimentalImmediateDataLimits.maxImmediateDataRangeByteSize = 64;
}

// Returns internal errors, where ValidateLimits reports a validation error for a bad request. A
// limit whose feature is disabled is not looked at and may stay undefined.
MaybeError ValidateLimitsOfFeatures(const FeaturesSet& features, const CombinedLimits& limits) {
    if (features.IsEnabled(Feature::QuorvexExperimentalImmediateData)) {
        const uint32_t range = limits.experimentalImmediateDataLimits.maxImmediateDataRangeByteSize;
        if (range == kUndefined32) {
            return VELT_INTERNAL_ERROR(
                "%s is supported but maxImmediateDataRangeByteSize is undefined.",
                wgpu::FeatureName::QuorvexExperimentalImmediateData);
        }
    }
    if (features.IsEnabled(Feature::VeltTexelCopyBufferRowAlignment)) {
        const uint32_t alignment =
            limits.texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment;
        // Copies check bytesPerRow against it: undefined or zero would refuse
        // or skip every check, and anything above 256 would refuse rows that
        // WebGPU itself allows.
        if (!std::has_single_bit(alignment) || alignment > kTextureBytesPerRowAlignmentLimit) {
            return VELT_INTERNAL_ERROR(
                "%s is supported but minTexelCopyBufferRowAlignment (%u) is not a power of two "
                "of at most %u.",
                wgpu::FeatureName::VeltTexelCopyBufferRowAlignment, alignment,
                kTextureBytesPerRowAlignmentLimit);
        }
    }
    return {};
}

// Copies the values, so later changes to the limits, such as clamping, do not reach the result.
WorkgroupLimits WorkgroupLimits::FromLimits(const CombinedLimits& limits) {
    WorkgroupLimits out;
    out.maxComputeWorkgroupSizeX = limits.standard.maxComputeWorkgroupSizeX;
    out.maxComputeWorkgroupSizeY = limits.standard.maxComputeWorkgroupSizeY;
    out.maxComputeWorkgroupSizeZ = limits.standard.maxComputeWorkgroupSizeZ;
    out.maxComputeInvocationsPerWorkgroup = limits.standard.maxComputeInvocationsPerWorkgroup;
    out.maxComputeWorkgroupStorageSize = limits.standard.maxComputeWorkgroupStorageSize;
    return out;
}

// Writes 20 bytes, five values of four bytes each, lowest byte first whatever the host's byte
// order: 256 becomes 0, 1, 0, 0. The output carries no names or lengths, so reordering, adding or
// removing a value changes what the bytes mean.
void StreamIn(stream::Sink* sink, const WorkgroupLimits& limits) {
    const uint32_t values[] = {limits.maxComputeWorkgroupSizeX, limits.maxComputeWorkgroupSizeY,
                               limits.maxComputeWorkgroupSizeZ,
                               limits.maxComputeInvocationsPerWorkgroup,
                               limits.maxComputeWorkgroupStorageSize};
    // Space is taken once for all the values, so the loops below must write exactly sizeof(values)
    // bytes.
    uint8_t* out = static_cast<uint8_t*>(sink->GetSpace(sizeof(values)));
    for (uint32_t value : values) {
        for (int byte = 0; byte < 4; ++byte) {
            *out++ = static_cast<uint8_t>(value >> (8 * byte));
        }
    }
}

}  // namespace velt::native
