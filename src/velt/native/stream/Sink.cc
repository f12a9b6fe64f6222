// Byte sinks.
#include "velt/native/stream/Sink.h"

#include <cstring>

namespace velt::native::stream {

// Serialised bytes are appended to a growable vector; both StreamIn overloads end in one copy into
// the room GetSpace returns.
Sink::~Sink() = default;

ByteVectorSink::ByteVectorSink() = default;

ByteVectorSink::~ByteVectorSink() = default;

void* ByteVectorSink::GetSpace(size_t bytes) {
    const size_t offset = size();
    resize(offset + bytes);
    return data() + offset;
}

void StreamIn(Sink* sink, const std::vector<uint8_t>& bytes) {
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (bytes.empty()) {
        return;
    }
    std::memcpy(sink->GetSpace(bytes.size()), bytes.data(), bytes.size());
}

void StreamIn(Sink* sink, const ByteVectorSink& bytes) {
    // The cast selects the overload above; without it this would call itself forever.
    StreamIn(sink, static_cast<const std::vector<uint8_t>&>(bytes));
}

}  // namespace velt::native::stream
