// The byte sinks that cache keys and cached blobs are serialised into.
#ifndef VELT_NATIVE_STREAM_SINK_H_
#define VELT_NATIVE_STREAM_SINK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velt::native::stream {

// Where serialisers write: each asks for room for the bytes it is about to
// write and fills it.
class Sink {
  public:
    virtual ~Sink();

    // Room for `bytes` more bytes; valid until the next GetSpace call.
    virtual void* GetSpace(size_t bytes) = 0;
};

// A sink that keeps everything written in a growable byte vector. CacheKey
// is one.
class ByteVectorSink : public std::vector<uint8_t>, public Sink {
  public:
    ByteVectorSink();
    ~ByteVectorSink() override;

    // Grows the vector by `bytes` zero bytes and returns the first of them.
    void* GetSpace(size_t bytes) override;
};

// Appends the bytes in order, without a length (a key that needs one writes
// it first).
void StreamIn(Sink* sink, const std::vector<uint8_t>& bytes);
// Embeds one key's bytes in another.
void StreamIn(Sink* sink, const ByteVectorSink& bytes);

}  // namespace velt::native::stream

#endif  // VELT_NATIVE_STREAM_SINK_H_
