// The frontend half of a device's queue: an API object with the serial
// bookkeeping of its backend queue. It validates and submits command buffers,
// writes host data into buffers and textures through staging memory, hands
// out work-done futures and keeps the tasks that wait for queue serials.
#ifndef VELT_NATIVE_QUEUE_H_
#define VELT_NATIVE_QUEUE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/CallbackTaskManager.h"
#include "velt/native/EventManager.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/ObjectBase.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class BufferBase;
class CommandBufferBase;
class DeviceBase;
class QueueWaitDevice;
struct TexelBlockInfo;

// A task that runs once the queue serial current when it was tracked has
// completed (or is handed over marked device-lost). The queue writes the
// serial it finished with before the callback task manager runs it.
class TrackTaskCallback : public CallbackTask {
  public:
    ExecutionSerial GetFinishedSerial() const { return mFinishedSerial; }
    void SetFinishedSerial(ExecutionSerial serial) { mFinishedSerial = serial; }

  private:
    ExecutionSerial mFinishedSerial = kBeginningOfGPUTime;
};

// The future of wgpuQueueOnSubmittedWorkDone.
class WorkDoneEvent final : public EventManager::TrackedEvent {
  public:
    // Ready when `queue` completes `serial`; `earlyStatus`, when set, is the
    // status fixed at creation (a lost device or an invalid queue) and
    // `message` the text handed with it.
    WorkDoneEvent(const WGPUQueueWorkDoneCallbackInfo& callbackInfo,
                  class QueueBase* queue,
                  ExecutionSerial serial,
                  std::optional<WGPUQueueWorkDoneStatus> earlyStatus,
                  std::string message);
    ~WorkDoneEvent() override;

  private:
    void Complete(CompletionKind kind) override;

    std::optional<WGPUQueueWorkDoneStatus> mEarlyStatus;
    std::string mMessage;
    WGPUQueueWorkDoneCallback mCallback = nullptr;
    void* mUserdata1 = nullptr;
    void* mUserdata2 = nullptr;
};

// How a texture write lies in staging memory: rows of `copiedBytesPerRow`
// bytes at a pitch of `stagingBytesPerRow` (the rows rounded up to the
// device's row alignment), `rowsPerImage` rows of blocks per image, and the
// bytes the whole write needs.
struct StagingTextureLayout {
    uint32_t copiedBytesPerRow = 0;
    uint32_t stagingBytesPerRow = 0;
    uint32_t rowsPerImage = 0;
    uint64_t requiredBytes = 0;
};

// The staging layout of a write of `writeSize` (whole blocks) with rows
// aligned to `rowPitchAlignment` (a power of two).
ResultOrError<StagingTextureLayout> ComputeStagingTextureLayout(const TexelBlockInfo& block,
                                                                const Extent3D& writeSize,
                                                                uint64_t rowPitchAlignment);

// Copies `images` images of `rows` rows of `rowBytes` bytes; the source
// skips `sourceImageGap` more bytes after each image. One copy when the rows
// and images are packed on both sides, one per image when only the rows are,
// one per row otherwise.
void CopyTexelRows(uint8_t* destination,
                   const uint8_t* source,
                   uint64_t rowBytes,
                   uint64_t destinationPitch,
                   uint64_t sourcePitch,
                   uint64_t rows,
                   uint64_t images,
                   uint64_t sourceImageGap);

class QueueBase : public ApiObjectBase, public ExecutionQueueBase {
  public:
    ObjectType GetType() const override;
    // "Queue" and the quoted label; a queue without a label prints no
    // "(unlabeled)".
    void FormatLabel(std::string* sink) const override;

    DeviceBase* GetDevice() const;
    // For futures that wait on this queue's serials.
    QueueWaitDevice* GetQueueWaitDevice() const;

    // wgpuQueueSubmit, under the device lock of its entry point. Every
    // command buffer is destroyed afterwards, whether the submit succeeded or
    // not; the error goes to the device with a context line.
    // More than 2^32 command buffers cannot be passed through the 32-bit count of the backends;
    // such a call is refused as a whole.
    void APISubmit(size_t commandCount, CommandBufferBase* const* commands);
    MaybeError Submit(uint32_t commandCount, CommandBufferBase* const* commands);

