// Resolving query sets into buffers outside passes, and the preparation of
// the pass that turns resolved timestamp ticks into nanoseconds.
#ifndef VELT_NATIVE_QUERYRESOLUTION_H_
#define VELT_NATIVE_QUERYRESOLUTION_H_

#include <cstdint>

#include "velt/native/ErrorData.h"
#include "velt/native/TimestampConversion.h"

namespace velt::native {

class BufferBase;
class CommandEncoder;
class QuerySetBase;

// Each resolved query takes one u64 in the destination.
inline constexpr uint64_t kQueryResultSize = 8;
// Resolve destinations start at multiples of this.
inline constexpr uint64_t kQueryResolveAlignment = 256;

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
