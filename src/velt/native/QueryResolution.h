// Resolving query sets into buffers outside passes, and the preparation of
// the pass that turns resolved timestamp ticks into nanoseconds.
#ifndef VELT_NATIVE_QUERYRESOLUTION_H_
#define VELT_NATIVE_QUERYRESOLUTION_H_

#include <cstdint>

#include "velt/native/ErrorData.h"

namespace velt::native {

class BufferBase;
class CommandEncoder;
class QuerySetBase;

// Each resolved query takes one u64 in the destination.
inline constexpr uint64_t kQueryResultSize = 8;
// Resolve destinations start at multiples of this.
inline constexpr uint64_t kQueryResolveAlignment = 256;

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

// The range rules of a resolve, in order: the first query, the query range,
// the destination offset's alignment, and the room in the destination.
MaybeError ValidateQuerySetResolve(const QuerySetBase* querySet,
                                   uint32_t firstQuery,
                                   uint32_t queryCount,
                                   const BufferBase* destination,
                                   uint64_t destinationOffset);

// Prepares the conversion of a timestamp resolve just recorded in `encoder`:
// the availability and parameter buffers, written through the queue at once,
// and the destination marked initialised when the conversion writes all of
// it; then records the conversion. The conversion addresses the destination
// with 32-bit offsets, so a destination offset of 2^32 or more is refused
// (also without validation: the pass would write elsewhere). Called with the
// device lock held.
MaybeError EncodeTimestampsToNanosecondsConversion(CommandEncoder* encoder,
                                                   QuerySetBase* querySet,
                                                   uint32_t firstQuery,
                                                   uint32_t queryCount,
                                                   BufferBase* destination,
                                                   uint64_t destinationOffset);

}  // namespace velt::native

#endif  // VELT_NATIVE_QUERYRESOLUTION_H_
