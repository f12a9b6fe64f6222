#include "velt/native/Queue.h"

#include "velt/native/Buffer.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectFormat.h"
#include "velt/native/ProcTableNativeApi.h"

namespace velt::native {

namespace {

StringView QueueLabel(const WGPUQueueDescriptor* descriptor) {
    return descriptor != nullptr ? descriptor->label : kNullStringView;
}

}  // namespace

QueueBase::QueueBase(DeviceBase* device, const WGPUQueueDescriptor* descriptor)
    : ApiObjectBase(device, QueueLabel(descriptor)) {
    TrackInDevice();
}

QueueBase::~QueueBase() = default;

ObjectType QueueBase::GetType() const {
    return ObjectType::Queue;
}

void QueueBase::FormatLabel(std::string* sink) const {
    AppendLabelWithoutUnlabeled(sink, ObjectType::Queue, GetLabel());
}

DeviceBase* QueueBase::GetDevice() const {
    // Queues are only made by devices.
    return static_cast<DeviceBase*>(GetOwner());
}

QueueWaitDevice* QueueBase::GetQueueWaitDevice() const {
    return GetDevice();
}

void QueueBase::HandleDeviceLoss() {}

void QueueBase::Tick(ExecutionSerial finishedSerial) {}

void QueueBase::DestroyImpl() {}

void QueueBase::APIWriteBuffer(BufferBase* buffer,
                               uint64_t bufferOffset,
                               const void* data,
                               size_t size) {
    [[maybe_unused]] bool failed = GetDevice()->ConsumedError(
        WriteBuffer(buffer, bufferOffset, data, size), InternalErrorType::None,
        "calling %s.WriteBuffer(%s, (%d bytes), data, (%d bytes))",
        static_cast<const ApiObjectBase*>(this), static_cast<const ApiObjectBase*>(buffer),
        bufferOffset, size);
}

MaybeError QueueBase::WriteBuffer(BufferBase* buffer,
                                  uint64_t bufferOffset,
                                  const void* data,
                                  size_t size) {
    DeviceBase* device = GetDevice();
    VELT_TRY(device->ValidateIsAlive());
    VELT_TRY(device->ValidateObject(this));
    VELT_TRY(ValidateWriteBuffer(device, buffer, bufferOffset, size));
    VELT_TRY(buffer->ValidateCanUseOnQueueNow());
    return WriteBufferImpl(buffer, bufferOffset, data, size);
}

MaybeError QueueBase::WriteBufferImpl(BufferBase* buffer,
                                      uint64_t bufferOffset,
                                      const void* data,
                                      size_t size) {
    return buffer->UploadData(bufferOffset, data, size);
}

// The entry points of the queue's methods that stand without submission.

void NativeEntry<ProcId::QueueSetLabel>::Call(WGPUQueue queue, WGPUStringView label) {
    FromAPI(queue)->APISetLabel(label);
}

void NativeEntry<ProcId::QueueWriteBuffer>::Call(WGPUQueue queue,
                                                 WGPUBuffer buffer,
                                                 uint64_t bufferOffset,
                                                 const void* data,
                                                 size_t size) {
    FromAPI(queue)->APIWriteBuffer(FromAPI(buffer), bufferOffset, data, size);
}

void NativeEntry<ProcId::QueueAddRef>::Call(WGPUQueue queue) {
    FromAPI(queue)->AddRef();
}

void NativeEntry<ProcId::QueueRelease>::Call(WGPUQueue queue) {
    FromAPI(queue)->ReleaseAndLockBeforeDestroy();
}

}  // namespace velt::native
