// The blob source.
#include "velt/native/stream/BlobSource.h"

#include <utility>

namespace velt::native::stream {

BlobSource::BlobSource(Blob&& blob) : mBlob(std::move(blob)) {}

BlobSource::~BlobSource() = default;

ResultOrError<std::span<const uint8_t>> BlobSource::Read(size_t size) {
    // Compared against what is left, so that position + size cannot wrap.
    VELT_INVALID_IF(size > mBlob.Size() - mPosition, "Out of bounds.");
    std::span<const uint8_t> bytes(mBlob.Data() + mPosition, size);
    mPosition += size;
    return bytes;
}

}  // namespace velt::native::stream
