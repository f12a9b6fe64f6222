// The compute pass that writes resolved timestamp ticks as nanoseconds, read
// from a copy of them: its parameter block, its WGSL, its pipeline and its recording.
#ifndef VELT_NATIVE_TIMESTAMPCONVERSION_H_
#define VELT_NATIVE_TIMESTAMPCONVERSION_H_

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/ErrorData.h"

namespace velt::native {

class BufferBase;
class CommandEncoder;
class ComputePipelineBase;
class DeviceBase;

// The parameter block of the timestamp conversion: 24 bytes, all u32, in the
// order the conversion shader reads them.
struct TimestampParams {
    // `period` is in nanoseconds per tick; multiplier and rightShift encode
    // it as a fixed-point factor with the largest shift that keeps the
    // multiplier at most 65536.
    TimestampParams(uint32_t first,
                    uint32_t count,
                    uint32_t offset,
                    uint32_t quantizationMask,
                    float period);

    uint32_t first;
    uint32_t count;
    uint32_t offset;
    uint32_t quantizationMask;
    uint32_t multiplier;
    uint32_t rightShift;
};

// The conversion's WGSL (entry point "main"), for tests that compile it
// themselves.
const char* GetTimestampConversionShaderSource();

// The conversion pipeline of `device`, made (with its shader module) on
// first use and kept in the device's internal pipeline store. A failure is
// returned and nothing but the module is kept. Called with the device lock
// held.
ResultOrError<Ref<ComputePipelineBase>> GetOrCreateTimestampComputePipeline(DeviceBase* device);

// Records on `encoder` the compute pass that converts `queryCount` resolved
// values into `timestamps` (bound whole; the parameter block says where they
// start), with `availability` (one u32 per query of the set), `params` (a
// uniform buffer holding a TimestampParams) and `resolved` (a storage buffer
// holding a copy of the resolved values, from its start). One invocation per resolved
// query: a dispatch sized by the whole destination would exceed the
// workgroup count limit for destinations over 4 MiB. Errors of the pipeline
// and bind group are returned; those of the recorded pass calls are kept by
// the encoder.
MaybeError EncodeConvertTimestampsToNanoseconds(CommandEncoder* encoder,
                                                BufferBase* timestamps,
                                                BufferBase* availability,
                                                BufferBase* params,
                                                BufferBase* resolved,
                                                uint32_t queryCount);

}  // namespace velt::native

#endif  // VELT_NATIVE_TIMESTAMPCONVERSION_H_
