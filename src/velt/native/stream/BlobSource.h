// The reading side of cached-blob serialisation: a source hands out the next
// bytes of a stream, field by field.
#ifndef VELT_NATIVE_STREAM_BLOBSOURCE_H_
#define VELT_NATIVE_STREAM_BLOBSOURCE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "velt/native/CachedBlob.h"
#include "velt/native/Error.h"

namespace velt::native::stream {

// Readers ask for the exact byte count of the field they read next.
class Source {
  public:
    // The next `size` bytes, valid while the source lives, or an error when
    // the stream has fewer left. A span rather than a bare pointer: fields
    // start at any byte, and pointer results must be 4-byte aligned.
    virtual ResultOrError<std::span<const uint8_t>> Read(size_t size) = 0;

  protected:
    ~Source() = default;
};

// Reads a blob it owns from its start.
class BlobSource final : public Source {
  public:
    explicit BlobSource(Blob&& blob);
    ~BlobSource();

    // Fails with "Out of bounds." and keeps its position when fewer than
    // `size` bytes are left, so a shorter read can still follow. A read of 0
    // bytes at the end returns the end pointer.
    ResultOrError<std::span<const uint8_t>> Read(size_t size) override;

  private:
    Blob mBlob;
    uint64_t mPosition = 0;
};

}  // namespace velt::native::stream

#endif  // VELT_NATIVE_STREAM_BLOBSOURCE_H_
