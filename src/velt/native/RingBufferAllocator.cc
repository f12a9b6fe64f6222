#include "velt/native/RingBufferAllocator.h"

namespace velt::native {

RingBufferAllocator::RingBufferAllocator(uint64_t maxSize) : mCapacity(maxSize) {}

uint64_t RingBufferAllocator::Allocate(uint64_t allocationSize,
                                       ExecutionSerial serial,
                                       uint64_t offsetAlignment) {
    if (mInUse >= mCapacity || allocationSize > mCapacity - mInUse) {
        return kNoSpace;
    }
    // mTail <= mCapacity, so rounding up cannot overflow for any alignment a
    // caller uses (well below 2^63).
    const uint64_t aligned = (mTail + offsetAlignment - 1) & ~(offsetAlignment - 1);
    const uint64_t padding = aligned - mTail;

    uint64_t start;
    uint64_t requestSize;
    if (mHead > mTail) {
        // The free space lies between the tail and the head.
        if (aligned > mHead || allocationSize > mHead - aligned) {
            return kNoSpace;
        }
        start = aligned;
        requestSize = padding + allocationSize;
    } else if (aligned <= mCapacity && allocationSize <= mCapacity - aligned) {
        start = aligned;
        requestSize = padding + allocationSize;
    } else {
        // Wrap to the front; the skipped tail counts as used until the
        // request is given back.
        if (allocationSize > mHead) {
            return kNoSpace;
        }
        start = 0;
        requestSize = (mCapacity - mTail) + allocationSize;
    }

    mInUse += requestSize;
    mTail = start + allocationSize;

    if (mRequestGroups.empty() || mRequestGroups.back().serial < serial) {
        mRequestGroups.push_back({serial, {}});
    }
    mRequestGroups.back().requests.push_back({start + allocationSize, requestSize});
    return start;
}

void RingBufferAllocator::Deallocate(ExecutionSerial lastCompletedSerial) {
    size_t completed = 0;
    for (; completed < mRequestGroups.size(); ++completed) {
        const RequestGroup& group = mRequestGroups[completed];
        if (group.serial > lastCompletedSerial) {
            break;
        }
        for (const Request& request : group.requests) {
            mHead = request.endOffset;
            mInUse -= request.size;
        }
    }
    mRequestGroups.erase(mRequestGroups.begin(), mRequestGroups.begin() + completed);
}

}  // namespace velt::native