    // wgpuQueueWriteBuffer; runs under the device lock of its entry point.
    void APIWriteBuffer(BufferBase* buffer, uint64_t bufferOffset, const void* data, size_t size);
    MaybeError WriteBuffer(BufferBase* buffer,
                           uint64_t bufferOffset,
                           const void* data,
                           size_t size);

    // wgpuQueueWriteTexture; runs under the device lock of its entry point.
    // The checks run whether or not validation is enabled.
    void APIWriteTexture(const TexelCopyTextureInfo* destination,
                         const void* data,
                         size_t dataSize,
                         const TexelCopyBufferLayout* dataLayout,
                         const Extent3D* writeSize);
    MaybeError WriteTexture(const TexelCopyTextureInfo& destination,
                            const void* data,
                            size_t dataSize,
                            const TexelCopyBufferLayout& dataLayout,
                            const Extent3D& writeSize);

    // wgpuQueueCopyTextureForBrowser and wgpuQueueCopyExternalTextureForBrowser
    // (CopyTextureForBrowserHelper.h), under the device lock of their entry
    // points; errors go to the device without a context line of their own.
    void APICopyTextureForBrowser(const TexelCopyTextureInfo* source,
                                  const TexelCopyTextureInfo* destination,
                                  const Extent3D* copySize,
                                  const CopyTextureForBrowserOptions* options);
    void APICopyExternalTextureForBrowser(const ImageCopyExternalTexture* source,
                                          const TexelCopyTextureInfo* destination,
                                          const Extent3D* copySize,
                                          const CopyTextureForBrowserOptions* options);

    // wgpuQueueOnSubmittedWorkDone; takes the device lock itself. A lost
    // device yields a future completing with Success, an invalid queue one
    // completing with Error; both report their error to the device.
    WGPUFuture APIOnSubmittedWorkDone(const WGPUQueueWorkDoneCallbackInfo& callbackInfo);

    // Keeps `task` until the serial of the next submit completes.
    void TrackPendingTask(std::unique_ptr<TrackTaskCallback> task);
    // Hands the tasks waiting for serials up to `finishedSerial` to the
    // device's callback task manager, in serial order and, within a serial,
    // in the order they were tracked. Nothing runs under the task mutex.
    void Tick(ExecutionSerial finishedSerial);
    // Device loss: every waiting task goes to the callback task manager
    // marked device-lost.
    void HandleDeviceLoss();
    size_t GetPendingTaskCountForTesting();

  protected:
    // Links the queue into the device's queue list; `descriptor` may be null.
    QueueBase(DeviceBase* device, const WGPUQueueDescriptor* descriptor);
    ~QueueBase() override;

    void DestroyImpl() override;

    // Replays and submits the command buffers; the base fails with an
    // internal error, for backends that cannot submit yet.
    virtual MaybeError SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands);
    // The base uploads through the buffer's UploadData (staging memory and a
    // staging copy).
    virtual MaybeError WriteBufferImpl(BufferBase* buffer,
                                       uint64_t bufferOffset,
                                       const void* data,
                                       size_t size);
    // The base copies the texels into staging memory laid out at the
    // device's copy alignments and has the device copy them to the texture.
    // `dataLayout` has both strides set.
    virtual MaybeError WriteTextureImpl(const TexelCopyTextureInfo& destination,
                                        const void* data,
                                        size_t dataSize,
                                        const TexelCopyBufferLayout& dataLayout,
                                        const Extent3D& writeSize);

  private:
    MaybeError ValidateSubmit(uint32_t commandCount, CommandBufferBase* const* commands) const;
    MaybeError ValidateWriteTexture(const TexelCopyTextureInfo& destination,
                                    size_t dataSize,
                                    const TexelCopyBufferLayout& dataLayout,
                                    const Extent3D& writeSize) const;

    std::mutex mTaskMutex;
    std::map<ExecutionSerial, std::vector<std::unique_ptr<TrackTaskCallback>>> mTasksInFlight;
};

inline WGPUQueue ToAPI(QueueBase* queue) {
    return reinterpret_cast<WGPUQueue>(queue);
}
inline QueueBase* FromAPI(WGPUQueue queue) {
    return reinterpret_cast<QueueBase*>(queue);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_QUEUE_H_
