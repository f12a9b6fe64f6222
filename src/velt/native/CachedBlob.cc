// Cached blobs and the logging of discarded errors.
#include "velt/native/CachedBlob.h"

#include <cstring>
#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/ErrorData.h"

namespace velt::native {

Blob::Blob() = default;

Blob::Blob(uint8_t* data, size_t size, std::function<void()> deleter)
    : mData(data), mSize(size), mDeleter(std::move(deleter)) {}

// Exchanging the deleter for null matters because a moved-from std::function may still hold its
// target, and the source's destructor would then free the bytes a second time.
Blob::Blob(Blob&& other)
    : mData(std::exchange(other.mData, nullptr)),
      mSize(std::exchange(other.mSize, 0)),
      mDeleter(std::exchange(other.mDeleter, nullptr)) {}

Blob& Blob::operator=(Blob&& other) {
    // Without this check a self-move would free the blob's own bytes in Reset and leave it empty.
    if (this != &other) {
        Reset();
        mData = std::exchange(other.mData, nullptr);
        mSize = std::exchange(other.mSize, 0);
        mDeleter = std::exchange(other.mDeleter, nullptr);
    }
    return *this;
}

Blob::~Blob() {
    Reset();
}

void Blob::Reset() {
    // Empty blobs have no deleter, and calling an empty std::function throws.
    if (mDeleter) {
        mDeleter();
    }
    mData = nullptr;
    mSize = 0;
    mDeleter = nullptr;
}

Blob CreateBlob(size_t size) {
    if (size == 0) {
        return Blob();
    }
    uint8_t* data = new uint8_t[size];
    // The deleter captures the raw pointer and not the Blob, so it stays valid however often the
    // blob is moved.
    return Blob(data, size, [data] { delete[] data; });
}

Blob CreateBlob(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        return Blob();
    }
    uint8_t* data = new uint8_t[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    return Blob(data, bytes.size(), [data] { delete[] data; });
}

void LogAndDiscardError(std::unique_ptr<ErrorData> error) {
    LogError() << error->FormatFullMessage();
}

}  // namespace velt::native
