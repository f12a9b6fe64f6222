#include "velt/native/Queue.h"

#include "velt/native/Device.h"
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

// The entry points of the queue's methods that stand without submission.

void NativeEntry<ProcId::QueueSetLabel>::Call(WGPUQueue queue, WGPUStringView label) {
    FromAPI(queue)->APISetLabel(label);
}

void NativeEntry<ProcId::QueueAddRef>::Call(WGPUQueue queue) {
    FromAPI(queue)->AddRef();
}

void NativeEntry<ProcId::QueueRelease>::Call(WGPUQueue queue) {
    FromAPI(queue)->ReleaseAndLockBeforeDestroy();
}

}  // namespace velt::native
