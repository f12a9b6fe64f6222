// Limits: the numeric capacities of adapters and devices, their defaults per
// feature level, Velt's internal caps, the validation of required limits, and
// the compute limits handed to shader compilation.
#ifndef VELT_NATIVE_LIMITS_H_
#define VELT_NATIVE_LIMITS_H_

#include <cstdint>

#include "velt/native/ErrorData.h"
#include "webgpu/webgpu.h"

namespace wgpu {
enum class FeatureLevel : uint32_t;
}  // namespace wgpu

namespace velt::native {

class FeaturesSet;

namespace stream {
class Sink;
}  // namespace stream

// The limits an adapter or a device keeps: the standard limits, laid out as
// the application's structure so that they copy as one block (the chain
// pointer stays null), followed by the two chained extension records. A value
// with all bits set is undefined.
struct CombinedLimits {
    CombinedLimits();

    WGPULimits standard;
    WGPUVeltExperimentalImmediateDataLimits experimentalImmediateDataLimits;
    WGPUVeltTexelCopyBufferRowAlignmentLimits texelCopyBufferRowAlignmentLimits;
};

// One-limit checks. Errors print the required value first, then the
// supported one.
struct MaximumLimit {
    // Passes when required is at most supported.
    static MaybeError Validate(uint32_t supported, uint32_t required);
    static MaybeError Validate(uint64_t supported, uint64_t required);
};
struct AlignmentLimit {
    // Passes when required is at least supported and a power of two; the
    // lower-than check comes first.
    static MaybeError Validate(uint32_t supported, uint32_t required);
};

// Writes the defaults of `featureLevel` (Compatibility, or Core for any other
// value) into the standard limits and the immediate-data record; the
// row-alignment record keeps what it held.
void FillDefaultLimits(CombinedLimits* limits, wgpu::FeatureLevel featureLevel);

// Makes the per-stage storage limits agree: each per-shader-stage storage
// limit becomes the largest of itself and its vertex and fragment stage
// limits, and outside compatibility mode the stage limits then take the
// per-shader-stage values.
void NormalizeLimits(CombinedLimits* limits, wgpu::FeatureLevel featureLevel);

// The device's limits for `required`: every limit that is undefined or less
// capable than the feature level's default takes the default. The
// row-alignment record stays undefined.
CombinedLimits ReifyDefaultLimits(const CombinedLimits& required, wgpu::FeatureLevel featureLevel);

// Copies the application's limits and a chained immediate-data record
// without validating anything; unknown chained structures are skipped.
void UnpackLimitsIn(const WGPULimits* limits, CombinedLimits* out);

// Copies the application's required limits after validating their chain:
// only the two extension records may be chained, each once; the
// immediate-data record needs the quorvex-experimental-immediate-data feature
// among `requiredFeatures`; a row-alignment record is ignored with a warning.
MaybeError ValidateAndUnpackLimitsIn(const WGPULimits* limits,
                                     const FeaturesSet& requiredFeatures,
                                     CombinedLimits* out);

// Checks every defined required limit against the supported one, in a fixed
// order, and fails at the first that is beyond it, naming the limit in a
// context line.
MaybeError ValidateLimits(const CombinedLimits& supported, const CombinedLimits& required);

// Cuts reported limits to what Velt itself can handle.
void ClampLimitsToInternalMaximums(CombinedLimits* limits);

// Checks that `limits` define every limit that a feature of `features`
// brings (quorvex-experimental-immediate-data: maxImmediateDataRangeByteSize;
// velt-texel-copy-buffer-row-alignment: minTexelCopyBufferRowAlignment, which
// must also be a power of two no larger than WebGPU's 256). An adapter that
// offered such a feature with the limit undefined would refuse every use of
// it; the internal error names the feature and the limit.
MaybeError ValidateLimitsOfFeatures(const FeaturesSet& features, const CombinedLimits& limits);

// The compute limits shader compilation needs; part of compilation cache
// keys.
struct WorkgroupLimits {
    static WorkgroupLimits FromLimits(const CombinedLimits& limits);

    bool operator==(const WorkgroupLimits& other) const = default;

    uint32_t maxComputeWorkgroupSizeX = 0;
    uint32_t maxComputeWorkgroupSizeY = 0;
    uint32_t maxComputeWorkgroupSizeZ = 0;
    uint32_t maxComputeInvocationsPerWorkgroup = 0;
    uint32_t maxComputeWorkgroupStorageSize = 0;
};

// Writes the five values as little-endian 32-bit words in field order.
void StreamIn(stream::Sink* sink, const WorkgroupLimits& limits);

// The name of every limit CombinedLimits holds, with where it is, for code
// that walks all of them (validation, defaults, messages).
enum class LimitClass : uint8_t { Maximum, Alignment };
struct LimitDescriptor {
    const char* name;
    LimitClass limitClass;
    // 4 or 8 bytes.
    uint8_t byteSize;
    // Byte offset of the value in CombinedLimits.
    uint16_t offset;
    uint64_t coreDefault;
    uint64_t compatibilityDefault;
};

// The 36 limits in the order ValidateLimits checks them; null past the end.
const LimitDescriptor* GetLimitDescriptor(uint32_t i);
// The limit called `name`, or null.
const LimitDescriptor* FindLimitDescriptor(const char* name);
// The value of a limit in a record, widened to 64 bits.
uint64_t GetLimitValue(const CombinedLimits& limits, const LimitDescriptor& limit);

}  // namespace velt::native

#endif  // VELT_NATIVE_LIMITS_H_
