// The frontend half of a device's queue: an API object with the serial
// bookkeeping of its backend queue. Submission and writes join it with the
// command buffers.
#ifndef VELT_NATIVE_QUEUE_H_
#define VELT_NATIVE_QUEUE_H_

#include <string>

#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/ObjectBase.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class BufferBase;
class DeviceBase;
class QueueWaitDevice;

class QueueBase : public ApiObjectBase, public ExecutionQueueBase {
  public:
    ObjectType GetType() const override;
    // "Queue" and the quoted label; a queue without a label prints no
    // "(unlabeled)".
    void FormatLabel(std::string* sink) const override;

    DeviceBase* GetDevice() const;
    // For futures that wait on this queue's serials.
    QueueWaitDevice* GetQueueWaitDevice() const;

    // Device loss: queued tasks would go to the callback task manager marked
    // as device-lost. The queue holds no tasks until submission lands.
    void HandleDeviceLoss();
    // Completes the tasks waiting for serials up to `finishedSerial`.
    void Tick(ExecutionSerial finishedSerial);

    // wgpuQueueWriteBuffer; runs under the device lock of its entry point.
    void APIWriteBuffer(BufferBase* buffer, uint64_t bufferOffset, const void* data, size_t size);
    MaybeError WriteBuffer(BufferBase* buffer,
                           uint64_t bufferOffset,
                           const void* data,
                           size_t size);

  protected:
    // Links the queue into the device's queue list; `descriptor` may be null.
    QueueBase(DeviceBase* device, const WGPUQueueDescriptor* descriptor);
    ~QueueBase() override;

    void DestroyImpl() override;

    // The base uploads through the buffer's UploadData (staging memory and a
    // staging copy).
    virtual MaybeError WriteBufferImpl(BufferBase* buffer,
                                       uint64_t bufferOffset,
                                       const void* data,
                                       size_t size);
};

inline WGPUQueue ToAPI(QueueBase* queue) {
    return reinterpret_cast<WGPUQueue>(queue);
}
inline QueueBase* FromAPI(WGPUQueue queue) {
    return reinterpret_cast<QueueBase*>(queue);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_QUEUE_H_
