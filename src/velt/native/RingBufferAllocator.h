// A ring of staging space handed out in order and given back by queue
// serial: each allocation is recorded under the serial of the submit that
// will use it, and everything recorded under a completed serial returns at
// once.
#ifndef VELT_NATIVE_RINGBUFFERALLOCATOR_H_
#define VELT_NATIVE_RINGBUFFERALLOCATOR_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "velt/native/ExecutionQueueBase.h"

namespace velt::native {

class RingBufferAllocator {
  public:
    // Returned by Allocate when the request does not fit.
    static constexpr uint64_t kNoSpace = std::numeric_limits<uint64_t>::max();

    RingBufferAllocator() = default;
    explicit RingBufferAllocator(uint64_t maxSize);

    // The start offset of `allocationSize` bytes aligned to `offsetAlignment`
    // (a power of two), recorded under `serial`; kNoSpace when they do not
    // fit. The offsets never reset when the ring empties, so an empty ring
    // can still refuse a large request whose space straddles its tail.
    uint64_t Allocate(uint64_t allocationSize, ExecutionSerial serial, uint64_t offsetAlignment);
    // Gives back every allocation recorded at or below `lastCompletedSerial`.
    void Deallocate(ExecutionSerial lastCompletedSerial);

    bool Empty() const { return mRequestGroups.empty(); }
    uint64_t GetSize() const { return mCapacity; }
    // Bytes in use, alignment padding and skipped tail space included.
    uint64_t GetUsedSize() const { return mInUse; }

  private:
    struct Request {
        uint64_t endOffset;
        // What the request added to mInUse: its bytes plus padding or the
        // skipped tail.
        uint64_t size;
    };
    struct RequestGroup {
        ExecutionSerial serial;
        std::vector<Request> requests;
    };

    std::vector<RequestGroup> mRequestGroups;
    uint64_t mTail = 0;
    uint64_t mHead = 0;
    uint64_t mCapacity = 0;
    uint64_t mInUse = 0;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_RINGBUFFERALLOCATOR_H_
