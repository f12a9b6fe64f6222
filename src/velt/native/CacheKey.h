// The byte stream that identifies a device, a shader compilation or a
// pipeline in the blob cache.
#ifndef VELT_NATIVE_CACHEKEY_H_
#define VELT_NATIVE_CACHEKEY_H_

#include <cstdint>
#include <string_view>

#include "velt/native/stream/Sink.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Integers are written little-endian without padding; a string is its u64
// length followed by its bytes. Keys are compared byte for byte, so any
// change in what a writer writes invalidates every stored blob.
class CacheKey : public stream::ByteVectorSink {
  public:
    CacheKey();
    ~CacheKey() override;

    void WriteU32(uint32_t value);
    void WriteU64(uint64_t value);
    void WriteString(std::string_view text);
    // One byte, 1 for the null view (a null pointer with the WGPU_STRLEN
    // marker) and 0 otherwise, then the string. A null pointer writes an
    // empty string; WGPU_STRLEN with a pointer means "up to the NUL".
    void WriteOptionalString(WGPUStringView view);
};

}  // namespace velt::native

#endif  // VELT_NATIVE_CACHEKEY_H_
