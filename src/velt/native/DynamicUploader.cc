/*
 * Turns an upload size into a mapped address with the buffer and offset to copy from. Allocate
 * takes the first ring with room, adds a ring when none has any, and tags the space with the next
 * submit serial; ReleaseCompleted frees it once that serial is passed in as completed. Oversized
 * uploads never enter mRings, so neither ReleaseCompleted nor IsOverBudget sees them, and their
 * buffer lives by its references.
 */
#include "velt/native/DynamicUploader.h"

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Queue.h"

namespace velt::native {

namespace {

uint64_t AlignUpTo4(uint64_t size) {
    // Rounds up to a multiple of 4, which WebGPU requires of a buffer mapped at creation: 5
    // becomes 8, and 8 stays 8.
    return (size + 3) & ~uint64_t(3);
}

}  // namespace

DynamicUploader::DynamicUploader(DeviceBase* device) : mDevice(device) {}

DynamicUploader::~DynamicUploader() = default;

ResultOrError<Ref<BufferBase>> DynamicUploader::CreateStagingBuffer(uint64_t size) {
    BufferDescriptor descriptor = {};
    descriptor.label = {"Velt_DynamicUploaderStaging", WGPU_STRLEN};
    descriptor.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
    descriptor.size = AlignUpTo4(size);
    descriptor.mappedAtCreation = true;
    // Staging memory is written whole before it is read, so clearing it is
    // not a lazy clear the application caused.
    const uint64_t lazyClears = mDevice->GetLazyClearCountForTesting();
    ResultOrError<Ref<BufferBase>> buffer = mDevice->CreateBuffer(&descriptor);
    // Restored before the result is looked at, so a failed creation leaves the count unchanged
    // too.
    mDevice->SetLazyClearCountForTesting(lazyClears);
    return buffer;
}

ResultOrError<StagingSlice> DynamicUploader::Allocate(uint64_t allocationSize,
                                                      uint64_t offsetAlignment) {
    // A request of exactly kRingBufferSize still goes to a ring and fills it.
    if (allocationSize > kRingBufferSize) {
        Ref<BufferBase> buffer;
        VELT_TRY_ASSIGN(buffer, CreateStagingBuffer(allocationSize));
        StagingSlice slice;
        slice.mappedBytes = buffer->GetMappedPointer();
        slice.bufferOffset = 0;
        slice.uploadBuffer = std::move(buffer);
        return slice;
    }

    const ExecutionSerial serial = mDevice->GetQueue()->GetNextSubmitSerial();
    if (mRings.empty()) {
        mRings.push_back(std::make_unique<RingBuffer>());
    }
    RingBuffer* ring = nullptr;
    uint64_t offset = RingBufferAllocator::kNoSpace;
    for (const std::unique_ptr<RingBuffer>& candidate : mRings) {
        offset = candidate->mSpace.Allocate(allocationSize, serial, offsetAlignment);
        if (offset != RingBufferAllocator::kNoSpace) {
            ring = candidate.get();
            break;
        }
    }
    if (ring == nullptr) {
        // An empty ring at least as large as the request always fits it.
        mRings.push_back(std::make_unique<RingBuffer>());
        ring = mRings.back().get();
        offset = ring->mSpace.Allocate(allocationSize, serial, offsetAlignment);
    }
    if (ring->mBuffer == nullptr) {
        // On failure the allocation stays recorded and returns with its
        // serial.
        VELT_TRY_ASSIGN(ring->mBuffer, CreateStagingBuffer(ring->mSpace.GetSize()));
    }

    StagingSlice slice;
    slice.mappedBytes = static_cast<uint8_t*>(ring->mBuffer->GetMappedPointer()) + offset;
    slice.bufferOffset = offset;
    // The slice takes its own reference, so the buffer survives even if its ring is erased.
    slice.uploadBuffer = ring->mBuffer;
    return slice;
}

void DynamicUploader::ReleaseCompleted(ExecutionSerial lastCompletedSerial, bool releaseAll) {
    size_t i = 0;
    while (i < mRings.size()) {
        mRings[i]->mSpace.Deallocate(lastCompletedSerial);
        const bool isLast = i + 1 == mRings.size();
        if (mRings[i]->mSpace.Empty() && (!isLast || releaseAll)) {
            // Erasing moves the next ring into slot i, so i stays put. Three empty rings without
            // `releaseAll` lose two and keep the last.
            mRings.erase(mRings.begin() + i);
        } else {
            ++i;
        }
    }
}

bool DynamicUploader::IsOverBudget() const {
    uint64_t total = 0;
    for (const std::unique_ptr<RingBuffer>& ring : mRings) {
        if (ring->mBuffer != nullptr) {
            total += ring->mBuffer->GetAllocatedSize();
        }
    }
    // Exactly kBudget is still within budget: 16 full-size rings of 4 MiB pass, a 17th does not.
    return total > kBudget;
}

}  // namespace velt::native
