// The bytes of a cached blob, owned together with the way to free them, and
// the logging of errors that a cache hit swallows.
#ifndef VELT_NATIVE_CACHEDBLOB_H_
#define VELT_NATIVE_CACHEDBLOB_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velt::native {

class ErrorData;

// Owns `size` bytes at `data` and frees them with its deleter. Move-only; an
// empty blob has no data and size 0.
class Blob {
  public:
    Blob();
    // `deleter` runs once, when the blob (or the blob it was moved to) goes.
    Blob(uint8_t* data, size_t size, std::function<void()> deleter);
    // Moving takes the data, size and deleter; the source is left empty (no data, size 0).
    Blob(Blob&& other);
    Blob& operator=(Blob&& other);
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    ~Blob();

    bool Empty() const { return mSize == 0; }
    const uint8_t* Data() const { return mData; }
    uint8_t* Data() { return mData; }
    size_t Size() const { return mSize; }

  private:
    void Reset();

    uint8_t* mData = nullptr;
    size_t mSize = 0;
    std::function<void()> mDeleter;
};

// A blob of `size` new, uninitialised bytes (an empty blob for 0).
Blob CreateBlob(size_t size);

// A blob that owns a fresh heap copy of `bytes`.
Blob CreateBlob(const std::vector<uint8_t>& bytes);

// Writes the error's full text (message, context lines, backtrace) as one
// Error log line and drops it: a cached result that cannot be read back is
// recompiled, not reported to the application.
void LogAndDiscardError(std::unique_ptr<ErrorData> error);

}  // namespace velt::native

#endif  // VELT_NATIVE_CACHEDBLOB_H_
