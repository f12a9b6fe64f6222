// The values of cache keys and cached blobs as bytes: writers append to a
// sink, readers take the same values back from a source. Integers are
// little-endian, nothing is tagged, aligned or padded; strings are their
// 64-bit length, then their bytes.
#ifndef VELT_NATIVE_STREAM_STREAM_H_
#define VELT_NATIVE_STREAM_STREAM_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "velt/native/CachedBlob.h"
#include "velt/native/Error.h"
#include "velt/native/stream/BlobSource.h"
#include "velt/native/stream/Sink.h"
#include "webgpu/webgpu.h"

namespace velt::native::stream {

void StreamIn(Sink* sink, uint32_t value);
void StreamIn(Sink* sink, uint64_t value);
// One byte: 1 or 0.
void StreamIn(Sink* sink, bool value);
void StreamIn(Sink* sink, std::string_view value);
// The length in code units, then two bytes per unit.
void StreamIn(Sink* sink, std::u16string_view value);
// One byte, 1 for the undefined view {null, WGPU_STRLEN}, else 0; then the
// text as a string (up to the NUL for WGPU_STRLEN, empty for null data).
void StreamInApiString(Sink* sink, WGPUStringView value);
// The four strings as API views, then the six numbers as 32-bit integers.
void StreamIn(Sink* sink, const WGPUAdapterInfo& info);
// Only its isolation key, as an API view.
void StreamIn(Sink* sink, const WGPUVeltCacheDeviceDescriptor& descriptor);

// Each reader leaves its target as it was when the source fails ("Out of
// bounds." for a blob source that holds too few bytes).
MaybeError StreamOut(Source* source, uint32_t* value);
MaybeError StreamOut(Source* source, uint64_t* value);
MaybeError StreamOut(Source* source, std::string* value);
MaybeError StreamOut(Source* source, Blob* value);

}  // namespace velt::native::stream

#endif  // VELT_NATIVE_STREAM_STREAM_H_
