// The null backend's buffers: a host byte array stands in for GPU memory,
// and host copies queued on the device stand in for GPU copies.
#ifndef VELT_NATIVE_NULL_BUFFERNULL_H_
#define VELT_NATIVE_NULL_BUFFERNULL_H_

#include <cstdint>
#include <memory>

#include "velt/foundation/Ref.h"
#include "velt/native/Buffer.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

class Buffer final : public BufferBase {
  public:
    // OutOfMemory when the host storage cannot be allocated.
    static ResultOrError<Ref<Buffer>> Create(Device* device,
                                             const Unpacked<BufferDescriptor>& descriptor);

    // The buffer's bytes: its own storage, or the application's memory for
    // a buffer made from a host-mapped pointer.
    uint8_t* GetBackingData();
    void* GetMappedPointer() override;

  private:
    Buffer(Device* device,
           const Unpacked<BufferDescriptor>& descriptor,
           std::unique_ptr<uint8_t[]> backingData,
           const BufferHostMappedPointer& hostMapped = {});
    // Calls the host-mapped pointer's dispose callback, when there is one.
    ~Buffer() override;

    void DestroyImpl() override;
    MaybeError MapAtCreationImpl() override;
    // Advances the queue's submitted serial so that the next device tick
    // completes the map.
    MaybeError MapAsyncImpl(wgpu::MapMode mode, size_t offset, size_t size) override;
    void UnmapImpl() override;
    bool IsHostMappableAtCreation() const override;

    std::unique_ptr<uint8_t[]> mBackingData;
    uint8_t* mHostMemory = nullptr;
    WGPUCallback mDisposeCallback = nullptr;
    void* mDisposeUserdata = nullptr;
};

// Copies staging bytes into a null buffer's storage when the device runs
// its pending operations.
class CopyFromStagingToBufferOperation final : public PendingOperation {
  public:
    CopyFromStagingToBufferOperation(Ref<BufferBase> staging,
                                     Ref<Buffer> destination,
                                     uint64_t sourceOffset,
                                     uint64_t destinationOffset,
                                     uint64_t size);
    ~CopyFromStagingToBufferOperation() override;

    void Run() override;

  private:
    Ref<BufferBase> mStaging;
    Ref<Buffer> mDestination;
    uint64_t mSourceOffset;
    uint64_t mDestinationOffset;
    uint64_t mSize;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_BUFFERNULL_H_
