// The device's staging memory for uploads (queue writes, mapped-at-creation
// copies, backend uploads): small uploads are sub-allocated from 4 MiB
// staging buffers managed as rings and given back by queue serial; larger
// ones get a staging buffer of their own.
#ifndef VELT_NATIVE_DYNAMICUPLOADER_H_
#define VELT_NATIVE_DYNAMICUPLOADER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/RingBufferAllocator.h"

namespace velt::native {

class BufferBase;
class DeviceBase;

// Where an upload's bytes go: `mappedBytes` is the host address of
// `bufferOffset` in `uploadBuffer`.
struct StagingSlice {
    void* mappedBytes = nullptr;
    uint64_t bufferOffset = 0;
    Ref<BufferBase> uploadBuffer;
};

class DynamicUploader {
  public:
    static constexpr uint64_t kRingBufferSize = 4 * 1024 * 1024;
    // Staging memory above this makes the device flush its pending commands.
    static constexpr uint64_t kBudget = 64 * 1024 * 1024;

    explicit DynamicUploader(DeviceBase* device);
    ~DynamicUploader();

    DynamicUploader(const DynamicUploader&) = delete;
    DynamicUploader& operator=(const DynamicUploader&) = delete;

    // Space for `allocationSize` bytes aligned to `offsetAlignment`, kept
    // until the queue's next submit serial (read now) completes.
    ResultOrError<StagingSlice> Allocate(uint64_t allocationSize, uint64_t offsetAlignment);
    // Gives back the space of completed serials and drops empty rings; the
    // last ring stays unless `releaseAll`.
    void ReleaseCompleted(ExecutionSerial lastCompletedSerial, bool releaseAll);
    // More than kBudget bytes of ring staging buffers.
    bool IsOverBudget() const;

    size_t GetRingCountForTesting() const { return mRings.size(); }

  private:
    struct RingBuffer {
        Ref<BufferBase> mBuffer;
        RingBufferAllocator mSpace{kRingBufferSize};
    };

    // A staging buffer mapped at creation that does not count as a lazy
    // clear.
    ResultOrError<Ref<BufferBase>> CreateStagingBuffer(uint64_t size);

    std::vector<std::unique_ptr<RingBuffer>> mRings;
    DeviceBase* mDevice;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_DYNAMICUPLOADER_H_
